// Detection, DSP commands, DMA programming and the open/close/interrupt
// sequences of the Sound Blaster driver, on the stand-in PC.
#include <gtest/gtest.h>

#include "tests/blaster/blaster_support.h"

using namespace frosttest;

namespace {

// One row is a BLASTER text and everything ParseBlaster should leave behind. The four global
// fields are checked on refusal too, so a row with result -1 also pins which values were already
// stored when parsing gave up.
struct BlasterCase {
    const char* text;
    int16_t result;
    uint16_t port;
    uint16_t irq;
    uint16_t dma;
    int16_t device;  // SoundDevice afterwards (it starts at -1)
};

class ParseBlasterTable : public ::testing::TestWithParam<BlasterCase> {};

TEST_P(ParseBlasterTable, FieldsAndResult) {
    const BlasterCase c = GetParam();
    // Value-initialised, so unset numbers are 0. The text field stays null and is not compared.
    BlasterCase got{};
    // ASSERT rather than EXPECT: if the run itself fails, the comparisons below would only report
    // leftover zeros.
    ASSERT_EQ(RunWith(c.text,
                      [&] {
                          // The expected zeros and the device of -1 in the refused rows depend on
                          // this reset running first; ParseBlaster is not expected to clear
                          // anything itself.
                          ResetDeviceGlobals();
                          got.result = ParseBlaster();
                          got.port = DevicePort;
                          got.irq = DeviceIrq;
                          got.dma = DeviceDma;
                          got.device = SoundDevice;
                      }),
              0);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.irq, c.irq);
    EXPECT_EQ(got.dma, c.dma);
    EXPECT_EQ(got.device, c.device);
}

INSTANTIATE_TEST_SUITE_P(
    Blaster, ParseBlasterTable,
    ::testing::Values(
        BlasterCase{"A220 I5 D1 T3", 3, 0x220, 5, 1, 3},
        BlasterCase{"A220 I5 D1 H5 P330 T6", 5, 0x220, 5, 5, 5},
        BlasterCase{"A220 I7 D1 T4", 2, 0x220, 7, 1, 2}, BlasterCase{"A220 I7 D1 T5", 2, 0x220, 7, 1, 2},
        BlasterCase{"A240 I7 D3 T1", 2, 0x240, 7, 3, 2}, BlasterCase{"A260 I2 D0", -1, 0, 2, 0, -1},
        BlasterCase{"A210 I9 D1 T2", 3, 0x210, 9, 1, 3},
        BlasterCase{"A220 I7 D1", 2, 0x220, 7, 1, 2},  // no type: the first character
        BlasterCase{"A220 I10 D1 T6 H5", 5, 0x220, 1, 5, 5}, BlasterCase{"A270 I5 D1 T1", -1, 0, 0, 0, -1},
        BlasterCase{"A200 I5 D1 T1", -1, 0, 0, 0, -1}, BlasterCase{"A22 I5 D1 T1", -1, 0, 0, 0, -1},
        BlasterCase{"A220 I5 D0 T1", -1, 0, 5, 0, -1}, BlasterCase{"A220 I0 D1 T1", -1, 0, 0, 0, -1},
        BlasterCase{"A220 IX D1 T1", -1, 0, 0, 0, -1}, BlasterCase{"A220 I5 D1 T6", -1, 0x220, 5, 1, -1},
        BlasterCase{"A220 I5 D1 T6 H0", -1, 0x220, 5, 1, -1},
        // Channels 8 and 9 do not exist: no usable card.
        BlasterCase{"A220 I5 D8 T1", -1, 0, 5, 0, -1}, BlasterCase{"A220 I5 D9 T3", -1, 0, 5, 0, -1},
        BlasterCase{"A220 I5 D1 H8 T6", -1, 0x220, 5, 1, -1},
        BlasterCase{"A220 I5 D1 H9 T6", -1, 0x220, 5, 1, -1}, BlasterCase{"", -1, 0, 0, 0, -1}));

