// The stand-in hardware behind the Sound Blaster path, driven through ports
// on a bare machine: the 8237 DMA controllers and the DSP.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dos/api.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/sbdsp.h"

namespace frost {
namespace {

constexpr Nanos kUs = 1000;

// The member order matters: dma is built from m, so m must be declared first. Each test gets a
// fresh machine, and DMA state does not carry over between tests.
class DmaTest : public ::testing::Test {
  protected:
    Machine m;
    Dma& dma = m.install<Dma>(m);

    // Programs an 8-bit channel (0..3) the usual way.
    void program8(int c, uint8_t mode, uint8_t page, uint16_t address, uint16_t count) {
        const uint16_t port = static_cast<uint16_t>(c * 2);
        // Indexed by channel. The page ports do not follow channel order, so they need a table
        // where the address port can be computed: channel 3 has address port 6 but page port 82h.
        static const uint8_t pages[4] = {0x87, 0x83, 0x81, 0x82};
        // Bit 2 set means mask. The channel stays masked until the last write below, so it cannot
        // transfer with half of its registers loaded.
        PortOut(0x0A, static_cast<uint8_t>(c | 4));
        // Resets the byte flip-flop, whatever value is written. Without it, the low address byte
        // could land in the high half of the register.
        PortOut(0x0C, 0);
        PortOut(0x0B, static_cast<uint8_t>(mode | c));
        PortOut(port, static_cast<uint8_t>(address));
        PortOut(port, static_cast<uint8_t>(address >> 8));
        PortOut(pages[c], page);
        // The count register holds the number of transfers minus one, so a count of 3 moves 4
        // bytes. Address and count share the flip-flop, and the two address writes have brought it
        // back to the low byte.
        PortOut(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(count));
        PortOut(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(count >> 8));
        PortOut(0x0A, static_cast<uint8_t>(c));
    }
    // Takes channel numbers 4..7. The second controller's ports are two apart, so channel 5 has
    // its address at C4h and its count at C6h. Address and count are in words, not bytes.
    void program16(int c, uint8_t mode, uint8_t page, uint16_t address, uint16_t count) {
        const uint16_t port = static_cast<uint16_t>(0xC0 + (c - 4) * 4);
        static const uint8_t pages[4] = {0x8F, 0x8B, 0x89, 0x8A};
        PortOut(0xD4, static_cast<uint8_t>(c | 4));
        PortOut(0xD8, 0);
        // Only the low two bits select the channel. Leaving bit 2 of c in would change the
        // transfer type: 48h with 5 would give 4Dh instead of 49h.
        PortOut(0xD6, static_cast<uint8_t>(mode | (c & 3)));
        PortOut(port, static_cast<uint8_t>(address));
        PortOut(port, static_cast<uint8_t>(address >> 8));
        PortOut(pages[c - 4], page);
        PortOut(static_cast<uint16_t>(port + 2), static_cast<uint8_t>(count));
        PortOut(static_cast<uint16_t>(port + 2), static_cast<uint8_t>(count >> 8));
        // Dropping bit 2 turns the mask command into an unmask: channel 5 is written as 1.
        PortOut(0xD4, static_cast<uint8_t>(c & 3));
    }
};

TEST_F(DmaTest, ChannelsStartMaskedAndMaskedChannelsMoveNothing) {
    uint16_t v = 0;
    for (int c = 0; c < 8; ++c) EXPECT_FALSE(dma.transfer(c, v)) << c;
    program8(1, 0x48, 0x02, 0x1000, 3);
    PortOut(0x0A, 0x05);  // mask channel 1 again
    EXPECT_FALSE(dma.transfer(1, v));
    // The count is still 3, so a refused transfer must leave the channel's registers alone.
    EXPECT_EQ(dma.channel(1).currentCount, 3);
}

TEST_F(DmaTest, SingleCycleReadsBytesAndMasksItselfAtTerminalCount) {
    for (int i = 0; i < 8; ++i) *m.at(0x21000 + i) = static_cast<uint8_t>(0x10 + i);
    program8(1, 0x48, 0x02, 0x1000, 3);  // 4 bytes from 21000h
    uint16_t v = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(dma.transfer(1, v));
        EXPECT_EQ(v, 0x10 + i);
    }
    // The fourth transfer took the count from 0 to FFFFh: terminal count.
    EXPECT_TRUE(dma.masked(1));
    EXPECT_EQ(dma.channel(1).currentCount, 0xFFFF);
    EXPECT_EQ(dma.channel(1).currentAddress, 0x1004);
    EXPECT_FALSE(dma.transfer(1, v));
    // Status shows the terminal count once.
    EXPECT_EQ(PortIn(0x08) & 0x02, 0x02);
    // Reading the status register clears its terminal count bits, so the second read finds the bit
    // gone.
    EXPECT_EQ(PortIn(0x08) & 0x02, 0x00);
    // Unmasking again goes on from where it stood, with the count wrapped.
    PortOut(0x0A, 0x01);
    ASSERT_TRUE(dma.transfer(1, v));
    EXPECT_EQ(v, 0x14);
    // The count goes from FFFFh to FFFEh, which is no terminal count, so the channel can go on
    // past the four bytes programmed.
    EXPECT_EQ(dma.channel(1).currentCount, 0xFFFE);
}

TEST_F(DmaTest, AutoInitialiseReloadsAddressAndCount) {
    for (int i = 0; i < 4; ++i) *m.at(0x30000 + i) = static_cast<uint8_t>(i + 1);
    program8(3, 0x58, 0x03, 0x0000, 1);  // 2 bytes, auto-initialise
    uint16_t v = 0;
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(dma.transfer(3, v));
        got.push_back(v);
    }
    // Five transfers over a two-byte block cross the terminal count twice, so both address and
    // count must have been reloaded each time.
    EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2, 1}));
    // With auto-initialise the terminal count does not mask the channel, unlike in the
    // single-cycle test above.
    EXPECT_FALSE(dma.masked(3));
}

