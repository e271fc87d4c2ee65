// Row effects and tick effects: what each command does on its row and on
// the ticks after it, with the parameter memories and limits.
#include "tests/player/player_support.h"

namespace {

using frosttest::PlayerTest;
using frosttest::PlayTicks;
using frosttest::VoiceLook;
using modwriter::Mod;
using modwriter::ModCell;
using modwriter::S3m;
using modwriter::S3mCommand;
using modwriter::S3mEntry;
using modwriter::S3mInstrument;

// Periods as a MOD cell stores them. The number beside each is the voice period the tests expect
// for that note, four times as large: 4 * 428 = 1712.
constexpr uint16_t C4 = 428;   // 1712
constexpr uint16_t Cs4 = 404;  // 1616
constexpr uint16_t C3 = 856;   // 3424

// The volume given here is the level a note starts from when its row has no volume command, so
// slide tests pass 40 to leave room in both directions before the limits 0 and 64.
Mod OneInstrument(uint8_t volume = 64) {
    Mod mod;
    mod.samples[0] = {.name = "one", .words = 500, .volume = volume};
    return mod;
}

// Plays rows 0..rows-1 at speed 6 and gives the periods or volumes of voice 0 on every tick.
std::vector<uint32_t> Periods(const std::vector<VoiceLook>& looks) {
    std::vector<uint32_t> out;
    for (const auto& l : looks) out.push_back(l.Period);
    return out;
}
std::vector<uint16_t> Volumes(const std::vector<VoiceLook>& looks) {
    std::vector<uint16_t> out;
    for (const auto& l : looks) out.push_back(l.Volume);
    return out;
}
// Gives the ticks on which the voice was started, counted from 1 as in the expected lists: a start
// in looks[3] is reported as tick 4. A restart of a sounding sample counts the same as a new note.
std::vector<int> StartTicks(const std::vector<VoiceLook>& looks) {
    std::vector<int> out;
    for (size_t t = 0; t < looks.size(); ++t)
        if (looks[t].Flags & VoiceFlagStart) out.push_back(static_cast<int>(t) + 1);
    return out;
}

template <typename T>
std::vector<T> Slice(const std::vector<T>& v, size_t from, size_t count) {
    return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(from),
                          v.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The default rate of 8363 leaves note periods unscaled, so note 0x40 plays at 1712, the same as
// C4 in the MOD tests. Tests of the rate scaling or of the upper period limit pass another
// c4Speed.
S3m S3mWithInstrument(uint8_t volume = 32, uint32_t c4Speed = 8363) {
    S3m s3m;
    s3m.instruments.push_back(
        S3mInstrument{.data = modwriter::Bytes(600, 0x80), .volume = volume, .c4Speed = c4Speed});
    return s3m;
}

// Plays the note with instrument 1 on channel 0. Command 0 means none: the entry's command field
// then stays unset and info is dropped, so an info without a command has no effect.
S3mEntry Note(int row, uint8_t note, uint8_t command = 0, uint8_t info = 0) {
    S3mEntry e{.row = row, .channel = 0, .noteInstrument = {{note, 1}}};
    if (command != 0) e.command = {{command, info}};
    return e;
}

// An entry without note or instrument, so the command acts on whatever channel 0 is already
// playing and the volume is not set again from the instrument.
S3mEntry Command(int row, uint8_t command, uint8_t info) {
    return S3mEntry{.row = row, .channel = 0, .command = {{command, info}}};
}

// ---------------------------------------------------------------------------
// Speed and tempo
// ---------------------------------------------------------------------------

struct TempoCase {
    // The parameter picks the meaning: up to 0x1F it is a speed in ticks per row, from 0x20 a
    // tempo. For a tempo the expected reload is 25000 / tempo to the nearest whole number: 25000 /
    // 150 = 166.67 gives 167, and 25000 / 255 = 98.04 gives 98.
    uint8_t param;
    uint16_t speed, tempo, reload, samples;
};

class SpeedOrTempo : public PlayerTest, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(SpeedOrTempo, SetsOneOfThem) {
    const TempoCase& c = GetParam();
    Mod mod = OneInstrument();
    // The fields of a cell are period, sample, command and parameter; At takes pattern, row and
    // channel. No note is needed, as speed and tempo belong to the whole player.
    mod.At(0, 0, 2) = {0, 0, 0xF, c.param};
    WithMod(mod, [&] {
        StartPlaying();
        // Marker values, written after the start so that it cannot replace them. A speed must
        // leave both as they are, while a tempo must compute both anew; the table expects 1234 and
        // 4321 back in its speed rows.
        TickReload = 1234;
        SamplesPerTick = 4321;
        PlayerTick();
        EXPECT_EQ(Speed, c.speed);
        EXPECT_EQ(Tempo, c.tempo);
        EXPECT_EQ(TickReload, c.reload);
        EXPECT_EQ(SamplesPerTick, c.samples);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, SpeedOrTempo,
                         ::testing::Values(TempoCase{0x1F, 31, 125, 1234, 4321},  // 31 is a speed
                                           TempoCase{0x01, 1, 125, 1234, 4321},
                                           TempoCase{0x20, 6, 32, 781, 1736},  // 32 is a tempo
                                           TempoCase{0x7D, 6, 125, 200, 444},
                                           TempoCase{0x96, 6, 150, 167, 370},  // rounded, unlike start
                                           TempoCase{0xFF, 6, 255, 98, 217}));

// Both commands of row 0 set the speed. Channel 1 is handled after channel 0, so its T10 replaces
// the 3 from A03 and the speed ends at 16, with the tempo still 125.
TEST_F(PlayerTest, S3mSpeedAndTempoCommands) {
    S3m s3m = S3mWithInstrument();
    s3m.Add(0, Command(0, S3mCommand('A'), 3));
    s3m.Add(0, {.row = 0, .channel = 1, .command = {{S3mCommand('T'), 0x10}}});  // T below 32 sets the speed
    s3m.Add(0, Command(3, S3mCommand('A'), 0));
    s3m.Add(0, {.row = 3, .channel = 1, .command = {{S3mCommand('T'), 0x21}}});
    s3m.Add(0, {.row = 40, .channel = 1, .noteInstrument = {{0x40, 1}}});  // makes channel 1 active
    WithS3m(s3m, [&] {
        ASSERT_EQ(ActiveChannels, 2);
        StartPlaying();
        PlayerTick();
        EXPECT_EQ(Speed, 16);
        EXPECT_EQ(Tempo, 125);
        // One tick has been played, and 48 more complete three rows of 16 ticks and enter row 3.
        // The count depends on the speed of 16 set on row 0; at another speed the row check below
        // would fail.
        for (int t = 1; t < 16 * 3 + 1; ++t) PlayerTick();
        EXPECT_EQ(CurrentRow, 3);
        EXPECT_EQ(Speed, 16);  // A00 is no command
        EXPECT_EQ(Tempo, 0x21);
    });
}

// ---------------------------------------------------------------------------
// Pan
// ---------------------------------------------------------------------------

struct PanCase {
    // Up to 0x80 the pan is the parameter divided by 8 and held at 15: 0x40 gives 8, 0x7F gives
    // 15, and 0x80 would give 16 but stays at 15. 0xA4 is a case of its own and gives the middle
    // position 7.
    uint8_t param;
    uint8_t pan;
    uint8_t flags;
};

class SetPan : public PlayerTest, public ::testing::WithParamInterface<PanCase> {};

TEST_P(SetPan, FromParameter) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {0, 0, 8, GetParam().param};
    WithMod(mod, [&] {
        StartPlaying();
        // The rows of the table that expect no change rely on this starting pan of 3 for channel
        // 0, so it is checked before the command runs.
        ASSERT_EQ(VoiceState[0].Pan, 3);
        const VoiceLook look = PlayTicks(1, 0)[0];
        EXPECT_EQ(look.Pan, GetParam().pan);
        EXPECT_EQ(ChannelState[0].Pan, GetParam().pan);
        // Compares the whole flag set: a parameter without a pan must leave it at 0, not just
        // write the old pan again.
        EXPECT_EQ(look.Flags, GetParam().flags);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, SetPan,
                         ::testing::Values(PanCase{0x00, 0, 0x02}, PanCase{0x40, 8, 0x02},
                                           PanCase{0x7F, 15, 0x02}, PanCase{0x80, 15, 0x02},
                                           PanCase{0xA4, 7, 0x02},
                                           PanCase{0x90, 3, 0x00},  // no pan of its own: unchanged
                                           PanCase{0xFF, 3, 0x00}));

// In 0x8D the high nibble 8 selects the pan command among the E commands and the low nibble D is
// the pan itself, 13, with no scaling. The exact flag comparison also shows that the sample is
// neither started nor moved.
TEST_F(PlayerTest, ExtendedPanTakesTheLowNibble) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 1) = {0, 0, 0xE, 0x8D};
    WithMod(mod, [&] {
        StartPlaying();
        const VoiceLook look = PlayTicks(1, 1)[0];
        EXPECT_EQ(look.Pan, 13);
        EXPECT_EQ(look.Flags, VoiceFlagPan);
    });
}

// ---------------------------------------------------------------------------
// Volume
// ---------------------------------------------------------------------------

struct SlideCase {
    // Becomes the last part of the test name, so it must be unique within the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::vector<ModCell> rows;      // channel 0, rows 0..
    // Its length also sets how many ticks are played. At the starting speed of 6, entries 0 to 5
    // belong to row 0 and entry 6 is the first tick of row 1.
    std::vector<uint16_t> volumes;  // voice volume after each tick
};

class ModVolume : public PlayerTest, public ::testing::WithParamInterface<SlideCase> {};

TEST_P(ModVolume, Slides) {
    const SlideCase& c = GetParam();
    Mod mod = OneInstrument(40);
    for (size_t r = 0; r < c.rows.size(); ++r) mod.At(0, static_cast<int>(r), 0) = c.rows[r];
    WithMod(mod, [&] {
        StartPlaying();
        EXPECT_EQ(Volumes(PlayTicks(static_cast<int>(c.volumes.size()), 0)), c.volumes);
    });
}

// Command A waits for the second tick of its row, while 5 and 6 already slide on the first. In the
// first case row 1 opens at 64 and then loses 15 a tick: 49, 34, 19, 4, and 0 instead of -11. If
// both nibbles are set the lower one counts, so 0x23 slides down by 3. The E commands act once, on
// the first tick.
INSTANTIATE_TEST_SUITE_P(
    Table, ModVolume,
    ::testing::Values(
        SlideCase{"DownFromSecondTick",
                  {{C4, 1, 0xC, 64}, {0, 0, 0xA, 0x0F}},
                  {64, 64, 64, 64, 64, 64, 64, 49, 34, 19, 4, 0}},
        SlideCase{"UpFromSecondTick", {{C4, 1, 0xA, 0x20}}, {40, 42, 44, 46, 48, 50}},
        SlideCase{"UpStopsAt64", {{C4, 1, 0xA, 0xF0}}, {40, 55, 64, 64, 64, 64}},
        SlideCase{"LowNibbleWins", {{C4, 1, 0xA, 0x23}}, {40, 37, 34, 31, 28, 25}},
        SlideCase{"MemoryRecalled", {{C4, 1, 0xA, 0x03}, {0, 0, 0xA, 0}}, {40, 37, 34, 31, 28, 25, 25, 22}},
        SlideCase{"VibratoSlideFromFirstTick", {{C4, 1, 6, 0x02}}, {38, 36, 34, 32, 30, 28}},
        SlideCase{"PortamentoSlideFromFirstTick", {{C4, 1, 5, 0x20}}, {42, 44, 46, 48, 50, 52}},
        SlideCase{"OneMemoryForFiveSixAndTen",
                  {{C4, 1, 0xA, 0x04}, {0, 0, 6, 0}, {0, 0, 5, 0}},
                  {40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0, 0, 0}},
        SlideCase{"FineUp", {{C4, 1, 0xE, 0xA3}}, {43, 43, 43}},
        SlideCase{"FineDown", {{C4, 1, 0xE, 0xB3}}, {37, 37, 37}},
        SlideCase{"FineDownStopsAt0", {{C4, 1, 0xC, 2}, {0, 0, 0xE, 0xBF}}, {2, 2, 2, 2, 2, 2, 0}},
        SlideCase{"SetVolumeIsLimited", {{C4, 1, 0, 0}, {0, 0, 0xC, 0x41}}, {40, 40, 40, 40, 40, 40, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

struct S3mSlideCase {
    const char* name;
    std::vector<uint8_t> params;    // D parameter on rows 0..
    std::vector<uint16_t> volumes;  // after each tick, from 32
    // Tells the two kinds of slide apart in the channel state: 10 is the slide that runs on later
    // ticks, 21 the fine one that is done after the first tick.
    uint8_t command;                // running command after the last row's first tick
};

class S3mVolume : public PlayerTest, public ::testing::WithParamInterface<S3mSlideCase> {};

TEST_P(S3mVolume, Slides) {
    const S3mSlideCase& c = GetParam();
    S3m s3m = S3mWithInstrument(32);
    for (size_t r = 0; r < c.params.size(); ++r) {
        S3mEntry e = Command(static_cast<int>(r), S3mCommand('D'), c.params[r]);
        // The note goes on row 0 alone. Repeated on later rows with its instrument, it would set
        // the volume back to 32 and hide whether the slide went on from the level reached.
        if (r == 0) e.noteInstrument = {{0x40, 1}};
        s3m.Add(0, e);
    }
    WithS3m(s3m, [&] {
        StartPlaying();
        const auto looks = PlayTicks(static_cast<int>(c.volumes.size()), 0);
        EXPECT_EQ(Volumes(looks), c.volumes);
        EXPECT_EQ(ChannelState[0].Command, c.command);
    });
}

// A nibble of F beside a nonzero one makes the slide fine, and the other nibble is the amount:
// 0xF1 is down by 1, 0x1F up by 1. 0xFF fits both and counts as down, 32 - 15 = 17. 0xF0 and 0x0F
// stay normal slides by 15. A zero parameter recalls the last one with its kind, so 0xF1 followed
// by 0x00 gives 31, then 30.
INSTANTIATE_TEST_SUITE_P(
    Table, S3mVolume,
    ::testing::Values(S3mSlideCase{"NormalDown", {0x0F}, {32, 17, 2, 0, 0, 0}, 10},
                      S3mSlideCase{"NormalUp", {0xF0}, {32, 47, 62, 64, 64, 64}, 10},
                      S3mSlideCase{"NormalDownBy5", {0x05}, {32, 27, 22, 17, 12, 7}, 10},
                      S3mSlideCase{"FineDown", {0xF1}, {31, 31, 31, 31, 31, 31}, 21},
                      S3mSlideCase{"FineUp", {0x1F}, {33, 33, 33, 33, 33, 33}, 21},
                      S3mSlideCase{"FFIsFineDownBy15", {0xFF}, {17, 17, 17}, 21},
                      S3mSlideCase{"RecallsFine", {0xF1, 0x00}, {31, 31, 31, 31, 31, 31, 30}, 21},
                      S3mSlideCase{"RecallsNormal", {0x02, 0x00}, {32, 30, 28, 26, 24, 22, 22, 20}, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// Channel 0 is handled before channel 1, so the note of row 0 has its volume written before the V
// command takes effect and still shows the full 32. A change of global volume does not by itself
// rewrite the voices.
TEST_F(PlayerTest, GlobalVolumeCommand) {
    S3m s3m = S3mWithInstrument(32);
    s3m.Add(0, Note(0, 0x40));
    s3m.Add(0, {.row = 0, .channel = 1, .command = {{S3mCommand('V'), 0x20}}});
    s3m.Add(0, Command(1, S3mCommand('D'), 0xF1));
    s3m.Add(0, {.row = 2, .channel = 1, .command = {{S3mCommand('V'), 0x41}}});
    s3m.Add(0, {.row = 40, .channel = 1, .noteInstrument = {{0x40, 1}}});  // makes channel 1 active
    WithS3m(s3m, [&] {
        ASSERT_EQ(ActiveChannels, 2);
        StartPlaying();
        // Two rows of six ticks and the first tick of row 2, so that the V command with 0x41 has
        // been read before the global volume is checked.
        const auto looks = PlayTicks(13, 0);
        EXPECT_EQ(GlobalVolume, 32);               // 0x41 is above 64: ignored
        EXPECT_EQ(looks[0].Volume, 32);            // set before the command on channel 1
        // Whole-number division: the slide takes 32 to 31, and 31 * 32 / 64 = 15.5 becomes 15.
        EXPECT_EQ(looks[6].Volume, 31 * 32 / 64);  // the next change takes it
    });
}

// ---------------------------------------------------------------------------
// Pitch slides
// ---------------------------------------------------------------------------

struct PitchCase {
    const char* name;
    std::vector<ModCell> rows;
    std::vector<uint32_t> periods;  // voice period after each tick
};

class ModPitch : public PlayerTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(ModPitch, Slides) {
    const PitchCase& c = GetParam();
    Mod mod = OneInstrument();
    for (size_t r = 0; r < c.rows.size(); ++r) mod.At(0, static_cast<int>(r), 0) = c.rows[r];
    WithMod(mod, [&] {
        StartPlaying();
        EXPECT_EQ(Periods(PlayTicks(static_cast<int>(c.periods.size()), 0)), c.periods);
    });
}

// Slide parameters count in cell units and are multiplied by 4 for the voice: 0x10 moves 64 a
// tick, 1712 to 1648. The note with cell period 56 starts at 226, not 224, so the voice period is
// not just the cell times four; from 34 the next step would pass below the limit and stops at 5.
// Commands 1 and 2 recall separate values. Tone portamento ends exactly on its target, and command
// 5 goes on at the stored speed, its own 0x20 being a volume slide.
INSTANTIATE_TEST_SUITE_P(
    Table, ModPitch,
    ::testing::Values(
        PitchCase{"UpFromSecondTick", {{C4, 1, 1, 0x10}}, {1712, 1648, 1584, 1520, 1456, 1392}},
        PitchCase{"UpStopsAt5", {{56, 1, 1, 0x10}}, {226, 162, 98, 34, 5, 5}},
        PitchCase{"Down", {{C4, 1, 2, 0x03}}, {1712, 1724, 1736, 1748, 1760, 1772}},
        PitchCase{"SeparateMemories",
                  {{C4, 1, 1, 0x01}, {0, 0, 2, 0x02}, {0, 0, 1, 0}, {0, 0, 2, 0}},
                  {1712, 1708, 1704, 1700, 1696, 1692, 1692, 1700, 1708, 1716,
                   1724, 1732, 1732, 1728, 1724, 1720, 1716, 1712, 1712, 1720}},
        PitchCase{"FineUp", {{C4, 1, 0xE, 0x13}}, {1700, 1700, 1700}},
        PitchCase{"FineDown", {{C4, 1, 0xE, 0x23}}, {1724, 1724, 1724}},
        PitchCase{"TonePortamento",
                  {{C4, 1, 0, 0}, {Cs4, 0, 3, 8}, {0, 0, 3, 0}},
                  {1712, 1712, 1712, 1712, 1712, 1712, 1712, 1680, 1648, 1616, 1616, 1616, 1616}},
        PitchCase{"TonePortamentoDown",
                  {{C3, 1, 0, 0}, {C4, 0, 3, 0x40}},
                  {3424, 3424, 3424, 3424, 3424, 3424, 3424, 3168, 2912, 2656, 2400, 2144}},
        PitchCase{"PortamentoSlideKeepsSpeed",
                  {{C4, 1, 0, 0}, {Cs4, 0, 3, 2}, {0, 0, 5, 0x20}},
                  {1712, 1712, 1712, 1712, 1712, 1712, 1712, 1704, 1696, 1688, 1680, 1672, 1664, 1656}}),
    [](const auto& info) { return std::string(info.param.name); });

// The target equals the current period, so there is nothing to slide and the command becomes 255,
// the value for no command. The speed 5 must be stored all the same, for a later row that recalls
// it.
TEST_F(PlayerTest, TonePortamentoAtTargetIsNoCommand) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 0, 0};
    mod.At(0, 1, 0) = {C4, 0, 3, 5};
    WithMod(mod, [&] {
        StartPlaying();
        PlayTicks(7, 0);
        EXPECT_EQ(ChannelState[0].Command, 255);
        EXPECT_EQ(ChannelState[0].PortaSpeed, 5);
    });
}

struct S3mPitchCase {
    const char* name;
    std::vector<std::pair<char, uint8_t>> rows;  // E or F command on rows 0..
    std::vector<uint32_t> periods;
    // The S3M commands are turned into the player's own: normal slides become 2 (down) and 1 (up),
    // fine ones become 14 with the direction in the high nibble, and extra fine ones 19 (down) and
    // 20 (up).
    uint8_t command, param;  // running command after the last row
};

class S3mPitch : public PlayerTest, public ::testing::WithParamInterface<S3mPitchCase> {};

TEST_P(S3mPitch, Slides) {
    const S3mPitchCase& c = GetParam();
    S3m s3m = S3mWithInstrument();
    for (size_t r = 0; r < c.rows.size(); ++r) {
        S3mEntry e = Command(static_cast<int>(r), S3mCommand(c.rows[r].first), c.rows[r].second);
        // Later rows carry no note, so the period goes on from where the last row left it. A new
        // note would start at 1712 again.
        if (r == 0) e.noteInstrument = {{0x40, 1}};
        s3m.Add(0, e);
    }
    WithS3m(s3m, [&] {
        StartPlaying();
        EXPECT_EQ(Periods(PlayTicks(static_cast<int>(c.periods.size()), 0)), c.periods);
        EXPECT_EQ(ChannelState[0].Command, c.command);
        EXPECT_EQ(ChannelState[0].Param, c.param);
    });
}

// Normal and fine amounts are multiplied by 4, extra fine ones are not: 0xF2 on E gives 1712 + 8 =
// 1720 and 0xE3 gives 1712 + 3 = 1715. In the last case E with 0 recalls the 5 that F stored, so
// the slide turns round at the same 20 a tick, unlike the separate memories of MOD commands 1 and
// 2.
INSTANTIATE_TEST_SUITE_P(
    Table, S3mPitch,
    ::testing::Values(S3mPitchCase{"FineDown", {{'E', 0xF2}}, {1720, 1720, 1720}, 14, 0x22},
                      S3mPitchCase{"ExtraFineDown", {{'E', 0xE3}}, {1715, 1715, 1715}, 19, 3},
                      S3mPitchCase{"FineUp", {{'F', 0xF2}}, {1704, 1704, 1704}, 14, 0x12},
                      S3mPitchCase{"ExtraFineUp", {{'F', 0xE3}}, {1709, 1709, 1709}, 20, 3},
                      S3mPitchCase{"NormalDown", {{'E', 0x05}}, {1712, 1732, 1752, 1772, 1792, 1812}, 2, 5},
                      S3mPitchCase{"NormalUp", {{'F', 0x05}}, {1712, 1692, 1672, 1652, 1632, 1612}, 1, 5},
                      S3mPitchCase{"OneMemoryForBothDirections",
                                   {{'F', 0x05}, {'E', 0x00}},
                                   {1712, 1692, 1672, 1652, 1632, 1612, 1612, 1632},
                                   2,
                                   5}),
    [](const auto& info) { return std::string(info.param.name); });

// The low note and the rate of 5000 together put the period above the limit at once: 32000 is
// expected on the first tick already, before the slide begins on the second, and the slide must
// not push it further.
TEST_F(PlayerTest, SlideDownStopsAt32000) {
    S3m s3m = S3mWithInstrument(32, 5000);
    s3m.Add(0, Note(0, 0x00, S3mCommand('E'), 0x10));
    WithS3m(s3m, [&] {
        StartPlaying();
        EXPECT_EQ(Periods(PlayTicks(3, 0)), (std::vector<uint32_t>{32000, 32000, 32000}));
    });
}

// ---------------------------------------------------------------------------
// Vibrato
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, VibratoRemembersEachNibble) {
    // The high nibble of the parameter is the speed and the low one the depth. A zero nibble keeps
    // its old value: 0x48 then 0x20 gives 0x28, 0x00 changes nothing, and 0x03 gives 0x23.
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 4, 0x48};
    mod.At(0, 1, 0) = {0, 0, 4, 0x20};
    mod.At(0, 2, 0) = {0, 0, 4, 0x00};
    mod.At(0, 3, 0) = {0, 0, 4, 0x03};
    WithMod(mod, [&] {
        StartPlaying();
        std::vector<int> params;
        for (int row = 0; row < 4; ++row) {
            // Plays one whole row at speed 6, so the parameter read next is the one left by that
            // row's command.
            PlayTicks(6, 0);
            params.push_back(ChannelState[0].VibratoParam);
        }
        EXPECT_EQ(params, (std::vector<int>{0x48, 0x28, 0x28, 0x23}));
    });
}

struct WaveCase {
    uint8_t wave;
    uint32_t atPosition0;
    uint32_t atPosition16;
};

class VibratoWave : public PlayerTest, public ::testing::WithParamInterface<WaveCase> {};

// Row 0 only selects the wave, and the vibrato starts on row 1, so its position is still 0 there.
// The wave number is stored as given, but its two low bits choose the table: 5 plays like 1, 6
// like 2, and 7 and 15 like 3.
TEST_P(VibratoWave, SelectsTheTable) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 0xE, static_cast<uint8_t>(0x40 | GetParam().wave)};
    mod.At(0, 1, 0) = {0, 0, 4, 0x48};
    WithMod(mod, [&] {
        StartPlaying();
        PlayTicks(6, 0);
        EXPECT_EQ(ChannelState[0].VibratoWave, GetParam().wave);
        // The position is read first and then moved on by the speed 4, so these five ticks use
        // positions 0, 4, 8, 12 and 16. For the sine the last one is the peak: 1712 + 8 * 64 / 16
        // = 1744.
        const auto periods = Periods(PlayTicks(5, 0));
        EXPECT_EQ(periods[0], GetParam().atPosition0);
        EXPECT_EQ(periods[4], GetParam().atPosition16);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, VibratoWave,
                         ::testing::Values(WaveCase{0, 1712, 1744},
                                           WaveCase{1, 1681, 1697},  // ramp -63, -31: -15.5 toward zero
                                           WaveCase{2, 1680, 1680},  // square: -64 for the first half
                                           WaveCase{3, 1712, 1744},  // 3 plays as the sine
                                           WaveCase{5, 1681, 1697}, WaveCase{6, 1680, 1680},
                                           WaveCase{7, 1712, 1744}, WaveCase{15, 1712, 1744}));

// The new note on row 1 does not reset the position. Six ticks at speed 4 have brought it to 24,
// where the offset is 8 * 45 / 16 = 22 and the period 1734; after the seventh tick it stands at
// 28.
TEST_F(PlayerTest, VibratoPositionRunsOnAcrossNotes) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 4, 0x48};
    mod.At(0, 1, 0) = {C4, 1, 4, 0x48};
    WithMod(mod, [&] {
        StartPlaying();
        const auto periods = Periods(PlayTicks(7, 0));
        EXPECT_EQ(periods[6], 1712u + 8 * 45 / 16);  // position 24
        EXPECT_EQ(ChannelState[0].VibratoPos, 28);
    });
}

// Command 6 keeps the vibrato going with the parameter stored by command 4, while its own 0x01 is
// the volume slide. That is why the stored 0x84 must survive, and why the volume drops by 1 from
// the first tick of the row.
TEST_F(PlayerTest, VibratoWithSlideSharesTheMemory) {
    Mod mod = OneInstrument(40);
    mod.At(0, 0, 0) = {C4, 1, 4, 0x84};
    mod.At(0, 1, 0) = {0, 0, 6, 0x01};
    WithMod(mod, [&] {
        StartPlaying();
        const auto looks = PlayTicks(8, 0);
        // Speed 8, depth 4: positions 48 and 56 on the first two ticks of row 1.
        EXPECT_EQ(looks[6].Period, 1712u + 4 * -64 / 16);
        // The signed part is worked out first and rounds toward zero: -180 / 16 = -11. Adding it
        // to the unsigned 1712 wraps round to the right result, 1701.
        EXPECT_EQ(looks[7].Period, 1712u + 4 * -45 / 16);
        EXPECT_EQ(looks[6].Volume, 39);
        EXPECT_EQ(looks[7].Volume, 38);
        EXPECT_EQ(ChannelState[0].VibratoParam, 0x84);
    });
}

// ---------------------------------------------------------------------------
// Arpeggio
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, ArpeggioCyclesAndStopsWithTheRow) {
    // The nibbles 3 and 7 are semitones above the note, so the ticks cycle through 1712, 1440 and
    // 1140. Row 1 is empty, and its first tick must show the note's own 1712 after the 1140 that
    // ended row 0.
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 0, 0x37};
    WithMod(mod, [&] {
        StartPlaying();
        EXPECT_EQ(Periods(PlayTicks(7, 0)),
                  (std::vector<uint32_t>{1712, 1440, 1140, 1712, 1440, 1140, 1712}));
    });
}

TEST_F(PlayerTest, ArpeggioRecallsItsOffsetsAndStartsOverEachRow) {
    S3m s3m = S3mWithInstrument();
    s3m.Add(0, Note(0, 0x40, S3mCommand('J'), 0x37));
    s3m.Add(0, Command(1, S3mCommand('J'), 0x00));
    WithS3m(s3m, [&] {
        StartPlaying();
        PlayTicks(5, 0);  // five steps of row 0
        // The first value is the sixth tick of row 0, the other three open row 1. There the zero
        // parameter recalls 0x37; taken as offsets of 0 it would hold 1712 on all three.
        EXPECT_EQ(Periods(PlayTicks(4, 0)), (std::vector<uint32_t>{1140, 1712, 1440, 1140}));
    });
}

TEST_F(PlayerTest, ArpeggioCarriesIntoTheNextOctave) {
    Mod mod = OneInstrument();
    // A semitone past the eleventh must wrap and raise the octave. B plus 1 is the C above, 856,
    // and B plus 12 is the B above, half of 907 rounded down to 453. The expected order shows that
    // the high nibble is the second step and the low nibble the third.
    mod.At(0, 0, 0) = {PeriodTable[36], 1, 0, 0x1C};  // B-4 plus 1 and plus 12
    WithMod(mod, [&] {
        StartPlaying();
        EXPECT_EQ(Periods(PlayTicks(3, 0)), (std::vector<uint32_t>{907, 856, 453}));
    });
}

// With no offsets stored, the first arpeggio step is the note itself, yet it differs by 1 from the
// note's own period. The arpeggio halves 907 to 453 before scaling and loses the fraction: 453 *
// 8363 / 8000 = 473.55. Scaling before the shift gives 907 * 8363 / 16000 = 474.07. Swapping the
// order in either place changes these values.
TEST_F(PlayerTest, ArpeggioShiftsBeforeItScalesByTheRate) {
    S3m s3m = S3mWithInstrument(32, 8000);
    s3m.Add(0, Note(0, 0x5B, S3mCommand('J'), 0x00));
    WithS3m(s3m, [&] {
        StartPlaying();
        const auto periods = Periods(PlayTicks(2, 0));
        EXPECT_EQ(NotePeriod(0x5B, 8000), 474);  // the note stage multiplies first
        EXPECT_EQ(ChannelState[0].Period, 474);
        EXPECT_EQ(periods[0], 473u);  // 453 * 8363 / 8000
    });
}

// ---------------------------------------------------------------------------
// Retrigger, cut and delay
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, RetriggerRhythmRunsAcrossRows) {
    S3m s3m = S3mWithInstrument();
    s3m.Add(0, Note(0, 0x40, S3mCommand('Q'), 0x03));
    s3m.Add(0, Command(1, S3mCommand('Q'), 0x03));
    s3m.Add(0, Command(2, S3mCommand('Q'), 0x03));
    WithS3m(s3m, [&] {
        StartPlaying();
        const auto looks = PlayTicks(18, 0);
        // The count is not reset at a row start: tick 7 opens row 1 and still restarts the note,
        // three ticks after tick 4. Compare the E command below, which counts anew on each row.
        EXPECT_EQ(StartTicks(looks), (std::vector<int>{1, 4, 7, 10, 13, 16}));
        EXPECT_EQ(looks[3].SampleOffset, 0);
    });
}

struct RetrigVolumeCase {
    uint8_t change;
    uint16_t volume;
};

class RetrigVolume : public PlayerTest, public ::testing::WithParamInterface<RetrigVolumeCase> {};

TEST_P(RetrigVolume, ChangesTheVolumeAtEachRestart) {
    S3m s3m = S3mWithInstrument(32);
    // The high nibble is the volume change and the low nibble the interval. An interval of 1
    // brings the first restart on the second tick, so two ticks are enough to see exactly one
    // change.
    s3m.Add(0, Note(0, 0x40, S3mCommand('Q'), static_cast<uint8_t>(GetParam().change << 4 | 1)));
    WithS3m(s3m, [&] {
        StartPlaying();
        const auto looks = PlayTicks(2, 0);
        EXPECT_EQ(looks[1].Flags, VoiceFlagStart);  // a start, without the volume bit
        EXPECT_EQ(looks[1].Volume, GetParam().volume);
        EXPECT_EQ(ChannelState[0].Volume, GetParam().volume);
    });
}

// From 32, changes 1 to 5 subtract 1, 2, 4, 8 and 16, and 9 to 13 add the same amounts. 7 halves
// the volume and 15 doubles it to the limit of 64. 0, 6, 8 and 14 leave it at 32.
INSTANTIATE_TEST_SUITE_P(Table, RetrigVolume,
                         ::testing::Values(RetrigVolumeCase{0, 32}, RetrigVolumeCase{1, 31},
                                           RetrigVolumeCase{2, 30}, RetrigVolumeCase{3, 28},
                                           RetrigVolumeCase{4, 24}, RetrigVolumeCase{5, 16},
                                           RetrigVolumeCase{6, 32}, RetrigVolumeCase{7, 16},
                                           RetrigVolumeCase{8, 32}, RetrigVolumeCase{9, 33},
                                           RetrigVolumeCase{10, 34}, RetrigVolumeCase{11, 36},
                                           RetrigVolumeCase{12, 40}, RetrigVolumeCase{13, 48},
                                           RetrigVolumeCase{14, 32}, RetrigVolumeCase{15, 64}));

TEST_F(PlayerTest, ExtendedRetriggerCountsAgainEachRow) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 0xE, 0x93};
    mod.At(0, 1, 0) = {0, 0, 0xE, 0x93};
    mod.At(0, 2, 0) = {0, 0, 0xC, 0x20};
    WithMod(mod, [&] {
        StartPlaying();
        const auto looks = PlayTicks(18, 0);
        // Row 1 begins on tick 7, and its count starts from zero there, so the restart comes three
        // ticks later on tick 10 and not on tick 7. Row 2 has no retrigger command, so there is
        // none after that.
        EXPECT_EQ(StartTicks(looks), (std::vector<int>{1, 4, 10}));
        EXPECT_EQ(ChannelState[0].RetrigCount, 0);
    });
}