TEST(DetectDevice, TakesTheBlasterKindAndConfiguresItsRates) {
    struct Row {
        const char* text;
        int16_t kind;
        uint16_t maxRate;
        uint16_t scale;
    };
    // The two limits are whole divisions of 1,000,000, as the DSP's time constant works: 1000000 /
    // 45 = 22222 and 1000000 / 22 = 45454. The scale turns a half's sample count into the size in
    // bytes of the whole buffer: two halves of 1-byte samples give 2, two halves of 2-byte samples
    // give 4.
    for (const Row row : {Row{"A220 I7 D1 T1", 2, 22222, 2}, Row{"A220 I7 D1 T3", 3, 45454, 2},
                          Row{"A220 I7 D1 H5 T6", 5, 45454, 4}}) {
        int16_t found = 0;
        uint16_t maxRate = 0, scale = 0;
        int16_t mode = 0;
        ASSERT_EQ(RunWith(row.text,
                          [&] {
                              ResetDeviceGlobals();
                              InitPlayerUnit();
                              found = DetectDevice(0);
                              // The configuration works from the kind just detected, so it has to
                              // follow DetectDevice; the three globals read below are its results.
                              ConfigureDevice(found);
                              maxRate = DeviceMaxRate;
                              scale = DmaBufferScale;
                              mode = OutputMode;
                          }),
                  0);
        EXPECT_EQ(found, row.kind) << row.text;
        EXPECT_EQ(maxRate, row.maxRate) << row.text;
        EXPECT_EQ(scale, row.scale) << row.text;
        EXPECT_EQ(mode, 11) << row.text;
    }
}

TEST(DspWrite, WaitsForTheBusyBitThenWrites) {
    std::vector<frost::PortAccess> trace;
    ASSERT_EQ(RunWith("A220 I7 D1 T1",
                      [&] {
                          // Set by hand because DspWrite works from DevicePort alone here; no
                          // detection has run.
                          DevicePort = 0x220;
                          M().setPortTrace(&trace);
                          DspWrite(0xD1);
                          DspWrite(0xD3);
                          M().setPortTrace(nullptr);
                      }),
              0);
    // Each byte: busy-bit reads until bit 7 is clear, then the write.
    std::vector<frost::PortAccess> writes;
    // Status reads and command writes share port 22Ch, so the direction has to be tested as well
    // as the port.
    for (const auto& a : trace)
        if (a.write && a.port == 0x22C) writes.push_back(a);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].port, 0x22C);
    EXPECT_EQ(writes[0].value, 0xD1);
    EXPECT_EQ(writes[1].value, 0xD3);
    // The second write waited out the DSP's 10 us.
    EXPECT_GE(writes[1].time - writes[0].time, 10'000);
    // The wait may poll nothing but the busy bit. A read of 22Eh, for example, would acknowledge
    // an interrupt as a side effect.
    for (const auto& a : trace) {
        if (!a.write && a.port >= 0x220 && a.port <= 0x22F) {
            EXPECT_EQ(a.port, 0x22C);
        }
    }
}

TEST(DspWrite, GivesUpAfterItsCountOnAMissingCard) {
    std::vector<frost::PortAccess> trace;
    frost::Nanos took = 0;
    ASSERT_EQ(RunWith("A220 I7 D1 T1",
                      [&] {
                          DevicePort = 0x300;  // nothing answers here: bit 7 reads as 1
                          M().setPortTrace(&trace);
                          const frost::Nanos start = M().now();
                          DspWrite(0x40);
                          took = M().now() - start;
                          M().setPortTrace(nullptr);
                      }),
              0);
    // 59999 reads, then the write anyway (the timer's interrupts come in between).
    std::vector<frost::PortAccess> card;
    // The command port is base + 0Ch, so with the base at 300h the traffic to look for is on 30Ch.
    for (const auto& a : trace)
        if (a.port == 0x30C) card.push_back(a);
    ASSERT_EQ(card.size(), 60000u);
    EXPECT_TRUE(card.back().write);
    // Stops one short of the end, since the last access is the write checked just above.
    for (size_t i = 0; i + 1 < card.size(); ++i) ASSERT_FALSE(card[i].write);
    // Every read of a missing card costs its bus cycle: about 60 ms.
    EXPECT_GE(took, 59'000'000);
}

