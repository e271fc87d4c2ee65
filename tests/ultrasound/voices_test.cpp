// UltraSound voice programming from the port trace: the voice operations,
// the active voice count, the reset, the frequency and volume arithmetic,
// and the per-tick pass over VoiceState.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/gf1.h"
#include "tests/ultrasound/gus_support.h"

using namespace frosttest;

namespace {

// Runs body on a PC with the card's port table filled for 240h and returns
// what the card saw of it.
Tokens CardSees(const std::function<void()>& body) {
    // Just port accesses show up in the result, so a body may set variables such as DevicePort or
    // LastVoice before the call under test without disturbing it. An empty result still allows
    // register selections, which Decode drops.
    std::vector<PortAccess> trace;
    EXPECT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          trace = Traced(body);
                      }),
              0);
    return Decode(trace);
}

struct OperationCase {
    const char* name;
    std::function<void()> operation;
    Tokens expected;
};

class VoiceOperation : public ::testing::TestWithParam<OperationCase> {};

TEST_P(VoiceOperation, WritesItsRegisterSequenceAfterOneVoiceSelection) {
    EXPECT_EQ(CardSees(GetParam().operation), GetParam().expected);
}

// A ramp puts the lower level in register 07h and the higher in 08h whichever way it goes; 40h in
// the last write to 0Dh gives the downward direction. In Addresses the second argument 9 comes out
// as 00=08, without its lowest bit, which on the card would hold the voice stopped.
INSTANTIATE_TEST_SUITE_P(
    Table, VoiceOperation,
    ::testing::Values(OperationCase{"Frequency", [] { GusSetFrequency(3, 194); }, {"v3", "01=00C2"}},
                      OperationCase{"Pan", [] { GusSetPan(3, 12); }, {"v3", "0C=0C"}},
                      OperationCase{"Volume", [] { GusSetVolume(31, 0x1234); }, {"v31", "0D=02", "09=1234"}},
                      // 12345h: bits 19..7 in the high word, 6..0 at the top of the low word
                      OperationCase{"Addresses",
                                    [] { GusSetAddresses(5, 9, 0x12345, 0x12300, 0xFFFFF); },
                                    {"v5", "00=02", "0A=0246", "0B=8A00", "02=0246", "03=0000", "04=1FFF",
                                     "05=FE00", "00=08"}},
                      OperationCase{"Start",
                                    [] { GusStartVoice(2, 8, 0x100, 0x180, 0x200, 446, 0x4E00); },
                                    {"v2", "0D=02", "00=02", "01=01BE", "0A=0002", "0B=0000", "02=0003",
                                     "03=0000", "04=0004", "05=0000", "09=4E00", "00=08"}},
                      OperationCase{"RampUp",
                                    [] { GusRampVolume(1, 0x4E, 0xF1, 31); },
                                    {"v1", "0D=02", "09=4E00", "06=1F", "08=F1", "07=4E", "0D=00"}},
                      OperationCase{"RampDown",
                                    [] { GusRampVolume(1, 0xF1, 0x4E, 31); },
                                    {"v1", "0D=02", "09=F100", "06=1F", "08=F1", "07=4E", "0D=40"}},
                      // equal levels take the downward branch
                      OperationCase{"RampLevel",
                                    [] { GusRampVolume(1, 0x80, 0x80, 31); },
                                    {"v1", "0D=02", "09=8000", "06=1F", "08=80", "07=80", "0D=40"}},
                      OperationCase{
                          "Position", [] { GusSetPosition(7, 0x10080); }, {"v7", "0A=0201", "0B=0000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GusStopVoice, StopsTheRampSilencesAndSetsTheStopBitsOfWhatItRead) {
    // The raw trace is kept beside the tokens because the last write depends on a value the card
    // returns, and the token 80? does not show that value.
    std::vector<PortAccess> trace;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          trace = Traced([] { GusStopVoice(4); });
                      }),
              0);
    const Tokens t = Decode(trace);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(Tokens(t.begin(), t.begin() + 5), (Tokens{"v4", "0D=02", "09=0000", "0D=02", "80?"}));
    // The control byte read back, wave interrupt cleared, stop bits set.
    uint16_t read = 0;
    // 345h is the high data byte, base + 105h, where the control register is read. A value of 08h
    // there would have to be written back as (08h & DFh) | 3 = 0Bh.
    for (const auto& a : trace)
        if (!a.write && a.port == 0x345) read = a.value;
    EXPECT_EQ(t[5], "00=" + Hex((read & 0xDF) | 3, 2));
}