TEST_F(DmaTest, EightBitAddressWrapsInsideItsPage) {
    *m.at(0x1FFFF) = 0xAB;
    *m.at(0x10000) = 0xCD;
    *m.at(0x20000) = 0xEE;
    program8(1, 0x48, 0x01, 0xFFFF, 1);
    uint16_t v = 0;
    ASSERT_TRUE(dma.transfer(1, v));
    EXPECT_EQ(v, 0xAB);
    ASSERT_TRUE(dma.transfer(1, v));
    EXPECT_EQ(v, 0xCD);  // 10000h, not 20000h
}

TEST_F(DmaTest, SixteenBitChannelsAddressWordsAndIgnorePageBitZero) {
    // Page 03h acts as 02h; word address 1800h is byte 3000h of the 128 KB page.
    *m.at(0x23000) = 0x34;
    *m.at(0x23001) = 0x12;
    *m.at(0x23002) = 0x78;
    *m.at(0x23003) = 0x56;
    program16(5, 0x48, 0x03, 0x1800, 1);
    EXPECT_EQ(dma.physicalAddress(5), 0x23000u);
    uint16_t v = 0;
    ASSERT_TRUE(dma.transfer(5, v));
    EXPECT_EQ(v, 0x1234);
    ASSERT_TRUE(dma.transfer(5, v));
    EXPECT_EQ(v, 0x5678);
    EXPECT_TRUE(dma.masked(5));
    // Wrap inside the 128 KB page: word FFFFh is followed by word 0.
    *m.at(0x3FFFE) = 0x11;
    *m.at(0x3FFFF) = 0x22;
    *m.at(0x20000) = 0x33;
    *m.at(0x20001) = 0x44;
    // Word FFFFh is byte offset 1FFFEh, which with page 02h gives 3FFFEh, the last word of the
    // page.
    program16(5, 0x48, 0x02, 0xFFFF, 1);
    ASSERT_TRUE(dma.transfer(5, v));
    EXPECT_EQ(v, 0x2211);
    ASSERT_TRUE(dma.transfer(5, v));
    EXPECT_EQ(v, 0x4433);
}