// The BIOS tick count at 40h:6Ch is the driver's clock here: one change ends the hold with reset
// at 1, the next ends the wait after it returns to 0. That makes exactly two ticks from before to
// after, and it needs the timer interrupt enabled throughout.
TEST(DspReset, HoldsResetForATickAndWaitsAnother) {
    std::vector<frost::PortAccess> trace;
    uint32_t ticksBefore = 0, ticksAfter = 0;
    ASSERT_EQ(RunWith("A220 I7 D1 T1",
                      [&] {
                          DevicePort = 0x220;
                          ticksBefore = PollLong(0x40, 0x6C);
                          M().setPortTrace(&trace);
                          DspReset();
                          M().setPortTrace(nullptr);
                          ticksAfter = PollLong(0x40, 0x6C);
                      }),
              0);
    const auto writes = Writes(trace, [](uint16_t p) { return p == 0x226; });
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second, 1);
    EXPECT_EQ(writes[1].second, 0);
    EXPECT_EQ(ticksAfter, ticksBefore + 2);
}

// The count goes from 1800AFh to 0 at midnight, not to 1800B0h. Waiting for a change of value
// copes with that, whereas waiting for start + 2 would hang. The two ticks seen here are 1800AFh
// to 0, then 0 to 1, hence the final count of 1.
TEST(DspReset, EndsAfterTwoChangesAcrossMidnight) {
    uint32_t after = 0;
    uint8_t midnight = 0;
    frost::Nanos took = 0;
    ASSERT_EQ(RunWith("A220 I7 D1 T1",
                      [&] {
                          DevicePort = 0x220;
                          // The last count before midnight.
                          DisableInterrupts();
                          // Stored low byte first as AFh, 00h, 18h, 00h. Interrupts are off around
                          // the loop so that no tick can land on a half-written count.
                          const uint32_t last = 0x1800AF;
                          for (int i = 0; i < 4; ++i)
                              *FarPtr(0x40, static_cast<uint16_t>(0x6C + i)) =
                                  static_cast<uint8_t>(last >> (8 * i));
                          EnableInterrupts();
                          const frost::Nanos start = M().now();
                          DspReset();
                          took = M().now() - start;
                          after = PollLong(0x40, 0x6C);
                          // The BIOS sets this byte at 40h:70h when the count wraps, which proves
                          // that the run really crossed midnight.
                          midnight = PollByte(0x40, 0x70);
                      }),
              0);
    EXPECT_EQ(after, 1u);
    EXPECT_EQ(midnight, 1);
    // Two ticks of about 55 ms each plus 1 ms of slack, in nanoseconds. The first tick is usually
    // partly over already, so only an upper limit can be checked.
    EXPECT_LE(took, 2 * 55'000'000 + 1'000'000);
}

// ---------------------------------------------------------------------------
// Open, interrupt and close: the DMA and DSP sequences as the ports see them
// ---------------------------------------------------------------------------

using Sequence = std::vector<std::pair<uint16_t, uint16_t>>;

// The ports are fixed for a card at base 220h, so texts compared through this filter must say
// A220. 20h and A0h are the two interrupt controllers' command ports, where the end-of-interrupt
// writes go.
bool IsCardOrDma(uint16_t port) {
    return IsDmaPort(port) || port == 0x226 || port == 0x22C || port == 0x20 || port == 0xA0;
}

struct SequenceCase {
    const char* blaster;
    int16_t kind;
};

// Port writes as (port, value) pairs for each phase, next to the card reads other than busy
// polling. The DMA address, page and rate are copied out because the heap decides where the buffer
// lies; the tests build their expected bytes from them.
struct Observed {
    Sequence open, firstIrq, secondIrq, close;
    std::vector<uint16_t> openReads, irqReads;
    uint16_t dmaAddress = 0;
    uint8_t dmaPage = 0;
    uint16_t mixRate = 0;
};