TEST(VoiceOperations, KeepTheCallersInterruptState) {
    bool offStaysOff = false, onStaysOn = false;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          // Each operation runs with interrupts off and then on. One that disables
                          // and enables without saving the flags fails the first half, and one
                          // that leaves them disabled fails the second.
                          const std::function<void()> all[] = {[] { GusSetFrequency(0, 1); },
                                                               [] { GusSetPan(0, 1); },
                                                               [] { GusSetVolume(0, 1); },
                                                               [] { GusStopVoice(0); },
                                                               [] { GusSetAddresses(0, 0, 0, 0, 1); },
                                                               [] { GusStartVoice(0, 0, 0, 0, 1, 1, 1); },
                                                               [] { GusRampVolume(0, 1, 2, 31); },
                                                               [] { GusSetPosition(0, 0); },
                                                               [] { GusSetActiveVoices(13); },
                                                               [] { GusRampService(); }};
                          // The results are and-ed from true, so a single failure sticks, though
                          // the message does not name the operation behind it.
                          offStaysOff = onStaysOn = true;
                          for (const auto& op : all) {
                              DisableInterrupts();
                              op();
                              offStaysOff = offStaysOff && (SaveFlags() & FlagInterrupt) == 0;
                              EnableInterrupts();
                              op();
                              onStaysOn = onStaysOn && (SaveFlags() & FlagInterrupt) != 0;
                          }
                      }),
              0);
    EXPECT_TRUE(offStaysOff);
    EXPECT_TRUE(onStaysOn);
}

