// Starting and stopping playback, and the tick sequencer: speeds, skips,
// song ends, breaks, jumps, loops and delays, and the pattern store's
// position calls.
#include <utility>

#include "drivers/ultrasound/ultrasound.h"
#include "tests/player/player_support.h"

namespace {

using frosttest::PlayerTest;
using frosttest::PlayTicks;
using modwriter::Mod;
using modwriter::ModCell;
using modwriter::S3m;

// The engine holds periods at four times the MOD value, so this note is seen in the tests below as
// 1712.
constexpr uint16_t C4 = 428;  // MOD period of note 0x40

// Rows the engine read, in order, and every pattern announcement.
struct Row {
    // Index into the order list, not a pattern number. Skipped orders keep their index, so a song
    // can step from order 0 to order 2.
    int order;
    int row;
    int pattern;
    bool operator==(const Row& o) const { return order == o.order && row == o.row && pattern == o.pattern; }
};
// Filled by RecordingEnter and emptied by StartRecording. It lives at namespace scope because the
// store's hook receives nothing but the pattern number.
std::vector<Row> RowsRead;
// Runs parallel to RowsRead: entry i is the tick, counted from 1, in which RowsRead[i] was read.
std::vector<int> RowReadTicks;
std::vector<std::vector<int>> ExpectsPerTick;  // ExpectPattern arguments, by tick
int TickNumber = 0;

// Stands in for the store's EnterPattern and notes the engine's position at the moment of the
// call. Calls made while Playing is 0 are passed on but not noted.
void RecordingEnter(uint16_t pattern) {
    if (Playing) {
        RowsRead.push_back({CurrentOrder, CurrentRow, pattern});
        RowReadTicks.push_back(TickNumber);
    }
    // The default still runs, so the engine gets its pattern as usual and recording does not
    // change what is played.
    DefaultEnterPattern(pattern);
}

void RecordingExpect(uint16_t pattern) {
    // An announcement made before the first call of Ticks has no tick to belong to, and back() on
    // an empty vector is undefined, hence the check for empty.
    if (Playing && !ExpectsPerTick.empty()) ExpectsPerTick.back().push_back(pattern);
    DefaultExpectPattern(pattern);
}

// Starts the loaded song with the recording store and plays `ticks` ticks.
void StartRecording() {
    // The recordings are globals and outlive a test, so what an earlier test left must go before
    // the new song starts.
    RowsRead.clear();
    RowReadTicks.clear();
    ExpectsPerTick.clear();
    TickNumber = 0;
    // The hooks go in before StartPlaying, so that a call it makes into the store already passes
    // through them.
    PatternStore.EnterPattern = RecordingEnter;
    PatternStore.ExpectPattern = RecordingExpect;
    StartPlaying();
}

// Plays the given number of ticks. May be called repeatedly: TickNumber and ExpectsPerTick go on
// from where they were.
void Ticks(int ticks) {
    for (int t = 0; t < ticks; ++t) {
        ++TickNumber;
        // The empty entry has to exist before PlayerTick, because RecordingExpect appends to the
        // last one. Tick t therefore sits at index t - 1.
        ExpectsPerTick.emplace_back();
        PlayerTick();
    }
}

// Drops the pattern number from RowsRead, for tests that care about the path through the song
// alone.
std::vector<std::pair<int, int>> Positions() {
    std::vector<std::pair<int, int>> out;
    for (const Row& r : RowsRead) out.emplace_back(r.order, r.row);
    return out;
}

// Order i plays pattern i, so order and pattern numbers agree unless a test changes mod.orders.
// The song length is separate from the pattern count. Sample 1 is the one instrument filled in
// here.
Mod SongOf(int patterns, uint8_t songLength) {
    Mod mod;
    mod.SetPatterns(patterns);
    mod.songLength = songLength;
    for (int i = 0; i < patterns; ++i) mod.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    mod.samples[0] = {.name = "one", .words = 500, .volume = 40};
    return mod;
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, StartPlayingSetsUpChannelsAndPacing) {
    S3m s3m;
    s3m.tempo = 150;
    s3m.speed = 4;
    s3m.globalVolume = 20;
    // A note on channel 3 makes the song four channels wide, which is the ActiveChannels value
    // asserted below.
    s3m.Add(0, {.row = 0, .channel = 3, .noteInstrument = {{0x40, 0}}});
    std::array<uint8_t, 32> pans{};
    // In an S3M pan byte bit 5 marks the entry as present and the low four bits are the position,
    // so this gives 9 to all 32 channels, and channel 1 then gets 2.
    pans.fill(0x20 | 9);
    pans[1] = 0x20 | 2;
    s3m.panning = pans;
    WithS3m(s3m, [&] {
        ASSERT_EQ(ActiveChannels, 4);
        // Stale values that StartPlaying has to overwrite, one on a channel in use and one on
        // voice 5, which the song does not use.
        ChannelState[2].Volume = 33;
        VoiceState[5].Period = 99;
        OutputMode = OutputSoftwareMixing;  // as if the mixer were there
        StartPlaying();
        EXPECT_EQ(Playing, 1);
        EXPECT_EQ(Speed, 4);
        EXPECT_EQ(Tempo, 150);
        EXPECT_EQ(GlobalVolume, 64);  // the file's 20 never reaches playback
        // The index of the last voice in play, not a count: four channels give 3.
        EXPECT_EQ(LastVoice, 3);
        // Tempo 125 means 50 ticks a second and 444 samples each. Tempo 150 means 60 ticks a
        // second, and 444 * 50 / 60 = 370.
        EXPECT_EQ(SamplesPerTick, 370);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(ChannelState[c].Pan, c == 1 ? 2 : 9);
            EXPECT_EQ(VoiceState[c].Pan, c == 1 ? 2 : 9);
            EXPECT_EQ(ChannelState[c].Period, 1712);
            EXPECT_EQ(ChannelState[c].Volume, 0);
            EXPECT_EQ(ChannelState[c].Note, 64);
            EXPECT_EQ(ChannelState[c].Command, 255);
            EXPECT_EQ(VoiceState[c].Period, 1712u);
            EXPECT_EQ(VoiceState[c].Volume, 0);
            EXPECT_EQ(VoiceState[c].GusCurrentVolume, 20000);
            EXPECT_EQ(VoiceState[c].Audible, 1);
        }
        EXPECT_EQ(VoiceState[5].Period, 1712u);  // every channel was reset
        // The file says 9 for this channel too, so the default 7 shows that file pans are applied
        // to the active channels and not beyond them.
        EXPECT_EQ(VoiceState[5].Pan, 7);
        EXPECT_EQ(CurrentOrder, 0);
        EXPECT_EQ(TickCounter, 0);
    });
}