// Runs one full life of the device: detect, configure, open, two interrupts, close, with the trace
// split by phase. Nothing is compared here except the exit code.
Observed OpenRunClose(const char* blaster) {
    Observed o;
    // EXPECT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(RunWith(blaster,
                      [&] {
                          ResetDeviceGlobals();
                          InitPlayerUnit();
                          ConfigureDevice(DetectDevice(0));
                          std::vector<frost::PortAccess> trace;
                          M().setPortTrace(&trace);
                          OpenDevice();
                          M().setPortTrace(nullptr);
                          o.open = Writes(trace, IsCardOrDma);
                          // Reads of 22Ch are left out because the number of busy polls depends on
                          // timing. What remains are the acknowledging reads, 22Eh for 8-bit and
                          // 22Fh for 16-bit transfers.
                          for (const auto& a : trace)
                              if (!a.write && a.port >= 0x220 && a.port <= 0x22F && a.port != 0x22C)
                                  o.openReads.push_back(a.port);
                          o.dmaAddress = DmaAddress;
                          o.dmaPage = DmaPage;
                          o.mixRate = MixRate;
                          // Each pass waits for the driver's own handler to run: DmaHalfOffset
                          // changes when it switches halves, so a new value means one card
                          // interrupt has been served. Timer interrupts may wake the halt as well,
                          // hence a loop, and their writes end up in the same trace.
                          for (Sequence* irq : {&o.firstIrq, &o.secondIrq}) {
                              // The trace still holds the previous phase, which would otherwise be
                              // counted again in this one.
                              trace.clear();
                              // Read before tracing and waiting start, so that the loop has the
                              // old half to compare with.
                              const uint16_t half = DmaHalfOffset;
                              M().setPortTrace(&trace);
                              while (DmaHalfOffset == half) M().haltUntilEvent();
                              M().setPortTrace(nullptr);
                              *irq = Writes(trace, IsCardOrDma);
                              if (irq == &o.firstIrq)
                                  for (const auto& a : trace)
                                      if (!a.write && a.port >= 0x220 && a.port <= 0x22F && a.port != 0x22C)
                                          o.irqReads.push_back(a.port);
                          }
                          trace.clear();
                          M().setPortTrace(&trace);
                          CloseDevice();
                          M().setPortTrace(nullptr);
                          o.close = Writes(trace, IsCardOrDma);
                      }),
              0);
    return o;
}

// Drops the timer's own end-of-interrupt writes, which may fall anywhere.
Sequence WithoutTimerEoi(const Sequence& s, size_t keepLast) {
    Sequence out;
    // The last keepLast entries stay even when they go to port 20h. With 1, the card handler's
    // closing write survives, so its place at the end can be checked; with 0, every write to 20h
    // is dropped. Writes to A0h are not touched.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].first != 0x20 || i + keepLast >= s.size()) out.push_back(s[i]);
    return out;
}

// Commands and their parameters all go to the same port, so a DSP sequence is just a list of bytes
// for 22Ch.
Sequence Dsp(std::initializer_list<uint16_t> bytes) {
    Sequence s;
    for (uint16_t b : bytes) s.emplace_back(0x22C, b);
    return s;
}

