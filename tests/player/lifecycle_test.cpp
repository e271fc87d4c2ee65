// The player's public face: detection, configuration, opening and closing
// the device, the exit handler, the unit's start and the PIT divisor.
#include <cstring>

#include "dos/dos.h"
#include "machine/machine.h"
#include "machine/pit.h"
#include "tests/player/player_support.h"

namespace {

using frosttest::PlayerTest;

// Runs the body as a program on an emulated PC with the given DOS environment and returns its exit
// code, which the tests expect to be 0. The device globals are reset first, because they keep
// their values from one test to the next.
int RunWithEnvironment(const std::map<std::string, std::string>& environment,
                       const std::function<void()>& body) {
    frosttest::ResetDeviceGlobals();
    frost::PcConfig config;
    config.environment = environment;
    return frost::RunOnPc(body, 64000, config);
}

// ---------------------------------------------------------------------------
// Detection and configuration
// ---------------------------------------------------------------------------

struct DetectCase {
    const char* name;
    // 0 looks for either family of card and 1 for the UltraSound alone. A request for 3 still
    // returns whatever kind BLASTER describes.
    int16_t requested;
    std::map<std::string, std::string> environment;
    // Both the return value and SoundDevice afterwards; -1 when no card was found.
    int16_t result;
    // Stays at the preset 0x100 when no port was read. A parse that fails later can still have
    // stored one.
    uint16_t port;  // DevicePort afterwards
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, FindsTheDescribedCard) {
    const DetectCase& c = GetParam();
    EXPECT_EQ(RunWithEnvironment(c.environment,
                                 [&] {
                                     // Values no case expects from a successful detection, so a
                                     // variable left untouched can be told from one that was set.
                                     SoundDevice = 77;
                                     DevicePort = 0x100;
                                     EXPECT_EQ(DetectDevice(c.requested), c.result);
                                     EXPECT_EQ(SoundDevice, c.result);
                                     EXPECT_EQ(DevicePort, c.port);
                                 }),
              0);
}

// The BLASTER fields are port (A, hexadecimal), interrupt (I), low DMA (D), high DMA (H) and card
// type (T).
const std::map<std::string, std::string> Sb16 = {{"BLASTER", "A220 I5 D1 H5 T6"}};

// The kinds returned are not the T numbers: T1 and T4 give 2, T2 and T3 give 3, T6 gives 5, and
// the UltraSound is 1. Type 6 also needs the H field.
INSTANTIATE_TEST_SUITE_P(
    Table, Detect,
    ::testing::Values(
        DetectCase{"Nothing", 0, {}, -1, 0x100},
        DetectCase{"Blaster", 0, {{"BLASTER", "A220 I7 D1 T1"}}, 2, 0x220},
        DetectCase{"BlasterPro", 0, {{"BLASTER", "A240 I5 D3 T3"}}, 3, 0x240},
        DetectCase{"Blaster2", 0, {{"BLASTER", "A220 I5 D1 T2"}}, 3, 0x220},
        DetectCase{"TypeFourIsKindTwo", 0, {{"BLASTER", "A220 I5 D1 T4"}}, 2, 0x220},
        DetectCase{"Blaster16", 0, Sb16, 5, 0x220},
        // A parse that fails on its way leaves SoundDevice -1
        // whatever it stored before the failing field.
        DetectCase{"Blaster16WithoutHighDma", 0, {{"BLASTER", "A220 I5 D1 T6"}}, -1, 0x220},
        DetectCase{"KindComesFromBlaster", 3, Sb16, 5, 0x220},
        // Without ULTRASND the UltraSound alone is probed for, and the
        // probe finds the PC's card at 240h.
        DetectCase{"UltrasoundOnlyDoesNotAskBlaster", 1, Sb16, 1, 0x240},
        DetectCase{"UltrasndAlone", 0, {{"ULTRASND", "240,1,1,5,5"}}, 1, 0x240},
        // ULTRASND wins over BLASTER.
        DetectCase{
            "UltrasndWithBlaster", 0, {{"ULTRASND", "240,1,1,5,5"}, {"BLASTER", "A220 I7 D1 T1"}}, 1, 0x240},
        // A port outside 210h..270h: the Sound Blaster is tried next.
        DetectCase{
            "UltrasndOutOfRange", 0, {{"ULTRASND", "280,1,1,5,5"}, {"BLASTER", "A220 I7 D1 T1"}}, 2, 0x220}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case pairs a detected device with an argument, so that the table can show which of the two
// decides a setting.
struct ConfigureCase {
    int16_t device;  // SoundDevice as detection left it
    int16_t kind;    // argument
    int16_t outputMode;
    uint16_t maxRate;
    uint16_t scale;
};

class Configure : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(Configure, SetsOutputAndRates) {
    const ConfigureCase& c = GetParam();
    EXPECT_EQ(RunWithEnvironment({{"BLASTER", "A220 I5 D1 H5 T6"}},
                                 [&] {
                                     // Presets that show whether ConfigureDevice wrote a variable.
                                     // The cases with device -1 expect them back unchanged.
                                     OutputMode = -1;
                                     DeviceMaxRate = 22222;
                                     DmaBufferScale = 0;
                                     // Detection runs first to fill in the port and the other card
                                     // settings from BLASTER. The kind it found is then replaced
                                     // by the case's own.
                                     DetectDevice(0);
                                     SoundDevice = c.device;
                                     ConfigureDevice(c.kind);
                                     EXPECT_EQ(OutputMode, c.outputMode);
                                     EXPECT_EQ(DeviceMaxRate, c.maxRate);
                                     EXPECT_EQ(DmaBufferScale, c.scale);
                                 }),
              0);
}

// Kinds 3 and 5 reach 45454 and kind 2 stays at 22222. The buffer scale is 4 for kind 5 and 2 for
// the other two. With no device, even an argument of 7 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Configure,
    ::testing::Values(ConfigureCase{-1, -1, -1, 22222, 0}, ConfigureCase{2, 2, 11, 22222, 2},
                      ConfigureCase{3, 3, 11, 45454, 2}, ConfigureCase{5, 5, 11, 45454, 4},
                      // the rates follow SoundDevice, not the argument
                      ConfigureCase{5, 2, 11, 45454, 4}, ConfigureCase{2, 5, 11, 22222, 2},
                      ConfigureCase{-1, 7, -1, 22222, 0}));

TEST(ConfigureTest, ResetsTheDspInOrder) {
    std::vector<frost::PortAccess> trace;
    EXPECT_EQ(RunWithEnvironment({{"BLASTER", "A220 I5 D1 T1"}},
                                 [&] {
                                     // Detection comes before the trace is attached, so the port
                                     // accesses it makes are not mixed with those of
                                     // ConfigureDevice.
                                     ASSERT_EQ(DetectDevice(0), 2);
                                     frost::Machine::get().setPortTrace(&trace);
                                     ConfigureDevice(2);
                                     // Detached before the body ends, so that later port accesses
                                     // do not reach the vector.
                                     frost::Machine::get().setPortTrace(nullptr);
                                 }),
              0);
    std::vector<uint16_t> commands;
    bool resetSeen = false;
    for (const auto& a : trace) {
        // With the card at 220h, 226h is the DSP's reset port and 22Ch its command port. Reads are
        // left out because reading 22Ch polls whether the DSP can take another byte.
        if (a.write && a.port == 0x226) resetSeen = true;
        if (a.write && a.port == 0x22C) commands.push_back(a.value);
    }
    EXPECT_TRUE(resetSeen);
    // D1h turns the speaker on and D0h pauses 8-bit DMA.
    EXPECT_EQ(commands, (std::vector<uint16_t>{0xD1, 0xD0}));
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, OpenDeviceResetsSongAndEngine) {
    EXPECT_EQ(Run([] {
                  InitPlayerUnit();
                  // Everything OpenDevice has to reset is first filled with non-zero values, so
                  // that a field it passes over fails the checks below.
                  std::memset(Orders, 9, sizeof Orders);
                  std::memset(Instruments, 9, sizeof Instruments);
                  std::memset(&Song, 9, sizeof Song);
                  ChannelState[31].Volume = 9;
                  VoiceState[31].Flags = 9;
                  LastVoice = 9;
                  CurrentOrder = CurrentRow = NextOrder = NextRow = TickCounter = 9;
                  PatternDelay = 9;
                  GlobalVolume = 9;
                  SampleCursor = 9;
                  // Set by hand with no song behind them: OpenDevice must clear both flags
                  // whatever they say.
                  Playing = ModuleLoaded = 1;
                  OpenDevice();
                  for (uint8_t o : Orders) ASSERT_EQ(o, 0);
                  const auto* bytes = reinterpret_cast<const uint8_t*>(Instruments);
                  for (size_t i = 0; i < sizeof Instruments; ++i) ASSERT_EQ(bytes[i], 0) << i;
                  EXPECT_EQ(Instruments[5].C4Speed, 0u);  // all zero, rate included
                  EXPECT_EQ(SongLength, 0);
                  EXPECT_EQ(SongTitle[0], 0);
                  EXPECT_EQ(ChannelPan[31], 0);
                  EXPECT_EQ(ChannelCount, 4);
                  EXPECT_EQ(ActiveChannels, 4);
                  EXPECT_EQ(ChannelState[31].Volume, 0);
                  EXPECT_EQ(ChannelState[31].Period, 1712);
                  EXPECT_EQ(VoiceState[31].Flags, 0);
                  // Opening leaves 0 here, while StopPlaying leaves -1.
                  // CloseStopsPlaybackOnlyWhenPlaying relies on this difference.
                  EXPECT_EQ(LastVoice, 0);
                  EXPECT_EQ(CurrentOrder + CurrentRow + NextOrder + NextRow + TickCounter, 0);
                  EXPECT_EQ(PatternDelay, 0);
                  EXPECT_EQ(GlobalVolume, 64);
                  EXPECT_EQ(VoiceBase, 0);
                  EXPECT_EQ(SampleMemBase, 0u);
                  // The cursor starts 16 above the base, not at it.
                  EXPECT_EQ(SampleCursor, 16u);
                  EXPECT_EQ(Playing, 0);
                  EXPECT_EQ(ModuleLoaded, 0);
                  // Takes the exit handler out again. Otherwise it would run when this program
                  // ends, as it does in NormalEndWhileOpenAlsoRunsIt.
                  CloseDevice();
              }),
              0);
}

struct VectorCase {
    uint16_t irq;
    // IRQ 0 to 7 map to vectors from 08h and IRQ 8 to 15 to vectors from 70h, which is the same as
    // adding 68h: 10 + 68h = 72h.
    uint16_t vector;
    // A cleared bit in an interrupt controller's mask lets that line through.
    uint8_t masterClear;  // bits cleared in port 21h
    uint8_t slaveClear;   // bits cleared in port A1h
};

class OpenVector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(OpenVector, UnmasksTheLineAndSavesItsHandler) {
    const VectorCase& c = GetParam();
    frosttest::ResetDeviceGlobals();
    EXPECT_EQ(frost::RunOnPc([&] {
                  InitPlayerUnit();
                  // Both controllers start fully masked, so the bits found clear afterwards are
                  // the ones OpenDevice cleared.
                  PortOut(0x21, 0xFF);
                  PortOut(0xA1, 0xFF);
                  DeviceIrq = c.irq;
                  // Read before the open, to have the handler that OpenDevice is expected to save.
                  const InterruptProc before =
                      GetIntVec(static_cast<uint8_t>(c.irq <= 7 ? c.irq + 8 : c.irq + 0x68));
                  OpenDevice();
                  EXPECT_EQ(DeviceVector, c.vector);
                  EXPECT_EQ(PortIn(0x21), static_cast<uint8_t>(0xFF & ~c.masterClear));
                  EXPECT_EQ(PortIn(0xA1), static_cast<uint8_t>(0xFF & ~c.slaveClear));
                  EXPECT_EQ(SavedDeviceVector, before);
                  // No sound device: no handler was installed.
                  EXPECT_EQ(GetIntVec(static_cast<uint8_t>(c.vector)), before);
                  CloseDevice();
                  EXPECT_EQ(GetIntVec(static_cast<uint8_t>(c.vector)), before);
                  // The masks stay as the open left them.
                  EXPECT_EQ(PortIn(0x21), static_cast<uint8_t>(0xFF & ~c.masterClear));
                  PortOut(0x21, 0xB8);
                  PortOut(0xA1, 0xFF);
              }),
              0);
}

// A line above 7 needs two bits: its own on the second controller and bit 2 of the first, through
// which the second is connected. IRQ 10 is bit 10 - 8 = 2, so both masks are 0x04.
INSTANTIATE_TEST_SUITE_P(Table, OpenVector,
                         ::testing::Values(VectorCase{0, 0x08, 0x01, 0x00},  // timer-paced: vector 8
                                           VectorCase{5, 0x0D, 0x20, 0x00}, VectorCase{7, 0x0F, 0x80, 0x00},
                                           VectorCase{10, 0x72, 0x04, 0x04},  // slave line and the cascade
                                           VectorCase{15, 0x77, 0x04, 0x80}));

void Recorder();
// Global because an exit procedure takes no arguments. Tests that look at it clear it first.
std::vector<std::string> ExitCalls;
void Recorder() {
    ExitCalls.push_back("previous");
}

TEST(LifecycleTest, OpenInstallsTheExitHandlerAndCloseTakesItOut) {
    frosttest::ResetDeviceGlobals();
    EXPECT_EQ(frost::RunOnPc([] {
                  InitPlayerUnit();
                  // A known procedure is put in place before the open, so the test can follow it
                  // into SavedExitProc and back.
                  SetExitProc(Recorder);
                  OpenDevice();
                  EXPECT_EQ(GetExitProc(), &PlayerExitHandler);
                  EXPECT_EQ(SavedExitProc, &Recorder);
                  CloseDevice();
                  EXPECT_EQ(GetExitProc(), &Recorder);
                  // Without this, Recorder would still be installed when the program ends and
                  // would add an entry to ExitCalls.
                  SetExitProc(nullptr);
              }),
              0);
}

TEST_F(PlayerTest, CloseStopsPlaybackOnlyWhenPlaying) {
    modwriter::Mod mod;
    WithMod(mod, [&] {
        CloseDevice();
        // OpenDevice left 0 here, and StopPlaying would have made it -1.
        EXPECT_EQ(LastVoice, 0);  // StopPlaying was not called
    });
    WithMod(mod, [&] {
        StartPlaying();
        CloseDevice();
        EXPECT_EQ(Playing, 0);
        EXPECT_EQ(LastVoice, -1);
    });
}

// ---------------------------------------------------------------------------
// The exit handler, seen from outside the program
// ---------------------------------------------------------------------------

std::function<void()> ProgramBody;
void ProgramMain() {
    ProgramBody();
}

// Serves as a recognisable address to put into a vector.
void DummyTimer() {}

TEST(ExitHandlerTest, AbnormalEndWhileOpenRingsThirtyBells) {
    ExitCalls.clear();
    frosttest::ResetDeviceGlobals();
    // The test keeps its own PC instead of using RunOnPc, because the bells are read after the
    // program has ended.
    frost::Pc pc;
    ProgramBody = [] {
        InitPlayerUnit();
        SetExitProc(Recorder);
        OpenDevice();
        // Set by hand so that the exit handler finds playback to stop, without a song being
        // loaded.
        Playing = 1;
        // Ends the program with a runtime error while the device is open. The number becomes the
        // exit code checked below.
        RunError(204);
    };
    const ProgramImage image{"lifecycle", ProgramMain, 20000, 4096, 0, 64000, false};
    EXPECT_EQ(pc.run(image, "lifecycle"), 204);
    EXPECT_EQ(pc.dos().bells(), 30);
    EXPECT_EQ(ExitCalls, (std::vector<std::string>{"previous"}));  // the chain goes on after the handler
    EXPECT_EQ(Playing, 0);                                         // playback stopped
    // The -1 shows that the handler went through StopPlaying and did not just clear Playing.
    EXPECT_EQ(LastVoice, -1);
}

TEST(ExitHandlerTest, VectorIsPutBackOnAnAbnormalEnd) {
    // These live outside the program body so that they can be compared after the run. They start
    // as null, so an exit procedure that did not run would leave atExit different from saved.
    InterruptProc during = nullptr;
    InterruptProc saved = nullptr;
    InterruptProc atExit = nullptr;
    frosttest::ResetDeviceGlobals();
    frost::Pc pc;
    ProgramBody = [&] {
        InitPlayerUnit();
        OpenDevice();
        saved = SavedDeviceVector;
        // Changed after the open, so the vector now differs from the saved one and the handler has
        // something to put back.
        SetIntVec(8, DummyTimer);
        during = GetIntVec(8);
        // Another exit procedure after the player's sees the vector restored.
        static InterruptProc* seen;
        // The lambda below is stored as a plain function pointer and may not capture. The static
        // pointer brings it the address of atExit, which outlives the run.
        seen = &atExit;
        // Replacing the saved procedure puts this one next in the chain, so it looks at the vector
        // after the player's handler has done its work.
        SavedExitProc = [] { *seen = GetIntVec(8); };
        RunError(201);
    };
    const ProgramImage image{"lifecycle", ProgramMain, 20000, 4096, 0, 64000, false};
    pc.run(image, "lifecycle");
    EXPECT_EQ(during, &DummyTimer);
    EXPECT_NE(saved, nullptr);
    EXPECT_EQ(atExit, saved);
}

TEST(ExitHandlerTest, NoBellsAfterClose) {
    frosttest::ResetDeviceGlobals();
    frost::Pc pc;
    ProgramBody = [] {
        InitPlayerUnit();
        OpenDevice();
        // Closing takes the handler out of the exit chain, so the same runtime error as above ends
        // the program with code 204 and no bells.
        CloseDevice();
        RunError(204);
    };
    const ProgramImage image{"lifecycle", ProgramMain, 20000, 4096, 0, 64000, false};
    EXPECT_EQ(pc.run(image, "lifecycle"), 204);
    EXPECT_EQ(pc.dos().bells(), 0);
}

TEST(ExitHandlerTest, NormalEndWhileOpenAlsoRunsIt) {
    frosttest::ResetDeviceGlobals();
    frost::Pc pc;
    // The body simply returns with the device still open. The handler rings its bells here too,
    // and the exit code stays 0.
    ProgramBody = [] {
        InitPlayerUnit();
        OpenDevice();
    };
    const ProgramImage image{"lifecycle", ProgramMain, 20000, 4096, 0, 64000, false};
    EXPECT_EQ(pc.run(image, "lifecycle"), 0);
    EXPECT_EQ(pc.dos().bells(), 30);
}

// ---------------------------------------------------------------------------
// The PIT divisor
// ---------------------------------------------------------------------------

TEST(TimerDivisorTest, WritesCommandThenLowThenHighByte) {
    std::vector<frost::PortAccess> trace;
    uint32_t divisor = 0;
    bool interruptsOn = false;
    EXPECT_EQ(frost::RunOnPc([&] {
                  // The trace covers this one call, so the count of exactly three accesses below
                  // also rules out extra port traffic.
                  frost::Machine::get().setPortTrace(&trace);
                  SetTimerDivisor(1909);
                  frost::Machine::get().setPortTrace(nullptr);
                  divisor = frost::Machine::get().find<frost::Pit>()->divisor();
                  // Checks that the interrupt flag is set once the divisor is written, since
                  // callers go on to depend on timer ticks.
                  interruptsOn = (SaveFlags() & FlagInterrupt) != 0;
                  // The PIT's counter has 16 bits and takes 0 as 65536, its longest period.
                  SetTimerDivisor(0);
                  EXPECT_EQ(frost::Machine::get().find<frost::Pit>()->divisor(), 65536u);
              }),
              0);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].port, 0x43);
    // 36h selects counter 0, low byte then high byte, mode 3, binary counting. The two writes to
    // port 40h must follow in that order.
    EXPECT_EQ(trace[0].value, 0x36);
    EXPECT_EQ(trace[1].port, 0x40);
    // 1909 is 0x775, so the bytes are 0x75 and then 0x07.
    EXPECT_EQ(trace[1].value, 1909 & 0xFF);
    EXPECT_EQ(trace[2].port, 0x40);
    EXPECT_EQ(trace[2].value, 1909 >> 8);
    for (const auto& a : trace) EXPECT_TRUE(a.write);
    EXPECT_EQ(divisor, 1909u);
    EXPECT_TRUE(interruptsOn);
}

}  // namespace