TEST_F(DmaTest, RegistersReadBackThroughTheFlipFlop) {
    program8(1, 0x48, 0x05, 0xBEEF, 0x1234);
    // One reset is enough for all four reads: the two address reads flip the state twice, so the
    // count starts at its low byte again.
    PortOut(0x0C, 0);
    EXPECT_EQ(PortIn(0x02), 0xEF);
    EXPECT_EQ(PortIn(0x02), 0xBE);
    EXPECT_EQ(PortIn(0x03), 0x34);
    EXPECT_EQ(PortIn(0x03), 0x12);
    EXPECT_EQ(PortIn(0x83), 0x05);
    program16(5, 0x49, 0x0A, 0x4321, 0x0FFF);
    PortOut(0xD8, 0);
    EXPECT_EQ(PortIn(0xC4), 0x21);
    EXPECT_EQ(PortIn(0xC4), 0x43);
    EXPECT_EQ(PortIn(0xC6), 0xFF);
    EXPECT_EQ(PortIn(0xC6), 0x0F);
    EXPECT_EQ(PortIn(0x8B), 0x0A);
    EXPECT_EQ(dma.channel(5).mode, 0x49);
}

// The DSP is wired to the DMA controller and to IRQ 7, so the members must be declared in the
// order machine, DMA, DSP. The tests send commands through ports, let machine time pass, and then
// look at the irqs counter and the DSP's own counters.
class DspTest : public ::testing::Test {
  protected:
    Machine m;
    Dma& dma = m.install<Dma>(m);
    SbDsp& dsp = m.install<SbDsp>(m, dma, IrqLine(m.pic(), 7));
    int irqs = 0;
    int irqs16 = 0;

    void SetUp() override {
        // The interrupt handler captures nothing and finds the fixture through this pointer, so it
        // must be set before an interrupt can arrive.
        instance() = this;
        // IRQ 7 -> vector 0Fh: count, acknowledge, EOI.
        m.setVector(0x0F, [] {
            DspTest* t = instance();
            ++t->irqs;
            PortIn(0x22E);
            PortOut(0x20, 0x20);
        });
        // Clears bit 7 of the interrupt mask so that IRQ 7 gets through. Reading the register
        // first keeps the other lines as they were.
        PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~0x80));
    }
    static DspTest*& instance() {
        static DspTest* t = nullptr;
        return t;
    }

    // Waits for the busy bit to clear before each byte, so machine time moves on during a command.
    // Tests therefore take their start time after the last byte.
    void dspWrite(uint8_t v) {
        while (PortIn(0x22C) & 0x80) {
        }
        PortOut(0x22C, v);
    }
    // Always channel 1, single cycle, memory to device. The linear address is split into a 16-bit
    // offset and a page: 40000h becomes offset 0000h in page 04h.
    void program8(uint32_t linear, uint16_t count) {
        PortOut(0x0A, 0x05);
        PortOut(0x0C, 0);
        PortOut(0x0B, 0x49);
        PortOut(0x02, static_cast<uint8_t>(linear));
        PortOut(0x02, static_cast<uint8_t>(linear >> 8));
        PortOut(0x83, static_cast<uint8_t>(linear >> 16));
        PortOut(0x03, static_cast<uint8_t>(count));
        PortOut(0x03, static_cast<uint8_t>(count >> 8));
        PortOut(0x0A, 0x01);
    }
};

TEST_F(DspTest, ResetAnswersAAhAfterAboutTwentyMicroseconds) {
    PortOut(0x226, 1);
    PortOut(0x226, 0);
    EXPECT_EQ(PortIn(0x22E) & 0x80, 0);  // not yet
    m.advance(25 * kUs);
    EXPECT_EQ(PortIn(0x22E) & 0x80, 0x80);
    EXPECT_EQ(PortIn(0x22A), 0xAA);
    EXPECT_EQ(PortIn(0x22E) & 0x80, 0);
}