TEST_F(PlayerTest, NoteCutOnItsTick) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 0xE, 0xC3};
    WithMod(mod, [&] {
        StartPlaying();
        const auto looks = PlayTicks(6, 0);
        // The cut tick counts from 0 within the row, so parameter 3 is the fourth tick. The stop
        // flag must appear on that tick alone, and afterwards the command is 255, so that the cut
        // is not repeated.
        for (int t = 0; t < 6; ++t) EXPECT_EQ((looks[t].Flags & VoiceFlagStop) != 0, t == 3) << t;
        EXPECT_EQ(ChannelState[0].Command, 255);
    });
}

TEST_F(PlayerTest, SampleOffsetWithoutNoteMovesTheSample) {
    Mod mod = OneInstrument();
    mod.At(0, 0, 0) = {C4, 1, 0, 0};
    mod.At(0, 1, 0) = {0, 0, 9, 4};
    WithMod(mod, [&] {
        StartPlaying();
        const auto looks = PlayTicks(7, 0);
        // A jump without the start flag: the sounding note goes on from the new place instead of
        // being started again. The parameter counts blocks of 256, so 4 gives 4 * 256 = 1024.
        EXPECT_EQ(looks[6].Flags, VoiceFlagJump);
        EXPECT_EQ(looks[6].SampleOffset, 1024);
    });
}

