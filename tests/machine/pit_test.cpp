// The timer: IRQ 0 rates, the moment a new divisor takes over, counter
// reads, and channel 2 with port 61h.
#include "machine/pit.h"

#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "machine/speaker.h"

namespace frost::test {
namespace {

// Programs the timer through its ports and compares interrupt times, counter reads and the channel
// 2 output with times computed from the timer clock. TickHandler, installed by SetUp, appends the
// time of each IRQ 0 to ticks, which the rate and divisor tests compare with PcSpeaker::clockTime.
// The boot divisor of 65536 is already running when a test starts, so a new divisor shows up only
// after that first cycle. The channel 2 tests work without interrupts and sample port 61h or the
// speaker object on either side of an expected edge.
std::vector<Nanos> ticks;
void TickHandler() {
    ticks.push_back(Machine::get().now());
    PortOut(0x20, 0x20);
}

// Sets channel 0 to mode 3 and writes the divisor low byte first, as control word 0x36 requires:
// 1909 (0x0775) goes out as 0x75, then 0x07. Interrupts stay off so that no handler runs between
// the bytes. A divisor of 0 counts as 65536.
void SetDivisor(uint16_t divisor) {
    DisableInterrupts();
    PortOut(0x43, 0x36);
    PortOut(0x40, static_cast<uint8_t>(divisor));
    PortOut(0x40, static_cast<uint8_t>(divisor >> 8));
    EnableInterrupts();
}

class PitTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        ticks.clear();
        m().setVector(0x08, TickHandler);
    }
};

struct RateCase {
    uint16_t written;  // what goes to port 40h (0 = 65536)
    uint32_t divisor;
    double hz;
};

