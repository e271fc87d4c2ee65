// The two file writers of the composer: a 31-instrument 4-channel "M.K." MOD
// and an S3M file with the same patterns, whose commands are chosen so that
// the frostmix player's S3M translation lands on the same internal commands
// as the MOD effects.
#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "art/music/module.h"
#include "player/player.h"

namespace frostmusic {

namespace {

class ByteWriter {
  public:
    void u8(int v) { bytes_.push_back(static_cast<uint8_t>(v)); }
    void be16(int v) {
        u8(v >> 8);
        u8(v);
    }
    void le16(int v) {
        u8(v);
        u8(v >> 8);
    }
    void le32(uint32_t v) {
        le16(static_cast<int>(v & 0xFFFF));
        le16(static_cast<int>(v >> 16));
    }
    void text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i) u8(i < s.size() ? s[i] : 0);
    }
    void padTo16() {
        while (bytes_.size() % 16 != 0) u8(0);
    }
    size_t size() const { return bytes_.size(); }
    void patchLe16(size_t at, int v) {
        bytes_.at(at) = static_cast<uint8_t>(v);
        bytes_.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
    void patchU8(size_t at, int v) { bytes_.at(at) = static_cast<uint8_t>(v); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

void CheckModule(const Module& module) {
    if (module.samples.size() > 31) throw std::runtime_error("more than 31 samples");
    if (module.orders.empty() || module.orders.size() > 128) throw std::runtime_error("order list size");
    for (uint8_t o : module.orders)
        if (o >= module.patterns.size()) throw std::runtime_error("order names a missing pattern");
    for (const Sample& s : module.samples) {
        if (s.data.size() % 2 != 0 || s.data.size() > 65534)
            throw std::runtime_error("sample length " + s.name);
        if (s.loopStart % 2 != 0 || s.loopLength % 2 != 0 || s.loopStart + s.loopLength > s.data.size())
            throw std::runtime_error("sample loop " + s.name);
    }
}

}  // namespace

uint16_t ModPeriod(uint8_t note) {
    const int octave = note >> 4;
    const int semitone = note & 15;
    const int number = (octave - 2) * 12 + semitone;  // 0-based note number
    if (semitone > 11 || number < 0 || number >= 60) throw std::runtime_error("note outside the MOD range");
    return PeriodTable[number + 1];  // the player's table, entry 0 unused
}

std::vector<uint8_t> WriteMod(const Module& module) {
    CheckModule(module);
    ByteWriter w;
    w.text(module.title, 20);
    for (size_t i = 0; i < 31; ++i) {
        if (i < module.samples.size()) {
            const Sample& s = module.samples[i];
            w.text(s.name, 22);
            w.be16(static_cast<int>(s.data.size() / 2));
            w.u8(0);  // finetune 0: C4 speed 8363
            w.u8(s.volume);
            w.be16(static_cast<int>(s.loopLength ? s.loopStart / 2 : 0));
            w.be16(static_cast<int>(s.loopLength ? s.loopLength / 2 : 1));
        } else {
            w.text("", 22);
            w.be16(0);
            w.u8(0);
            w.u8(0);
            w.be16(0);
            w.be16(1);
        }
    }
    w.u8(static_cast<int>(module.orders.size()));
    w.u8(127);
    for (size_t i = 0; i < 128; ++i) w.u8(i < module.orders.size() ? module.orders[i] : 0);
    w.text("M.K.", 4);
    // Every pattern up to the highest one the order table names is stored.
    const int stored = *std::max_element(module.orders.begin(), module.orders.end()) + 1;
    for (int p = 0; p < stored; ++p) {
        for (const auto& row : module.patterns[static_cast<size_t>(p)]) {
            for (const Cell& c : row) {
                const uint16_t period = c.note == kNoNote ? 0 : ModPeriod(c.note);
                const int effect = c.effect == kFxNone ? 0 : c.effect;
                const int param = c.effect == kFxNone ? 0 : c.param;
                if (c.effect == kFxArpeggio && param == 0)
                    throw std::runtime_error("arpeggio 000 is no effect");
                w.u8((c.instrument & 0xF0) | (period >> 8));
                w.u8(period & 0xFF);
                w.u8(((c.instrument & 0x0F) << 4) | effect);
                w.u8(param);
            }
        }
    }
    for (const Sample& s : module.samples)
        for (int8_t b : s.data) w.u8(static_cast<uint8_t>(b));
    return w.take();
}

S3mCommand TranslateToS3m(int8_t effect, uint8_t param) {
    const int hi = param >> 4;
    const int lo = param & 15;
    auto cmd = [](char letter, int info) {
        return S3mCommand{static_cast<uint8_t>(letter - 'A' + 1), static_cast<uint8_t>(info), -1};
    };
    switch (effect) {
        case kFxNone:
            return {};
        case kFxArpeggio:
            return cmd('J', param);
        case kFxPortaUp:
            if (param >= 0xE0) throw std::runtime_error("slide too fast for the S3M form");
            return cmd('F', param);
        case kFxPortaDown:
            if (param >= 0xE0) throw std::runtime_error("slide too fast for the S3M form");
            return cmd('E', param);
        case kFxTonePorta:
            return cmd('G', param);
        case kFxVibrato:
            return cmd('H', param);
        case kFxTonePortaSlide:
            return cmd('L', param);
        case kFxVibratoSlide:
            return cmd('K', param);
        case kFxSampleOffset:
            return cmd('O', param);
        case kFxVolumeSlide:
            // The player slides down when the low nibble is set, else up; D0y and Dx0
            // are the plain (per-tick) S3M slides for those two cases.
            return lo ? cmd('D', lo) : cmd('D', hi << 4);
        case kFxPositionJump:
            return cmd('B', param);
        case kFxSetVolume:
            return S3mCommand{0, 0, std::min<int>(param, 64)};
        case kFxPatternBreak:
            return cmd('C', param);
        case kFxExtended:
            switch (param & 0xF0) {
                case kExFinePortaUp:
                    return cmd('F', 0xF0 | lo);
                case kExFinePortaDown:
                    return cmd('E', 0xF0 | lo);
                case 0x50:
                    return cmd('S', 0x20 | lo);
                case kExPatternLoop:
                    return cmd('S', 0xB0 | lo);
                case 0x80:
                    return cmd('S', param);
                case kExFineVolumeUp:
                    if (lo == 0 || lo == 15) throw std::runtime_error("fine volume step has no S3M form");
                    return cmd('D', (lo << 4) | 0x0F);
                case kExFineVolumeDown:
                    if (lo == 0) throw std::runtime_error("fine volume step has no S3M form");
                    return cmd('D', 0xF0 | lo);
                case kExNoteCut:
                case kExNoteDelay:
                case 0xE0:
                    return cmd('S', param);
                default:
                    throw std::runtime_error("extended effect without an S3M form");
            }
        case kFxSpeedTempo:
            if (param == 0) throw std::runtime_error("speed 0 has no S3M form");
            return param <= 31 ? cmd('A', param) : cmd('T', param);
        default:
            throw std::runtime_error("effect without an S3M form");
    }
}

std::vector<uint8_t> WriteS3m(const Module& module) {
    CheckModule(module);
    const int insNum = static_cast<int>(module.samples.size());
    const int patNum = static_cast<int>(module.patterns.size());
    // The order list ends with an end marker and has an even length.
    std::vector<uint8_t> orders = module.orders;
    orders.push_back(255);
    if (orders.size() % 2) orders.push_back(255);
    const int ordNum = static_cast<int>(orders.size());

    ByteWriter w;
    w.text(module.title, 28);
    w.u8(0x1A);
    w.u8(16);  // file type: module
    w.le16(0);
    w.le16(ordNum);
    w.le16(insNum);
    w.le16(patNum);
    w.le16(0);       // flags
    w.le16(0x1320);  // tracker version
    w.le16(2);       // unsigned samples
    w.text("SCRM", 4);
    w.u8(64);  // global volume
    w.u8(module.initialSpeed);
    w.u8(module.initialTempo);
    w.u8(0xB0);  // master volume, stereo
    w.u8(0);     // click removal
    w.u8(252);   // a panning table follows
    w.text("", 10);
    // Channels 0 and 3 on the left, 1 and 2 on the right, as a MOD plays them.
    const std::array<int, kChannels> settings = {0, 8, 9, 1};
    for (int c = 0; c < 32; ++c) w.u8(c < kChannels ? settings[static_cast<size_t>(c)] : 255);
    for (uint8_t o : orders) w.u8(o);
    const size_t insPointers = w.size();
    for (int i = 0; i < insNum; ++i) w.le16(0);
    const size_t patPointers = w.size();
    for (int i = 0; i < patNum; ++i) w.le16(0);
    const std::array<int, kChannels> pans = {3, 12, 12, 3};
    for (int c = 0; c < 32; ++c) w.u8(c < kChannels ? 0x20 | pans[static_cast<size_t>(c)] : 0);
    if (w.size() > 500) throw std::runtime_error("S3M header region past byte 500");
    w.padTo16();

    std::vector<size_t> headerAt;
    for (int i = 0; i < insNum; ++i) {
        const Sample& s = module.samples[static_cast<size_t>(i)];
        w.patchLe16(insPointers + 2 * static_cast<size_t>(i), static_cast<int>(w.size() / 16));
        headerAt.push_back(w.size());
        w.u8(1);
        w.text("", 12);
        w.u8(0);  // sample parapointer, patched below
        w.le16(0);
        w.le32(static_cast<uint32_t>(s.data.size()));
        w.le32(s.loopLength ? s.loopStart : 0);
        w.le32(s.loopLength ? s.loopStart + s.loopLength : 0);
        w.u8(s.volume);
        w.u8(0);
        w.u8(0);
        w.u8(s.loopLength ? 1 : 0);
        w.le32(8363);
        w.text("", 12);
        w.text(s.name, 28);
        w.text("SCRS", 4);
    }

    for (int p = 0; p < patNum; ++p) {
        w.padTo16();
        w.patchLe16(patPointers + 2 * static_cast<size_t>(p), static_cast<int>(w.size() / 16));
        const size_t lengthAt = w.size();
        w.le16(0);
        for (const auto& row : module.patterns[static_cast<size_t>(p)]) {
            for (int c = 0; c < kChannels; ++c) {
                const Cell& cell = row[static_cast<size_t>(c)];
                const S3mCommand t = TranslateToS3m(cell.effect, cell.param);
                const bool noteIns = cell.note != kNoNote || cell.instrument != 0;
                const bool vol = t.volumeColumn >= 0;
                const bool command = t.command != 0;
                if (!noteIns && !vol && !command) continue;
                w.u8(c | (noteIns ? 32 : 0) | (vol ? 64 : 0) | (command ? 128 : 0));
                if (noteIns) {
                    w.u8(cell.note);
                    w.u8(cell.instrument);
                }
                if (vol) w.u8(t.volumeColumn);
                if (command) {
                    w.u8(t.command);
                    w.u8(t.info);
                }
            }
            w.u8(0);
        }
        const size_t length = w.size() - lengthAt;
        if (length > 8192 + 2) throw std::runtime_error("packed pattern too long");
        w.patchLe16(lengthAt, static_cast<int>(length));
    }

    for (int i = 0; i < insNum; ++i) {
        w.padTo16();
        const size_t para = w.size() / 16;
        const size_t at = headerAt[static_cast<size_t>(i)];
        w.patchU8(at + 13, static_cast<int>(para >> 16));
        w.patchLe16(at + 14, static_cast<int>(para & 0xFFFF));
        for (int8_t b : module.samples[static_cast<size_t>(i)].data) w.u8(static_cast<uint8_t>(b) ^ 0x80);
    }
    w.padTo16();
    return w.take();
}

void SaveFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace frostmusic
