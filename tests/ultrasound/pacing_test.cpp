// UltraSound pacing from the port trace: the card's timer, the countdown of
// the tick step, the PIT chaining, the interrupt latch, and the driver's open
// and close on both pacing paths.
#include <gtest/gtest.h>

#include "machine/gf1.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "tests/ultrasound/gus_support.h"

using namespace frosttest;

namespace {

// Returns the decoded port accesses of body alone: UseCardAt240 runs before Traced, so its own
// accesses stay out of the trace. The exit code is checked with EXPECT_EQ because the ASSERT
// macros return without a value and do not compile in a function that returns one.
Tokens Timer(const std::function<void()>& body) {
    std::vector<PortAccess> trace;
    EXPECT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          trace = Traced(body);
                      }),
              0);
    return Decode(trace);
}

// Turning the timer off in register 45h does not clear a flag that is already up, so the stop also
// writes 80h to the timer data port.
const Tokens TimerStopTokens = {"status?", "45=00", "tctl=04", "tdata=80", "status?"};
// Register 46h gets ECh because the timer counts up and expires on overflow: 256 - 20 = 236 = ECh.
// With timer 1's steps of 80 microseconds that makes 1.6 ms, or 625 interrupts a second, the rate
// the PIT gives with divisor 1909.
const Tokens TimerStartTokens = {"status?", "46=EC", "45=04", "tctl=04", "tdata=01", "45=00", "45=04"};

TEST(GusTimer, StartCountsTwentyStepsAndStopResetsTheExpiredFlags) {
    EXPECT_EQ(Timer([] { GusTimerStart(20); }), TimerStartTokens);
    EXPECT_EQ(Timer([] { GusTimerStop(); }), TimerStopTokens);
    bool offStaysOff = false, onStaysOn = false;
    // This second run checks that a start and stop pair leaves the interrupt flag as the caller
    // had it. Both states are tried, since a routine that ends in a plain enable would pass with
    // interrupts on and fail with them off.
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          DisableInterrupts();
                          GusTimerStart(20);
                          GusTimerStop();
                          offStaysOff = (SaveFlags() & FlagInterrupt) == 0;
                          EnableInterrupts();
                          GusTimerStart(20);
                          GusTimerStop();
                          onStaysOn = (SaveFlags() & FlagInterrupt) != 0;
                      }),
              0);
    EXPECT_TRUE(offStaysOff);
    EXPECT_TRUE(onStaysOn);
}

TEST(GusLatchOf, CardCodeOfEachInterruptLine) {
    struct Row {
        uint16_t irq;
        uint8_t latch;
    };
    for (const Row r : {Row{2, 1}, Row{3, 3}, Row{5, 2}, Row{7, 4}, Row{11, 5}, Row{12, 6}, Row{15, 7},
                        // lines the card lacks are programmed as line 11
                        Row{9, 5}, Row{10, 5}, Row{4, 5}, Row{1, 5}})
        EXPECT_EQ(GusLatchOf(r.irq), r.latch) << r.irq;
}

// The countdown after each of 25 interrupts at tempo 125, and the
// interrupts on which a tick ran (seen as the pass's frequency write).
TEST(GusTickStep, Tempo125TicksAfter12Then13Interrupts) {
    std::vector<uint16_t> countdown;
    std::vector<int> ticks;
    uint8_t tickCounter = 99;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(5);
                          // With voice 0 as the last voice the pass writes one frequency, so a
                          // tick adds one entry to ticks. With two voices the same interrupt would
                          // be listed twice.
                          LastVoice = 0;
                          Playing = 0;
                          TickCounter = 0;
                          TickReload = 200;
                          TickCountdown = 200;
                          for (int i = 1; i <= 25; ++i) {
                              // A trace per step ties a frequency write to interrupt i. The
                              // countdown is read after the step, so on a tick it already includes
                              // the reload: 24 - 16 = 8, and 8 + 200 = 208.
                              const Tokens t = Decode(Traced([] { GusTickStep(); }));
                              countdown.push_back(TickCountdown);
                              for (const auto& s : t)
                                  if (s.rfind("01=", 0) == 0) ticks.push_back(i);
                          }
                          tickCounter = TickCounter;
                      }),
              0);
    // The list holds 11 plain values (184 down to 24), a tick, 12 plain values (192 down to 16)
    // and a tick, 25 in all. A countdown of 16 does not tick yet, while 8 and 0 do. The 8 left at
    // the first tick is carried into 208, which is why the second tick takes one interrupt more.
    std::vector<uint16_t> expected;
    for (int v = 184; v >= 24; v -= 16) expected.push_back(static_cast<uint16_t>(v));
    expected.push_back(208);  // 8, a tick
    for (int v = 192; v >= 16; v -= 16) expected.push_back(static_cast<uint16_t>(v));
    expected.push_back(200);  // 0, a tick
    EXPECT_EQ(countdown, expected);
    EXPECT_EQ(ticks, (std::vector<int>{12, 25}));
    // Not playing: the pass runs, the song does not.
    EXPECT_EQ(tickCounter, 0);
}