TEST_F(PlayerTest, StartPlayingRatesAtTempo125) {
    Mod mod = SongOf(1, 1);
    WithMod(mod, [&] {
        OutputMode = OutputSoftwareMixing;
        StartPlaying();
        EXPECT_EQ(SamplesPerTick, 444);
    });
}

TEST_F(PlayerTest, StartPlayingTwiceOrUnloadedChangesNothing) {
    EXPECT_EQ(Run([] {
                  InitPlayerUnit();
                  OpenDevice();
                  // An odd value that would be replaced if StartPlaying took over a song's speed.
                  Speed = 77;
                  StartPlaying();  // nothing loaded
                  EXPECT_EQ(Playing, 0);
                  EXPECT_EQ(Speed, 77);
              }),
              0);
    Mod mod = SongOf(2, 2);
    // Cells read period, instrument, command, parameter. Command F with a small parameter sets the
    // speed, here 3, and it counts from the tick that reads it.
    mod.At(0, 0, 0) = {C4, 1, 0xF, 3};
    WithMod(mod, [&] {
        StartPlaying();
        // At speed 3, rows 0 and 1 are read on ticks 1 and 4, so tick 5 stops in the middle of row
        // 1, where a restart of the position would show.
        for (int t = 0; t < 5; ++t) PlayerTick();
        const uint8_t row = CurrentRow;
        const uint8_t tick = TickCounter;
        const VoiceRecord voice = VoiceState[0];
        StartPlaying();
        EXPECT_EQ(CurrentRow, row);
        EXPECT_EQ(TickCounter, tick);
        EXPECT_EQ(Speed, 3);
        EXPECT_EQ(VoiceState[0].Instrument, voice.Instrument);
        EXPECT_EQ(VoiceState[0].Period, voice.Period);
    });
}

