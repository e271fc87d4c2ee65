// Notes, instruments and pitch: the period rule and every cell shape of the
// note stage.
#include "tests/player/player_support.h"

namespace {

using frosttest::PlayerTest;
using frosttest::PlayTicks;
using frosttest::TakeVoice;
using frosttest::VoiceLook;
using modwriter::Mod;
using modwriter::ModCell;
using modwriter::S3m;
using modwriter::S3mInstrument;

// These are periods as a MOD file stores them. The player counts four times finer: 428 × 4 = 1712
// and 856 × 4 = 3424.
constexpr uint16_t C4 = 428;  // note 0x40, period 1712 at 8363 Hz
constexpr uint16_t C3 = 856;  // note 0x30, period 3424

// ---------------------------------------------------------------------------
// The period rule
// ---------------------------------------------------------------------------

struct PeriodCase {
    uint16_t note;
    uint32_t c4Speed;
    uint16_t period;
};

class NotePeriodTable : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(NotePeriodTable, Computes) {
    const PeriodCase& c = GetParam();
    EXPECT_EQ(NotePeriod(c.note, c.c4Speed), c.period) << std::hex << c.note << std::dec << " " << c.c4Speed;
}

// The valid notes follow base × 16 / 2^octave × 8363 / rate, rounded down, with base 1712 for
// semitone 0 and 907 for semitone 11. Note 0x40 at 8757 gives 1712 × 8363 / 8757 = 1634.97, so
// 1634. Results are held between 5 and 32000: note 0x00 at rate 4000 would come to about 57270.
INSTANTIATE_TEST_SUITE_P(Table, NotePeriodTable,
                         ::testing::Values(PeriodCase{0x40, 8363, 1712}, PeriodCase{0x40, 8757, 1634},
                                           PeriodCase{0x60, 8363, 428}, PeriodCase{0x4B, 8363, 907},
                                           PeriodCase{0x40, 8280, 1729},  // finetune entry 15
                                           PeriodCase{0x40, 16726, 856},  // double rate, an octave up
                                           PeriodCase{0x00, 8363, 27392},
                                           PeriodCase{0x00, 4000, 32000},  // clamped
                                           PeriodCase{0x9B, 8363, 28}, PeriodCase{0x7B, 9000, 105},
                                           PeriodCase{0xFB, 8363, 5},     // clamped below
                                           PeriodCase{0x4C, 8363, 1712},  // semitone 12: no valid note
                                           PeriodCase{0x40, 0, 1712},     // rate 0 plays as 8363
                                           PeriodCase{0x40, 1, 32000}));

// ---------------------------------------------------------------------------
// Cell shapes
// ---------------------------------------------------------------------------

Mod ThreeInstruments() {
    // The volumes 40, 50 and 70 differ, so the voice volume tells which instrument it came from.
    Mod mod;
    mod.samples[0] = {.name = "one", .words = 500, .volume = 40};
    mod.samples[1] = {.name = "two", .words = 500, .volume = 50};
    mod.samples[2] = {.name = "tiny", .words = 1, .volume = 70};  // 2 bytes, volume above 64
    return mod;
}

struct ShapeCase {
    const char* name;
    ModCell cell;  // on row 1, after C-4 of instrument 1 at volume 16 on row 0
    // Bits as the table uses them: 0x01 volume, 0x02 pan, 0x04 sample jump, 0x10 start, 0x20 stop.
    uint8_t flags;
    uint32_t period;
    uint16_t volume;
    uint8_t instrument;
    // Compared only when the start bit is set; the other rows carry 0 as a filler.
    uint16_t offset;
    // The period a tone portamento is heading for. In rows without one it equals the voice's
    // period.
    uint16_t target;
};

class CellShape : public PlayerTest, public ::testing::WithParamInterface<ShapeCase> {};

// Row 0 lasts six ticks, the initial speed, so the seventh tick is the first of row 1, where the
// cell under test is read. Row 0 sets volume 16, which differs from instrument 1's own 40 and so
// makes a reloaded instrument volume visible.
TEST_P(CellShape, ReachesTheVoice) {
    const ShapeCase& c = GetParam();
    Mod mod = ThreeInstruments();
    mod.At(0, 0, 0) = {C4, 1, 0xC, 16};
    mod.At(0, 1, 0) = c.cell;
    WithMod(mod, [&] {
        StartPlaying();
        PlayTicks(6, 0);
        const VoiceLook look = PlayTicks(1, 0)[0];
        EXPECT_EQ(look.Flags, c.flags);
        EXPECT_EQ(look.Period, c.period);
        EXPECT_EQ(look.Volume, c.volume);
        EXPECT_EQ(look.Instrument, c.instrument);
        if (c.flags & VoiceFlagStart) {
            EXPECT_EQ(look.SampleOffset, c.offset);
        }
        EXPECT_EQ(ChannelState[0].TargetPeriod, c.target);
        EXPECT_EQ(ChannelState[0].Volume, c.volume);
        EXPECT_EQ(ChannelState[0].Instrument, c.instrument);
    });
}

// The same instrument without a note reloads volume 40 and does not restart; another one restarts
// the current note. Numbers without a sample, 40 and 200, restart instrument 1. Portamento keeps
// period 1712 and moves only the target, though a changed instrument still starts the voice. MOD
// samples start at byte 2, except the 2-byte one, which starts at 0. Offset 2 means 2 × 256 = 512,
// while 0x10 means 4096 and is cut to the sample's 1000 bytes. Volumes 0x50 and 70 are limited to
// 64.
INSTANTIATE_TEST_SUITE_P(
    Table, CellShape,
    ::testing::Values(
        ShapeCase{"NoteAndInstrument", {C3, 2, 0, 0}, 0x10, 3424, 50, 2, 2, 3424},
        ShapeCase{"NoteOnly", {C3, 0, 0, 0}, 0x10, 3424, 16, 1, 2, 3424},
        ShapeCase{"SameInstrumentOnly", {0, 1, 0, 0}, 0x01, 1712, 40, 1, 0, 1712},
        ShapeCase{"OtherInstrumentOnly", {0, 2, 0, 0}, 0x10, 1712, 50, 2, 2, 1712},
        ShapeCase{"InstrumentWithoutSample", {0, 40, 0, 0}, 0x10, 1712, 40, 1, 2, 1712},
        ShapeCase{"InstrumentBeyondTable", {0, 200, 0, 0}, 0x10, 1712, 40, 1, 2, 1712},
        ShapeCase{"NoteWithPortamento", {C3, 0, 3, 8}, 0x01, 1712, 16, 1, 0, 3424},
        ShapeCase{"NoteWithPortamentoAndSameInstrument", {C3, 1, 3, 8}, 0x01, 1712, 40, 1, 0, 3424},
        ShapeCase{"NoteWithPortamentoAndOtherInstrument", {C3, 2, 3, 8}, 0x10, 1712, 50, 2, 2, 3424},
        ShapeCase{"NoteWithDelay", {C3, 0, 0xE, 0xD3}, 0x01, 3424, 16, 1, 0, 3424},
        ShapeCase{"NoteWithZeroDelay", {C3, 0, 0xE, 0xD0}, 0x10, 3424, 16, 1, 2, 3424},
        ShapeCase{"NoteWithCutAtOnce", {C3, 1, 0xE, 0xC0}, 0x21, 3424, 40, 1, 0, 3424},
        ShapeCase{"NoteWithSetVolume", {C3, 1, 0xC, 0x50}, 0x10, 3424, 64, 1, 2, 3424},
        ShapeCase{"NoteWithSampleOffset", {C3, 1, 9, 2}, 0x14, 3424, 40, 1, 512, 3424},
        ShapeCase{"SampleOffsetPastTheEnd", {C3, 1, 9, 0x10}, 0x14, 3424, 40, 1, 1000, 3424},
        ShapeCase{"ShortSampleStartsAtZero", {C3, 3, 0, 0}, 0x10, 3424, 64, 3, 0, 3424},
        ShapeCase{"NoteWithPan", {C3, 0, 0xE, 0x8B}, 0x12, 3424, 16, 1, 2, 3424},
        ShapeCase{"EmptyCell", {0, 0, 0, 0}, 0x00, 1712, 16, 1, 0, 1712},
        ShapeCase{"CommandOnly", {0, 0, 0xC, 0x30}, 0x01, 1712, 48, 1, 0, 1712}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter counts blocks of 256 bytes: 3 × 256 = 768, which lies inside the sample's 1000
// bytes and replaces the usual start at 2.
TEST_F(PlayerTest, SampleOffsetCommandAlsoSetsTheJump) {
    Mod mod = ThreeInstruments();
    mod.At(0, 0, 0) = {C4, 1, 9, 3};
    WithMod(mod, [&] {
        StartPlaying();
        PlayerTick();
        EXPECT_EQ(ChannelState[0].Command, 9);
        EXPECT_EQ(ChannelState[0].Param, 3);
        EXPECT_EQ(ChannelState[0].CommandTaken, 0);  // cleared by the row stage
        EXPECT_EQ(VoiceState[0].SampleOffset, 768);
        EXPECT_EQ(VoiceState[0].Flags, VoiceFlagStart | VoiceFlagJump);
    });
}

// Ticks count from 0, so a delay of 3 shows up at looks[3], the row's fourth tick. Period,
// instrument and volume already change on the first tick; only the start is held back, and it
// begins at offset 0 and not at 2.
TEST_F(PlayerTest, NoteDelayStartsOnTickDelayPlusOne) {
    Mod mod = ThreeInstruments();
    mod.At(0, 0, 0) = {C4, 1, 0, 0};
    mod.At(0, 1, 0) = {C3, 2, 0xE, 0xD3};
    WithMod(mod, [&] {
        StartPlaying();
        PlayTicks(6, 0);
        const auto looks = PlayTicks(6, 0);
        EXPECT_EQ(looks[0].Flags, VoiceFlagVolume);
        EXPECT_EQ(looks[0].Period, 3424u);
        EXPECT_EQ(looks[0].Instrument, 2);
        EXPECT_EQ(looks[0].Volume, 50);
        for (int t : {1, 2, 4, 5}) EXPECT_EQ(looks[t].Flags, 0) << t;
        EXPECT_EQ(looks[3].Flags, VoiceFlagStart);
        EXPECT_EQ(looks[3].SampleOffset, 0);
        EXPECT_EQ(looks[3].Volume, 50);
    });
}

// The delay command triggers a start even without a note in its cell, using the period and
// instrument already set. The first tick sends the voice nothing.
TEST_F(PlayerTest, NoteDelayWithoutNoteRestartsTheCurrentNote) {
    Mod mod = ThreeInstruments();
    mod.At(0, 0, 0) = {C4, 1, 0, 0};
    mod.At(0, 1, 0) = {0, 0, 0xE, 0xD2};
    WithMod(mod, [&] {
        StartPlaying();
        PlayTicks(6, 0);
        const auto looks = PlayTicks(6, 0);
        EXPECT_EQ(looks[0].Flags, 0);
        EXPECT_EQ(looks[2].Flags, VoiceFlagStart);
        EXPECT_EQ(looks[2].Period, 1712u);
        EXPECT_EQ(looks[2].Instrument, 1);
    });
}

// Effect 0xE with 0x5F picks FinetuneSpeed[15] = 8280, and 1712 × 8363 / 8280 gives 1729. The
// instrument's record is not written, so the plain note on row 1 is back at 1712.
TEST_F(PlayerTest, FinetuneCommandHoldsForItsNoteOnly) {
    Mod mod = ThreeInstruments();
    mod.At(0, 0, 0) = {C4, 1, 0xE, 0x5F};
    mod.At(0, 1, 0) = {C4, 1, 0, 0};
    WithMod(mod, [&] {
        StartPlaying();
        const auto looks = PlayTicks(7, 0);
        EXPECT_EQ(looks[0].Period, 1729u);
        EXPECT_EQ(looks[6].Period, 1712u);
        EXPECT_EQ(Instruments[1].C4Speed, 8363u);
    });
}

TEST_F(PlayerTest, ModFinetuneGivesTheInstrumentsRate) {
    Mod mod = ThreeInstruments();
    mod.samples[0].finetune = 7;
    mod.At(0, 0, 0) = {C4, 1, 0, 0};
    WithMod(mod, [&] {
        StartPlaying();
        EXPECT_EQ(PlayTicks(1, 0)[0].Period, 1634u);
    });
}

TEST_F(PlayerTest, GlobalVolumeScalesTheVoice) {
    Mod mod = ThreeInstruments();
    mod.At(0, 0, 0) = {C4, 2, 0, 0};
    WithMod(mod, [&] {
        StartPlaying();
        GlobalVolume = 40;
        PlayerTick();
        EXPECT_EQ(ChannelState[0].Volume, 50);
        // Integer division makes this 2000 / 64 = 31. The scaling is applied to the voice alone;
        // the channel keeps its own 50.
        EXPECT_EQ(VoiceState[0].Volume, 40 * 50 / 64);
    });
}

// ---------------------------------------------------------------------------
// S3M shapes: note cut, volume column, rates
// ---------------------------------------------------------------------------

S3m OneSampleS3m(uint32_t c4Speed = 8363) {
    // The first instrument has volume 30 and the given rate, the second volume 45 and the default
    // rate, so the two can be told apart.
    S3m s3m;
    s3m.instruments.push_back(
        S3mInstrument{.data = modwriter::Bytes(600, 0x80), .volume = 30, .c4Speed = c4Speed});
    s3m.instruments.push_back(S3mInstrument{.data = modwriter::Bytes(600, 0x80), .volume = 45});
    return s3m;
}

TEST_F(PlayerTest, CutThenEmptyRowsNeitherStopNorRestart) {
    S3m s3m = OneSampleS3m();
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = {{0x40, 1}}});
    s3m.Add(0, {.row = 1, .channel = 0, .noteInstrument = {{254, 0}}});
    WithS3m(s3m, [&] {
        StartPlaying();
        const auto looks = PlayTicks(18, 0);
        EXPECT_EQ(looks[0].Flags, VoiceFlagStart);
        EXPECT_EQ(looks[0].SampleOffset, 0);  // only MOD samples skip two bytes
        EXPECT_EQ(looks[6].Flags, VoiceFlagStop);
        EXPECT_EQ(ChannelState[0].Note, 64);  // the row after the cut puts LastNote back
        EXPECT_EQ(looks[12].Flags, 0);
        for (int t = 13; t < 18; ++t) EXPECT_EQ(looks[t].Flags, 0) << t;
    });
}

TEST_F(PlayerTest, CutWithInstrumentStaysCut) {
    S3m s3m = OneSampleS3m();
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = {{0x40, 1}}});
    s3m.Add(0, {.row = 1, .channel = 0, .noteInstrument = {{254, 2}}});
    s3m.Add(0, {.row = 3, .channel = 0, .noteInstrument = {{0x42, 0}}});
    WithS3m(s3m, [&] {
        StartPlaying();
        auto looks = PlayTicks(7, 0);
        EXPECT_EQ(looks[6].Flags, VoiceFlagStart | VoiceFlagStop);  // another instrument: start and stop
        EXPECT_EQ(ChannelState[0].LastNote, 254);
        // Seven ticks are gone, so looks[5] is tick 12, the start of the empty row 2, and
        // looks[11] is tick 18, the start of row 3. LastNote still holds 254 on row 2, which sends
        // the stop again; the new note on row 3 ends the cut.
        looks = PlayTicks(12, 0);
        EXPECT_EQ(looks[5].Flags, VoiceFlagStop);  // still cut on the next row
        EXPECT_EQ(looks[11].Flags, VoiceFlagStart);
        EXPECT_EQ(looks[11].Period, NotePeriod(0x42, 8363));
    });
}

