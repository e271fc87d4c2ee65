// Runs the player's loader and engine on a fresh stand-in PC and measures
// how long the song plays before it comes round to a row it has already
// played in the same state.
#include "tools/songlength.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <tuple>

#include "dos/pc.h"
#include "player/player.h"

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

// The playback state at the start of a row: where, how fast, and the
// pattern loop. From equal states the song plays on identically.
using RowState = std::tuple<int, int, int, int, int, int, int>;

struct RowWatch {
    bool started = false;
    RowState state;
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
        self->state = {CurrentOrder, CurrentRow, Speed, Tempo, LoopStartRow, LoopActive, LoopCount};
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

void Play(ModuleFacts& facts, const Options& options) {
    RowWatch watch;
    Activation<RowWatch> active(watch);
    std::set<RowState> seen;
    double time = 0;
    StartPlaying();
    for (uint64_t tick = 0; tick < options.tickLimit; ++tick) {
        watch.started = false;
        PlayerTick();
        if (watch.started) {
            if (!seen.insert(watch.state).second) {
                facts.length = time;
                facts.ending = Ending::Repeats;
                return;
            }
            if (options.timeline) {
                facts.timeline.push_back(
                    {time, std::get<0>(watch.state), std::get<1>(watch.state), watch.pattern, Speed, Tempo});
            }
        }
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
                    const auto length = static_cast<uint64_t>(ins.Length);
                    const uint64_t position = ModuleKind == 2 ? ins.SamplePos : next;
                    if (ModuleKind == 1) next += length;
                    facts.samples.push_back({i, position, length});
                }
                Play(facts, options);
                FreeModule();
            }
            CloseDevice();
        },
        heap, config);
    return facts;
}

}  // namespace frostinfo