Sequence operator+(Sequence a, const Sequence& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Opening begins with this pair and closing ends with it.
const Sequence kReset = {{0x226, 1}, {0x226, 0}};

TEST(SbSequences, EightBitSingleCycle) {
    const Observed o = OpenRunClose("A220 I7 D1 T1");
    const uint16_t a = o.dmaAddress;
    // The second half starts 1024 bytes on. Adding it to the offset cannot leave the 64 KB page,
    // because the whole 2048-byte buffer is placed inside one page.
    const uint16_t b = static_cast<uint16_t>(a + 1024);
    EXPECT_EQ(o.openReads, (std::vector<uint16_t>{0x22E}));
    // Channel 1 is masked (4 + 1), reprogrammed and unmasked, so it cannot run with half-set
    // registers. The write to 0Ch resets the byte flip-flop; without it the low and high bytes
    // could be swapped. Mode 49h is a single transfer from memory to the card on channel 1. The
    // controller takes a count less one: 03FFh is 1023, so 1024 bytes.
    const Sequence program = {{0x0A, 5},         {0x0C, 0},    {0x0B, 0x49}, {0x02, a & 0xFF}, {0x02, a >> 8},
                              {0x83, o.dmaPage}, {0x03, 0xFF}, {0x03, 0x03}, {0x0A, 1}};
    // Speaker on and pause come before the channel is touched. Then 40h sets the time constant,
    // 256 - 1000000 / 22222 = 211, and 14h starts a single-cycle 8-bit block whose length is again
    // 1024 - 1 = 03FFh. The start command has to come last, when the channel is ready to deliver.
    EXPECT_EQ(WithoutTimerEoi(o.open, 0), (kReset + Dsp({0xD1, 0xD0}) + Sequence{{0x0A, 5}} + program +
                                           Dsp({0x40, 211, 0x14, 0xFF, 0x03})));
    // A restart rewrites only the address and the page; mode and count are not sent again. The
    // length of the block is given to the DSP with the start command that follows.
    const Sequence next0 = {{0x0A, 5},      {0x0C, 0},         {0x02, a & 0xFF},
                            {0x02, a >> 8}, {0x83, o.dmaPage}, {0x0A, 1}};
    const Sequence next1 = {{0x0A, 5},      {0x0C, 0},         {0x02, b & 0xFF},
                            {0x02, b >> 8}, {0x83, o.dmaPage}, {0x0A, 1}};
    // The first interrupt plays half 0 again; the second plays half 1.
    EXPECT_EQ(WithoutTimerEoi(o.firstIrq, 1), (next0 + Dsp({0x14, 0xFF, 0x03}) + Sequence{{0x20, 0x20}}));
    EXPECT_EQ(WithoutTimerEoi(o.secondIrq, 1), (next1 + Dsp({0x14, 0xFF, 0x03}) + Sequence{{0x20, 0x20}}));
    // One read of 22Eh per interrupt acknowledges the 8-bit transfer; without it the card would
    // keep its request raised.
    EXPECT_EQ(o.irqReads, (std::vector<uint16_t>{0x22E}));
    // The channel is masked first, so no more data flows while the speaker is turned off, the
    // transfer paused and the DSP reset.
    EXPECT_EQ(WithoutTimerEoi(o.close, 0), (Sequence{{0x0A, 5}} + Dsp({0xD3, 0xD0}) + kReset));
}

TEST(SbSequences, EightBitHighSpeed) {
    const Observed o = OpenRunClose("A220 I7 D1 T3");
    const uint16_t a = o.dmaAddress;
    const Sequence program = {{0x0A, 5},         {0x0C, 0},    {0x0B, 0x49}, {0x02, a & 0xFF}, {0x02, a >> 8},
                              {0x83, o.dmaPage}, {0x03, 0xFF}, {0x03, 0x03}, {0x0A, 1}};
    // High speed splits the start in two: 48h gives the block length, 03FFh for 1024 bytes, and
    // 91h starts the block. The DMA side is the same as for single-cycle output.
    EXPECT_EQ(WithoutTimerEoi(o.open, 0), (kReset + Dsp({0xD1, 0xD0}) + Sequence{{0x0A, 5}} + program +
                                           Dsp({0x40, 211, 0x48, 0xFF, 0x03, 0x91})));
    const Sequence next0 = {{0x0A, 5},      {0x0C, 0},         {0x02, a & 0xFF},
                            {0x02, a >> 8}, {0x83, o.dmaPage}, {0x0A, 1}};
    EXPECT_EQ(WithoutTimerEoi(o.firstIrq, 1),
              (next0 + Dsp({0x48, 0xFF, 0x03, 0x91}) + Sequence{{0x20, 0x20}}));
    // DAh, which ends 8-bit auto-initialised output, and a second pause are sent here but not on
    // the plain single-cycle path.
    EXPECT_EQ(WithoutTimerEoi(o.close, 0), (Sequence{{0x0A, 5}} + Dsp({0xD3, 0xD0, 0xDA, 0xD0}) + kReset));
}

TEST(SbSequences, SixteenBitOnTheHighChannel) {
    const Observed o = OpenRunClose("A220 I7 D1 H5 T6");
    const uint16_t a = o.dmaAddress;
    // Channel 5 counts in words, so the second half is 1024 further in the address register but
    // 2048 bytes further in memory.
    const uint16_t b = static_cast<uint16_t>(a + 1024);  // words
    // Opening acknowledges both the 8-bit and the 16-bit interrupt, while the handler below reads
    // 22Fh alone.
    EXPECT_EQ(o.openReads, (std::vector<uint16_t>{0x22E, 0x22F}));
    // The same steps on the second controller's ports, where channel 5 is its channel 1: 4 + 1 = 5
    // masks it and 1 unmasks it. The count 07FFh stands for 2048 words, both halves together; the
    // interrupt after each half comes from the DSP's own length.
    const Sequence program = {{0xD4, 5},         {0xD8, 0},    {0xD6, 0x49}, {0xC4, a & 0xFF}, {0xC4, a >> 8},
                              {0x8B, o.dmaPage}, {0xC6, 0xFF}, {0xC6, 0x07}, {0xD4, 1}};
    // B0h starts 16-bit single-cycle output, mode 00h is mono and unsigned, and 03FFh is 1024
    // samples less one. D5h is the 16-bit counterpart of the D0h pause.
    EXPECT_EQ(WithoutTimerEoi(o.open, 0), (kReset + Dsp({0xD1, 0xD5}) + Sequence{{0xD4, 5}} + program +
                                           Dsp({0x40, 211, 0xB0, 0x00, 0xFF, 0x03})));
    const Sequence next0 = {{0xD4, 5},      {0xD8, 0},         {0xC4, a & 0xFF},
                            {0xC4, a >> 8}, {0x8B, o.dmaPage}, {0xD4, 1}};
    const Sequence next1 = {{0xD4, 5},      {0xD8, 0},         {0xC4, b & 0xFF},
                            {0xC4, b >> 8}, {0x8B, o.dmaPage}, {0xD4, 1}};
    EXPECT_EQ(WithoutTimerEoi(o.firstIrq, 1),
              (next0 + Dsp({0xB0, 0x00, 0xFF, 0x03}) + Sequence{{0x20, 0x20}}));
    EXPECT_EQ(WithoutTimerEoi(o.secondIrq, 1),
              (next1 + Dsp({0xB0, 0x00, 0xFF, 0x03}) + Sequence{{0x20, 0x20}}));
    EXPECT_EQ(o.irqReads, (std::vector<uint16_t>{0x22F}));
    EXPECT_EQ(WithoutTimerEoi(o.close, 0), (Sequence{{0xD4, 5}} + Dsp({0xD3, 0xD5, 0xD9, 0xD5}) + kReset));
    // Page and address of a 16-bit buffer: word address inside the 128 KB page.
    EXPECT_EQ(o.dmaPage & 1, 0);
}

TEST(SbSequences, HighInterruptLineSendsBothEndOfInterrupts) {
    std::vector<frost::PortAccess> trace;
    ASSERT_EQ(RunWith("A220 I9 D1 T1",
                      [&] {
                          ResetDeviceGlobals();
                          InitPlayerUnit();
                          ConfigureDevice(DetectDevice(0));
                          OpenDevice();
                          EXPECT_EQ(DeviceVector, 0x71);
                          // The card here sits on IRQ 7; run the handler as line 9 would.
                          DisableInterrupts();
                          // With interrupts off, neither the timer nor the card's real line can
                          // add writes, so the last two in the trace belong to this call.
                          M().setPortTrace(&trace);
                          SbIrqHandler();
                          M().setPortTrace(nullptr);
                          EnableInterrupts();
                          CloseDevice();
                      }),
              0);
    const Sequence eoi = Writes(trace, [](uint16_t p) { return p == 0x20 || p == 0xA0; });
    // Needed before the indexing below: with fewer than two entries, size() - 2 would wrap round
    // to a huge index.
    ASSERT_GE(eoi.size(), 2u);
    // The second controller is told first, then the first one, through which its requests are
    // passed on.
    EXPECT_EQ(eoi[eoi.size() - 2], (std::pair<uint16_t, uint16_t>{0xA0, 0x20}));
    EXPECT_EQ(eoi.back(), (std::pair<uint16_t, uint16_t>{0x20, 0x20}));
}

struct RateCase {
    const char* blaster;
    uint16_t requested;
    uint16_t mixRate;
    uint8_t timeConstant;
};

class RateFixing : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateFixing, MixRateAndTimeConstant) {
    const RateCase c = GetParam();
    uint16_t rate = 0;
    uint16_t spt = 0;
    std::vector<frost::PortAccess> trace;
    ASSERT_EQ(RunWith(c.blaster,
                      [&] {
                          ResetDeviceGlobals();
                          InitPlayerUnit();
                          ConfigureDevice(DetectDevice(0));
                          // Goes between ConfigureDevice and OpenDevice: opening takes this
                          // request and replaces it with the rate the card can really play.
                          MixRate = c.requested;
                          M().setPortTrace(&trace);
                          OpenDevice();
                          M().setPortTrace(nullptr);
                          rate = MixRate;
                          spt = SamplesPerTick;
                          CloseDevice();
                      }),
              0);
    EXPECT_EQ(rate, c.mixRate);
    // For 22222 this gives 222220 / 500 = 444, for 45454 it gives 909. The product does not fit in
    // 16 bits, so the narrowing comes only after the division.
    EXPECT_EQ(spt, static_cast<uint16_t>(c.mixRate * 10u / 500u));
    const Sequence dsp = Writes(trace, [](uint16_t p) { return p == 0x22C; });
    bool found = false;
    // The byte after command 40h is its time constant; the bound i + 1 keeps that lookup inside
    // the list.
    for (size_t i = 0; i + 1 < dsp.size(); ++i)
        if (dsp[i].second == 0x40) {
            EXPECT_EQ(dsp[i + 1].second, c.timeConstant);
            found = true;
        }
    // Without this the test would also pass if no time constant had been sent.
    EXPECT_TRUE(found);
}

