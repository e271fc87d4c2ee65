// The machine core as programs see it: interrupt priority and nesting, the
// end-of-interrupt rules of the 8259s, the cascade, the idle skip, and the
// event queue's handles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "board_fixture.h"
#include "machine/keyboard.h"
#include "machine/vga.h"

namespace frost::test {
namespace {

struct Entry {
    int irq;
    int depth;
    bool operator==(const Entry&) const = default;
};
std::vector<Entry> log;

void Record(int irq) {
    log.push_back({irq, Machine::get().interruptDepth()});
}
void Eoi(int irq) {
    if (irq >= 8) PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}

template <int Irq>
void PlainHandler() {
    Record(Irq);
    Eoi(Irq);
}

template <int Irq>
void NoEoiHandler() {
    Record(Irq);
}

uint8_t VectorOf(int irq) {
    return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
}

class InterruptTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        log.clear();
        // Only the lines a test raises itself: stop the timer's IRQ 0.
        m().pic().setMasks(0x00, 0x00);
        DisableInterrupts();
    }
    void raise(int irq) { m().pic().raise(irq); }
};

TEST_F(InterruptTest, PendingRequestsAreTakenInPriorityOrderWithTheSlaveAtLineTwo) {
    m().setVector(VectorOf(0), PlainHandler<0>);
    m().setVector(VectorOf(1), PlainHandler<1>);
    m().setVector(VectorOf(3), PlainHandler<3>);
    m().setVector(VectorOf(7), PlainHandler<7>);
    m().setVector(VectorOf(10), PlainHandler<10>);
    m().setVector(VectorOf(15), PlainHandler<15>);
    for (int irq : {15, 7, 3, 10, 1, 0}) raise(irq);
    EXPECT_TRUE(log.empty()) << "nothing is taken while the flag is clear";
    EnableInterrupts();
    const std::vector<Entry> expected = {{0, 1}, {1, 1}, {10, 1}, {15, 1}, {3, 1}, {7, 1}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(m().pic().masterInService(), 0);
    EXPECT_EQ(m().pic().slaveInService(), 0);
}

TEST_F(InterruptTest, MaskedLinesWaitUntilUnmasked) {
    m().setVector(VectorOf(5), PlainHandler<5>);
    m().pic().setMasks(0x20, 0x00);
    raise(5);
    EnableInterrupts();
    PortIn(0x80);
    EXPECT_TRUE(log.empty());
    PortOut(0x21, 0x00);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].irq, 5);
}

// A program that reprograms the controllers (ICW1 with ICW4 needed, the
// vector base, the cascade word, ICW4 in 8086 mode with normal or automatic
// EOI bits, which the stand-in accepts and ignores) moves each line's vector
// to the new base; the low three bits of a base are not part of it. The
// initialisation clears the masks, and the next data write is a mask again.
TEST_F(InterruptTest, ReprogrammedControllersDeliverAtTheirNewVectorBase) {
    struct Case {
        uint8_t masterBase, slaveBase, icw4;
        uint8_t masterVector, slaveVector;  // of IRQ 1 and IRQ 9
    };
    for (const Case& c : {Case{0x50, 0x68, 0x01, 0x51, 0x69}, Case{0x7D, 0xC3, 0x03, 0x79, 0xC1},
                          Case{0x08, 0x70, 0x01, 0x09, 0x71}}) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "bases " << int(c.masterBase) << " " << int(c.slaveBase));
        log.clear();
        for (auto [command, data, base, cascade] :
             {std::tuple{0x20, 0x21, c.masterBase, 0x04}, std::tuple{0xA0, 0xA1, c.slaveBase, 0x02}}) {
            PortOut(static_cast<uint16_t>(command), 0x11);
            EXPECT_EQ(PortIn(static_cast<uint16_t>(data)), 0) << "ICW1 clears the mask";
            PortOut(static_cast<uint16_t>(data), base);
            PortOut(static_cast<uint16_t>(data), static_cast<uint8_t>(cascade));
            PortOut(static_cast<uint16_t>(data), c.icw4);
            PortOut(static_cast<uint16_t>(data), 0xFF);  // a mask once more
        }
        EXPECT_EQ(PortIn(0x21), 0xFF);
        EXPECT_EQ(PortIn(0xA1), 0xFF);
        PortOut(0x21, 0x00);
        PortOut(0xA1, 0x00);
        m().setVector(c.masterVector, PlainHandler<1>);
        m().setVector(c.slaveVector, PlainHandler<9>);
        raise(1);
        raise(9);
        EnableInterrupts();
        DisableInterrupts();
        const std::vector<Entry> expected = {{1, 1}, {9, 1}};
        EXPECT_EQ(log, expected);
    }
}