// The wave and the ramp are stopped before the address and volume go to 0, because a ramp still
// running would move the volume away from 0 again.
Tokens SilenceAll() {
    Tokens out;
    for (int v = 0; v < 32; ++v) {
        const Tokens one = {"v" + std::to_string(v), "00=02", "0D=02", "0A=0000", "0B=0000", "09=0000"};
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// code is the byte for register 0Eh in hex: C0h plus the number of the last active voice. The
// silencing on both sides covers 32 voices, not just the active ones.
Tokens ActiveVoices(const std::string& code) {
    const Tokens globals = {"41=00", "45=00", "49=00"};
    return Join({SilenceAll(), globals, {"0E=" + code}, SilenceAll(), globals});
}

TEST(GusSetActiveVoices, SilencesAllVoicesAroundTheCountAndRunsAtLeast14) {
    // With -1, no voices at all, the byte is still CDh: the last voice is not taken below 13, so
    // 14 run. The full list is compared once here, and the rows below look at register 0Eh alone.
    // Voice 20 gives C0h + 14h = D4h.
    EXPECT_EQ(CardSees([] { GusSetActiveVoices(-1); }), ActiveVoices("CD"));
    struct Row {
        int16_t last;
        const char* code;
    };
    for (const Row row : {Row{5, "CD"}, Row{13, "CD"}, Row{14, "CE"}, Row{20, "D4"}, Row{31, "DF"}}) {
        const Tokens t = CardSees([&] { GusSetActiveVoices(row.last); });
        EXPECT_EQ(Only(t, [](const std::string& s) { return s.rfind("0E=", 0) == 0; }),
                  (Tokens{std::string("0E=") + row.code}))
            << row.last;
    }
}

TEST(GusReset, HoldsReleasesClearsTwoDramBytesAndStartsTheCard) {
    // The short wait is 7 reads of the delay port; holding and releasing the card take 70 each.
    // The voices are silenced between the release with 4C=01 and the start with 4C=07, so the card
    // does not start on leftover voice state.
    const Tokens delay = Repeat("delay?", 7);
    const Tokens expected = Join({{"4C=00"},
                                  Repeat("delay?", 70),
                                  {"4C=01"},
                                  Repeat("delay?", 70),
                                  {"41=00", "status?"},
                                  delay,
                                  {"41=00", "45=00", "49=00"},
                                  delay,
                                  {"status?", "44=00", "43=0000", "dram=00", "43=0001", "dram=00"},
                                  ActiveVoices("CD"),
                                  {"status?"},
                                  delay,
                                  {"4C=07"},
                                  delay,
                                  {"regctl=05", "mix=0B", "latch=00", "regctl=00"},
                                  delay,
                                  {"mix=09"}});
    EXPECT_EQ(CardSees([] { GusReset(); }), expected);
    // A shutdown is a whole reset with one more mixer write at its end, so a change to the reset
    // sequence changes both expectations.
    Tokens shutdown = expected;
    shutdown.push_back("mix=08");
    EXPECT_EQ(CardSees([] { GusShutdown(); }), shutdown);
    // ConfigureDevice resets the card twice, after filling the port table.
    EXPECT_EQ(CardSees([] {
                  DevicePort = 0x240;
                  ConfigureDevice(DeviceUltrasound);
              }),
              Join({expected, expected}));
}

TEST(GusFrequencyFromPeriod, StepOfAPeriodAtTheVoiceCountsRate) {
    struct Row {
        uint32_t period;
        uint16_t rate;
        uint16_t step;
    };
    std::vector<uint16_t> got;
    // The step shrinks as period times rate grows. Period 6 at 7056 gives 55421, so period 5 would
    // need 6/5 of that, about 66505, which no longer fits in 16 bits. Period 5 at 3072 would come
    // to about 152755, whose low 16 bits, about 21700, would sound as a much lower note.
    const Row rows[] = {{1712, 7056, 194},
                        {1712, 3072, 446},
                        {856, 4480, 611},
                        {32000, 7056, 10},
                        {6, 7056, 55421},
                        {12, 3072, 63648},
                        // past 16 bits: the highest pitch, not the low bits
                        {5, 7056, 0xFFFF},
                        {11, 3072, 0xFFFF},
                        {5, 3072, 0xFFFF}};
    ASSERT_EQ(RunWith("",
                      [&] {
                          for (const Row& r : rows) {
                              // The rate is not an argument but the global GusRateValue, so it has
                              // to be set before the call.
                              GusRateValue = r.rate;
                              got.push_back(GusFrequencyFromPeriod(r.period));
                          }
                      }),
              0);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(got[i], rows[i].step) << rows[i].period << " at " << rows[i].rate;
}

TEST(GusTargetVolumeOf, TableTimesFifteenPlus20000) {
    struct Row {
        uint16_t volume;
        uint16_t target;
    };
    // Volume 64 goes back to a table value of 2782: 2782 * 15 + 20000 = 61730. The entry for 65 is
    // 2844 and gives 62660, and 300 is held to that same entry instead of reading beyond the
    // table.
    for (const Row r : {Row{0, 20000}, Row{1, 38690}, Row{32, 57890}, Row{64, 61730}, Row{65, 62660},
                        Row{300, 62660}})  // past the table: its last entry
        EXPECT_EQ(GusTargetVolumeOf(r.volume), r.target) << r.volume;
    // The ramp registers take the high byte of a volume. 241 is F1h and 78 is 4Eh, the two levels
    // most ramps in these tests run between.
    EXPECT_EQ(GusTargetVolumeOf(64) >> 8, 241);
    EXPECT_EQ(GusTargetVolumeOf(0) >> 8, 78);
}

// ---------------------------------------------------------------------------
// The per-tick pass
// ---------------------------------------------------------------------------

// Instrument 1: a looped sample at 1000h (loop 100..300 of 400 bytes);
// instrument 2: a one-shot of 500 bytes at 2000h.
void TwoInstruments() {
    std::memset(Instruments, 0, sizeof Instruments);
    Instruments[1].Length = 400;
    Instruments[1].LoopBegin = 100;
    Instruments[1].LoopEnd = 300;
    Instruments[1].Looped = 1;
    SampleAddress[1] = 0x1000;
    Instruments[2].Length = 500;
    SampleAddress[2] = 0x2000;
    for (int v = 0; v < 32; ++v) ResetChannel(static_cast<uint16_t>(v));
    // At this rate a period of 1712 has the step 194 = C2h, the 01=00C2 that the passes below
    // expect of a voice whose period they leave alone.
    GusRateValue = 7056;
}

struct PassOutcome {
    Tokens tokens;
    VoiceRecord voice;
};

// Runs one pass over voices 0 to voice and returns its tokens with that voice's record. setup
// comes after the defaults, so it may override them, LastVoice included. The record is copied
// straight after the pass and shows what the pass wrote back.
PassOutcome Pass(const std::function<void()>& setup, int voice = 0) {
    PassOutcome o;
    o.tokens = CardSees([&] {
        TwoInstruments();
        LastVoice = static_cast<int16_t>(voice);
        setup();
        GusUpdateVoices();
        o.voice = VoiceState[voice];
    });
    return o;
}

// An address has 20 bits in two registers: bits 19..7 in the first, and bits 6..0 shifted to the
// top of the second. 1010h gives 0020 and 2000.
Tokens AddressTokens(const char* high, const char* low, uint32_t a) {
    return {std::string(high) + "=" + Hex((a >> 7) & 0x1FFF, 4),
            std::string(low) + "=" + Hex((a & 0x7F) << 9, 4)};
}

TEST(GusUpdateVoices, AStartIgnoresEveryOtherFlagAndRampsFromTheStartVolume) {
    const PassOutcome o = Pass([] {
        VoiceRecord& v = VoiceState[0];
        v.Instrument = 1;
        // Offset 16 moves the start address to 1010h but not the loop, which stays at 100 and 300
        // bytes from the sample's own start.
        v.SampleOffset = 16;
        v.Volume = 64;
        v.Pan = 12;
        v.Flags = VoiceFlagStart | VoiceFlagStop | VoiceFlagVolume | VoiceFlagJump | VoiceFlagPan;
    });
    // The frequency appears twice because the pass writes it for the voice first and the start
    // sequence writes it again after stopping the voice.
    const Tokens expected = Join({{"v0", "01=00C2"},
                                  {"v0", "0D=02", "00=02", "01=00C2"},
                                  AddressTokens("0A", "0B", 0x1010),
                                  AddressTokens("02", "03", 0x1000 + 100),
                                  AddressTokens("04", "05", 0x1000 + 300),
                                  {"09=4E00", "00=08"},
                                  {"v0", "0D=02", "09=4E00", "06=1F", "08=F1", "07=4E", "0D=00"},
                                  {"v0", "0C=0C"}});
    EXPECT_EQ(o.tokens, expected);
    EXPECT_EQ(o.voice.Flags, 0);
    EXPECT_EQ(o.voice.GusTargetVolume, 61730);
    // The current volume takes the target as soon as the ramp is programmed; it does not follow
    // the card while the ramp runs.
    EXPECT_EQ(o.voice.GusCurrentVolume, 61730);
    EXPECT_EQ(o.voice.Volume, 64);  // not stopped
}

TEST(GusUpdateVoices, AOneShotEndsPastItsLastByteAndLoopsOnItsStart) {
    const PassOutcome o = Pass([] {
        VoiceState[0].Instrument = 2;
        VoiceState[0].SampleOffset = 0;
        VoiceState[0].Flags = VoiceFlagStart;
    });
    // The end address is 2000h + 501 = 21F5h. 00=00 lacks the loop bit that the looped instrument
    // gets with 00=08, so the loop start is written but not used.
    const Tokens addresses = Join({AddressTokens("0A", "0B", 0x2000),
                                   AddressTokens("02", "03", 0x2000),
                                   AddressTokens("04", "05", 0x2000 + 500 + 1),
                                   {"09=4E00", "00=00"}});
    // The 6 tokens skipped are the frequency write and the head of the start sequence: v0, 01=,
    // v0, 0D=02, 00=02 and 01=.
    ASSERT_GE(o.tokens.size(), 6 + addresses.size());
    EXPECT_EQ(Tokens(o.tokens.begin() + 6, o.tokens.begin() + 6 + static_cast<long>(addresses.size())),
              addresses);
    // Volume 0: the ramp goes down from the start level to level 78.
    EXPECT_EQ(Only(o.tokens,
                   [](const std::string& s) {
                       return s.rfind("0D=", 0) == 0 || s.rfind("08=", 0) == 0 || s.rfind("07=", 0) == 0;
                   }),
              (Tokens{"0D=02", "0D=02", "08=4E", "07=4E", "0D=40"}));
}

struct ChangeCase {
    const char* name;
    uint8_t flags;
    uint16_t volume;        // Volume the engine left
    uint16_t current;       // GusCurrentVolume before the pass
    Tokens afterFrequency;  // what follows the frequency write
    uint16_t currentAfter;
    uint16_t targetAfter;
    uint16_t volumeAfter;
};

class VoiceChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(VoiceChange, ActsOnItsFlagsInOrder) {
    const ChangeCase& c = GetParam();
    const PassOutcome o = Pass([&] {
        VoiceRecord& v = VoiceState[0];
        v.Instrument = 1;
        // 180h on top of the instrument's 1000h is 1180h, so a jump writes 1180h >> 7 = 23h and 0
        // for the low bits. The cases without the jump flag show that an offset alone programs
        // nothing.
        v.SampleOffset = 0x180;
        v.Volume = c.volume;
        v.GusCurrentVolume = c.current;
        v.Pan = 3;
        v.Flags = c.flags;
    });
    ASSERT_GE(o.tokens.size(), 2u);
    EXPECT_EQ(Tokens(o.tokens.begin(), o.tokens.begin() + 2), (Tokens{"v0", "01=00C2"}));
    // "00=**": the voice control byte, whatever the card read back.
    Tokens got(o.tokens.begin() + 2, o.tokens.end());
    // A control byte is blanked just where the table has 00=** at the same index, so a 00= write
    // in another place still fails the comparison.
    for (size_t i = 0; i < got.size() && i < c.afterFrequency.size(); ++i)
        if (c.afterFrequency[i] == "00=**" && got[i].rfind("00=", 0) == 0) got[i] = "00=**";
    EXPECT_EQ(got, c.afterFrequency);
    EXPECT_EQ(o.voice.GusCurrentVolume, c.currentAfter);
    EXPECT_EQ(o.voice.GusTargetVolume, c.targetAfter);
    EXPECT_EQ(o.voice.Volume, c.volumeAfter);
    EXPECT_EQ(o.voice.Flags, 0);
}

// In these cases the target is worked out from Volume whether or not the volume flag is set, while
// the current volume changes when a ramp is programmed. A ramp runs between the high bytes of the
// two: 61730 is F122h and 57890 is E222h, so VolumeDown goes from F1h to E2h. NoFlagNoRamp leaves
// them apart, current at 61730 and target at 57890.
INSTANTIATE_TEST_SUITE_P(
    Table, VoiceChange,
    ::testing::Values(
        // the same target: no ramp, the current volume stays
        ChangeCase{"VolumeUnchanged", VoiceFlagVolume, 64, 61730, {}, 61730, 61730, 64},
        ChangeCase{"VolumeDown",
                   VoiceFlagVolume,
                   32,
                   61730,
                   {"v0", "0D=02", "09=F100", "06=1F", "08=F1", "07=E2", "0D=40"},
                   57890,
                   57890,
                   32},
        ChangeCase{"VolumeUp",
                   VoiceFlagVolume,
                   64,
                   20000,
                   {"v0", "0D=02", "09=4E00", "06=1F", "08=F1", "07=4E", "0D=00"},
                   61730,
                   61730,
                   64},
        // a changed target without the flag is not programmed
        ChangeCase{"NoFlagNoRamp", 0, 32, 61730, {}, 61730, 57890, 32},
        ChangeCase{"Pan", VoiceFlagPan, 64, 61730, {"v0", "0C=03"}, 61730, 61730, 64},
        ChangeCase{"Jump", VoiceFlagJump, 64, 61730, {"v0", "0A=0023", "0B=0000"}, 61730, 61730, 64},
        // the stop keeps this tick's target as current, then zeroes both
        ChangeCase{"Stop",
                   VoiceFlagStop | VoiceFlagVolume,
                   0,
                   61730,
                   {"v0", "0D=02", "09=F100", "06=1F", "08=F1", "07=4E", "0D=40", "v0", "0D=02", "09=0000",
                    "0D=02", "80?", "00=**"},
                   20000,
                   0,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GusUpdateVoices, ProgramsTheFrequencyOfEveryServedVoiceAndNothingWithoutVoices) {
    const PassOutcome o = Pass(
        [] {
            // Half of period 1712 doubles the step: 2 * 194 = 388 = 0184h. Period 5 is past the
            // highest step and gives FFFFh. No flags are set, so the frequency write does not
            // depend on one.
            VoiceState[1].Period = 856;
            VoiceState[2].Period = 5;
        },
        2);
    EXPECT_EQ(o.tokens, (Tokens{"v0", "01=00C2", "v1", "01=0184", "v2", "01=FFFF"}));
    EXPECT_TRUE(CardSees([] {
                    // The start flag gives voice 0 pending work, so the empty result shows that
                    // LastVoice at -1 keeps even that voice from being served.
                    LastVoice = -1;
                    VoiceState[0].Flags = VoiceFlagStart;
                    GusUpdateVoices();
                }).empty());
}

TEST(GusRampService, WithoutVoicesOnlySelectsTheRampRegister) {
    std::vector<PortAccess> trace;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          LastVoice = -1;
                          // The raw trace is checked because Decode would drop this access. 343h
                          // is the register select port, base + 103h, and 8Dh is register 0Dh with
                          // the 80h that marks a read.
                          trace = Traced([] { GusRampService(); });
                      }),
              0);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].port, 0x343);
    EXPECT_EQ(trace[0].value, 0x8D);
}