// The request is first limited to the model's maximum, then rounded through the time constant.
// 11025 gives 1000000 / 11025 = 90, a constant of 256 - 90 = 166 and a real rate of 1000000 / 90 =
// 11111. Since the division drops the fraction, the result can lie above the request: 44100 gives
// 22, and so 45454.
INSTANTIATE_TEST_SUITE_P(Rates, RateFixing,
                         ::testing::Values(RateCase{"A220 I7 D1 T1", 22222, 22222, 211},
                                           RateCase{"A220 I7 D1 T1", 45454, 22222, 211},
                                           RateCase{"A220 I7 D1 T1", 11025, 11111, 166},
                                           RateCase{"A220 I7 D1 T3", 45454, 45454, 234},
                                           RateCase{"A220 I7 D1 T3", 60000, 45454, 234},
                                           RateCase{"A220 I7 D1 T3", 44100, 45454, 234},
                                           RateCase{"A220 I7 D1 T3", 30000, 30303, 223},
                                           RateCase{"A220 I7 D1 H5 T6", 50000, 45454, 234}));

// ---------------------------------------------------------------------------
// Placing the DMA buffer
// ---------------------------------------------------------------------------

// Linear address the heap hands out next for a small block.
uint32_t NextBlock() {
    // Taking and at once freeing a block reveals the position without changing the heap, so
    // repeated calls give the same answer.
    void* p = GetMem(8);
    const uint32_t at = LinearAddress(p);
    FreeMem(p, 8);
    return at;
}