struct VolumeColumnCase {
    uint8_t volume;
    uint16_t atStart;  // voice volume after the note stage and the row stage
};

class VolumeColumn : public PlayerTest, public ::testing::WithParamInterface<VolumeColumnCase> {};

TEST_P(VolumeColumn, SetsTheNotesVolume) {
    S3m s3m = OneSampleS3m();
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = {{0x40, 1}}, .volume = GetParam().volume});
    WithS3m(s3m, [&] {
        StartPlaying();
        const VoiceLook look = PlayTicks(1, 0)[0];
        EXPECT_EQ(look.Volume, GetParam().atStart);
        EXPECT_EQ(ChannelState[0].Volume, GetParam().atStart);
        EXPECT_TRUE(look.Flags & VoiceFlagStart);
    });
}

// Values above 64, here 0x50 and 254, are limited to 64. 255 marks an empty column, so 254 is the
// highest value that still counts as a volume.
INSTANTIATE_TEST_SUITE_P(Table, VolumeColumn,
                         ::testing::Values(VolumeColumnCase{20, 20}, VolumeColumnCase{0, 0},
                                           VolumeColumnCase{64, 64}, VolumeColumnCase{0x50, 64},
                                           VolumeColumnCase{254, 64}));

// Without a note or instrument the column changes just the volume: no start bit is set, and 12
// replaces the instrument's 30.
TEST_F(PlayerTest, VolumeColumnAloneSetsTheChannel) {
    S3m s3m = OneSampleS3m();
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = {{0x40, 1}}});
    s3m.Add(0, {.row = 1, .channel = 0, .volume = 12});
    WithS3m(s3m, [&] {
        StartPlaying();
        const auto looks = PlayTicks(7, 0);
        EXPECT_EQ(looks[0].Volume, 30);
        EXPECT_EQ(looks[6].Flags, VoiceFlagVolume);
        EXPECT_EQ(looks[6].Volume, 12);
    });
}

