// The two file writers of the composer: a 31-instrument 4-channel "M.K." MOD
// and an S3M file with the same patterns, whose commands are chosen so that
// the frostmix player's S3M translation lands on the same internal commands
// as the MOD effects.
#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "art/music/module.h"
#include "art/music/modwriter.h"
#include "player/player.h"

namespace frostmusic {

namespace {

// Both writers call this before they touch the module, and their later steps lean on it: orders
// can index the pattern list, the order list is not empty when its maximum is taken, and lengths
// fit the narrowing casts.
void CheckModule(const Module& module) {
    if (module.samples.size() > 31) throw std::runtime_error("more than 31 samples");
    if (module.orders.empty() || module.orders.size() > 128) throw std::runtime_error("order list size");
    for (uint8_t o : module.orders)
        if (o >= module.patterns.size()) throw std::runtime_error("order names a missing pattern");
    for (const Sample& s : module.samples) {
        // The MOD writer stores lengths in two-byte words, so an odd length would lose its last
        // byte. The largest size let through is 65534 bytes, or 32767 words.
        if (s.data.size() % 2 != 0 || s.data.size() > 65534)
            throw std::runtime_error("sample length " + s.name);
        // A loop may end exactly at the end of the data: start 6656 plus length 256 passes for a
        // sample of 6912 bytes.
        if (s.loopStart % 2 != 0 || s.loopLength % 2 != 0 || s.loopStart + s.loopLength > s.data.size())
            throw std::runtime_error("sample loop " + s.name);
    }
}

}  // namespace

// The note byte holds the octave in its high nibble and the semitone in its low one. For 0x40 the
// number is (4 - 2) * 12 + 0 = 24, read from entry 25. Octaves 2 to 6 are accepted; kNoNote has to
// be filtered out by the caller.
uint16_t ModPeriod(uint8_t note) {
    const int octave = note >> 4;
    const int semitone = note & 15;
    const int number = (octave - 2) * 12 + semitone;  // 0-based note number
    // The semitone needs its own test, since 0x4C would otherwise give number 36, the same as
    // 0x50.
    if (semitone > 11 || number < 0 || number >= 60) throw std::runtime_error("note outside the MOD range");
    return PeriodTable[number + 1];  // the player's table, entry 0 unused
}

// Validates the module, fills the 31 sample slots, then sizes the pattern store before writing
// cells into it. Problems are reported by throwing, so no partial file image is returned.
std::vector<uint8_t> WriteMod(const Module& module) {
    CheckModule(module);
    modwriter::Mod mod;
    mod.title = module.title;
    for (size_t i = 0; i < 31; ++i) {
        modwriter::ModSample& out = mod.samples[i];
        // Slots past the module's samples keep this empty data and volume 0. The assign further
        // down reaches through out.data, so it must already hold a Bytes object.
        out.data = modwriter::Bytes{};
        out.volume = 0;
        if (i >= module.samples.size()) continue;
        const Sample& s = module.samples[i];
        out.name = s.name;
        out.words = static_cast<uint16_t>(s.data.size() / 2);
        out.volume = s.volume;  // finetune 0: C4 speed 8363
        // A sample without a loop gets start 0 and length 1 word, the MOD convention for "no
        // loop". A loop at byte 6656 of 256 bytes becomes start 3328 and length 128.
        out.loopStartWords = static_cast<uint16_t>(s.loopLength ? s.loopStart / 2 : 0);
        out.loopLengthWords = static_cast<uint16_t>(s.loopLength ? s.loopLength / 2 : 1);
        // MOD samples are signed, so the bytes go over without the 0x80 flip that WriteS3m
        // applies.
        out.data->assign(s.data.begin(), s.data.end());
    }
    mod.songLength = static_cast<uint8_t>(module.orders.size());
    std::copy(module.orders.begin(), module.orders.end(), mod.orders.begin());
    // Every pattern up to the highest one the order table names is stored.
    const int stored = *std::max_element(module.orders.begin(), module.orders.end()) + 1;
    // Orders 0, 2, 1 give stored = 3, so a fourth pattern that no order names is left out here,
    // whereas WriteS3m stores the whole pattern list.
    mod.SetPatterns(stored);
    for (int p = 0; p < stored; ++p) {
        for (int row = 0; row < kRows; ++row) {
            for (int c = 0; c < kChannels; ++c) {
                const Cell& cell =
                    module.patterns[static_cast<size_t>(p)][static_cast<size_t>(row)][static_cast<size_t>(c)];
                // In a MOD, effect 0 with parameter 0 means an empty effect column, which is also
                // how kFxNone is written below. The arpeggio would vanish silently, so it is
                // refused.
                if (cell.effect == kFxArpeggio && cell.param == 0)
                    throw std::runtime_error("arpeggio 000 is no effect");
                modwriter::ModCell& out = mod.At(p, row, c);
                out.period = cell.note == kNoNote ? 0 : ModPeriod(cell.note);
                out.instrument = cell.instrument;
                out.effect = static_cast<uint8_t>(cell.effect == kFxNone ? 0 : cell.effect);
                out.param = cell.effect == kFxNone ? 0 : cell.param;
            }
        }
    }
    return mod.Build();
}

// Maps one MOD effect to its S3M form, or throws when there is none. Command 0 in the result means
// no command, and a negative volumeColumn means the volume column stays empty.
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
            // S3M reads E and F parameters from 0xE0 up as fine and extra-fine slides, so 0xDF is
            // the fastest plain slide that keeps its meaning.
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
            // Volume goes to the volume column and leaves the command column empty. Values above
            // 64 are capped, so 0x50 (80) becomes 64.
            return S3mCommand{0, 0, std::min<int>(param, 64)};
        case kFxPatternBreak:
            return cmd('C', param);
        case kFxExtended:
            switch (param & 0xF0) {
                case kExFinePortaUp:
                    // A high nibble of F marks a fine slide in S3M: step 3 gives 0xF3.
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
                    // Step 3 gives 0x3F, a fine slide up. Step 0 would give 0x0F, which is a plain
                    // slide down by 15.
                    if (lo == 0 || lo == 15) throw std::runtime_error("fine volume step has no S3M form");
                    return cmd('D', (lo << 4) | 0x0F);
                case kExFineVolumeDown:
                    // Step 0 would give 0xF0, which is a plain slide up by 15.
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
            // One MOD effect covers both settings: 6 becomes speed A06, while 125 becomes tempo
            // T7D.
            return param <= 31 ? cmd('A', param) : cmd('T', param);
        default:
            throw std::runtime_error("effect without an S3M form");
    }
}