TEST_F(DspTest, WriteBufferIsBusyForTenMicrosecondsAfterEachByte) {
    EXPECT_EQ(PortIn(0x22C) & 0x80, 0);
    PortOut(0x22C, 0xD1);
    const Nanos written = m.now();
    EXPECT_EQ(PortIn(0x22C) & 0x80, 0x80);
    // Polling skips ahead to the moment the bit clears.
    while (PortIn(0x22C) & 0x80) {
    }
    EXPECT_GE(m.now(), written + 10 * kUs);
    EXPECT_LE(m.now(), written + 12 * kUs);
    EXPECT_TRUE(dsp.speakerOn());
}

TEST_F(DspTest, EightBitBlockFetchesEachSampleWhenItPlaysAndInterruptsAfterLengthPlusOne) {
    for (int i = 0; i < 16; ++i) *m.at(0x40000 + i) = static_cast<uint8_t>(0x80 + i * 4);
    // Sixteen bytes for a block of eight samples, so the DSP's block length ends the transfer and
    // not the DMA count.
    program8(0x40000, 15);
    dspWrite(0x40);
    // The time constant is 256 minus the sample time in microseconds: 256 - 156 = 100.
    dspWrite(156);  // 100 us per sample
    dspWrite(0x14);
    // The length is sent low byte first and is one less than the number of samples.
    dspWrite(7);  // 8 samples
    dspWrite(0);
    const Nanos start = m.now();
    EXPECT_TRUE(dsp.transferActive());
    // Half way through only about half the samples have been taken.
    m.runUntil(start + 450 * kUs);
    dsp.sync();
    EXPECT_NEAR(static_cast<double>(dsp.samplesDone()), 4.0, 1.0);
    // The DMA address may not run ahead of the samples played. A fetch of the whole block at the
    // start would already show 8 here.
    EXPECT_EQ(dma.channel(1).currentAddress, 0x0000 + dsp.samplesDone());
    EXPECT_EQ(irqs, 0);
    m.runUntil(start + 900 * kUs);
    EXPECT_EQ(irqs, 1);
    EXPECT_FALSE(dsp.transferActive());
    EXPECT_EQ(dsp.samplesFetched(), 8u);
    EXPECT_EQ(dma.channel(1).currentAddress, 8);
    const std::vector<int16_t> out = dsp.takeOutput();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;
    // 80h is silence: the first sample plays as 0, the next ones as (v - 128) * 256;
    // after the block the DAC holds the last level.
    ASSERT_GE(out.size(), first + 7);
    // The first sample is 0 and was skipped with the leading silence, so index 0 is the second
    // byte: 84h gives 4 * 256 = 1024.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(out[first + i], static_cast<int16_t>((i + 1) * 4 * 256)) << i;
    for (size_t i = first + 7; i < out.size(); ++i) EXPECT_EQ(out[i], 28 * 256) << i;
}

TEST_F(DspTest, PollingTheDmaStatusSeesATerminalCountInsideABlock) {
    program8(0x40000, 3);  // 4 bytes, auto-initialised
    // Replaces the mode 49h set by program8 with 59h, which adds the auto-initialise bit. The
    // channel then reloads at terminal count and the block can run on for 16 samples.
    PortOut(0x0B, 0x59);
    PortOut(0x08, 0);
    PortIn(0x08);  // no terminal count left over
    dspWrite(0x40);
    dspWrite(156);  // 100 us per sample
    dspWrite(0x14);
    dspWrite(15);  // 16 samples: the channel wraps every 4
    dspWrite(0);
    const Nanos start = m.now();
    while ((PortIn(0x08) & 0x02) == 0) {
    }
    // The fourth sample ends the DMA count, long before the block ends.
    EXPECT_GE(m.now(), start + 300 * kUs);
    // The first sample starts within 100 us of the command and the fourth 300 us later, so the bit
    // is due by about 400 us. The rest is margin.
    EXPECT_LE(m.now(), start + 500 * kUs);
    // Sixteen samples need about 1600 us, so the block is still running at this point.
    EXPECT_EQ(irqs, 0);
}