// Takes heap blocks until the next one starts at `target` (at least 16 bytes on).
void FillTo(uint32_t target) {
    uint32_t at = NextBlock();
    while (at < target) {
        const uint32_t gap = target - at;
        // A size is 16 bits wide, so long gaps are filled in pieces: 63488 bytes become 60000 and
        // then 3488. The blocks are not freed, which is what keeps the space below the target
        // occupied.
        const uint16_t size = static_cast<uint16_t>(gap > 60000 ? 60000 : gap);
        GetMem(size);
        at = NextBlock();
    }
    // A failure here leaves only FillTo; the calling test carries on with the heap in the wrong
    // place.
    ASSERT_EQ(at, target);
}

uint32_t BoundaryAfter(uint32_t at, uint32_t unit) {
    // The result is strictly above the input: 23000h with unit 10000h gives 30000h, and so does
    // 20000h, which already lies on a boundary.
    return (at / unit + 1) * unit;
}

// Sets the globals that size the buffer, without opening a device: 1024 * 2 = 2048 bytes for 8-bit
// cards, 1024 * 4 = 4096 for 16-bit ones.
void PrepareBuffer(int16_t device) {
    SoundDevice = device;
    DmaBufferScale = device == DeviceBlaster16 ? 4 : 2;
    HalfLength = 1024;
}