TEST_F(PlayerTest, StopPlayingSilencesActiveVoices) {
    Mod mod = SongOf(1, 1);
    // For command F the parameter 0xA0 is a tempo, 160, not a speed. It makes the song's rate
    // differ from the rate expected after the stop.
    mod.At(0, 0, 0) = {C4, 1, 0xF, 0xA0};
    mod.At(0, 0, 2) = {C4, 1, 0, 0};
    WithMod(mod, [&] {
        OutputMode = OutputSoftwareMixing;
        StartPlaying();
        PlayerTick();
        EXPECT_EQ(Tempo, 0xA0);
        // Starting the notes set flags of its own. With those cleared, the bits checked below must
        // come from StopPlaying.
        frosttest::ClearFlags();
        StopPlaying();
        EXPECT_EQ(Playing, 0);
        // One below the first voice index, so no voice counts as in play.
        EXPECT_EQ(LastVoice, -1);
        EXPECT_EQ(SamplesPerTick, 444);  // the tempo-125 rate whatever the song's tempo
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(VoiceState[c].Volume, 0);
            EXPECT_EQ(VoiceState[c].Flags, 0x21);
            EXPECT_EQ(VoiceState[c].Instrument, 0);
        }
        const uint8_t row = CurrentRow;
        PlayerTick();  // does nothing while stopped
        EXPECT_EQ(CurrentRow, row);
        EXPECT_EQ(VoiceState[0].Flags, 0x21);
    });
}

TEST_F(PlayerTest, ZeroInitialTempoPlaysAt125) {
    S3m s3m;
    // No row of this song sets a tempo, so the 125 seen below can come from StartPlaying alone.
    s3m.tempo = 0;
    WithS3m(s3m, [&] {
        OutputMode = OutputSoftwareMixing;
        StartPlaying();
        EXPECT_EQ(Tempo, 125);
        EXPECT_EQ(SamplesPerTick, 444);
    });
}

struct PacingCase {
    uint8_t tempo;
    // The expected values follow 25000 / tempo with the fraction cut off: 25000 / 125 = 200, and
    // 25000 / 150 = 166.67 gives 166.
    uint16_t reload;  // UltraSound countdown units per tick after StartPlaying
};