TEST_F(DspTest, ReadsOfPortsWhoseAnswerNeverChangesCostTheirMicrosecondEach) {
    // A counted delay loop on them lasts as long as on a PC, even with an
    // event far ahead to skip to.
    for (const uint16_t port :
         {0x220, 0x221, 0x224, 0x225, 0x226, 0x227, 0x228, 0x229, 0x22B, 0x22D, 0x22F}) {
        const Nanos start = m.now();
        // The event does nothing and is only there as something to skip to. Eleven ports at 1 ms
        // each stay far below one second, so none of these events comes due during the test.
        m.schedule(start + kNanosPerSecond, [] {});
        for (int i = 0; i < 1000; ++i) PortIn(port);
        EXPECT_EQ(m.now() - start, 1000 * kUs) << std::hex << port;
    }
}

TEST_F(DspTest, InterruptComesOneBlockTimeAfterTheStart) {
    // The largest count, 65536 bytes, keeps the DMA from reaching its end before the 1024 samples
    // do.
    program8(0x40000, 0xFFFF);
    dspWrite(0x40);
    dspWrite(211);  // 45 us per sample
    dspWrite(0x14);
    dspWrite(0xFF);
    dspWrite(0x03);  // 1024 samples
    const Nanos start = m.now();
    Nanos irqAt = 0;
    while (irqs == 0) {
        // Moves from event to event, so irqAt is the time just after the step in which the handler
        // ran.
        m.haltUntilEvent();
        irqAt = m.now();
    }
    // 1024 frames of 45 us, the first starting within one frame of the command.
    EXPECT_GE(irqAt, start + 1024 * 45 * kUs);
    EXPECT_LE(irqAt, start + 1025 * 45 * kUs);
    EXPECT_EQ(dsp.interruptsRaised(), 1u);
}

// Single-cycle blocks restarted from their interrupt, as the drivers do: a
// restart that comes before the first frame after the block is over goes
// on in that frame, so the two blocks' samples follow each other with
// none held; one that comes later leaves the DAC holding the last sample
// for the frames it missed.
TEST_F(DspTest, ABlockRestartedInTimePlaysOnWithoutAGap) {
    struct Case {
        uint8_t timeConstant;
        const char* what;
        bool late;  // the restart's three bytes take about 25 us
    };
    const Case cases[] = {
        {156, "100 us frames", false}, {211, "45 us frames", false}, {234, "22 us frames", true}};
    for (const Case& c : cases) {
        PortOut(0x226, 1);
        PortOut(0x226, 0);
        m.advance(100 * kUs);
        dsp.takeOutput();
        // Sixteen distinct levels, played as two blocks of eight.
        for (int i = 0; i < 16; ++i) *m.at(0x40000 + i) = static_cast<uint8_t>(0x84 + i * 4);
        program8(0x40000, 15);
        static int blocks;
        blocks = 0;
        m.setVector(0x0F, [] {
            PortIn(0x22E);
            if (++blocks == 1) {
                for (const uint8_t b : {0x14, 0x07, 0x00}) {
                    while (PortIn(0x22C) & 0x80) {
                    }
                    PortOut(0x22C, b);
                }
            }
            PortOut(0x20, 0x20);
        });
        dspWrite(0x40);
        dspWrite(c.timeConstant);
        dspWrite(0x14);
        dspWrite(7);
        dspWrite(0);
        m.runUntil(m.now() + 40 * static_cast<Nanos>(256 - c.timeConstant) * kUs);
        ASSERT_EQ(blocks, 2) << c.what;
        const std::vector<int16_t> out = dsp.takeOutput();
        size_t first = 0;
        while (first < out.size() && out[first] == 0) ++first;
        std::vector<int16_t> played;
        for (size_t i = first; i < out.size() && played.size() < 20; ++i) played.push_back(out[i]);
        ASSERT_EQ(played.size(), 20u) << c.what;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(played[static_cast<size_t>(i)], (i + 1) * 4 * 256) << c.what << " " << i;
        size_t held = 8;
        while (held < played.size() && played[held] == 8 * 4 * 256) ++held;
        if (c.late) {
            EXPECT_GT(held, 8u) << c.what;
        } else {
            EXPECT_EQ(held, 8u) << c.what << ": the eighth sample held for " << held - 7 << " frames";
            for (int i = 8; i < 16; ++i)
                EXPECT_EQ(played[static_cast<size_t>(i)], (i + 1) * 4 * 256) << c.what << " " << i;
        }
    }
}