class PitRate : public PitTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(PitRate, InterruptsComeEveryDivisorClocks) {
    const RateCase c = GetParam();
    SetDivisor(c.written);
    EXPECT_EQ(device<Pit>().divisor(), c.divisor);
    // The boot divisor (65536) times the first cycle; the new one follows.
    const Nanos first = PcSpeaker::clockTime(65536);
    m().runUntil(first + 20 * kNanosPerSecond);
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[0], first);
    // Each expected time is converted from the total clock count; adding up rounded periods would
    // drift over thousands of ticks.
    for (size_t i = 1; i < ticks.size(); ++i)
        ASSERT_EQ(ticks[i], PcSpeaker::clockTime(65536 + static_cast<int64_t>(i) * c.divisor)) << i;
    // The extra one is the tick at first, which opens the 20 seconds. At 18.2065 Hz that gives 364
    // full cycles and 365 ticks.
    const size_t expected = static_cast<size_t>(20.0 * PcSpeaker::kClockHz / c.divisor) + 1;
    EXPECT_EQ(ticks.size(), expected);
    const double measured = static_cast<double>(ticks.size() - 1) * kNanosPerSecond /
                            static_cast<double>(ticks.back() - ticks.front());
    EXPECT_NEAR(measured, c.hz, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(Divisors, PitRate,
                         ::testing::Values(RateCase{0, 65536, 18.2065}, RateCase{1909, 1909, 625.0299},
                                           RateCase{0x8000, 0x8000, 36.4130}));

TEST_F(PitTest, ANewDivisorTakesEffectAtTheNextInterrupt) {
    SetDivisor(1909);
    // A cycle of 1909 clocks lasts about 1600 us, so 700 us is well inside one. By then the boot
    // cycle and five short ones have ended, which makes six ticks.
    m().runUntil(PcSpeaker::clockTime(65536 + 5 * 1909) + 700 * kUs);  // mid-cycle
    ASSERT_EQ(ticks.size(), 6u);
    SetDivisor(4000);
    // divisor() reports the last value written, activeDivisor() the one that times the running
    // cycle.
    EXPECT_EQ(device<Pit>().divisor(), 4000u);
    EXPECT_EQ(device<Pit>().activeDivisor(), 1909u);
    m().runUntil(PcSpeaker::clockTime(65536 + 6 * 1909 + 2 * 4000));
    ASSERT_EQ(ticks.size(), 9u);
    // The cycle running at the write ends on time, the next ones are long.
    EXPECT_EQ(ticks[6], PcSpeaker::clockTime(65536 + 6 * 1909));
    EXPECT_EQ(ticks[7], PcSpeaker::clockTime(65536 + 6 * 1909 + 4000));
    EXPECT_EQ(ticks[8], PcSpeaker::clockTime(65536 + 6 * 1909 + 8000));
    EXPECT_EQ(device<Pit>().activeDivisor(), 4000u);
}

TEST_F(PitTest, LowByteAloneIsACompleteCountInLowByteAccessMode) {
    PortOut(0x43, 0x16);  // channel 0, low byte only, mode 3
    PortOut(0x40, 200);
    EXPECT_EQ(device<Pit>().divisor(), 200u);
    PortOut(0x43, 0x26);  // high byte only
    PortOut(0x40, 0x02);
    // The byte lands in the upper half and the lower half is zero: 0x02 gives 512.
    EXPECT_EQ(device<Pit>().divisor(), 0x200u);
}

TEST_F(PitTest, LatchedCountCountsDownToTheNextInterrupt) {
    m().runUntil(PcSpeaker::clockTime(1000));
    PortOut(0x43, 0x00);  // latch channel 0
    const Nanos latchedAt = m().now();
    m().advance(5 * kMs);  // the latch holds
    // The low byte gets a statement of its own because the operands of | have no fixed order, and
    // the first read must be the low one.
    const uint16_t low = PortIn(0x40);
    const uint16_t count = static_cast<uint16_t>(low | (PortIn(0x40) << 8));
    // The boot cycle is still running, so the count is 65536 less the clocks elapsed at the latch;
    // the 5 ms since then must not show.
    EXPECT_EQ(count, static_cast<uint16_t>(65536 - PcSpeaker::clockAt(latchedAt)));
}

TEST_F(PitTest, Port61ReadsBackGateAndDataAndChannelTwoOutput) {
    PortOut(0x43, 0xB6);
    PortOut(0x42, 0x00);
    PortOut(0x42, 0x10);  // 4096 clocks, high for 2048
    PortOut(0x61, 0x03);
    const Nanos start = m().now();
    // In port 61h bit 0 is the gate, bit 1 the speaker data and bit 5 the output of channel 2.
    EXPECT_EQ(PortIn(0x61) & 0x23, 0x23);
    // Sampling ten clocks before and after the edge leaves room for the time the port accesses
    // take.
    m().runUntil(start + PcSpeaker::clockTime(2048 - 10));
    EXPECT_EQ(PortIn(0x61) & 0x23, 0x23);
    m().runUntil(start + PcSpeaker::clockTime(2048 + 10));
    EXPECT_EQ(PortIn(0x61) & 0x23, 0x03);
    m().runUntil(start + PcSpeaker::clockTime(4096 + 10));
    EXPECT_EQ(PortIn(0x61) & 0x23, 0x23);
    PortOut(0x61, 0x00);
    EXPECT_EQ(PortIn(0x61) & 0x23, 0x20) << "a stopped gate holds the output high";
}

TEST_F(PitTest, ChannelTwoCountLoadedWhileRunningWaitsForTheEndOfTheCycle) {
    PcSpeaker& speaker = device<PcSpeaker>();
    PortOut(0x43, 0xB6);
    PortOut(0x42, 0x00);
    PortOut(0x42, 0x10);  // 4096
    PortOut(0x61, 0x03);
    const int64_t started = PcSpeaker::clockAt(m().now());
    m().runUntil(PcSpeaker::clockTime(started + 1000));
    PortOut(0x42, 0x00);
    PortOut(0x42, 0x02);  // 512, without a new control word
    EXPECT_EQ(speaker.divisor(), 512u);
    // Still the first, long cycle: high until 2048.
    m().runUntil(PcSpeaker::clockTime(started + 2000));
    // Had the 512 count started at once, clock 2000 would fall in the low half of a short cycle,
    // so a high output shows that the old cycle still runs.
    EXPECT_TRUE(speaker.output());
    m().runUntil(PcSpeaker::clockTime(started + 3000));
    EXPECT_FALSE(speaker.output());
    // From 4096 on, cycles of 512: high 256, low 256.
    m().runUntil(PcSpeaker::clockTime(started + 4096 + 100));
    EXPECT_TRUE(speaker.output());
    m().runUntil(PcSpeaker::clockTime(started + 4096 + 300));
    EXPECT_FALSE(speaker.output());
    m().runUntil(PcSpeaker::clockTime(started + 4096 + 512 + 100));
    EXPECT_TRUE(speaker.output());
}

}  // namespace
}  // namespace frost::test