// IRQ 3's handler enables interrupts: IRQ 0 (higher) interrupts it, IRQ 4
// (lower) and a second IRQ 3 wait for its end-of-interrupt.
int nestingEntries = 0;
void NestingHandler3() {
    Record(3);
    EnableInterrupts();
    if (++nestingEntries == 1) {
        Machine::get().pic().raise(4);
        Machine::get().pic().raise(3);
        Machine::get().pic().raise(0);
    }
    PortIn(0x80);  // a platform call: pending interrupts are taken here
    Record(100);   // marks the point after the nested ones
    DisableInterrupts();
    Eoi(3);
}

TEST_F(InterruptTest, AHandlerThatEnablesInterruptsIsInterruptedByAHigherLineOnly) {
    nestingEntries = 0;
    m().setVector(VectorOf(0), PlainHandler<0>);
    m().setVector(VectorOf(3), NestingHandler3);
    m().setVector(VectorOf(4), PlainHandler<4>);
    raise(3);
    EnableInterrupts();
    const std::vector<Entry> expected = {{3, 1}, {0, 2}, {100, 1}, {3, 1}, {100, 1}, {4, 1}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(m().interruptDepth(), 0);
    EXPECT_TRUE(m().interruptFlag());
}

TEST_F(InterruptTest, AMissingEoiBlocksItsLineAndLowerOnesButNotHigherOnes) {
    m().setVector(VectorOf(1), PlainHandler<1>);
    m().setVector(VectorOf(3), NoEoiHandler<3>);
    m().setVector(VectorOf(4), PlainHandler<4>);
    m().setVector(VectorOf(9), PlainHandler<9>);
    raise(3);
    EnableInterrupts();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(m().pic().masterInService(), 0x08);
    raise(3);
    raise(4);
    PortIn(0x80);
    EXPECT_EQ(log.size(), 1u) << "line 3 and the lower line 4 are held back";
    raise(1);
    raise(9);  // on the slave, which ranks above line 3
    PortIn(0x80);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].irq, 1);
    EXPECT_EQ(log[2].irq, 9);
    // The late EOI lets the second 3 in; it forgets its EOI too, so 4 waits.
    PortOut(0x20, 0x20);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].irq, 3);
    PortOut(0x20, 0x20);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[4].irq, 4);
}

TEST_F(InterruptTest, EoiWithNothingInServiceDoesNothing) {
    m().setVector(VectorOf(0), NoEoiHandler<0>);
    m().setVector(VectorOf(2 + 8), PlainHandler<10>);
    PortOut(0x20, 0x20);
    PortOut(0xA0, 0x20);
    EXPECT_EQ(m().pic().masterInService(), 0);
    EXPECT_EQ(m().pic().slaveInService(), 0);
    // With IRQ 0 in service, an EOI to the idle slave leaves the master alone.
    raise(0);
    EnableInterrupts();
    ASSERT_EQ(log.size(), 1u);
    PortOut(0xA0, 0x20);
    EXPECT_EQ(m().pic().masterInService(), 0x01);
    raise(0);
    PortIn(0x80);
    EXPECT_EQ(log.size(), 1u);
    PortOut(0x20, 0x20);
    EXPECT_EQ(log.size(), 2u);
}

uint8_t seenMaster = 0;
uint8_t seenSlave = 0;
void SlaveHandler() {
    Record(10);
    seenMaster = Machine::get().pic().masterInService();
    seenSlave = Machine::get().pic().slaveInService();
    Eoi(10);  // A0h first, then 20h
}

TEST_F(InterruptTest, SlaveLinesCascadeThroughLineTwoAndNeedBothEois) {
    m().setVector(0x72, SlaveHandler);
    m().setVector(VectorOf(3), PlainHandler<3>);
    raise(10);
    EnableInterrupts();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(seenMaster, 0x04);
    EXPECT_EQ(seenSlave, 0x04);
    EXPECT_EQ(m().pic().masterInService(), 0);
    EXPECT_EQ(m().pic().slaveInService(), 0);
    // The slave's EOI alone leaves master line 2 in service, holding line 3.
    m().setVector(0x72, NoEoiHandler<10>);
    raise(10);
    PortIn(0x80);
    PortOut(0xA0, 0x20);
    raise(3);
    PortIn(0x80);
    EXPECT_EQ(log.size(), 2u);
    PortOut(0x20, 0x20);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].irq, 3);
}