// An auto-initialised transfer goes from one block to the next in the very
// next frame, its DMA channel reloading itself: no sample is repeated.
TEST_F(DspTest, AutoInitialisedBlocksFollowEachOtherWithoutARepeat) {
    for (int i = 0; i < 8; ++i) *m.at(0x40000 + i) = static_cast<uint8_t>(0x84 + i * 4);
    program8(0x40000, 7);
    PortOut(0x0B, 0x59);  // auto-initialise: the eight bytes over and over
    dspWrite(0x40);
    dspWrite(211);
    dspWrite(0x48);
    dspWrite(3);  // interrupts every four samples
    dspWrite(0);
    dspWrite(0x1C);
    m.runUntil(m.now() + 40 * 45 * kUs);
    EXPECT_GE(irqs, 8);
    const std::vector<int16_t> out = dsp.takeOutput();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;
    ASSERT_GE(out.size(), first + 32);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(out[first + i], static_cast<int16_t>(((i % 8) + 1) * 4 * 256)) << i;
}

TEST_F(DspTest, MaskedChannelPlaysSilenceAndHoldsTheBlockBack) {
    for (int i = 0; i < 8; ++i) *m.at(0x40000 + i) = 0xC0;
    program8(0x40000, 0xFFFF);
    dspWrite(0x40);
    dspWrite(156);
    dspWrite(0x14);
    dspWrite(3);
    dspWrite(0);
    const Nanos start = m.now();
    m.runUntil(start + 150 * kUs);
    dsp.sync();
    // At 150 us only part of the four samples has played, which leaves some for the masked stretch
    // to hold back.
    const uint32_t before = dsp.samplesDone();
    PortOut(0x0A, 0x05);  // mask channel 1
    m.runUntil(start + 1000 * kUs);
    dsp.sync();
    EXPECT_EQ(dsp.samplesDone(), before);
    EXPECT_EQ(irqs, 0);
    PortOut(0x0A, 0x01);
    // At most four samples of 100 us remain after the unmask, so 1000 us is ample time to finish
    // the block.
    m.runUntil(start + 2000 * kUs);
    EXPECT_EQ(irqs, 1);
    // The silence played while masked is not counted as fetched: four samples make up the block,
    // however long it was held.
    EXPECT_EQ(dsp.samplesFetched(), 4u);
}

TEST_F(DspTest, SixteenBitBlockUsesTheHighChannelAndTheSixteenBitAcknowledge) {
    // Unsigned words: 8000h is silence.
    const uint16_t words[4] = {0x8000, 0x9000, 0x7000, 0xFFFF};
    for (int i = 0; i < 4; ++i) {
        *m.at(0x60000 + 2 * i) = static_cast<uint8_t>(words[i]);
        *m.at(0x60000 + 2 * i + 1) = static_cast<uint8_t>(words[i] >> 8);
    }
    PortOut(0xD4, 0x05);
    PortOut(0xD8, 0);
    PortOut(0xD6, 0x49);
    PortOut(0xC4, 0x00);
    PortOut(0xC4, 0x00);  // word 0 of page 06h
    PortOut(0x8B, 0x06);
    PortOut(0xC6, 0xFF);
    PortOut(0xC6, 0x00);
    PortOut(0xD4, 0x01);
    dspWrite(0x40);
    dspWrite(156);
    dspWrite(0xB0);
    // The mode byte that follows command B0h. Zero selects unsigned mono samples, which is why
    // 8000h is the silent level.
    dspWrite(0x00);
    dspWrite(3);
    dspWrite(0);
    m.runUntil(m.now() + 600 * kUs);
    EXPECT_EQ(irqs, 1);
    EXPECT_FALSE(dsp.interruptPending8());
    EXPECT_TRUE(dsp.interruptPending16());  // the handler read 22Eh, not 22Fh
    PortIn(0x22F);
    EXPECT_FALSE(dsp.interruptPending16());
    std::vector<int16_t> played;
    for (int16_t s : dsp.takeOutput())
        if (s != 0) played.push_back(s);
    // The silent first word is filtered out with the zeros around the block. The last word, FFFFh,
    // may repeat as the held level, so only the first three values are compared.
    ASSERT_GE(played.size(), 3u);
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 3),
              (std::vector<int16_t>{0x1000, -0x1000, 0x7FFF}));
    // A reset brings the held level back to silence.
    PortOut(0x226, 1);
    PortOut(0x226, 0);
    m.runUntil(m.now() + 100 * kUs);
    const std::vector<int16_t> after = dsp.takeOutput();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), 0);
}