TEST(GusTickStep, TicksComeTickReloadOver16InterruptsApartOnAverage) {
    for (const uint16_t tempo : {32, 99, 125, 150, 255}) {
        // The division drops the fraction, so tempo 99 gives 252 and tempo 32 gives 781, neither a
        // multiple of 16. Running 5 * reload interrupts still consumes exactly 80 reloads, so the
        // count comes out whole.
        const uint16_t reload = static_cast<uint16_t>(25000 / tempo);
        int ticks = 0;
        ASSERT_EQ(RunWith("",
                          [&] {
                              UseCardAt240(5);
                              LastVoice = -1;
                              TickReload = reload;
                              TickCountdown = reload;
                              for (int i = 0; i < 5 * reload; ++i) {
                                  const uint16_t before = TickCountdown;
                                  GusTickStep();
                                  // A step without a tick leaves exactly before - 16; a tick adds
                                  // the reload and ends higher.
                                  if (TickCountdown > before - 16) ++ticks;
                              }
                          }),
                  0);
        // 5 * reload interrupts of 16 units: 80 ticks of reload units.
        EXPECT_EQ(ticks, 80) << tempo;
    }
}

int ChainCalls = 0;
std::vector<int> ChainedOn;
// One call with interrupts on leaves this false for good. It would also stay true if the handler
// were never called, which the check of ChainedOn rules out.
bool ChainedWithInterruptsOff = true;
// Takes the old handler's place in SavedDeviceVector. An interrupt handler is a bare function
// without captures, so it reports through the variables above.
void CountingOldHandler() {
    ++ChainCalls;
    ChainedWithInterruptsOff = ChainedWithInterruptsOff && (SaveFlags() & FlagInterrupt) == 0;
}

TEST(PitTimerHandler, PassesTheOldHandlerOnOnThe35thAnd69thInterrupt) {
    std::vector<bool> endOfInterrupt;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(0);
                          LastVoice = -1;
                          // At 1909 PIT clocks an interrupt, 34 interrupts make 64906 and the 35th
                          // makes 66815, the first sum past 65536. The 1279 left over counts
                          // towards the next round, where 34 more interrupts reach 66185, so the
                          // second chaining comes on the 69th.
                          PitDivisor = 1909;
                          BiosChainAccumulator = 0;
                          SavedDeviceVector = CountingOldHandler;
                          ChainCalls = 0;
                          ChainedOn.clear();
                          for (int i = 1; i <= 69; ++i) {
                              const int before = ChainCalls;
                              // The handler is called directly, with a trace per call. The call
                              // count before and after tells whether this interrupt was passed on,
                              // and the last token whether the handler itself sent the
                              // end-of-interrupt, 20h to port 20h.
                              const Tokens t = Decode(Traced([] { PitTimerHandler(); }));
                              if (ChainCalls != before) ChainedOn.push_back(i);
                              endOfInterrupt.push_back(!t.empty() && t.back() == "p20=20");
                          }
                          EnableInterrupts();
                      }),
              0);
    EXPECT_EQ(ChainedOn, (std::vector<int>{35, 69}));
    EXPECT_TRUE(ChainedWithInterruptsOff);
    // Its own end-of-interrupt only when the old handler does not send one.
    for (int i = 1; i <= 69; ++i) EXPECT_EQ(endOfInterrupt[i - 1], i != 35 && i != 69) << i;
}