std::vector<uint8_t> WriteS3m(const Module& module) {
    CheckModule(module);
    modwriter::S3m s3m;
    s3m.title = module.title;
    // The order list ends with an end marker and has an even length.
    s3m.orders = module.orders;
    // Four orders grow to five with the marker and to six with the padding; five orders need only
    // the marker.
    s3m.orders.push_back(255);
    if (s3m.orders.size() % 2) s3m.orders.push_back(255);
    s3m.speed = static_cast<uint8_t>(module.initialSpeed);
    s3m.tempo = static_cast<uint8_t>(module.initialTempo);
    // Channels 0 and 3 on the left, 1 and 2 on the right, as a MOD plays them.
    const std::array<uint8_t, kChannels> settings = {0, 8, 9, 1};
    // Pan positions run from 0 (left) to 15 (right). The 0x20 bit added below marks a position as
    // set, giving 0x23 and 0x2C.
    const std::array<uint8_t, kChannels> pans = {3, 12, 12, 3};
    std::array<uint8_t, 32> panning{};
    for (int c = 0; c < 32; ++c) {
        s3m.channelSettings[static_cast<size_t>(c)] = c < kChannels ? settings[static_cast<size_t>(c)] : 255;
        if (c < kChannels)
            panning[static_cast<size_t>(c)] = static_cast<uint8_t>(0x20 | pans[static_cast<size_t>(c)]);
    }
    s3m.panning = panning;
    // The sum is the 0x60-byte fixed header, the orders, two bytes per sample and pattern pointer,
    // and 32 panning bytes. With 40 orders, 10 samples and 20 patterns it is 96 + 40 + 20 + 40 +
    // 32 = 228.
    const size_t headerEnd =
        0x60 + s3m.orders.size() + 2 * module.samples.size() + 2 * module.patterns.size() + 32;
    if (headerEnd > 500) throw std::runtime_error("S3M header region past byte 500");

    for (const Sample& s : module.samples) {
        modwriter::S3mInstrument& ins = s3m.instruments.emplace_back();
        ins.name = s.name;
        // Turns signed samples into unsigned ones by flipping the top bit: -128 becomes 0, 0
        // becomes 128 and 127 becomes 255.
        for (int8_t b : s.data) ins.data.push_back(static_cast<uint8_t>(static_cast<uint8_t>(b) ^ 0x80));
        ins.loopBegin = s.loopLength ? s.loopStart : 0;
        // The end is exclusive: start 6656 with length 256 ends at 6912.
        ins.loopEnd = s.loopLength ? s.loopStart + s.loopLength : 0;
        ins.volume = s.volume;
        ins.flags = s.loopLength ? 1 : 0;
    }

    s3m.patterns.assign(module.patterns.size(), modwriter::S3mPattern{});
    for (size_t p = 0; p < module.patterns.size(); ++p) {
        for (int row = 0; row < kRows; ++row) {
            for (int c = 0; c < kChannels; ++c) {
                const Cell& cell = module.patterns[p][static_cast<size_t>(row)][static_cast<size_t>(c)];
                const S3mCommand t = TranslateToS3m(cell.effect, cell.param);
                modwriter::S3mEntry entry{.row = row, .channel = c};
                // Note and instrument share one field, so either one alone stores both. The note
                // byte needs no conversion, because S3M packs octave and semitone in the same
                // nibbles.
                if (cell.note != kNoNote || cell.instrument != 0)
                    entry.noteInstrument = {cell.note, cell.instrument};
                if (t.volumeColumn >= 0) entry.volume = static_cast<uint8_t>(t.volumeColumn);
                if (t.command != 0) entry.command = {t.command, t.info};
                if (entry.noteInstrument || entry.volume || entry.command)
                    s3m.Add(static_cast<int>(p), entry);
            }
        }
        if (modwriter::S3m::Pack(s3m.patterns[p]).size() + 2 > 8192 + 2)
            throw std::runtime_error("packed pattern too long");
    }
    s3m.minimumSize = 0;
    std::vector<uint8_t> bytes = s3m.Build();
    // Rounds the size up to a multiple of 16, for example 1001 to 1008; resize fills the new bytes
    // with zeros.
    bytes.resize((bytes.size() + 15) / 16 * 16);
    return bytes;
}

// Replaces an existing file. A failed open already puts the stream in its failed state and turns
// the write into a no-op, so the single check afterwards covers both.
void SaveFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace frostmusic