TEST(PlaceDmaBuffer, EightBitBufferCrossingAPageIsMoved) {
    ASSERT_EQ(RunWith("",
                      [] {
                          PrepareBuffer(DeviceBlaster);
                          // The extra 4096 keeps the boundary far enough away that the fill target
                          // just below it is still ahead of the heap's next block.
                          const uint32_t boundary = BoundaryAfter(NextBlock() + 4096, 0x10000);
                          FillTo(boundary - 1024);
                          PlaceDmaBuffer();
                          // The block at boundary - 1024 had DmaAddress FC00h, above 65536 - 2048.
                          EXPECT_EQ(LinearAddress(DmaBuffer), boundary + 1024);
                          EXPECT_EQ(DmaAddress, 0x0400);
                          EXPECT_EQ(DmaPage, boundary >> 16);
                          // The rejected block went back to the heap.
                          EXPECT_EQ(NextBlock(), boundary - 1024);
                      }),
              0);
}

TEST(PlaceDmaBuffer, BufferThatFitsStaysWhereItIs) {
    ASSERT_EQ(RunWith("",
                      [] {
                          PrepareBuffer(DeviceBlaster);
                          const uint32_t boundary = BoundaryAfter(NextBlock() + 4096, 0x10000);
                          FillTo(boundary - 2048);  // ends exactly at the boundary
                          PlaceDmaBuffer();
                          EXPECT_EQ(LinearAddress(DmaBuffer), boundary - 2048);
                          // F800h is 65536 - 2048, the highest offset at which the buffer still
                          // fits in its page. This guards the comparison against being one too
                          // strict.
                          EXPECT_EQ(DmaAddress, 0xF800);
                      }),
              0);
}

TEST(PlaceDmaBuffer, SixteenBitPageAndWordAddress) {
    ASSERT_EQ(RunWith("",
                      [] {
                          PrepareBuffer(DeviceBlaster16);
                          // A block 3000h bytes into a 128 KB page.
                          const uint32_t page = BoundaryAfter(NextBlock(), 0x20000);
                          FillTo(page + 0x3000);
                          PlaceDmaBuffer();
                          EXPECT_EQ(LinearAddress(DmaBuffer), page + 0x3000);
                          // Bit 0 is cut off because a 16-bit channel's page covers 128 KB. The
                          // offset 3000h inside it is halved to the word address 1800h checked
                          // next.
                          EXPECT_EQ(DmaPage, (page >> 16) & 0xFE);
                          EXPECT_EQ(DmaAddress, 0x1800);
                          // Linear 23000h: page 02h, word address 1800h.
                          EXPECT_EQ(((0x23000u >> 16) & 0xFE), 0x02u);
                      }),
              0);
}

TEST(PlaceDmaBuffer, KeepsTakingBlocksUntilOneFits) {
    ASSERT_EQ(RunWith("",
                      [] {
                          PrepareBuffer(DeviceBlaster);
                          // Two free holes that both cross a 64 KB boundary, then free heap.
                          const uint32_t b1 = BoundaryAfter(NextBlock() + 4096, 0x10000);
                          // The first hole runs from b1 - 1024 to b1 + 1024, so a buffer placed
                          // there would cross the boundary in its middle.
                          FillTo(b1 - 1024);
                          void* hole1 = GetMem(2048);
                          const uint32_t b2 = b1 + 0x10000;
                          FillTo(b2 - 1024);
                          void* hole2 = GetMem(2048);
                          // Keeps the second hole apart from the free heap above, so that it stays
                          // exactly 2048 bytes when freed.
                          void* guard = GetMem(16);
                          const uint32_t after = LinearAddress(guard) + 16;
                          FreeMem(hole1, 2048);
                          FreeMem(hole2, 2048);
                          // Taken after both holes are freed, so the only difference allowed
                          // afterwards is the buffer itself.
                          const uint32_t avail = MemAvail();
                          PlaceDmaBuffer();
                          // Both holes must be held while the search goes on: a rejected block
                          // freed too early would be handed out again by the next request. The
                          // third block lies just past the guard, at b2 + 1040, which gives a DMA
                          // address of 0410h.
                          EXPECT_EQ(LinearAddress(DmaBuffer), after);
                          EXPECT_LE(DmaAddress, 0x10000 - 2048);
                          // Both rejected blocks are free again.
                          EXPECT_EQ(MemAvail(), avail - 2048);
                          EXPECT_EQ(NextBlock(), b1 - 1024);
                      }),
              0);
}

}  // namespace