TEST(GusTimerHandler, AcknowledgesTimer1RunsTheStepAndEndsTheInterruptOnBothControllersAbove7) {
    struct Row {
        uint16_t irq;
        Tokens end;
    };
    for (const Row& row : {Row{12, {"pA0=20", "p20=20"}}, Row{7, {"p20=20"}}}) {
        Tokens t;
        // No card answers at 250h: the status reads FFh, timer 1 among it.
        ASSERT_EQ(RunWith("",
                          [&] {
                              DevicePort = 0x250;
                              DeviceIrq = row.irq;
                              GusFindPort();
                              // Without voices and with the countdown at 200 the step neither
                              // ticks nor touches a voice. Its ramp service still selects a
                              // register, but Decode drops selections, so the acknowledgement and
                              // the end-of-interrupt are what remains.
                              LastVoice = -1;
                              TickCountdown = 200;
                              TickReload = 200;
                              std::vector<PortAccess> trace = Traced([] { GusTimerHandler(); });
                              DisableInterrupts();
                              t = Decode(trace, 0x250);
                          }),
                  0);
        const Tokens expected = Join({{"status?", "45=00", "45=04"}, row.end});
        EXPECT_EQ(t, expected) << row.irq;
    }
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

struct OpenClose {
    Tokens open, close;
    InterruptProc vectorOpen = nullptr, vectorClosed = nullptr, vectorBefore = nullptr;
    uint8_t masterMask = 0, slaveMask = 0;
    // These are 32 bits wide because the chip's full count is 65536, one more than the 16-bit
    // PitDivisor can hold.
    uint32_t pitOpen = 0, pitClosed = 0;
    uint16_t reload = 0, countdown = 0, divisorOpen = 0, divisorClosed = 0;
};

OpenClose OpenThenClose(const std::string& ultrasnd, uint8_t vector) {
    OpenClose o;
    EXPECT_EQ(RunWith(ultrasnd,
                      [&] {
                          InitPlayerUnit();
                          ASSERT_EQ(DetectDevice(0), 1);
                          // Configuring stays outside the traces: it resets the card twice, and
                          // those accesses would otherwise stand in front of the open's own.
                          ConfigureDevice(1);
                          o.vectorBefore = GetIntVec(vector);
                          o.open = Decode(Traced([] { OpenDevice(); }));
                          o.vectorOpen = GetIntVec(vector);
                          o.masterMask = M().pic().masterMask();
                          o.slaveMask = M().pic().slaveMask();
                          o.pitOpen = M().find<frost::Pit>()->divisor();
                          o.reload = TickReload;
                          o.countdown = TickCountdown;
                          o.divisorOpen = PitDivisor;
                          o.close = Decode(Traced([] { CloseDevice(); }));
                          o.vectorClosed = GetIntVec(vector);
                          o.pitClosed = M().find<frost::Pit>()->divisor();
                          o.divisorClosed = PitDivisor;
                      }),
              0);
    return o;
}

// Blanks the voice control bytes that depend on what the card read back. A stop writes that byte
// with both low bits set, so it cannot be 02 or 00; those two are fixed writes and stay exact.
Tokens WithAnyControl(Tokens t) {
    for (auto& s : t)
        if (s.rfind("00=", 0) == 0 && s != "00=02" && s != "00=00") s = "00=**";
    return t;
}

// GusOpen's voices 0..13: volume 0, their pan, stopped, at address 0.
Tokens OpenVoices() {
    // The voice is selected four times because four operations work on it, volume, pan, stop and
    // position, and each selects it for itself. Volume 0 is written twice because the stop
    // silences the voice again.
    Tokens out;
    for (int v = 0; v < 14; ++v) {
        const std::string sel = "v" + std::to_string(v);
        const Tokens one = {sel,       "0D=02", "09=0000", sel,     "0C=07", sel,       "0D=02",
                            "09=0000", "0D=02", "80?",     "00=**", sel,     "0A=0000", "0B=0000"};
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// OpenDevice's zeros in DRAM bytes 0..31.
Tokens ClearedDram() {
    Tokens out;
    for (int a = 0; a < 32; ++a) {
        // Register 43h takes the low 16 address bits and 44h the bits above them. The address is
        // written anew for each byte, since an access to the data port does not advance it.
        const Tokens one = {"43=" + Hex(static_cast<unsigned>(a), 4), "44=00", "dram=00"};
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Tokens SilencedActiveVoices() {
    Tokens silence;
    for (int v = 0; v < 32; ++v) {
        const Tokens one = {"v" + std::to_string(v), "00=02", "0D=02", "0A=0000", "0B=0000", "09=0000"};
        silence.insert(silence.end(), one.begin(), one.end());
    }
    const Tokens globals = {"41=00", "45=00", "49=00"};
    return Join({silence, globals, {"0E=CD"}, silence, globals});
}

TEST(GusOpenAndClose, OnTheCardsTimerWithItsLineOnTheMaster) {
    // The fifth number of the ULTRASND string decides the path: with it the driver runs on the
    // card's timer, while the strings of four numbers further down run on the PIT.
    const OpenClose o = OpenThenClose("240,1,1,7,7", 0x0F);
    const Tokens expected = Join({ClearedDram(),
                                  SilencedActiveVoices(),
                                  {"mix=49", "latch=04"},
                                  TimerStopTokens,
                                  OpenVoices(),
                                  TimerStopTokens,
                                  TimerStartTokens});
    // (The interrupt mask is read and written at port 21h on the way.)
    const Tokens got = WithAnyControl(Only(o.open, [](const std::string& t) { return t[0] != 'p'; }));
    EXPECT_EQ(got, expected);
    // The expected list is 702 tokens long, so the first differing position is reported by itself.
    // If one list is merely the beginning of the other, nothing is added here and EXPECT_EQ above
    // reports it alone.
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
        if (got[i] != expected[i]) {
            ADD_FAILURE() << "first difference at " << i << ": " << got[i] << " for " << expected[i];
            break;
        }
    EXPECT_EQ(o.vectorOpen, GusTimerHandler);
    EXPECT_EQ(o.vectorClosed, o.vectorBefore);
    EXPECT_EQ(o.masterMask & 0x80, 0);
    EXPECT_EQ(o.reload, 200);
    EXPECT_EQ(o.countdown, 200);
    // PitDivisor becomes 1909 on this path too, although the chip keeps 65536, so the variable
    // does not tell what the PIT is doing.
    EXPECT_EQ(o.divisorOpen, 1909);
    EXPECT_EQ(o.divisorClosed, 0xFFFF);
    // The PIT is not touched on this path.
    EXPECT_EQ(o.pitOpen, 65536u);
    EXPECT_TRUE(Starting(o.open, {"p43=", "p40="}).empty());
    // Close: timer stopped, voice 0 (LastVoice after the open) silenced and
    // parked at 0..1, then the card reset and its line in turned on.
    const Tokens closeVoice = {"v0",      "0D=02",   "09=0000", "v0",      "00=02",   "0A=0000",
                               "0B=0000", "02=0000", "03=0000", "04=0000", "05=0200", "00=00",
                               "v0",      "0D=02",   "09=0000", "0D=02",   "80?",     "00=**"};
    ASSERT_GT(o.close.size(), TimerStopTokens.size() + closeVoice.size());
    // 23 is the 5 tokens of the timer stop plus the 18 of closeVoice. The next token, 4C=00, is
    // the first write of the reset.
    EXPECT_EQ(WithAnyControl(Tokens(o.close.begin(), o.close.begin() + 23)),
              Join({TimerStopTokens, closeVoice}));
    EXPECT_EQ(Tokens(o.close.begin() + 23, o.close.begin() + 24), Tokens{"4C=00"});
    EXPECT_EQ(o.close.back(), "mix=08");
}

TEST(GusClose, WithoutVoicesGoesStraightToTheShutdown) {
    Tokens t;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(7);
                          // With LastVoice at -1 the tokens of closeVoice are absent, and the
                          // shutdown's 4C=00 moves up to index 5, right behind the timer stop.
                          LastVoice = -1;
                          t = Decode(Traced([] { GusClose(); }));
                      }),
              0);
    ASSERT_GT(t.size(), TimerStopTokens.size());
    EXPECT_EQ(Tokens(t.begin(), t.begin() + 5), TimerStopTokens);
    EXPECT_EQ(t[5], "4C=00");
    EXPECT_EQ(t.back(), "mix=08");
    // No voice is parked at 0..1 on its own (the shutdown writes no end address).
    EXPECT_TRUE(Starting(t, {"04=", "05="}).empty());
}

TEST(GusOpenAndClose, OnTheSlaveTheLineAndTheCascadeAreUnmasked) {
    const OpenClose o = OpenThenClose("240,1,1,12,12", 0x74);
    EXPECT_EQ(o.vectorOpen, GusTimerHandler);
    EXPECT_EQ(o.slaveMask & 0x10, 0);
    EXPECT_EQ(o.masterMask & 0x04, 0);
    EXPECT_EQ(Starting(o.open, {"mix=", "latch="}), (Tokens{"mix=49", "latch=06"}));
    EXPECT_EQ(o.vectorClosed, o.vectorBefore);
}

TEST(GusOpenAndClose, WithoutALineThePitRunsAt625HzAndGoesBackTo65536) {
    const OpenClose o = OpenThenClose("240,1,1,5", 0x08);
    EXPECT_EQ(o.vectorOpen, PitTimerHandler);
    EXPECT_EQ(o.vectorClosed, o.vectorBefore);
    // 1909 = 775h, then 0 (65536), not FFFFh.
    EXPECT_EQ(Starting(o.open, {"p43=", "p40="}), (Tokens{"p43=36", "p40=75", "p40=07"}));
    // 36h selects channel 0 with the low byte first, and the chip takes a count of 0 as 65536.
    // PitDivisor reads FFFFh after the close, so it is not the value that went to the port.
    EXPECT_EQ(Starting(o.close, {"p43=", "p40="}), (Tokens{"p43=36", "p40=00", "p40=00"}));
    EXPECT_EQ(o.pitOpen, 1909u);
    EXPECT_EQ(o.pitClosed, 65536u);
    EXPECT_EQ(o.divisorOpen, 1909);
    EXPECT_EQ(o.divisorClosed, 0xFFFF);
    // No card timer, no latch on this path.
    EXPECT_TRUE(Starting(o.open, {"mix=", "latch=", "46=", "tdata="}).empty());
}

// ---------------------------------------------------------------------------
// Ticks of a playing module, from the port trace
// ---------------------------------------------------------------------------

struct TickTrace {
    std::vector<frost::Nanos> ticks;     // the pass's first write: voice 0's frequency
    std::vector<int> interruptsBetween;  // ramp-service looks at voice 0 between ticks
};

// Plays a one-pattern MOD whose first row sets `tempo` (0: none, 125) for
// about three seconds on the card that ULTRASND describes.
TickTrace PlayAndTrace(const std::string& ultrasnd, uint8_t tempo) {
    frosttest::ScratchDirectory dir;
    modwriter::Mod mod;
    mod.samples[0] = {.name = "s", .words = 200, .loopStartWords = 0, .loopLengthWords = 200};
    mod.At(0, 0, 0) = {428, 1, 0, 0};
    if (tempo != 0) mod.At(0, 0, 1) = {0, 0, 0xF, tempo};
    modwriter::WriteFile(dir.path() / "T.MOD", mod.Build());
    std::vector<PortAccess> trace;
    EXPECT_EQ(RunWith(
                  ultrasnd,
                  [&] {
                      InitPlayerUnit();
                      ASSERT_EQ(DetectDevice(0), 1);
                      ConfigureDevice(1);
                      OpenDevice();
                      LoadModule("T.MOD");
                      ASSERT_TRUE(ModuleLoaded);
                      // The trace starts after the module is loaded and ends before CloseDevice,
                      // so neither the sample upload nor the silencing at the close is taken for
                      // playing.
                      M().setPortTrace(&trace);
                      StartPlaying();
                      // The BIOS tick count at 0040:006Ch runs at about 18.2 a second, so 55 ticks
                      // are about 3 seconds. On the PIT path it advances because the driver's
                      // handler passes interrupts on to the old one; without that the loop would
                      // not end.
                      const uint32_t start = PollLong(0x40, 0x6C);
                      while (PollLong(0x40, 0x6C) - start < 55) {
                      }
                      M().setPortTrace(nullptr);
                      CloseDevice();
                  },
                  dir.path()),
              0);
    TickTrace out;
    const Tokens t = Decode(trace);
    // Decode drops register selections; keep the times beside the tokens.
    std::vector<frost::Nanos> times;
    for (const PortAccess& a : trace) {
        const int offset = a.port - 0x240;
        // This has to match what Decode leaves out: writes to the register select port at base +
        // 103h, and accesses to base + 104h other than word writes. If the two rules drift apart,
        // times land beside the wrong tokens; the size check below notices it when the counts
        // differ.
        if ((offset == 0x103 && a.write) || (offset == 0x104 && !(a.write && a.word))) continue;
        times.push_back(a.time);
    }
    EXPECT_EQ(times.size(), t.size());
    int looks = 0;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        // What follows a voice selection tells who made it: a read of the ramp control (8D?) is
        // the ramp service, a frequency write is the tick's pass. An entry holds the looks since
        // the previous tick, and the first entry those since the trace began.
        if (t[k] != "v0") continue;
        if (t[k + 1] == "8D?") ++looks;
        if (t[k + 1].rfind("01=", 0) == 0) {
            out.ticks.push_back(times[k]);
            out.interruptsBetween.push_back(looks);
            looks = 0;
        }
    }
    return out;
}

struct TempoCase {
    const char* ultrasnd;
    uint8_t tempo;
};

class TickSpacing : public ::testing::TestWithParam<TempoCase> {};

TEST_P(TickSpacing, TicksComeTwoAndAHalfOverTempoSecondsApart) {
    const TempoCase& c = GetParam();
    const TickTrace t = PlayAndTrace(c.ultrasnd, c.tempo);
    const double tempo = c.tempo == 0 ? 125 : c.tempo;
    // Tempo 32 is the slowest case: 2.5 / 32 is 78 ms, so 3 seconds hold about 38 ticks.
    ASSERT_GT(t.ticks.size(), 30u);
    // From the third tick on (the first row sets the tempo in the first tick).
    const double span = static_cast<double>(t.ticks.back() - t.ticks[2]) / 1e9;
    // From index 2 to the last tick there are size - 3 intervals. At tempo 125 the average should
    // be 20 ms, and the tolerance of half a percent is 0.1 ms.
    const double average = span / static_cast<double>(t.ticks.size() - 3);
    EXPECT_NEAR(average, 2.5 / tempo, 0.005 * 2.5 / tempo) << c.ultrasnd << " tempo " << tempo;
    // The ramp service looks at the voices on every interrupt between.
    for (size_t k = 3; k < t.interruptsBetween.size(); ++k) {
        const double expected = (25000.0 / tempo) / 16;  // units per tick / units per interrupt
        EXPECT_NEAR(t.interruptsBetween[k], expected, 1.0) << k;
    }
    if (c.tempo == 0) {
        // Tempo 125: 12 and 13 interrupts in turn, 25 for two ticks.
        for (size_t k = 3; k + 1 < t.interruptsBetween.size(); ++k) {
            EXPECT_TRUE(t.interruptsBetween[k] == 12 || t.interruptsBetween[k] == 13) << k;
            EXPECT_EQ(t.interruptsBetween[k] + t.interruptsBetween[k + 1], 25) << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TickSpacing,
                         ::testing::Values(TempoCase{"240,1,1,7,7", 0}, TempoCase{"240,1,1,7", 0},
                                           TempoCase{"240,1,1,7,7", 150}, TempoCase{"240,1,1,7", 150},
                                           TempoCase{"240,1,1,11,11", 90}, TempoCase{"240,1,1,7", 255},
                                           TempoCase{"240,1,1,7,7", 32}));
// The exit handler on an abnormal end closes the driver as CloseDevice does:
// an exit procedure installed before the open runs after it and looks.
struct AfterExit {
    uint32_t pit = 0;
    InterruptProc vector8 = nullptr, vectorBefore = nullptr;
    uint8_t timerControl = 0xFF;
    bool looked = false;
};
// The exit procedure is a lambda without captures, so it reports through this variable, which is
// reset for each string.
AfterExit Seen;

TEST(PlayerExitHandler, PutsThePitBackTo65536AndStopsTheCardsTimer) {
    for (const char* ultrasnd : {"240,1,1,5", "240,1,1,5,5"}) {
        Seen = AfterExit{};
        const int code = RunWith(ultrasnd, [] {
            InitPlayerUnit();
            ASSERT_EQ(DetectDevice(0), 1);
            ConfigureDevice(1);
            Seen.vectorBefore = GetIntVec(8);
            SetExitProc([] {
                Seen.pit = M().find<frost::Pit>()->divisor();
                Seen.vector8 = GetIntVec(8);
                Seen.timerControl = M().find<frost::Gf1>()->timerControl();
                Seen.looked = true;
            });
            OpenDevice();
            const uint32_t start = PollLong(0x40, 0x6C);
            // Five BIOS ticks, about a quarter of a second, let the driver's timer interrupts run
            // before the error ends the program.
            while (PollLong(0x40, 0x6C) - start < 5) {
            }
            RunError(ErrorDiskRead);
        });
        EXPECT_EQ(code, ErrorDiskRead) << ultrasnd;
        ASSERT_TRUE(Seen.looked) << ultrasnd;
        EXPECT_EQ(Seen.pit, 65536u) << ultrasnd;
        EXPECT_EQ(Seen.vector8, Seen.vectorBefore) << ultrasnd;
        // 04h is the bit that the timer start leaves set in register 45h; 08h is the same for
        // timer 2.
        EXPECT_EQ(Seen.timerControl & 0x0C, 0) << ultrasnd;
    }
}

}  // namespace