TEST_F(DspTest, TimeConstantSetsTheRate) {
    dspWrite(0x40);
    dspWrite(211);
    // The rate is kept as an exact fraction, 1000000 / (256 - 211), about 22222 Hz, so no rounding
    // builds up.
    EXPECT_EQ(dsp.rate().num, 1000000u);
    EXPECT_EQ(dsp.rate().den, 45u);
    dspWrite(0x40);
    dspWrite(234);
    EXPECT_EQ(dsp.rate().den, 22u);
}

TEST_F(DspTest, ResetStopsATransferAndClearsPendingInterrupts) {
    program8(0x40000, 0xFFFF);
    dspWrite(0x14);
    dspWrite(0xFF);
    dspWrite(0x00);
    EXPECT_TRUE(dsp.transferActive());
    PortOut(0x226, 1);
    PortOut(0x226, 0);
    EXPECT_FALSE(dsp.transferActive());
    // In 50 ms, 256 samples would finish at any rate above 5120 Hz, so an interrupt left over from
    // the stopped block would show up.
    m.runUntil(m.now() + 50'000 * kUs);
    EXPECT_EQ(irqs, 0);
}

TEST_F(DspTest, HighSpeedBlockUsesTheBlockLengthCommand) {
    program8(0x40000, 0xFFFF);
    dspWrite(0x40);
    dspWrite(234);
    // Command 48h sets the block length on its own, here 9 + 1 = 10 samples. Command 91h then
    // starts the block without arguments. At 22 us each the block takes about 220 us, well inside
    // the wait.
    dspWrite(0x48);
    dspWrite(9);
    dspWrite(0);
    dspWrite(0x91);
    m.runUntil(m.now() + 400 * kUs);
    EXPECT_EQ(irqs, 1);
    EXPECT_EQ(dsp.samplesFetched(), 10u);
}

TEST_F(DspTest, AutoInitialisedEightBitCommandsTakeTheBlockLengthAndNoArguments) {
    for (const uint8_t command : {0x1C, 0x90}) {
        // The transfer from the previous pass does not end by itself, so the reset stops it before
        // the channel is programmed again. The interrupt count is cleared only after that.
        PortOut(0x226, 1);
        PortOut(0x226, 0);
        program8(0x40000, 0xFFFF);
        irqs = 0;
        dspWrite(0x40);
        dspWrite(156);  // 100 us per sample
        dspWrite(0x48);
        dspWrite(3);  // blocks of 4 samples
        dspWrite(0);
        dspWrite(command);
        EXPECT_TRUE(dsp.transferActive()) << std::hex << int{command};
        // Blocks of 4 samples take 400 us. The third ends at about 1200 us and the fourth not
        // before 1600 us, so exactly three interrupts are due.
        m.runUntil(m.now() + 1250 * kUs);
        EXPECT_EQ(irqs, 3) << std::hex << int{command};
        // Unlike a single-cycle block, the transfer is still active after its interrupts.
        EXPECT_TRUE(dsp.transferActive()) << std::hex << int{command};
    }
}

}  // namespace
}  // namespace frost
