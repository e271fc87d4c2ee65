// frostinfo's examination: runs the player's loader and engine on a fresh
// stand-in PC and measures how long the song plays before it comes round to
// a row it has already played in the same state.
#include "tools/songlength.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/pc.h"
#include "player/player.h"
#include "player/sample_read.h"
#include "player/songend.h"

namespace frostinfo {

namespace {

// The pattern store frostinfo gives the loader: patterns in host memory, so
// that a module of any size can be examined (the default store keeps them in
// the program's heap in conventional memory, where 128 patterns of 32
// channels would not fit). The engine reads them through the same slots.
class HostPatternStore {
  public:
    static HostPatternStore*& Active() {
        static HostPatternStore* active = nullptr;
        return active;
    }

    static void Init(uint16_t, uint16_t size) {
        auto& self = *Active();
        self.size_ = size;
        for (auto& p : self.patterns_) p.clear();
    }
    static void FreeAll() {
        for (auto& p : Active()->patterns_) p.clear();
    }
    static void Alloc(uint16_t index) { Active()->patterns_[index & 127].assign(Active()->size_, 0); }
    static void Put(uint16_t index, const PatternCell* source) {
        auto& p = Active()->patterns_[index & 127];
        std::memcpy(p.data(), source, p.size());
    }
    static void Free(uint16_t index) { Active()->patterns_[index & 127].clear(); }
    static PatternCell* Get(uint16_t index) {
        if (index >= 128) return nullptr;
        auto& p = Active()->patterns_[index];
        return p.empty() ? nullptr : reinterpret_cast<PatternCell*>(p.data());
    }

  private:
    uint16_t size_ = 0;
    std::array<std::vector<uint8_t>, 128> patterns_;
};

// Notes each row the engine reads, with the state it reads it in.
struct RowWatch {
    bool started = false;
    RowStateRecord state{};
    int pattern = 0;