class UltrasoundPacing : public PlayerTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(UltrasoundPacing, StartPacesAtTheTempoAndStopAt125) {
    S3m s3m;
    s3m.tempo = GetParam().tempo;
    WithS3m(s3m, [&] {
        SoundDevice = DeviceUltrasound;  // as if a card had been opened
        ActiveChannels = 16;             // more voices than the card plays at its full rate
        // Zeroed so that the values found after the start and after the stop are known to have
        // been written by them.
        GusRateValue = 0;
        StartPlaying();
        EXPECT_EQ(TickReload, GetParam().reload);
        // The countdown starts full, so the first tick comes after a whole period.
        EXPECT_EQ(TickCountdown, GetParam().reload);
        // The table is indexed by the number of active voices. Stopping goes back to entry 0, as
        // for a card with no voices playing.
        EXPECT_EQ(GusRateValue, GusRateTable[16]);
        EXPECT_NE(SaveFlags() & 0x200, 0);  // interrupts on again
        StopPlaying();
        EXPECT_EQ(TickReload, 200);
        EXPECT_EQ(TickCountdown, 200);
        EXPECT_EQ(GusRateValue, GusRateTable[0]);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, UltrasoundPacing,
                         ::testing::Values(PacingCase{125, 200}, PacingCase{150, 166},  // not rounded
                                           PacingCase{0, 200}));                        // plays at 125

TEST_F(PlayerTest, ResetChannelRestoresDefaults) {
    // A few fields of both records are made dirty first, since ResetChannel has to restore the
    // channel and its voice together.
    ChannelState[3].Volume = 50;
    ChannelState[3].VibratoPos = 9;
    ChannelState[3].CommandTaken = 1;
    VoiceState[3].Flags = 0x10;
    VoiceState[3].GusTargetVolume = 1;
    ResetChannel(3);
    const ChannelRecord& ch = ChannelState[3];
    EXPECT_EQ(ch.Volume, 0);
    EXPECT_EQ(ch.Note, 64);
    EXPECT_EQ(ch.LastNote, 64);
    EXPECT_EQ(ch.Period, 1712);
    EXPECT_EQ(ch.TargetPeriod, 1712);
    EXPECT_EQ(ch.Pan, 7);
    EXPECT_EQ(ch.Command, 255);
    EXPECT_EQ(ch.VibratoPos, 0);
    EXPECT_EQ(ch.CommandTaken, 0);
    const VoiceRecord& v = VoiceState[3];
    EXPECT_EQ(v.Period, 1712u);
    EXPECT_EQ(v.Flags, 0);
    EXPECT_EQ(v.Pan, 7);
    EXPECT_EQ(v.GusCurrentVolume, 20000);
    EXPECT_EQ(v.GusTargetVolume, 20000);
    EXPECT_EQ(v.Audible, 1);
}

// ---------------------------------------------------------------------------
// Ticks and rows
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, RowsAreReadEverySpeedTicksAndTickEffectsRunEveryTick) {
    Mod mod = SongOf(1, 1);
    // Vibrato with speed 4 and depth 8: the position moves on by 4 after each tick.
    mod.At(0, 0, 0) = {C4, 1, 4, 0x48};
    WithMod(mod, [&] {
        StartRecording();
        std::vector<uint32_t> periods;
        // At speed 6 this covers rows 0 and 1 in full and the first tick of row 2, hence reads on
        // ticks 1, 7 and 13.
        for (int t = 0; t < 13; ++t) {
            Ticks(1);
            periods.push_back(VoiceState[0].Period);
        }
        EXPECT_EQ(RowReadTicks, (std::vector<int>{1, 7, 13}));
        EXPECT_EQ(Positions(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
        // Vibrato at positions 0, 4, 8, ... on every tick of row 0; row 1
        // puts the channel period back on the voice.
        EXPECT_EQ(std::vector<uint32_t>(periods.begin(), periods.begin() + 7),
                  (std::vector<uint32_t>{1712, 1724, 1734, 1741, 1744, 1741, 1712}));
    });
}

TEST_F(PlayerTest, SpeedZeroFreezesTheSong) {
    Mod mod = SongOf(1, 1);
    mod.At(0, 0, 0) = {C4, 1, 4, 0x48};
    // Command F with parameter 0 sets speed 0 while row 0 is being read, so the first tick still
    // completes and the song stands still from the second on.
    mod.At(0, 0, 1) = {0, 0, 0xF, 0};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(1);
        const VoiceRecord after = VoiceState[0];
        Ticks(50);
        EXPECT_EQ(Speed, 0);
        EXPECT_EQ(RowsRead.size(), 1u);
        EXPECT_EQ(CurrentRow, 0);
        EXPECT_EQ(TickCounter, 1);
        EXPECT_EQ(VoiceState[0].Period, after.Period);  // no tick effect runs
        // The pattern is still announced in all 51 ticks, frozen ones included, so the store keeps
        // being told what is needed.
        for (size_t t = 0; t < ExpectsPerTick.size(); ++t) EXPECT_FALSE(ExpectsPerTick[t].empty()) << t;
    });
}

TEST_F(PlayerTest, SkipMarkersAndSongEndWrap) {
    S3m s3m;
    s3m.speed = 1;
    // In an S3M order list 254 is a marker to step over and 255 ends the song. The length counts
    // the marker, which makes it 3.
    s3m.orders = {3, 254, 5, 255};
    s3m.patterns = std::vector<modwriter::S3mPattern>(6);
    WithS3m(s3m, [&] {
        ASSERT_EQ(SongLength, 3);
        StartRecording();
        // At speed 1 a tick is a row: three whole patterns and the first row of a fourth, enough
        // to cross both the marker and the song's end twice.
        Ticks(64 * 3 + 1);
        ASSERT_EQ(RowsRead.size(), 64u * 3 + 1);
        EXPECT_EQ(RowsRead[0], (Row{0, 0, 3}));
        EXPECT_EQ(RowsRead[63], (Row{0, 63, 3}));
        EXPECT_EQ(RowsRead[64], (Row{2, 0, 5}));
        EXPECT_EQ(RowsRead[128], (Row{0, 0, 3}));
        EXPECT_EQ(RowsRead[192], (Row{2, 0, 5}));
        EXPECT_EQ(MissExpected, -1);  // every row was announced
    });
}

TEST_F(PlayerTest, OrderListOfSkipMarkersOnlyPlaysEmptyRows) {
    S3m s3m;
    // No order can be played here, so the search for the next one must come to an end by itself
    // instead of circling the list.
    s3m.orders.assign(256, 254);
    WithS3m(s3m, [&] {
        StartPlaying();
        for (int t = 0; t < 20; ++t) PlayerTick();
        // At speed 6 rows are read on ticks 1, 7, 13 and 19, so after 20 ticks the position is row
        // 3 even though nothing sounds.
        EXPECT_EQ(CurrentRow, 3);
        EXPECT_EQ(VoiceState[0].Flags, 0);
    });
}

struct FlowCase {
    const char* name;
    // Channel 3 is not free for a case: the test writes its speed command there after these cells.
    std::vector<std::pair<int, ModCell>> row0;   // channel, cell on order 0 row 0
    // The length of this list also decides how many ticks are played, one per row at speed 1.
    std::vector<std::pair<int, int>> positions;  // rows read
};

class Flow : public PlayerTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(Flow, RowsFollowTheRequests) {
    const FlowCase& c = GetParam();
    Mod mod = SongOf(3, 3);
    for (const auto& [channel, cell] : c.row0) mod.At(0, 0, channel) = cell;
    mod.At(0, 0, 3) = {0, 0, 0xF, 1};  // speed 1
    mod.At(1, 0, 3) = {0, 0, 0xF, 1};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(static_cast<int>(c.positions.size()));
        EXPECT_EQ(Positions(), c.positions);
    });
}