TEST_F(PlayerTest, SetVolumeCommandIgnoresTheVolumeColumn) {
    // S3M has no set-volume command of its own: the cell is given one after loading.
    S3m s3m = OneSampleS3m();
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = {{0x40, 1}}, .volume = 10});
    s3m.Add(0, {.row = 1, .channel = 0, .volume = 20});
    WithS3m(s3m, [&] {
        // GetPattern gives the stored cells themselves, so edits made before the first tick are
        // what the player reads. Index 4 is row 1, channel 0 of a pattern four channels wide.
        PatternCell* cells = PatternStore.GetPattern(0);
        cells[0].Command = 12;
        cells[0].Param = 50;
        cells[4].Command = 12;
        cells[4].Param = 33;
        StartPlaying();
        const auto looks = PlayTicks(7, 0);
        EXPECT_EQ(looks[0].Volume, 50);  // the note stage took the command
        EXPECT_EQ(looks[6].Volume, 33);  // the row stage skips the column for command 12
    });
}

TEST_F(PlayerTest, S3mRateGivesThePeriod) {
    // Twice the standard 8363, so the period halves: 1712 / 2 = 856.
    S3m s3m = OneSampleS3m(16726);
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = {{0x40, 1}}});
    WithS3m(s3m, [&] {
        StartPlaying();
        EXPECT_EQ(PlayTicks(1, 0)[0].Period, 856u);
    });
}