    static RowWatch*& Active() {
        static RowWatch* active = nullptr;
        return active;
    }
    static void Enter(uint16_t pattern) {
        DefaultEnterPattern(pattern);
        RowWatch* self = Active();
        if (self == nullptr || !Playing) return;
        self->started = true;
        self->pattern = pattern;
        self->state = CurrentRowState();
    }
};

// Installs a hook for the length of a scope.
template <typename T>
class Activation {
  public:
    explicit Activation(T& object) { T::Active() = &object; }
    ~Activation() { T::Active() = nullptr; }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;
};

std::string PascalText(const uint8_t* text) {
    std::string s(reinterpret_cast<const char*>(text + 1), text[0]);
    const auto zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Acts as the drivers do after each tick: takes the change bits the engine
// set, follows which voices sound, and clears the bits.
class TraceTaker {
  public:
    TraceTick Take(double time) {
        TraceTick tick{time, CurrentOrder, CurrentRow, TickCounter, Speed, Tempo, {}};
        for (int v = 0; v < 32; ++v) {
            VoiceRecord& voice = VoiceState[v];
            const uint8_t flags = voice.Flags;
            voice.Flags = 0;
            if (flags & VoiceFlagStart)
                sounding_[v] = voice.Instrument < InstrumentSlots && Instruments[voice.Instrument].Kind == 1;
            if (flags & VoiceFlagStop) sounding_[v] = false;
            if (v > LastVoice || (!sounding_[v] && flags == 0)) continue;
            tick.voices.push_back(
                {v, voice.Period, voice.Volume, voice.Pan, voice.Instrument, voice.SampleOffset, flags});
        }
        return tick;
    }

  private:
    std::array<bool, 32> sounding_{};
};

void Play(ModuleFacts& facts, const Options& options) {
    RowWatch watch;
    Activation<RowWatch> active(watch);
    // One PC runs at a time, so one history serves every examination; a
    // clear zeroes only the part the last one used.
    static RowHistoryRecord history;
    ClearRowHistory(history);
    TraceTaker taker;
    double time = 0;
    StartPlaying();
    for (uint64_t tick = 0; tick < options.tickLimit; ++tick) {
        watch.started = false;
        PlayerTick();
        if (watch.started) {
            if (!VisitRow(history, watch.state)) {
                facts.length = time;
                facts.ending = Ending::Repeats;
                return;
            }
            if (options.timeline) {
                facts.timeline.push_back(
                    {time, watch.state.Order, watch.state.Row, watch.pattern, Speed, Tempo});
            }
        }
        if (options.trace && (options.traceTicks == 0 || tick < options.traceTicks))
            facts.trace.push_back(taker.Take(time));
        time += 2.5 / Tempo;
        if (Speed == 0) {
            facts.length = time;
            facts.ending = Ending::Frozen;
            return;
        }
    }
    facts.length = time;
    facts.ending = Ending::NoRepeat;
}

uint32_t HeapBlock(uint32_t bytes) {
    return (bytes + 7) / 8 * 8;
}

// What the main program's load of the module in the song would take.
DemoFit DemoNeeds(int lastInstrument) {
    DemoFit fit;
    uint32_t patterns = 0;
    for (uint16_t p = 0; p < PatternCount && p < 128; ++p)
        if (ModuleKind == 1 || PatternUsed[p]) patterns += HeapBlock(ChannelCount * PatternBytesPerChannel);
    fit.heapUltrasound = HeapBlock(FileBufferSize) + HeapBlock(PatternBufferSize) + patterns;
    // The mixer's open, before the load: its volume table and mixing buffer
    // (1024-sample half, 16 KB table, 16 bytes to align it), the DMA buffer
    // (two halves of 1024 samples of 16 bits on the Sound Blaster 16, the
    // card the demo's BLASTER names; 8-bit cards take half of it) and the
    // clipping table.
    constexpr uint32_t mixerBlocks = 1024 * 2 + 16384 + 16;
    constexpr uint32_t dmaBuffer = 1024 * 4;
    constexpr uint32_t clipBlock = 1040;
    fit.heapBlaster =
        fit.heapUltrasound + HeapBlock(mixerBlocks) + HeapBlock(dmaBuffer) + HeapBlock(clipBlock);

    // UltraSound memory, laid out as the DRAM store lays out samples from
    // address 16 on: each one's bytes, then two bytes (the loop begin's
    // byte at LoopEnd and LoopEnd + 1, or zeros, with a third zero where the
    // next sample begins); an empty instrument takes two bytes. The MOD
    // loader stores instruments 0 to 31, the S3M loader the sampled ones.
    uint64_t cursor = 16;
    uint64_t top = 16;
    const int first = ModuleKind == 1 ? 0 : 1;
    for (int i = first; i <= lastInstrument; ++i) {
        const InstrumentRecord& ins = Instruments[i];
        if (ModuleKind == 2 && ins.Kind != 1) continue;
        if (ins.Length < 1) {
            top = std::max(top, cursor + 3);
            cursor += 2;
            continue;
        }
        const auto length = static_cast<uint64_t>(ins.Length);
        if (ins.Looped && ins.LoopEnd >= 0)
            top = std::max(top, cursor + std::max<uint64_t>(length, static_cast<uint64_t>(ins.LoopEnd) + 2));
        else
            top = std::max(top, cursor + length + 3);
        cursor += length + 2;
    }
    fit.dram = top;
    return fit;
}

}  // namespace

ModuleFacts Examine(const std::filesystem::path& file, const Options& options) {
    ModuleFacts facts;
    const std::filesystem::path absolute = std::filesystem::absolute(file);
    frost::PcConfig config;
    config.dosDirectory = absolute.parent_path();
    config.soundBlaster = false;
    if (options.shortBells) config.bellNanoseconds = 1000;
    // The player opens the file under a DOS name of its own that stands for
    // the host path as given: no drive letter or backslash in it means
    // anything to DOS, and its length does not matter.
    const std::string name = "MODULE";
    config.hostFiles[name] = absolute;

    HostPatternStore store;
    Activation<HostPatternStore> storeActive(store);
    // The loader's two work buffers come from the program's heap.
    constexpr uint32_t heap = 64000;
    facts.runError = frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            PatternStore.InitPatterns = HostPatternStore::Init;
            PatternStore.FreeAllPatterns = HostPatternStore::FreeAll;
            PatternStore.AllocPattern = HostPatternStore::Alloc;
            PatternStore.PutPattern = HostPatternStore::Put;
            PatternStore.FreePattern = HostPatternStore::Free;
            PatternStore.GetPattern = HostPatternStore::Get;
            PatternStore.EnterPattern = RowWatch::Enter;
            OpenDevice();
            LoadStatus = 0;
            LoadModule(name.c_str());
            facts.loadStatus = LoadStatus;
            facts.loaded = ModuleLoaded != 0;
            facts.moduleKind = ModuleKind;
            facts.signature.assign(reinterpret_cast<const char*>(Signature), 4);
            facts.instrumentCount = InstrumentCount;
            facts.title = PascalText(SongTitle);
            facts.channelCount = ChannelCount;
            facts.activeChannels = ActiveChannels;
            facts.songLength = SongLength;
            facts.patternCount = PatternCount;
            facts.initialSpeed = InitialSpeed;
            facts.initialTempo = InitialTempo;
            if (facts.loaded) {
                // S3M samples lie at their parapointers; MOD samples follow
                // one another behind the patterns.
                uint64_t next = (InstrumentCount == 15 ? 600u : 1084u) +
                                static_cast<uint64_t>(PatternCount) * ChannelCount * 256;
                // An S3M instrument count of 32768 or more reads negative in
                // InstrumentCount; the loader still fills records 1 to 99.
                const int declared =
                    ModuleKind == 2 ? static_cast<uint16_t>(InstrumentCount) : InstrumentCount;
                const int last = std::min<int>(declared, ModuleKind == 2 ? 99 : 31);
                for (int i = 1; i <= last; ++i) {
                    const InstrumentRecord& ins = Instruments[i];
                    if (ins.Length <= 0) continue;
                    const uint64_t length = SampleFileBytes(ins);
                    const uint64_t position = ModuleKind == 2 ? ins.SamplePos : next;
                    if (ModuleKind == 1) next += length;
                    facts.samples.push_back({i, position, length});
                }
                facts.fit = DemoNeeds(ModuleKind == 1 ? 31 : last);
                if (options.measureLength) Play(facts, options);
                FreeModule();
            }
            CloseDevice();
        },
        heap, config);
    return facts;
}

}  // namespace frostinfo