TEST_F(InterruptTest, SaveAndRestoreFlagsKeepTheInterruptFlag) {
    m().setVector(VectorOf(1), PlainHandler<1>);
    EnableInterrupts();
    const uint16_t on = SaveFlags();
    EXPECT_NE(on & FlagInterrupt, 0);
    DisableInterrupts();
    raise(1);
    const uint16_t off = SaveFlags();
    EXPECT_EQ(off & FlagInterrupt, 0);
    RestoreFlags(off);
    EXPECT_TRUE(log.empty());
    RestoreFlags(on);
    EXPECT_EQ(log.size(), 1u);
}

// ---------------------------------------------------------------------------
// Idle skip: a loop polling a port whose answer the device promises must see
// exactly what it would see polling every microsecond.

// The VGA's status register without its promise, at another port.
class Unpromised final : public Device {
  public:
    explicit Unpromised(Vga& vga) : vga_(vga) {}
    const char* name() const override { return "status without promise"; }
    uint8_t read(uint16_t, Nanos&) override {
        Nanos ignored = 0;
        return vga_.read(0x3DA, ignored);
    }
    void write(uint16_t, uint8_t) override {}

  private:
    Vga& vga_;
};

std::vector<Nanos> tickTimes;
void TimedTick() {
    tickTimes.push_back(Machine::get().now());
    PortIn(0x61);  // the handler's own work costs time
    PortOut(0x20, 0x20);
}

struct Observed {
    std::vector<Nanos> returns;
    std::vector<Nanos> ticks;
    size_t reads = 0;
};

Observed WaitFrames(uint16_t statusPort, int frames) {
    PcConfig config;
    Machine machine;
    InstallBoard(machine, config);
    Unpromised mirror(*machine.find<Vga>());
    machine.mapPorts(0x2DA, 0x2DA, mirror);
    tickTimes.clear();
    machine.setVector(0x08, TimedTick);
    // A fast timer whose interrupts land inside the waits.
    PortOut(0x43, 0x36);
    PortOut(0x40, 0x75);  // 1909
    PortOut(0x40, 0x07);
    std::vector<PortAccess> trace;
    machine.setPortTrace(&trace);
    Observed seen;
    for (int i = 0; i < frames; ++i) {
        while (PortIn(statusPort) & 0x08) {
        }
        while (!(PortIn(statusPort) & 0x08)) {
        }
        seen.returns.push_back(machine.now());
    }
    machine.setPortTrace(nullptr);
    seen.ticks = tickTimes;
    seen.reads = trace.size();
    return seen;
}

TEST(IdleSkip, GivesTheSameTimesAndInterruptsAsPollingEveryMicrosecond) {
    const Observed skipped = WaitFrames(0x3DA, 30);
    const Observed polled = WaitFrames(0x2DA, 30);
    EXPECT_EQ(skipped.returns, polled.returns);
    EXPECT_EQ(skipped.ticks, polled.ticks);
    EXPECT_GT(skipped.ticks.size(), 100u);
    // And it really skipped: a few reads per frame instead of thousands.
    EXPECT_LT(skipped.reads, polled.reads / 50);
    // Each wait returned within the first microsecond of a retrace.
    for (Nanos t : skipped.returns) {
        const int64_t frame = Vga::lineAt(t) / Vga::kLinesPerFrame;
        EXPECT_GE(t, Vga::retraceStart(frame));
        EXPECT_LE(t, Vga::retraceStart(frame) + 1000 + 2 * kPortAccessCost);  // a tick handler may land there
    }
}

// Nothing installed, and plain registers (the 8259 masks, the DAC's index
// and pixel mask): a counted loop of reads lasts its microsecond per read,
// events or not.
TEST(IdleSkip, AnswerWithoutPromiseCostsOneMicrosecondPerRead) {
    Machine machine;
    InstallBoard(machine, PcConfig{});
    for (uint16_t port : {0x300, 0x21, 0xA1, 0x3C6, 0x3C8}) {
        const uint8_t first = PortIn(port);
        const Nanos start = machine.now();
        for (int i = 0; i < 20000; ++i) ASSERT_EQ(PortIn(port), first) << std::hex << port;
        EXPECT_EQ(machine.now() - start, 20000 * kPortAccessCost) << std::hex << port;
    }
}