TEST_F(PlayerTest, ZeroRatePlaysAsStandardRate) {
    S3m s3m = OneSampleS3m(0);
    s3m.Add(0, {.row = 0,
                .channel = 0,
                .noteInstrument = {{0x40, 1}},
                .command = {{modwriter::S3mCommand('J'), 0x37}}});
    WithS3m(s3m, [&] {
        StartPlaying();
        // Parameter 0x37 adds 3 semitones on the second tick and 7 on the third, which gives notes
        // 0x43 and 0x47. Both the note and the arpeggio need the replacement rate, as neither
        // could divide by 0.
        const auto looks = PlayTicks(3, 0);
        EXPECT_EQ(looks[0].Period, 1712u);
        EXPECT_EQ(looks[1].Period, 1440u);  // the arpeggio divides by the same rate
        EXPECT_EQ(looks[2].Period, 1140u);
    });
}

TEST_F(PlayerTest, VoicePeriodIsResetAtEveryRow) {
    S3m s3m = OneSampleS3m();
    s3m.Add(0, {.row = 0,
                .channel = 0,
                .noteInstrument = {{0x40, 1}},
                .command = {{modwriter::S3mCommand('J'), 0x47}}});
    WithS3m(s3m, [&] {
        StartPlaying();
        // The arpeggio repeats every three ticks, and 5 % 3 = 2 selects the step of 7 semitones,
        // 1140. It changes the voice's period and not the channel's, so the empty row 1 can return
        // to 1712.
        const auto looks = PlayTicks(7, 0);
        EXPECT_EQ(looks[5].Period, 1140u);  // G-4 on the row's last tick
        EXPECT_EQ(looks[6].Period, 1712u);
        EXPECT_EQ(ChannelState[0].Period, 1712);
    });
}

}  // namespace