// ---------------------------------------------------------------------------
// Memories only, and commands with no meaning
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, TremoloOnlyRemembers) {
    // The zero parameter on row 1 recalls 0x34 into both the running parameter and the memory. The
    // volume has to stay at the sample's 40 on all seven ticks, as the command is stored but does
    // not act.
    Mod mod = OneInstrument(40);
    mod.At(0, 0, 0) = {C4, 1, 7, 0x34};
    mod.At(0, 1, 0) = {0, 0, 7, 0};
    WithMod(mod, [&] {
        StartPlaying();
        const auto looks = PlayTicks(7, 0);
        EXPECT_EQ(ChannelState[0].Param, 0x34);
        EXPECT_EQ(ChannelState[0].TremoloMemory, 0x34);
        for (const auto& l : looks) EXPECT_EQ(l.Volume, 40);
    });
}

TEST_F(PlayerTest, UntranslatedCommandsAreNoCommand) {
    S3m s3m = S3mWithInstrument();
    s3m.Add(0, Note(0, 0x40, 29, 0x44));
    s3m.Add(0, Command(1, S3mCommand('S'), 0x31));
    WithS3m(s3m, [&] {
        StartPlaying();
        PlayerTick();
        EXPECT_EQ(ChannelState[0].Command, 255);
        EXPECT_EQ(ChannelState[0].Param, 0);
        // The first of these ticks finish row 0 and the sixth reads row 1, so the last check is
        // about the S command there and not the 29 of row 0.
        PlayTicks(6, 0);
        EXPECT_EQ(ChannelState[0].Command, 255);
    });
}

}  // namespace
