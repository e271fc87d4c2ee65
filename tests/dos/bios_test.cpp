// The BIOS: keyboard translation and buffer, timer tick, video modes, bells.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "dos/api.h"
#include "dos/costs.h"
#include "dos/dos.h"
#include "helpers.h"
#include "machine/pic.h"
#include "machine/vga.h"

namespace frost {
namespace {

using test::RunProgram;
using test::Send;
using test::Settle;
using test::Type;

// Checks the BIOS services from inside programs that run on a simulated PC. A test builds a fresh
// Pc and runs a body on it that feeds scan codes or calls software interrupts through Intr; the
// results are read from registers, the BIOS data area at segment 40h, video memory or a trace of
// port accesses. Waits, ticks and bells are measured in the PC's own nanoseconds, not the host's.
// Reading a key with AH=00h waits until one comes, whereas the AH=01h peek returns at once, so
// tests that peek first let typed keys arrive.
uint16_t ReadBiosKey() {
    Registers r;
    r.AX = 0x0000;
    Intr(0x16, r);
    return r.AX;
}

// ---------------------------------------------------------------------------
// INT 09h translation and INT 16h AH=00h
// ---------------------------------------------------------------------------

struct KeyCase {
    // Labels a failure and, through the name generator below, names the test.
    const char* what;
    std::vector<uint8_t> bytes;
    // Scan code in the high byte, ASCII in the low byte: 'a' is 1Eh and 61h. Keys without a
    // character have 0 in the low byte.
    uint16_t word;
};

class KeyTranslation : public ::testing::TestWithParam<KeyCase> {};

// Reads a single word, so a modifier, prefix or release that stored a word of its own ahead of the
// key would show up as a mismatch.
TEST_P(KeyTranslation, StoresTheBiosWord) {
    const KeyCase& c = GetParam();
    uint16_t got = 0;
    Pc pc;
    RunProgram(pc, [&] {
        for (uint8_t b : c.bytes) Send({b});
        got = ReadBiosKey();
    });
    EXPECT_EQ(got, c.word) << c.what;
}

// A release is the press code plus 80h, as in 1Eh and 9Eh, and E0h marks the grey keys. Caps Lock
// and Shift cancel out for a letter, Num Lock turns keypad 8 from 4800h into 4838h, and the E0h
// 2Ah around a grey key must not act as Shift. The Pause case ends with an 'a': getting 1E61h
// first proves that Pause stored nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTranslation,
    ::testing::Values(
        KeyCase{"a", {0x1E, 0x9E}, 0x1E61}, KeyCase{"shift a", {0x2A, 0x1E, 0x9E, 0xAA}, 0x1E41},
        KeyCase{"right shift 1", {0x36, 0x02, 0x82, 0xB6}, 0x0221},
        KeyCase{"ctrl c", {0x1D, 0x2E, 0xAE, 0x9D}, 0x2E03},
        KeyCase{"alt x", {0x38, 0x2D, 0xAD, 0xB8}, 0x2D00},
        KeyCase{"caps lock a", {0x3A, 0xBA, 0x1E, 0x9E}, 0x1E41},
        KeyCase{"caps lock shift a", {0x3A, 0xBA, 0x2A, 0x1E, 0x9E, 0xAA}, 0x1E61},
        KeyCase{"esc", {0x01, 0x81}, 0x011B}, KeyCase{"enter", {0x1C, 0x9C}, 0x1C0D},
        KeyCase{"space", {0x39, 0xB9}, 0x3920}, KeyCase{"backspace", {0x0E, 0x8E}, 0x0E08},
        KeyCase{"f1", {0x3B, 0xBB}, 0x3B00}, KeyCase{"shift f1", {0x2A, 0x3B, 0xBB, 0xAA}, 0x5400},
        KeyCase{"f12", {0x58, 0xD8}, 0x8600}, KeyCase{"grey up", {0xE0, 0x48, 0xE0, 0xC8}, 0x4800},
        KeyCase{"grey del", {0xE0, 0x53, 0xE0, 0xD3}, 0x5300},
        KeyCase{"grey up with fake shift", {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA}, 0x4800},
        KeyCase{"ctrl grey left", {0x1D, 0xE0, 0x4B, 0xE0, 0xCB, 0x9D}, 0x7300},
        KeyCase{"keypad 8 without num lock", {0x48, 0xC8}, 0x4800},
        KeyCase{"keypad 8 with num lock", {0x45, 0xC5, 0x48, 0xC8}, 0x4838},
        KeyCase{"keypad enter", {0xE0, 0x1C, 0xE0, 0x9C}, 0x1C0D},
        KeyCase{"pause is not a key", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x9E}, 0x1E61}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "right
        // shift 1" becomes "right_shift_1". Two labels must not turn into the same name.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(BiosKeyboard, KeyNamesOfTheRecorderGiveTheirWords) {
    struct Named {
        const char* name;
        uint16_t word;
    };
    // Scan codes follow key positions, not character codes: '9' is 0Ah and '0' is 0Bh.
    const Named cases[] = {{"a", 0x1E61},    {"z", 0x2C7A},   {"0", 0x0B30},    {"9", 0x0A39},
                           {"tab", 0x0F09},  {"f10", 0x4400}, {"left", 0x4B00}, {"pgdn", 0x5100},
                           {"home", 0x4700}, {"ins", 0x5200}};
    Pc pc;
    RunProgram(pc, [&] {
        for (const Named& n : cases) {
            Type(n.name);
            EXPECT_EQ(ReadBiosKey(), n.word) << n.name;
        }
    });
}

TEST(BiosKeyboard, TypedAheadKeysWaitInOrderAndPeekingLeavesThem) {
    Pc pc;
    RunProgram(pc, [&] {
        Type("a");
        Type("up");
        Type("b");
        // The peek does not wait, so the keyboard interrupts have to fill the buffer first.
        Settle();
        Registers r;
        r.AX = 0x0100;
        Intr(0x16, r);
        EXPECT_EQ(r.Flags & FlagZero, 0);
        EXPECT_EQ(r.AX, 0x1E61);
        EXPECT_EQ(ReadBiosKey(), 0x1E61);
        EXPECT_EQ(ReadBiosKey(), 0x4800);
        EXPECT_EQ(ReadBiosKey(), 0x3062);
        // The earlier peek left the key's word in AX, so the function number has to be loaded
        // again.
        r.AX = 0x0100;
        Intr(0x16, r);
        EXPECT_NE(r.Flags & FlagZero, 0);
    });
}

TEST(BiosKeyboard, TheBufferHoldsFifteenKeysAndDropsTheRest) {
    Pc pc;
    RunProgram(pc, [&] {
        // The ring has 16 words, but one stays free because equal head and tail mean empty. The 15
        // 'a' keys fill it, and the two 'b' keys must vanish without overwriting an older one.
        for (int i = 0; i < 17; ++i) Type(i < 15 ? "a" : "b");
        Settle();
        // The ring at 0040:001E..003D with head and tail at 001A/001C.
        EXPECT_EQ(PollWord(0x40, 0x1A), 0x1E);
        int stored = 0;
        while (KeyPressed()) {
            EXPECT_EQ(ReadBiosKey(), 0x1E61);
            ++stored;
        }
        EXPECT_EQ(stored, 15);
    });
}

TEST(BiosKeyboard, ReadKeyGivesZeroThenTheScanCodeOfAnExtendedKey) {
    Pc pc;
    RunProgram(pc, [&] {
        Type("f1");
        Type("x");
        // F1 is the word 3B00h, which ReadKey hands out over two calls: first 0, then the scan
        // code. The second half must come before the 'x' that is already waiting.
        EXPECT_EQ(ReadKey(), 0);
        EXPECT_TRUE(KeyPressed());
        EXPECT_EQ(ReadKey(), 0x3B);
        EXPECT_EQ(ReadKey(), 'x');
    });
}

// Acts as a host that answers a key wait, and also gathers the text programs write for the console
// test.
class CountingHooks : public HostHooks {
  public:
    // Each call schedules another 'k', so a wait announced twice would also leave a spare key
    // behind.
    void keyWait() override {
        ++waits;
        // A key typed one second after the program started waiting.
        Machine& m = Machine::get();
        m.schedule(m.now() + kNanosPerSecond, [] { Type("k"); });
    }
    void consoleOutput(char c) override { console += c; }
    int waits = 0;
    std::string console;
};

TEST(BiosKeyboard, WaitingForAKeyTellsTheHostOnceAndSleepsUntilItComes) {
    Pc pc;
    CountingHooks hooks;
    pc.machine().setHooks(&hooks);
    Nanos asked = 0;
    Nanos got = 0;
    RunProgram(pc, [&] {
        asked = Machine::get().now();
        EXPECT_EQ(ReadBiosKey(), 0x256B);
        got = Machine::get().now();
    });
    EXPECT_EQ(hooks.waits, 1);
    // The key is due one second after the wait began; the 20 ms on top leave room for its delivery
    // and for the BIOS to return.
    EXPECT_GE(got - asked, kNanosPerSecond);
    EXPECT_LT(got - asked, kNanosPerSecond + 20'000'000);
    // The hooks are a local object destroyed before pc, so the machine must let go of them first.
    pc.machine().setHooks(nullptr);
}

// While the wait goes on, the host hears after each event that the buffer
// is still empty; a key that arrives ends the wait without another word.
class StillWaitingHooks : public HostHooks {
  public:
    void keyWait() override { ++waits; }
    void keyStillAwaited() override {
        ++stillWaiting;
        // Testing for exactly 40 types the key once, however often the host is called afterwards.
        if (stillWaiting == 40) Type("k");
    }
    int waits = 0;
    int stillWaiting = 0;
};

TEST(BiosKeyboard, AWaitThatGoesOnIsToldAfterEachEvent) {
    Pc pc;
    StillWaitingHooks hooks;
    pc.machine().setHooks(&hooks);
    RunProgram(pc, [&] { EXPECT_EQ(ReadBiosKey(), 0x256B); });
    pc.machine().setHooks(nullptr);
    EXPECT_EQ(hooks.waits, 1);
    // The count stops at the call that typed the key: its arrival ends the wait, so a 41st call
    // would be an error.
    EXPECT_EQ(hooks.stillWaiting, 40);
}

// ---------------------------------------------------------------------------
// Timer tick
// ---------------------------------------------------------------------------

// Waits until the BIOS tick count changes and returns the new count.
uint32_t NextTick() {
    // The loop can end only if interrupts are enabled and polling lets PC time pass. A plain
    // memory read, as in TicksNow, would see the same count for ever.
    const uint32_t start = PollLong(0x40, 0x6C);
    uint32_t now = start;
    while (now == start) now = PollLong(0x40, 0x6C);
    return now;
}

TEST(BiosTick, CountsAt18Point2065Hz) {
    Pc pc;
    double seconds = 0;
    uint32_t counted = 0;
    RunProgram(pc, [&] {
        // Starting on a tick edge makes the span hold whole periods: 1000 ticks of 65536 / 1193182
        // s take about 54.925 s.
        const uint32_t first = NextTick();
        const Nanos t0 = Machine::get().now();
        uint32_t last = first;
        for (int i = 0; i < 1000; ++i) last = NextTick();
        seconds = static_cast<double>(Machine::get().now() - t0) / kNanosPerSecond;
        counted = last - first;
    });
    EXPECT_EQ(counted, 1000u);
    EXPECT_NEAR(1000 / seconds, 1193182.0 / 65536.0, 0.0005);
    EXPECT_NEAR(1000 / seconds, 18.2065, 0.0001);
}

TEST(BiosTick, RollsOverAtMidnightAndSetsTheDayFlag) {
    Pc pc;
    RunProgram(pc, [&] {
        // Leaves nearly a whole tick period for the writes below, so that no tick is due while
        // they are made.
        NextTick();
        uint8_t* bda = FarPtr(0x40, 0);
        // Count and day flag are set together with interrupts off; a tick between the two writes
        // could roll the count over and then have its flag erased.
        DisableInterrupts();
        const uint32_t last = 0x1800AF;  // the last tick of the day
        std::memcpy(bda + 0x6C, &last, 4);
        bda[0x70] = 0;
        EnableInterrupts();
        EXPECT_EQ(NextTick(), 0u);
        EXPECT_EQ(PollByte(0x40, 0x70), 1);
        EXPECT_EQ(NextTick(), 1u);
    });
}

// The handler is a plain function without arguments, so its count has to live outside it. Each
// test that uses it must reset it first.
int UserTicks = 0;
void CountUserTick() {
    ++UserTicks;
}

TEST(BiosTick, CallsInt1CEveryTickAndAcknowledgesTheLine) {
    Pc pc;
    UserTicks = 0;
    RunProgram(pc, [&] {
        const InterruptProc old = GetIntVec(0x1C);
        SetIntVec(0x1C, &CountUserTick);
        for (int i = 0; i < 5; ++i) NextTick();
        // Putting the old handler back is what lets the check on changed vectors below find none.
        SetIntVec(0x1C, old);
    });
    // Five waits see at least five ticks; one more may fall between the last wait and the restored
    // vector.
    EXPECT_GE(UserTicks, 5);
    EXPECT_LE(UserTicks, 6);
    // A bit still set here would mean that a handler returned without its end-of-interrupt, which
    // would block further timer requests.
    EXPECT_EQ(pc.machine().pic().masterInService(), 0);
    EXPECT_TRUE(pc.dos().vectorsChanged().empty());
}

// ---------------------------------------------------------------------------
// Video
// ---------------------------------------------------------------------------

void SetMode(uint8_t al) {
    Registers r;
    // Widening AL to AX leaves AH at 0, the function that sets the mode. Bit 7 of AL asks for
    // video memory to be kept.
    r.AX = al;
    Intr(0x10, r);
}

TEST(BiosVideo, Mode13hClearsTheFrameAndLoadsTheDefaultPalette) {
    Pc pc;
    Vga& vga = *pc.machine().find<Vga>();
    RunProgram(pc, [&] {
        // Fills memory and blackens the palette beforehand, so that zeros and colours found later
        // must come from the mode set.
        std::memset(FarPtr(0xA000, 0), 0x5A, 64000);
        for (int i = 0; i < 256; ++i) {
            PortOut(0x3C8, static_cast<uint8_t>(i));
            for (int c = 0; c < 3; ++c) PortOut(0x3C9, 0);
        }
        SetMode(0x13);
        EXPECT_EQ(PollByte(0x40, 0x49), 0x13);
        // Covers the full 64 KB segment, beyond the 64000 visible bytes. The counter is 32 bits
        // wide because a 16-bit one would wrap to 0 and never reach 65536.
        for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(*FarPtr(0xA000, static_cast<uint16_t>(i)), 0) << i;
    });
    EXPECT_EQ(vga.mode(), 0x13);
    struct Entry {
        int index;
        uint8_t r, g, b;
    };
    // Components are 6-bit values from 0 to 3Fh. The samples take in the 16 text colours, where 6
    // is brown with its green halved to 15h, the grey ramp from 16 to 31, points in the colour
    // blocks from 32 on, and the black tail from 248.
    const Entry entries[] = {
        {0, 0x00, 0x00, 0x00},   {1, 0x00, 0x00, 0x2A},   {6, 0x2A, 0x15, 0x00},   {15, 0x3F, 0x3F, 0x3F},
        {16, 0x00, 0x00, 0x00},  {23, 0x18, 0x18, 0x18},  {31, 0x3F, 0x3F, 0x3F},  {32, 0x00, 0x00, 0x3F},
        {33, 0x10, 0x00, 0x3F},  {36, 0x3F, 0x00, 0x3F},  {44, 0x3F, 0x3F, 0x00},  {55, 0x00, 0x10, 0x3F},
        {56, 0x1F, 0x1F, 0x3F},  {80, 0x2D, 0x2D, 0x3F},  {104, 0x00, 0x00, 0x1C}, {176, 0x00, 0x00, 0x10},
        {247, 0x0B, 0x0C, 0x10}, {248, 0x00, 0x00, 0x00}, {255, 0x00, 0x00, 0x00}};
    for (const Entry& e : entries) {
        EXPECT_EQ(vga.dac()[3 * e.index], e.r) << e.index;
        EXPECT_EQ(vga.dac()[3 * e.index + 1], e.g) << e.index;
        EXPECT_EQ(vga.dac()[3 * e.index + 2], e.b) << e.index;
    }
}

TEST(BiosVideo, TextModeClearsToGreySpacesAndHighBitKeepsMemory) {
    Pc pc;
    RunProgram(pc, [&] {
        SetMode(0x13);
        // Puts junk in all 80 * 25 cells of two bytes, so the spaces and grey attributes checked
        // below must come from the mode set.
        std::memset(FarPtr(0xB800, 0), 0x11, 4000);
        SetMode(0x03);
        EXPECT_EQ(PollByte(0x40, 0x49), 0x03);
        for (uint16_t i = 0; i < 4000; i += 2) {
            ASSERT_EQ(*FarPtr(0xB800, i), 0x20);
            ASSERT_EQ(*FarPtr(0xB800, static_cast<uint16_t>(i + 1)), 0x07);
        }
        EXPECT_EQ(PollWord(0x40, 0x50), 0);  // cursor home
        *FarPtr(0xA000, 100) = 9;
        // 93h is mode 13h with bit 7 set: the byte just written survives, and the VGA still
        // reports 13h without that bit.
        SetMode(0x93);
        EXPECT_EQ(*FarPtr(0xA000, 100), 9);
    });
    EXPECT_EQ(pc.machine().find<Vga>()->mode(), 0x13);
}

// ---------------------------------------------------------------------------
// Console and bells
// ---------------------------------------------------------------------------

TEST(BiosConsole, PromptLineShowsTheCommandAndProgramTextFollows) {
    Pc pc;
    static CountingHooks hooks;
    // The hooks are static and outlive the test, so text from an earlier repetition in the same
    // process must go.
    hooks.console.clear();
    pc.machine().setHooks(&hooks);
    static const ProgramImage image = {"frostmix", [] { WriteText("hi\r\nthere"); }, 1000, 1000, 0, 0, false};
    EXPECT_EQ(pc.run(image, "frostmix"), 0);
    pc.machine().setHooks(nullptr);
    // A row is 160 bytes with the character at each even offset. Trailing spaces are cut; on a
    // blank row the search gives npos, and npos + 1 wraps to 0, which leaves an empty string.
    auto row = [&](int r) {
        std::string s;
        for (int c = 0; c < 80; ++c) s += static_cast<char>(*pc.machine().at(0xB8000 + 160 * r + 2 * c));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(0), "C:\\FROSTMIX>frostmix");
    EXPECT_EQ(row(1), "hi");
    EXPECT_EQ(row(2), "there");
    // The prompt stands on the screen but is not program output, so it appears in neither text
    // record.
    EXPECT_EQ(pc.dos().consoleText(), "hi\r\nthere");
    EXPECT_EQ(hooks.console, "hi\r\nthere");
    ASSERT_EQ(pc.dos().programs().size(), 1u);
    EXPECT_EQ(pc.dos().programs()[0].name, "frostmix");
    EXPECT_EQ(pc.dos().programs()[0].exit_code, 0);
}

TEST(BiosConsole, TheTextScreenScrollsAtTheBottom) {
    Pc pc;
    RunProgram(pc, [&] {
        for (int i = 0; i < 30; ++i) {
            WriteChar(static_cast<char>('A' + i % 26));
            WriteText("\r\n");
        }
    });
    // 30 lines after the prompt: the last one written sits on row 23, row 24 is the cursor's.
    EXPECT_EQ(*pc.machine().at(0xB8000 + 160 * 23), 'A' + 29 % 26);
    EXPECT_EQ(*pc.machine().at(0xB8000 + 160 * 24), ' ');
}

TEST(BiosConsole, EachBellSoundsTheSpeakerAt896HzForAQuarterSecond) {
    Pc pc;
    std::vector<PortAccess> trace;
    Nanos start = 0;
    Nanos end = 0;
    RunProgram(pc, [&] {
        // Traces only while the bells play, which keeps port accesses from before and after out of
        // the count.
        Machine::get().setPortTrace(&trace);
        start = Machine::get().now();
        WriteText("\a\a");
        end = Machine::get().now();
        Machine::get().setPortTrace(nullptr);
    });
    EXPECT_EQ(pc.dos().bells(), 2);
    EXPECT_EQ(pc.dos().consoleText(), "");
    EXPECT_GE(end - start, 2 * kBellDuration);
    EXPECT_LT(end - start, 2 * kBellDuration + 1'000'000);
    std::vector<PortAccess> writes;
    for (const PortAccess& a : trace)
        if (a.write && a.port != 0x20) writes.push_back(a);  // the timer's EOIs aside
    // Five writes per bell: the timer command, the two divisor bytes, speaker on and speaker off.
    ASSERT_EQ(writes.size(), 10u);
    // Integer division gives 1331, or 0533h, so 33h goes to port 42h first and 05h second.
    const uint16_t divisor = 1193182 / 896;
    EXPECT_EQ(writes[0].port, 0x43);
    EXPECT_EQ(writes[0].value, 0xB6);
    EXPECT_EQ(writes[1].port, 0x42);
    EXPECT_EQ(writes[1].value, divisor & 0xFF);
    EXPECT_EQ(writes[2].port, 0x42);
    EXPECT_EQ(writes[2].value, divisor >> 8);
    EXPECT_EQ(writes[3].port, 0x61);
    // Bits 0 and 1 of port 61h gate the timer channel and connect it to the speaker; it sounds
    // only with both set.
    EXPECT_EQ(writes[3].value & 3, 3);
    EXPECT_EQ(writes[4].port, 0x61);
    EXPECT_EQ(writes[4].value & 3, 0);
    // The second bell starts when the first has ended.
    EXPECT_GE(writes[5].time - writes[3].time, kBellDuration);
    EXPECT_GE(writes[4].time - writes[3].time, kBellDuration);
}

// A PC configured for short bells plays each one the same way, only briefly.
TEST(BiosConsole, ShortBellsPlayTheSameWayForTheTimeConfigured) {
    PcConfig config;
    // Three bells of 10 microseconds take at least 30 microseconds, and the 1 ms limit below would
    // catch one of normal length.
    config.bellNanoseconds = 10'000;
    Pc pc(config);
    std::vector<PortAccess> trace;
    Nanos start = 0;
    Nanos end = 0;
    RunProgram(pc, [&] {
        Machine::get().setPortTrace(&trace);
        start = Machine::get().now();
        WriteText("\a\a\a");
        end = Machine::get().now();
        Machine::get().setPortTrace(nullptr);
    });
    EXPECT_EQ(pc.dos().bells(), 3);
    EXPECT_GE(end - start, 3 * 10'000);
    EXPECT_LT(end - start, 1'000'000);
    size_t speakerOn = 0;
    for (const PortAccess& a : trace)
        if (a.write && a.port == 0x61 && (a.value & 3) == 3) ++speakerOn;
    EXPECT_EQ(speakerOn, 3u);
}

// ---------------------------------------------------------------------------
// Loops of nothing but software interrupts
// ---------------------------------------------------------------------------

// The tick count read without a platform call: only the services the loop
// calls may move time.
uint32_t TicksNow() {
    // Copies the four bytes straight from the BIOS data area, which needs no aligned address.
    uint32_t ticks = 0;
    std::memcpy(&ticks, FarPtr(0x40, 0x6C), sizeof ticks);
    return ticks;
}

// Equal head and tail mean an empty ring. Low bytes are enough, as both pointers stay between 1Eh
// and 3Dh.
bool KeyBufferEmpty() {
    return FarPtr(0x40, 0x1A)[0] == FarPtr(0x40, 0x1C)[0];
}

struct ServiceLoopCase {
    const char* what;
    uint8_t number;
    uint16_t ax;
    uint32_t emsKilobytes;
};

class ServiceLoop : public ::testing::TestWithParam<ServiceLoopCase> {};

// A program that only asks a service, again and again, sees the clock go on
// and takes the timer's and the keyboard's interrupts as each call returns.
TEST_P(ServiceLoop, LetsTimeAndInterruptsGoOn) {
    PcConfig config;
    config.emsKilobytes = GetParam().emsKilobytes;
    Pc pc(config);
    RunProgram(pc, [&] {
        const uint32_t start = TicksNow();
        Type("a");
        int calls = 0;
        // The limit on calls turns a service that never moves time into a failed check instead of
        // an endless loop.
        while (TicksNow() < start + 3 && calls < 1'000'000) {
            Registers r;
            r.AX = GetParam().ax;
            Intr(GetParam().number, r);
            ++calls;
        }
        // Equality holds only if the loop sees each tick as it comes; a call that let two pass at
        // once could overshoot.
        EXPECT_EQ(TicksNow(), start + 3) << "after " << calls << " calls";
        EXPECT_FALSE(KeyBufferEmpty()) << "the key's IRQ 1 was taken";
    });
}

// The same EMS call runs with and without expanded memory, so time must also move when the service
// is not there to answer.
INSTANTIATE_TEST_SUITE_P(Services, ServiceLoop,
                         ::testing::Values(ServiceLoopCase{"ems_status", 0x67, 0x4000, 1024},
                                           ServiceLoopCase{"no_ems_installed", 0x67, 0x4000, 0},
                                           ServiceLoopCase{"key_peek", 0x16, 0x0100, 1024}),
                         [](const auto& info) { return std::string(info.param.what); });

// A program that peeks for keys in a loop (INT 16h AH=01h, then AH=00h to
// take the key) sees each key at the same time, and the timer's ticks in
// the same places, whether the idle skip is on or every call is made.
struct PeekedKey {
    Nanos time;
    uint16_t word;
    uint32_t ticks;
    // Compares all three fields, so two runs agree only if time, key and tick count match exactly.
    bool operator==(const PeekedKey&) const = default;
};

struct PeekLoop {
    std::vector<PeekedKey> keys;
    Nanos end = 0;
    // Counts the peeks alone; this is the one figure that should differ between the two modes.
    uint64_t calls = 0;
};

PeekLoop PeekForKeys(bool skip) {
    Pc pc;
    Machine& m = pc.machine();
    m.setIdleSkip(skip);
    PeekLoop seen;
    RunProgram(pc, [&] {
        // Keys at odd times between the 18.2 Hz ticks.
        for (Nanos at : {7'000'123, 90'000'001, 91'500'777, 260'000'000}) {
            // These are absolute PC times, equal in both runs. The second and third keys come only
            // 1.5 ms apart, well within one tick period.
            m.schedule(at, [] { Type("a"); });
        }
        while (seen.keys.size() < 4 && seen.calls < 10'000'000) {
            Registers r;
            r.AX = 0x0100;
            Intr(0x16, r);
            ++seen.calls;
            if (r.Flags & FlagZero) continue;
            // The peek has just seen a key, so this read takes it without waiting.
            const uint16_t word = ReadBiosKey();
            seen.keys.push_back({m.now(), word, TicksNow()});
        }
        seen.end = m.now();
    });
    return seen;
}

TEST(ServiceLoop, PeekingForKeysSeesWhatCallingEveryTimeSees) {
    const PeekLoop skipped = PeekForKeys(true);
    const PeekLoop called = PeekForKeys(false);
    // Without this check two empty lists would compare equal and the test would prove nothing.
    ASSERT_EQ(called.keys.size(), 4u);
    EXPECT_EQ(skipped.keys, called.keys);
    EXPECT_EQ(skipped.end, called.end);
    // With 100 peeks in the skipping run, for example, the other would need more than 5000.
    EXPECT_LT(skipped.calls * 50, called.calls) << "the skip made the waiting cheap";
}

// With the flag clear the same loop lets time pass but takes nothing; the
// timer's request waits and is taken once interrupts are enabled.
TEST(ServiceLoop, WithInterruptsDisabledRequestsWaitForTheFlag) {
    Pc pc;
    RunProgram(pc, [&] {
        DisableInterrupts();
        const uint32_t start = TicksNow();
        const Nanos begin = Machine::get().now();
        // Uses the PC's clock because the tick count stands still with interrupts off. The 200 ms
        // span at least three tick periods of 54.9 ms.
        while (Machine::get().now() - begin < 200'000'000) {
            Registers r;
            r.AX = 0x4000;
            Intr(0x67, r);
        }
        EXPECT_EQ(TicksNow(), start);
        EXPECT_EQ(SaveFlags() & FlagInterrupt, 0) << "the return restores the caller's flag";
        EnableInterrupts();
        // The request line remembers a single edge, so the later ticks of the span are lost and
        // the count rises by 1, not by 3.
        EXPECT_EQ(TicksNow(), start + 1) << "one edge-triggered request was waiting";
    });
}

}  // namespace
}  // namespace frost