// A jump (B) chooses the order and a break (D) the row, and the two combine whichever channel
// comes first. Of two breaks the later one counts. The break parameter is read as decimal digits,
// so 0x12 is row 12. 0x70 is row 70, past the pattern's end, and play goes on at row 0 one order
// further, at order 2. A jump to the song length of 3 or beyond leads to order 0, where row 0
// holds the same jump again.
INSTANTIATE_TEST_SUITE_P(
    Table, Flow,
    ::testing::Values(
        FlowCase{"NoRequest", {}, {{0, 0}, {0, 1}, {0, 2}}},
        FlowCase{"Jump", {{0, {0, 0, 0xB, 2}}}, {{0, 0}, {2, 0}, {2, 1}}},
        FlowCase{"Break", {{0, {0, 0, 0xD, 0x12}}}, {{0, 0}, {1, 12}, {1, 13}}},
        FlowCase{"JumpThenBreak", {{0, {0, 0, 0xB, 2}}, {1, {0, 0, 0xD, 0x05}}}, {{0, 0}, {2, 5}}},
        FlowCase{"BreakThenJump", {{0, {0, 0, 0xD, 0x05}}, {1, {0, 0, 0xB, 2}}}, {{0, 0}, {2, 5}}},
        FlowCase{"TwoBreaks", {{0, {0, 0, 0xD, 0x05}}, {1, {0, 0, 0xD, 0x12}}}, {{0, 0}, {1, 12}}},
        FlowCase{"JumpToSongLengthRestarts", {{0, {0, 0, 0xB, 3}}}, {{0, 0}, {0, 0}, {0, 0}}},
        FlowCase{"JumpFarBeyondSongRestarts", {{0, {0, 0, 0xB, 0xFE}}}, {{0, 0}, {0, 0}}},
        FlowCase{"SongEndJumpThenBreak", {{0, {0, 0, 0xB, 0xFE}}, {1, {0, 0, 0xD, 0x05}}}, {{0, 0}, {0, 5}}},
        FlowCase{"BreakThenSongEndJump", {{0, {0, 0, 0xD, 0x05}}, {1, {0, 0, 0xB, 0xFE}}}, {{0, 0}, {0, 5}}},
        FlowCase{"BreakAbove63", {{0, {0, 0, 0xD, 0x70}}}, {{0, 0}, {2, 0}, {2, 1}}},
        FlowCase{"BreakToRow63", {{0, {0, 0, 0xD, 0x63}}}, {{0, 0}, {1, 63}, {2, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// At every speed, a break on the last order goes on at the break's row of
// order 0; even at speed 1, where the row after the break is read on the
// very next tick, no row of the order past the song is read.
class BreakOnLastOrder : public PlayerTest, public ::testing::WithParamInterface<int> {};

TEST_P(BreakOnLastOrder, ContinuesAtOrderZero) {
    const int speed = GetParam();
    Mod mod = SongOf(2, 2);
    // Jumping from row 0 reaches the last order at once instead of after 64 rows.
    mod.At(0, 0, 0) = {0, 0, 0xB, 1};
    mod.At(0, 0, 1) = {0, 0, 0xF, static_cast<uint8_t>(speed)};
    mod.At(1, 0, 0) = {0, 0, 0xD, 0x10};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(speed * 4);
        // The break parameter 0x10 means row 10. Order 0 is re-entered below its row 0, so the
        // jump there is not met a second time.
        EXPECT_EQ(Positions(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 10}, {0, 11}}));
        EXPECT_EQ(RowReadTicks, (std::vector<int>{1, 1 + speed, 1 + 2 * speed, 1 + 3 * speed}));
    });
}

INSTANTIATE_TEST_SUITE_P(Speeds, BreakOnLastOrder, ::testing::Values(1, 2, 6));

// A jump past the song from a middle order ends the song there: order 0
// follows, not the order after the jump's.
TEST_F(PlayerTest, SongEndJumpFromAMiddleOrderRestartsTheSong) {
    Mod mod = SongOf(3, 3);
    mod.At(0, 0, 3) = {0, 0, 0xF, 1};
    mod.At(1, 2, 0) = {0, 0, 0xB, 0xFE};
    WithMod(mod, [&] {
        StartRecording();
        // The 64 rows of order 0, then rows 0 to 2 of order 1, then the row the jump leads to: 68
        // reads, with index 67 as the restart.
        Ticks(64 + 4);
        const auto rows = Positions();
        ASSERT_EQ(rows.size(), 68u);
        EXPECT_EQ(rows[64], (std::pair<int, int>{1, 0}));
        EXPECT_EQ(rows[66], (std::pair<int, int>{1, 2}));
        EXPECT_EQ(rows[67], (std::pair<int, int>{0, 0}));
    });
}

TEST_F(PlayerTest, JumpIsVisibleInThePositionFromTheSecondTick) {
    Mod mod = SongOf(3, 3);
    mod.At(0, 0, 0) = {0, 0, 0xB, 2};
    WithMod(mod, [&] {
        StartPlaying();
        PlayerTick();
        EXPECT_EQ(CurrentOrder, 0);
        // The position moves on the second tick although the row there is not read until tick 7 at
        // speed 6. Code that looks at CurrentOrder between rows thus sees the target early.
        PlayerTick();
        EXPECT_EQ(CurrentOrder, 2);
        EXPECT_EQ(CurrentRow, 0);
    });
}

TEST_F(PlayerTest, PatternDelayHoldsTheRow) {
    Mod mod = SongOf(1, 1);
    mod.At(0, 0, 0) = {C4, 1, 0, 0x37};  // arpeggio: a new period on every tick
    // Command E with 0xE2 repeats the row two more times: 3 * 6 = 18 ticks, so the next row is
    // read on tick 19.
    mod.At(0, 0, 1) = {0, 0, 0xE, 0xE2};
    WithMod(mod, [&] {
        StartRecording();
        std::vector<frosttest::VoiceLook> looks;
        for (int t = 0; t < 19; ++t) {
            Ticks(1);
            looks.push_back(frosttest::TakeVoice(0));
        }
        EXPECT_EQ(RowReadTicks, (std::vector<int>{1, 19}));
        // The base note, three semitones up and seven semitones up, from the arpeggio parameter
        // 0x37. The cycle runs on unbroken through the repeats.
        const uint32_t cycle[3] = {1712, 1440, 1140};
        int starts = 0;
        for (int t = 0; t < 18; ++t) {
            EXPECT_EQ(looks[t].Period, cycle[t % 3]) << t;
            starts += (looks[t].Flags & VoiceFlagStart) != 0;
        }
        // The note starts once. Repeating the row for the delay must not trigger it again.
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(looks[18].Period, 1712u);
    });
}

TEST_F(PlayerTest, LastPatternDelayOfARowWins) {
    Mod mod = SongOf(1, 1);
    mod.At(0, 0, 0) = {0, 0, 0xE, 0xE3};
    // Channel 2 is handled after channel 0, so its delay of 1 replaces the 3: 2 * 6 = 12 ticks and
    // the next read on tick 13, where a delay of 3 would give 25.
    mod.At(0, 0, 2) = {0, 0, 0xE, 0xE1};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(13);
        EXPECT_EQ(RowReadTicks, (std::vector<int>{1, 13}));
    });
}