TEST(GusRampService, PutsTheExactTargetOnAVoiceWhoseRampRanOutAndLeavesRunningRamps) {
    Tokens t;
    frost::Gf1::VoiceView done{}, running{};
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          // The reset starts the card with 14 voices, so the ramps set up below
                          // advance as machine time passes.
                          GusReset();
                          LastVoice = 1;
                          VoiceState[0].GusTargetVolume = 61730;  // F122h: level F1h and a fraction
                          VoiceState[1].GusTargetVolume = 40000;
                          for (uint8_t v = 0; v < 2; ++v)
                              GusStartVoice(v, 8, 0x100, 0x100, 0x200, 1024, 0x4E00);
                          // Voice 0 ramps 31 steps a frame; voice 1 one step every 512 frames.
                          GusRampVolume(0, 0x4E, 0xF1, 31);
                          GusRampVolume(1, 0x4E, 0xF1, 0xC1);
                          // Voice 0 has (F1h - 4Eh) * 16 = 2608 volume steps to go, at 31 a frame
                          // some 85 frames, or about 2 ms at the 44.1 kHz of 14 voices. After 20
                          // ms it is long done, while voice 1 has moved by a step or two.
                          M().runUntil(M().now() + 20'000'000);
                          t = Decode(Traced([] { GusRampService(); }));
                          done = M().find<frost::Gf1>()->voice(0);
                          running = M().find<frost::Gf1>()->voice(1);
                      }),
              0);
    // The ramp can end just on a whole level, here F100h, so the service stops it and writes the
    // exact F122h. Voice 1 is looked at and left alone; writing its target, 40000 = 9C40h, now
    // would make the volume jump in the middle of the ramp.
    EXPECT_EQ(t, (Tokens{"v0", "8D?", "0D=02", "09=F122", "v1", "8D?"}));
    // The card keeps 12 bits of volume, so F122h comes back as F12h.
    EXPECT_EQ(done.volume, 0xF12);
    EXPECT_EQ(done.rampControl & 3, 3);
    EXPECT_EQ(running.rampControl & 3, 0);
}

}  // namespace
