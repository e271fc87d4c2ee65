// The composer on its own: the files it writes, the memory the piece needs,
// the instruments' loops, and the MOD-to-S3M command choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>

#include "art/music/module.h"
#include "art/music/score.h"

namespace frostmusic {
namespace {

const Module& Piece() {
    static const Module module = ComposeFrostmix();
    return module;
}

uint16_t Be16(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>(f.at(at) << 8 | f.at(at + 1));
}
uint16_t Le16(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8);
}

TEST(MusicComposer, IsDeterministic) {
    const Module again = ComposeFrostmix();
    EXPECT_EQ(WriteMod(Piece()), WriteMod(again));
    EXPECT_EQ(WriteS3m(Piece()), WriteS3m(again));
}

TEST(MusicComposer, FitsTheDemosMemory) {
    EXPECT_LE(Piece().patterns.size(), 16u);
    size_t total = 0;
    for (const Sample& s : Piece().samples) {
        total += s.data.size();
        // Four EMS pages hold at most 65408 bytes of sample before its 128-byte tail.
        EXPECT_LE(s.data.size(), 65408u) << s.name;
    }
    EXPECT_LT(total, 200u * 1024u);
}

TEST(MusicComposer, ModIsAFourChannelMkWith31Instruments) {
    const Module& m = Piece();
    const std::vector<uint8_t> f = WriteMod(m);
    ASSERT_GT(f.size(), 1084u);
    EXPECT_EQ(std::string(f.begin() + 1080, f.begin() + 1084), "M.K.");
    EXPECT_EQ(f[950], m.orders.size());
    size_t samples = 0;
    for (int i = 0; i < 31; ++i) {
        const size_t h = 20 + static_cast<size_t>(i) * 30;
        const size_t length = Be16(f, h + 22) * 2u;
        if (static_cast<size_t>(i) < m.samples.size()) {
            const Sample& s = m.samples[static_cast<size_t>(i)];
            EXPECT_EQ(length, s.data.size()) << s.name;
            EXPECT_EQ(f[h + 25], s.volume) << s.name;
            EXPECT_EQ(Be16(f, h + 28) * 2u, s.loopLength ? s.loopLength : 2u) << s.name;
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(Be16(f, h + 28), 1);  // no loop
        }
        samples += length;
    }
    const int stored = *std::max_element(f.begin() + 952, f.begin() + 1080) + 1;
    EXPECT_EQ(stored, static_cast<int>(m.patterns.size()));
    EXPECT_EQ(f.size(), 1084u + static_cast<size_t>(stored) * 1024u + samples);
}

TEST(MusicComposer, S3mHeaderDescribesThePiece) {
    const Module& m = Piece();
    const std::vector<uint8_t> f = WriteS3m(m);
    EXPECT_EQ(std::string(f.begin() + 44, f.begin() + 48), "SCRM");
    const uint16_t ordNum = Le16(f, 0x20), insNum = Le16(f, 0x22), patNum = Le16(f, 0x24);
    EXPECT_EQ(insNum, m.samples.size());
    EXPECT_EQ(patNum, m.patterns.size());
    EXPECT_EQ(f[0x31], m.initialSpeed);
    EXPECT_EQ(f[0x32], m.initialTempo);
    EXPECT_EQ(f[0x35], 252);
    for (size_t i = 0; i < m.orders.size(); ++i) EXPECT_EQ(f[0x60 + i], m.orders[i]);
    EXPECT_EQ(f[0x60 + m.orders.size()], 255);
    // The player reads the header region from the first 500 bytes only.
    EXPECT_LE(0x60u + ordNum + 2u * insNum + 2u * patNum + 32u, 500u);
    // Samples are stored unsigned: the S3M byte is the MOD byte plus 128.
    const size_t header = Le16(f, 0x60 + ordNum) * 16u;
    const size_t data = (f[header + 13] << 16 | Le16(f, header + 14)) * 16u;
    const Sample& first = m.samples.front();
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(f[data + i], static_cast<uint8_t>(static_cast<uint8_t>(first.data[i]) ^ 0x80));
}

// A loop must join without a step larger than the sample's own steps inside
// the loop, or it clicks at every pass.
TEST(MusicComposer, LoopsJoinWithoutAJump) {
    for (const Sample& s : Piece().samples) {
        if (s.loopLength == 0) continue;
        int largest = 0;
        for (uint32_t i = s.loopStart + 1; i < s.loopStart + s.loopLength; ++i)
            largest = std::max(largest, std::abs(s.data[i] - s.data[i - 1]));
        const int join = std::abs(s.data[s.loopStart] - s.data[s.loopStart + s.loopLength - 1]);
        EXPECT_LE(join, largest) << s.name;
    }
}

TEST(MusicComposer, SamplesUseTheirRange) {
    // Every instrument is normalised: a quiet sample wastes 8-bit resolution.
    for (const Sample& s : Piece().samples) {
        int peak = 0;
        for (int8_t v : s.data) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_GE(peak, 120) << s.name;
    }
}

TEST(MusicComposer, NotesMapOntoTheAmigaPeriods) {
    EXPECT_EQ(ModPeriod(0x20), 1712);
    EXPECT_EQ(ModPeriod(0x2B), 906);
    EXPECT_EQ(ModPeriod(0x40), 428);
    EXPECT_EQ(ModPeriod(0x6B), 56);
    EXPECT_THROW(ModPeriod(0x1B), std::runtime_error);
    EXPECT_THROW(ModPeriod(0x6C), std::runtime_error);
    EXPECT_THROW(ModPeriod(0x4C), std::runtime_error);
}

// Each MOD effect has the S3M command that this player translates into the
// same behaviour (its S3M loader maps letters onto the internal numbering).
struct Translation {
    int8_t effect;
    uint8_t param;
    uint8_t command;  // S3M command byte (1 = A)
    uint8_t info;
    int volume;  // volume column, -1 none
};

void PrintTo(const Translation& t, std::ostream* os) {
    *os << "effect " << static_cast<int>(t.effect) << " param " << static_cast<int>(t.param);
}

class MusicS3mTranslation : public ::testing::TestWithParam<Translation> {};

TEST_P(MusicS3mTranslation, KeepsTheBehaviour) {
    const Translation& t = GetParam();
    const S3mCommand c = TranslateToS3m(t.effect, t.param);
    EXPECT_EQ(c.command, t.command);
    EXPECT_EQ(c.info, t.info);
    EXPECT_EQ(c.volumeColumn, t.volume);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, MusicS3mTranslation,
    ::testing::Values(
        Translation{kFxNone, 0, 0, 0, -1}, Translation{kFxArpeggio, 0x37, 10, 0x37, -1},
        Translation{kFxPortaUp, 0x04, 6, 0x04, -1}, Translation{kFxPortaDown, 0x08, 5, 0x08, -1},
        Translation{kFxTonePorta, 0x10, 7, 0x10, -1}, Translation{kFxVibrato, 0x46, 8, 0x46, -1},
        Translation{kFxTonePortaSlide, 0x02, 12, 0x02, -1}, Translation{kFxVibratoSlide, 0x03, 11, 0x03, -1},
        Translation{kFxSampleOffset, 0x0C, 15, 0x0C, -1},
        // Down when the low nibble is set (D0y), else up (Dx0): plain slides.
        Translation{kFxVolumeSlide, 0x02, 4, 0x02, -1}, Translation{kFxVolumeSlide, 0x10, 4, 0x10, -1},
        Translation{kFxVolumeSlide, 0xF0, 4, 0xF0, -1}, Translation{kFxVolumeSlide, 0x0F, 4, 0x0F, -1},
        Translation{kFxVolumeSlide, 0x32, 4, 0x02, -1}, Translation{kFxPositionJump, 0x00, 2, 0x00, -1},
        Translation{kFxSetVolume, 0x30, 0, 0, 0x30}, Translation{kFxSetVolume, 0x50, 0, 0, 64},
        Translation{kFxPatternBreak, 0x16, 3, 0x16, -1}, Translation{kFxExtended, 0x13, 6, 0xF3, -1},
        Translation{kFxExtended, 0x25, 5, 0xF5, -1}, Translation{kFxExtended, 0x62, 19, 0xB2, -1},
        Translation{kFxExtended, 0x60, 19, 0xB0, -1}, Translation{kFxExtended, 0xA3, 4, 0x3F, -1},
        Translation{kFxExtended, 0xB3, 4, 0xF3, -1}, Translation{kFxExtended, 0xC3, 19, 0xC3, -1},
        Translation{kFxExtended, 0xD2, 19, 0xD2, -1}, Translation{kFxSpeedTempo, 0x06, 1, 0x06, -1},
        Translation{kFxSpeedTempo, 0x1F, 1, 0x1F, -1}, Translation{kFxSpeedTempo, 0x20, 20, 0x20, -1},
        Translation{kFxSpeedTempo, 0x82, 20, 0x82, -1}));

TEST(MusicS3mTranslation, RefusesWhatHasNoEqualForm) {
    EXPECT_THROW(TranslateToS3m(kFxPortaUp, 0xE0), std::runtime_error);   // would be an extra-fine slide
    EXPECT_THROW(TranslateToS3m(kFxSpeedTempo, 0), std::runtime_error);   // A00 is no command
    EXPECT_THROW(TranslateToS3m(kFxExtended, 0xAF), std::runtime_error);  // DFF slides down
    EXPECT_THROW(TranslateToS3m(kFxExtended, 0x40), std::runtime_error);  // vibrato wave: S3x is ignored
}

TEST(MusicComposer, EveryEffectOfThePieceHasAnS3mForm) {
    for (const Pattern& p : Piece().patterns)
        for (const auto& row : p)
            for (const Cell& c : row) EXPECT_NO_THROW(TranslateToS3m(c.effect, c.param));
}

}  // namespace
}  // namespace frostmusic