TEST(IdleSkip, PollingMemoryJumpsToTheEventThatChangesIt) {
    Machine machine;
    machine.schedule(5 * kMs + 300, [&] { *machine.at(0x46C) = 1; });
    int polls = 0;
    while (PollByte(0x0040, 0x006C) == 0) ++polls;
    EXPECT_LT(polls, 5);
    // The poll that sees it is the first one of the microsecond grid after it.
    EXPECT_EQ(machine.now(), 5 * kMs + 1000);
}

// The same for memory: a wait on the BIOS tick through PollLong (as the
// Sound Blaster reset times itself) and on the key buffer's tail through
// PollWord, on a booted PC whose timer and keyboard interrupt meanwhile.
// With the skip on, the program must see each change at the same time and
// with the same value as when every poll costs its microsecond.
struct MemoryWaitCase {
    const char* what;
    uint16_t offset;  // in the BIOS data area, segment 0040h
    int bytes;
    size_t changes;  // the program waits for this many
};

struct MemoryChange {
    Nanos time;
    uint32_t value;
    bool operator==(const MemoryChange&) const = default;
};

struct MemoryWait {
    std::vector<MemoryChange> changes;
    Nanos end = 0;
    uint64_t polls = 0;
};

uint32_t Poll(const MemoryWaitCase& c) {
    return c.bytes == 4 ? PollLong(0x40, c.offset) : PollWord(0x40, c.offset);
}

MemoryWait WaitForMemory(const MemoryWaitCase& c, bool skip) {
    Pc pc;
    Machine& m = pc.machine();
    m.setIdleSkip(skip);
    // Keys at odd times, each a make and a break byte (IRQ 1 twice).
    for (Nanos at : {3 * kMs + 217, 61 * kMs + 5, 130 * kMs + 999, 190 * kMs + 1}) {
        m.schedule(at, [] {
            auto* keyboard = Machine::get().find<KeyboardController>();
            keyboard->send(0x1E);
            keyboard->send(0x9E);
        });
    }
    MemoryWait seen;
    uint32_t last = Poll(c);
    // The program sees only what it reads: it stops after so many changes.
    while (seen.changes.size() < c.changes && seen.polls < 10'000'000) {
        const uint32_t value = Poll(c);
        ++seen.polls;
        if (value != last) seen.changes.push_back({m.now(), value});
        last = value;
    }
    seen.end = m.now();
    return seen;
}

class MemoryIdleSkip : public ::testing::TestWithParam<MemoryWaitCase> {};

TEST_P(MemoryIdleSkip, SeesEveryChangeWhenAndAsPollingEveryMicrosecondDoes) {
    const MemoryWait skipped = WaitForMemory(GetParam(), true);
    const MemoryWait polled = WaitForMemory(GetParam(), false);
    ASSERT_EQ(polled.changes.size(), GetParam().changes);
    EXPECT_EQ(skipped.changes, polled.changes);
    EXPECT_EQ(skipped.end, polled.end);
    // And it really skipped.
    EXPECT_LT(skipped.polls * 50, polled.polls);
}

INSTANTIATE_TEST_SUITE_P(BiosData, MemoryIdleSkip,
                         ::testing::Values(MemoryWaitCase{"tick_count", 0x6C, 4, 4},
                                           MemoryWaitCase{"key_buffer_tail", 0x1C, 2, 4}),
                         [](const auto& info) { return std::string(info.param.what); });

// The jump's boundary: the program must see a change on the very poll that
// lands on it, whether the change is an event or the end of a promise, and
// however many polling steps away it is (on the grid or between two polls).
class AnswerUntil final : public Device {
  public:
    explicit AnswerUntil(Nanos change) : change_(change) {}
    const char* name() const override { return "answer that changes at a known time"; }
    uint8_t read(uint16_t, Nanos& stableUntil) override {
        const Nanos now = Machine::get().now();
        if (now >= change_) return 1;
        stableUntil = change_;
        return 0;
    }
    void write(uint16_t, uint8_t) override {}

  private:
    Nanos change_;
};

struct ChangeSeen {
    Nanos at = 0;
    uint64_t reads = 0;
};

// Polls until the answer turns 1; `distance` is how far after the first
// poll the change comes.
ChangeSeen WaitForChange(Nanos distance, bool byEvent, bool skip) {
    Machine machine;
    machine.setIdleSkip(skip);
    ChangeSeen seen;
    if (byEvent) {
        PollByte(0x0040, 0x0050);
        machine.schedule(machine.now() + distance, [&] { *machine.at(0x450) = 1; });
        while (PollByte(0x0040, 0x0050) == 0) ++seen.reads;
    } else {
        AnswerUntil device(machine.now() + kPortAccessCost + distance);
        machine.mapPorts(0x300, 0x300, device);
        while (PortIn(0x300) == 0) ++seen.reads;
    }
    seen.at = machine.now();
    return seen;
}

