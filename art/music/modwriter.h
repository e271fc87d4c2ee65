// A small writer of MOD and S3M module files, shared by the composer and the
// tests: each caller describes exactly the module it needs (a few cells, a
// sample or two, an odd header value) and gets the file bytes back.
//
//   modwriter::Mod mod;                        // 4-channel "M.K.", one empty pattern
//   mod.samples[0] = {.name = "bass", .words = 100, .volume = 48};
//   mod.At(0, 0, 1) = {428, 1, 0xC, 0x20};     // pattern 0, row 0, channel 1
//   modwriter::WriteFile(dir / "song.mod", mod.Build());
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace modwriter {

using Bytes = std::vector<uint8_t>;

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutBigWord(Bytes& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

inline void PutWord(Bytes& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLong(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutText(Bytes& out, size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width && i < text.size(); ++i) out[at + i] = static_cast<uint8_t>(text[i]);
}

// ---------------------------------------------------------------------------
// MOD
// ---------------------------------------------------------------------------

struct ModSample {
    std::string name;
    uint16_t words = 0;  // length in 16-bit words, as the header stores it
    uint8_t finetune = 0;
    uint8_t volume = 64;
    uint16_t loopStartWords = 0;
    uint16_t loopLengthWords = 1;  // 1 = no loop
    // Sample bytes written to the file; when empty, words * 2 bytes of a ramp.
    // A shorter vector makes the file's data shorter than the header claims.
    std::optional<Bytes> data;
};

struct ModCell {
    uint16_t period = 0;  // 0 = no note
    uint8_t instrument = 0;
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct Mod {
    std::string title = "frost test";
    // "M.K.", "M!K!", "6CHN", "16CH", ...; anything else gives the 15-instrument layout.
    std::string signature = "M.K.";
    int channels = 4;  // width of the patterns written
    bool fifteenInstruments = false;
    uint8_t songLength = 1;
    uint8_t restart = 0x7F;
    std::array<uint8_t, 128> orders{};
    std::array<ModSample, 31> samples{};
    std::vector<std::vector<ModCell>> patterns = {std::vector<ModCell>(64 * 4)};
    // Bytes cut from the end of the file.
    size_t truncate = 0;

    // Makes `count` empty patterns of the current channel count.
    void SetPatterns(int count) {
        patterns.assign(static_cast<size_t>(count), std::vector<ModCell>(static_cast<size_t>(64 * channels)));
    }
    ModCell& At(int pattern, int row, int channel) {
        auto& cells = patterns.at(static_cast<size_t>(pattern));
        if (cells.size() < static_cast<size_t>(64 * channels))
            cells.resize(static_cast<size_t>(64 * channels));
        return cells.at(static_cast<size_t>(row * channels + channel));
    }

    Bytes Build() const {
        const int instrumentCount = fifteenInstruments ? 15 : 31;
        const size_t headerSize = fifteenInstruments ? 600 : 1084;
        Bytes out(headerSize, 0);
        PutText(out, 0, title, 20);
        for (int i = 0; i < instrumentCount; ++i) {
            const ModSample& s = samples[static_cast<size_t>(i)];
            const size_t at = 20 + static_cast<size_t>(i) * 30;
            PutText(out, at, s.name, 22);
            PutBigWord(out, at + 22, s.words);
            out[at + 24] = s.finetune;
            out[at + 25] = s.volume;
            PutBigWord(out, at + 26, s.loopStartWords);
            PutBigWord(out, at + 28, s.loopLengthWords);
        }
        const size_t lengthAt = fifteenInstruments ? 470 : 950;
        out[lengthAt] = songLength;
        out[lengthAt + 1] = restart;
        std::copy(orders.begin(), orders.end(), out.begin() + static_cast<std::ptrdiff_t>(lengthAt + 2));
        if (!fifteenInstruments) PutText(out, 1080, signature, 4);

        for (const auto& cells : patterns) {
            for (int i = 0; i < 64 * channels; ++i) {
                ModCell c = static_cast<size_t>(i) < cells.size() ? cells[static_cast<size_t>(i)] : ModCell{};
                out.push_back(static_cast<uint8_t>((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F)));
                out.push_back(static_cast<uint8_t>(c.period));
                out.push_back(static_cast<uint8_t>(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F)));
                out.push_back(c.param);
            }
        }
        for (int i = 0; i < instrumentCount; ++i) {
            const ModSample& s = samples[static_cast<size_t>(i)];
            if (s.data) {
                out.insert(out.end(), s.data->begin(), s.data->end());
            } else {
                const size_t length = static_cast<uint16_t>(s.words * 2);
                for (size_t k = 0; k < length; ++k) out.push_back(static_cast<uint8_t>(k * 7 + i));
            }
        }
        out.resize(out.size() > truncate ? out.size() - truncate : 0);
        return out;
    }
};

// ---------------------------------------------------------------------------
// S3M
// ---------------------------------------------------------------------------

struct S3mInstrument {
    uint8_t type = 1;  // 1 = sample
    std::string fileName;
    std::string name;
    Bytes data;                      // unsigned 8-bit sample bytes
    std::optional<uint32_t> length;  // header length; data.size() when absent
    uint32_t loopBegin = 0;
    uint32_t loopEnd = 0;
    uint8_t volume = 64;
    uint8_t flags = 0;  // bit 0 = loop
    uint32_t c4Speed = 8363;
    uint8_t reserved24 = 0;  // header byte 0x24
};

// One entry of a packed row. Absent parts are not written.
struct S3mEntry {
    int row = 0;
    int channel = 0;
    std::optional<std::pair<uint8_t, uint8_t>> noteInstrument;
    std::optional<uint8_t> volume;
    std::optional<std::pair<uint8_t, uint8_t>> command;  // command byte (1 = A), information
};

struct S3mPattern {
    std::vector<S3mEntry> entries;
    // Packed data written as it stands instead of the entries (without the length word).
    std::optional<Bytes> raw;
    // Length word written instead of the true one.
    std::optional<uint16_t> lengthWord;
    bool absent = false;  // parapointer 0
};

// Note byte: octave * 16 + semitone.
constexpr uint8_t S3mNote(int octave, int semitone) {
    return static_cast<uint8_t>(octave * 16 + semitone);
}

// Command letter to command byte: 'A' = 1.
constexpr uint8_t S3mCommand(char letter) {
    return static_cast<uint8_t>(letter - 'A' + 1);
}

struct S3m {
    std::string title = "frost s3m";
    Bytes orders = {0, 255};
    uint8_t globalVolume = 64;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    std::array<uint8_t, 32> channelSettings = [] {
        std::array<uint8_t, 32> s{};
        for (int c = 0; c < 32; ++c)
            s[static_cast<size_t>(c)] = c < 4 ? static_cast<uint8_t>(c < 2 ? c : c + 6) : 255;
        return s;
    }();
    std::optional<std::array<uint8_t, 32>> panning;  // written with marker 252
    std::vector<S3mInstrument> instruments;
    std::vector<S3mPattern> patterns = {S3mPattern{}};
    std::optional<uint16_t> patNum;  // PatNum written instead of patterns.size()
    std::optional<uint16_t> insNum;  // InsNum written instead of instruments.size()
    size_t minimumSize = 512;        // the file is padded to at least this size
    size_t truncate = 0;             // bytes cut from the end

    S3mEntry& Add(int pattern, S3mEntry entry) {
        auto& list = patterns.at(static_cast<size_t>(pattern)).entries;
        list.push_back(entry);
        return list.back();
    }

    static Bytes Pack(const S3mPattern& pattern) {
        if (pattern.raw) return *pattern.raw;
        Bytes data;
        for (int row = 0; row < 64; ++row) {
            std::vector<S3mEntry> inRow;
            for (const auto& e : pattern.entries)
                if (e.row == row) inRow.push_back(e);
            std::stable_sort(inRow.begin(), inRow.end(),
                             [](const S3mEntry& a, const S3mEntry& b) { return a.channel < b.channel; });
            for (const auto& e : inRow) {
                uint8_t what = static_cast<uint8_t>(e.channel & 31);
                if (e.noteInstrument) what |= 32;
                if (e.volume) what |= 64;
                if (e.command) what |= 128;
                data.push_back(what);
                if (e.noteInstrument) {
                    data.push_back(e.noteInstrument->first);
                    data.push_back(e.noteInstrument->second);
                }
                if (e.volume) data.push_back(*e.volume);
                if (e.command) {
                    data.push_back(e.command->first);
                    data.push_back(e.command->second);
                }
            }
            data.push_back(0);
        }
        return data;
    }

    Bytes Build() const {
        const uint16_t ordNum = static_cast<uint16_t>(orders.size());
        const uint16_t insNumber = insNum.value_or(static_cast<uint16_t>(instruments.size()));
        const uint16_t patNumber = patNum.value_or(static_cast<uint16_t>(patterns.size()));
        Bytes out(0x60, 0);
        PutText(out, 0, title, 28);
        out[0x1C] = 0x1A;
        out[0x1D] = 16;
        PutWord(out, 0x20, ordNum);
        PutWord(out, 0x22, insNumber);
        PutWord(out, 0x24, patNumber);
        PutWord(out, 0x28, 0x1320);
        PutWord(out, 0x2A, 2);
        PutText(out, 0x2C, "SCRM", 4);
        out[0x30] = globalVolume;
        out[0x31] = speed;
        out[0x32] = tempo;
        out[0x33] = 0xB0;
        out[0x35] = panning ? 252 : 0;
        std::copy(channelSettings.begin(), channelSettings.end(), out.begin() + 0x40);
        out.insert(out.end(), orders.begin(), orders.end());
        const size_t insTable = out.size();
        out.resize(out.size() + 2 * static_cast<size_t>(insNumber));
        const size_t patTable = out.size();
        out.resize(out.size() + 2 * static_cast<size_t>(patNumber));
        if (panning) out.insert(out.end(), panning->begin(), panning->end());

        auto align = [&out] { out.resize((out.size() + 15) / 16 * 16); };
        std::vector<size_t> headerAt;
        for (const auto& ins : instruments) {
            align();
            headerAt.push_back(out.size());
            PutWord(out, insTable + 2 * (headerAt.size() - 1), static_cast<uint16_t>(out.size() / 16));
            const size_t at = out.size();
            out.resize(out.size() + 80);
            out[at] = ins.type;
            PutText(out, at + 1, ins.fileName, 12);
            PutLong(out, at + 0x10, ins.length.value_or(static_cast<uint32_t>(ins.data.size())));
            PutLong(out, at + 0x14, ins.loopBegin);
            PutLong(out, at + 0x18, ins.loopEnd);
            out[at + 0x1C] = ins.volume;
            out[at + 0x1F] = ins.flags;
            PutLong(out, at + 0x20, ins.c4Speed);
            out[at + 0x24] = ins.reserved24;
            PutText(out, at + 0x30, ins.name, 28);
            PutText(out, at + 0x4C, "SCRS", 4);
        }
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (patterns[p].absent || p >= patNumber) continue;
            align();
            PutWord(out, patTable + 2 * p, static_cast<uint16_t>(out.size() / 16));
            const Bytes packed = Pack(patterns[p]);
            const size_t at = out.size();
            out.resize(out.size() + 2);
            PutWord(out, at, patterns[p].lengthWord.value_or(static_cast<uint16_t>(packed.size() + 2)));
            out.insert(out.end(), packed.begin(), packed.end());
        }
        for (size_t i = 0; i < instruments.size(); ++i) {
            align();
            const uint32_t paragraph = static_cast<uint32_t>(out.size() / 16);
            out[headerAt[i] + 0x0D] = static_cast<uint8_t>(paragraph >> 16);
            PutWord(out, headerAt[i] + 0x0E, static_cast<uint16_t>(paragraph));
            out.insert(out.end(), instruments[i].data.begin(), instruments[i].data.end());
        }
        if (out.size() < minimumSize) out.resize(minimumSize);
        out.resize(out.size() > truncate ? out.size() - truncate : 0);
        return out;
    }
};

}  // namespace modwriter