struct LoopCase {
    const char* name;
    // Parameter 0 marks the loop's start row. Another value is the number of times to go back.
    std::vector<std::pair<int, uint8_t>> loops;  // row, E6x parameter
    std::vector<int> rows;
};

class PatternLoop : public PlayerTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(PatternLoop, RepeatsRows) {
    const LoopCase& c = GetParam();
    Mod mod = SongOf(1, 1);
    mod.At(0, 0, 3) = {0, 0, 0xF, 1};
    for (const auto& [row, param] : c.loops)
        mod.At(0, row, 0) = {0, 0, 0xE, static_cast<uint8_t>(0x60 | param)};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(static_cast<int>(c.rows.size()));
        std::vector<int> rows;
        for (const Row& r : RowsRead) rows.push_back(r.row);
        EXPECT_EQ(rows, c.rows);
    });
}

// Going back twice plays rows 4 to 10 three times. Without a start mark the loop returns to row 0.
// In the last case both loops share the channel's one counter: row 5 sets it, row 2 uses it up on
// the way and falls through, and row 5 then finds it empty and sets it again, so the song never
// gets past row 5.
INSTANTIATE_TEST_SUITE_P(Table, PatternLoop,
                         ::testing::Values(LoopCase{"StartAndCount",
                                                    {{4, 0}, {10, 2}},
                                                    {0, 1, 2, 3,  4, 5, 6, 7, 8, 9, 10, 4,  5, 6,
                                                     7, 8, 9, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                                           LoopCase{"OnRowZero", {{0, 2}}, {0, 0, 0, 1, 2}},
                                           LoopCase{"EndedLoopReturnsToRowZero",
                                                    {{2, 1}, {5, 1}},
                                                    {0, 1, 2, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, Row63AnnouncesTheFollowingOrder) {
    Mod mod = SongOf(3, 3);
    // With orders 1 and 2 swapped, announcing the next order's number in place of its pattern
    // would give 1 instead of the expected 2.
    mod.orders[1] = 2;  // order 1 plays pattern 2
    mod.orders[2] = 1;
    mod.At(0, 0, 3) = {0, 0, 0xF, 1};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(65);                                             // at speed 1, tick i + 1 reads row i
        EXPECT_EQ(ExpectsPerTick[62], (std::vector<int>{0}));  // row 62
        EXPECT_EQ(ExpectsPerTick[63], (std::vector<int>{2}));  // row 63 of order 0
        EXPECT_EQ(ExpectsPerTick[64], (std::vector<int>{2}));  // row 0 of order 1
        EXPECT_EQ(MissExpected, -1);
    });
}

TEST_F(PlayerTest, LoopPendingOnRow63AnnouncesTheSamePatternAgain) {
    Mod mod = SongOf(2, 2);
    mod.orders[1] = 1;
    mod.At(0, 0, 3) = {0, 0, 0xF, 1};
    mod.At(0, 60, 0) = {0, 0, 0xE, 0x60};
    mod.At(0, 63, 0) = {0, 0, 0xE, 0x61};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(65);
        // The following order's pattern is announced first, then the loop read on this row
        // corrects it to pattern 0. The order matters, since the last announcement is the one the
        // next row is compared with.
        EXPECT_EQ(ExpectsPerTick[63], (std::vector<int>{1, 0}));
        EXPECT_EQ(RowsRead[64], (Row{0, 60, 0}));
        EXPECT_EQ(MissExpected, -1);
    });
}

TEST_F(PlayerTest, UnannouncedPatternIsRecordedAsMiss) {
    Mod mod = SongOf(2, 2);
    mod.At(0, 0, 3) = {0, 0, 0xF, 1};
    WithMod(mod, [&] {
        StartRecording();
        Ticks(3);
        // Set between two ticks, so the fourth tick, which reads row 3 of pattern 0, finds an
        // announcement that does not fit.
        ExpectedPattern = 9;  // as if another pattern had been announced
        Ticks(1);
        EXPECT_EQ(MissOrder, 0);
        EXPECT_EQ(MissExpected, 9);
        EXPECT_EQ(MissActual, 0);
    });
}

}  // namespace