TEST(IdleSkip, SeesAChangeOnThePollThatLandsOnIt) {
    for (bool byEvent : {false, true}) {
        for (Nanos distance :
             {kUs, 2 * kUs, 3 * kUs, 3 * kUs + 1, 7 * kUs - 1, 1000 * kUs, 1000 * kUs + 500}) {
            SCOPED_TRACE(testing::Message() << (byEvent ? "event " : "promise ") << distance << " ns");
            const ChangeSeen skipped = WaitForChange(distance, byEvent, true);
            const ChangeSeen polled = WaitForChange(distance, byEvent, false);
            EXPECT_EQ(skipped.at, polled.at);
            if (distance >= 1000 * kUs) {
                EXPECT_LT(skipped.reads * 50, polled.reads);
            }
        }
    }
}

// Off, the idle skip costs every read its microsecond.
TEST(IdleSkip, OffEveryRepeatedReadCostsItsMicrosecond) {
    Machine machine;
    InstallBoard(machine, PcConfig{});
    machine.setIdleSkip(false);
    const Nanos start = machine.now();
    for (int i = 0; i < 1000; ++i) PortIn(0x3DA);
    EXPECT_EQ(machine.now() - start, 1000 * kPortAccessCost);
}

// ---------------------------------------------------------------------------
// Timer handles
// ---------------------------------------------------------------------------

// A handle whose event has run holds an id the machine hands out again to
// the next event scheduled. That event belongs to someone else: cancelling
// through the old handle, or destroying it, must leave it alone.
TEST(TimerHandle, AnOldHandleCannotCancelTheEventThatReusedItsId) {
    Machine machine;
    bool oldRan = false;
    auto old = std::make_unique<TimerHandle>(machine);
    old->schedule(1 * kMs, [&] { oldRan = true; });
    machine.runUntil(2 * kMs);
    EXPECT_TRUE(oldRan);
    EXPECT_FALSE(old->pending());

    // The only free slot goes to the next event, of another owner.
    int othersRan = 0;
    TimerHandle other(machine);
    other.schedule(3 * kMs, [&] { ++othersRan; });
    const Machine::EventId raw = machine.schedule(3 * kMs, [&] { ++othersRan; });
    old->cancel();
    EXPECT_TRUE(other.pending());
    old.reset();
    EXPECT_TRUE(other.pending());
    EXPECT_TRUE(machine.pending(raw));
    machine.runUntil(4 * kMs);
    EXPECT_EQ(othersRan, 2);
    EXPECT_FALSE(other.pending());
}

// The same for a bare id kept after its event ran.
TEST(TimerHandle, AStaleIdCancelsNothing) {
    Machine machine;
    const Machine::EventId first = machine.schedule(1 * kMs, [] {});
    machine.runUntil(2 * kMs);
    bool ran = false;
    machine.schedule(3 * kMs, [&] { ran = true; });
    machine.cancel(first);
    EXPECT_FALSE(machine.pending(first));
    machine.runUntil(4 * kMs);
    EXPECT_TRUE(ran);
}

// A handle's own event: pending until it runs (and no longer inside its
// action, which may schedule the next), replaced by a new schedule, gone
// when cancelled or when the handle goes.
TEST(TimerHandle, OwnsOneEventAtATime) {
    Machine machine;
    std::vector<Nanos> runs;
    TimerHandle timer(machine);
    EXPECT_FALSE(timer.pending());
    timer.schedule(5 * kMs, [&] { runs.push_back(-1); });
    timer.schedule(2 * kMs, [&] {
        EXPECT_FALSE(timer.pending());
        runs.push_back(machine.now());
        timer.schedule(machine.now() + kMs, [&] { runs.push_back(machine.now()); });
    });
    EXPECT_TRUE(timer.pending());
    machine.runUntil(10 * kMs);
    EXPECT_EQ(runs, (std::vector<Nanos>{2 * kMs, 3 * kMs}));

    timer.schedule(11 * kMs, [&] { runs.push_back(-2); });
    timer.cancel();
    EXPECT_FALSE(timer.pending());
    {
        TimerHandle gone(machine);
        gone.schedule(12 * kMs, [&] { runs.push_back(-3); });
    }
    machine.runUntil(20 * kMs);
    EXPECT_EQ(runs, (std::vector<Nanos>{2 * kMs, 3 * kMs}));
}

}  // namespace
}  // namespace frost::test
