// The VGA: status register timing, waiting for a retrace, frames scanned
// out, the DAC's indexes and the pictures of both modes.
#include "machine/vga.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board_fixture.h"
#include "machine/vga_font.h"

namespace frost::test {
namespace {

// Checks the VGA against its frame timing and then checks the colours and pictures it produces.
// The timing tests move the clock to computed line or retrace starts and read the status there,
// through port 3DAh or straight from the device. Hooks attached to the machine count or time the
// scan-outs, to compare with the values the VGA reports itself. The DAC tests write through ports
// 3C8h and 3C9h or loadDac and look at the table or read it back. The picture tests set a mode,
// put bytes into video memory and examine the pixels that scanOut returns.
class VgaTest : public BoardTest {
  protected:
    Vga& vga() { return device<Vga>(); }
    // Status as read by a port access that lands exactly at `time`.
    uint8_t statusAt(Nanos time) {
        PortIn(0x80);  // another port first, so that this read is never a repeat that skips ahead
        // The port access itself takes kPortAccessCost, so the clock stops that much early. The
        // requested time must therefore lie far enough ahead to leave room for both reads.
        m().runUntil(time - kPortAccessCost);
        return PortIn(0x3DA);
    }
    // Returns at the start of a retrace, not merely during one. The first loop lets a retrace in
    // progress run out; without it a call made inside one would return at once. Bit 3 of port 3DAh
    // is the retrace bit.
    void waitRetrace() {
        while (PortIn(0x3DA) & 0x08) {
        }
        while (!(PortIn(0x3DA) & 0x08)) {
        }
    }
};

TEST_F(VgaTest, FrameTimingIs449LinesAt31470Hz) {
    // Averaging over 1000 frames keeps the rounding of line starts to whole nanoseconds out of the
    // result.
    const double line = static_cast<double>(Vga::lineStart(449 * 1000)) / (449 * 1000);
    EXPECT_NEAR(1e9 / line, 31468.75, 0.01);
    const Nanos frame = Vga::retraceStart(1) - Vga::retraceStart(0);
    EXPECT_NEAR(static_cast<double>(frame), 14268123.1, 1.0);
    EXPECT_NEAR(1e9 * 1000 / static_cast<double>(Vga::retraceStart(1000) - Vga::retraceStart(0)), 70.086,
                0.001);
}

TEST_F(VgaTest, RetraceBitIsSetForTwoLinesFromLine412AndDisplayBitFromLine400) {
    struct Point {
        int line;
        Nanos offset;
        uint8_t status;
    };
    const int64_t base = 7 * Vga::kLinesPerFrame;  // some frame well into the run
    const Point points[] = {
        {0, 0, 0x00},       {399, 0, 0x00},  {400, -1, 0x00},    {400, 0, 0x01},
        {411, 30000, 0x01}, {412, -1, 0x01}, {412, 0, 0x09},     {413, 31000, 0x09},
        {414, -1, 0x09},    {414, 0, 0x01},  {448, 30000, 0x01}, {449, 0, 0x00},
    };
    int64_t frame = 0;
    for (const Point& p : points) {  // each in a frame of its own, so that reads cannot overlap
        SCOPED_TRACE(p.line);
        EXPECT_EQ(statusAt(Vga::lineStart(base + frame * Vga::kLinesPerFrame + p.line) + p.offset), p.status);
        ++frame;
    }
    const Nanos length = Vga::lineStart(base + 414) - Vga::lineStart(base + 412);
    // Two lines of about 31777.56 ns each.
    EXPECT_NEAR(static_cast<double>(length), 63555.0, 2.0);
}

TEST_F(VgaTest, StatusReadPromisesItsAnswerUntilTheNextEdge) {
    const int64_t base = 3 * Vga::kLinesPerFrame;
    Nanos stable = 0;
    m().runUntil(Vga::lineStart(base + 100));
    EXPECT_EQ(vga().read(0x3DA, stable), 0x00);
    EXPECT_EQ(stable, Vga::lineStart(base + 400));
    m().runUntil(Vga::lineStart(base + 405));
    EXPECT_EQ(vga().read(0x3DA, stable), 0x01);
    EXPECT_EQ(stable, Vga::lineStart(base + 412));
    m().runUntil(Vga::lineStart(base + 413));
    EXPECT_EQ(vga().read(0x3DA, stable), 0x09);
    EXPECT_EQ(stable, Vga::lineStart(base + 414));
    m().runUntil(Vga::lineStart(base + 420));
    EXPECT_EQ(vga().read(0x3DA, stable), 0x01);
    EXPECT_EQ(stable, Vga::lineStart(base + 449));
}

TEST_F(VgaTest, WaitingReturnsAtTheStartOfTheNextRetraceEvenFromInsideOne) {
    m().pic().setMasks(0xFF, 0xFF);  // no timer handler in the way
    struct Case {
        int64_t frame;
        int line;
        Nanos offset;
        int64_t expectFrame;
    };
    const Case cases[] = {
        {2, 100, 0, 2},      // displaying: this frame's retrace
        {4, 405, 0, 4},      // bottom border, before the retrace
        {6, 412, 5000, 7},   // inside a retrace: it runs out, the next one counts
        {8, 413, 30000, 9},  // at the very end of one
        {10, 420, 0, 10 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The frame numbers leave gaps so that each starting point is still ahead of the clock:
        // the wait begun in frame 6 ends in frame 7, and the next case starts in frame 8.
        m().runUntil(Vga::lineStart(c.frame * Vga::kLinesPerFrame + c.line) + c.offset);
        waitRetrace();
        const Nanos start = Vga::retraceStart(c.expectFrame);
        EXPECT_GE(m().now(), start);
        // The read that first sees the bit can land up to one port access after the edge; the
        // extra nanosecond makes that limit inclusive.
        EXPECT_LT(m().now(), start + kPortAccessCost + 1);
    }
    // Two waits in a row span exactly one frame (to the microsecond grid).
    waitRetrace();
    const Nanos a = m().now();
    waitRetrace();
    EXPECT_NEAR(static_cast<double>(m().now() - a), 14268123.0, 1000.0);
}

struct CountingHooks : HostHooks {
    int frames = 0;
    void frameShown() override { ++frames; }
};

TEST_F(VgaTest, AFrameIsScannedOutAtEveryRetrace) {
    CountingHooks hooks;
    m().setHooks(&hooks);
    // One nanosecond before the retrace nothing has been shown; at its exact start the frame
    // counts.
    m().runUntil(Vga::retraceStart(0) - 1);
    EXPECT_EQ(vga().framesShown(), 0u);
    m().runUntil(Vga::retraceStart(0));
    EXPECT_EQ(vga().framesShown(), 1u);
    m().runUntil(Vga::retraceStart(700));
    // Frames 0 to 700 inclusive.
    EXPECT_EQ(vga().framesShown(), 701u);
    EXPECT_EQ(hooks.frames, 701);
    // The hooks object is local to the test, so the machine must let go of it before it is
    // destroyed.
    m().setHooks(nullptr);
}

// The frame on screen at a time is the one scanned out at the last retrace
// at or before it, as the scan-outs the hooks see.
struct ScanOutTimes : HostHooks {
    std::vector<Nanos> times;
    void frameShown() override { times.push_back(Machine::get().now()); }
};

TEST_F(VgaTest, TheFrameOnScreenIsTheOneOfTheLastRetrace) {
    ScanOutTimes hooks;
    m().setHooks(&hooks);
    const Nanos first = Vga::retraceStart(0);
    // Before the first retrace there is no scan-out, which is reported as -1.
    EXPECT_EQ(Vga::lastScanOut(0), -1);
    EXPECT_EQ(Vga::lastScanOut(first - 1), -1);
    const Nanos times[] = {first,
                           first + 1,
                           Vga::retraceStart(5) - 1,
                           Vga::retraceStart(5),
                           Vga::lineStart(6 * 449),        // the first displayed line after it
                           Vga::lineStart(6 * 449 + 411),  // the last line before the next retrace
                           Vga::retraceStart(6) + 20'000,  // inside a retrace
                           Vga::retraceStart(3000) - 1};
    // The times ascend, so after each runUntil the last entry the hook recorded belongs to the
    // latest retrace at or before t.
    for (Nanos t : times) {
        m().runUntil(t);
        ASSERT_FALSE(hooks.times.empty());
        EXPECT_EQ(Vga::lastScanOut(t), hooks.times.back()) << t;
    }
    m().setHooks(nullptr);
}

// ---------------------------------------------------------------------------
// DAC

TEST_F(VgaTest, DacWriteIndexAdvancesAfterThreeComponents) {
    PortOut(0x3C8, 10);
    // Entry n occupies bytes 3n to 3n + 2. Seven values fill entries 10 and 11 and leave 7 as the
    // red of entry 12, at byte 36.
    const uint8_t values[] = {1, 2, 3, 4, 5, 6, 7};
    for (uint8_t v : values) PortOut(0x3C9, v);
    const uint8_t* dac = vga().dac();
    EXPECT_EQ(dac[30], 1);
    EXPECT_EQ(dac[31], 2);
    EXPECT_EQ(dac[32], 3);
    EXPECT_EQ(dac[33], 4);
    EXPECT_EQ(dac[35], 6);
    EXPECT_EQ(dac[36], 7);  // entry 12, red
    EXPECT_EQ(PortIn(0x3C8), 12);
}

TEST_F(VgaTest, DacReadIndexAdvancesAfterThreeComponentsIndependentlyOfTheWriteIndex) {
    const uint8_t rgb[] = {11, 12, 13, 21, 22, 23};
    vga().loadDac(40, rgb, 2);
    PortOut(0x3C8, 200);
    PortOut(0x3C7, 40);
    EXPECT_EQ(PortIn(0x3C9), 11);
    PortOut(0x3C9, 63);  // a write in between goes to entry 200
    EXPECT_EQ(PortIn(0x3C9), 12);
    EXPECT_EQ(PortIn(0x3C9), 13);
    EXPECT_EQ(PortIn(0x3C9), 21);
    // Byte 600 is the red of entry 200. The write went there and did not disturb the read sequence
    // at entry 40.
    EXPECT_EQ(vga().dac()[600], 63);
    EXPECT_EQ(PortIn(0x3C7), 0x03) << "DAC state: read mode";
    PortOut(0x3C8, 0);
    EXPECT_EQ(PortIn(0x3C7), 0x00);
}

TEST_F(VgaTest, WritingAnIndexStartsAgainAtRed) {
    PortOut(0x3C8, 5);
    PortOut(0x3C9, 9);
    PortOut(0x3C9, 9);
    // Only red and green of entry 5 have been written. Setting the index drops that unfinished
    // triple, so 33 becomes the red of entry 7 (byte 21) and not a blue.
    PortOut(0x3C8, 7);
    PortOut(0x3C9, 33);
    EXPECT_EQ(vga().dac()[21], 33);
    PortOut(0x3C7, 5);
    // Moves the read sequence on to green, so that the next index write has something to reset.
    PortIn(0x3C9);
    PortOut(0x3C7, 7);
    EXPECT_EQ(PortIn(0x3C9), 33);
}

TEST_F(VgaTest, ValuesAreMaskedToSixBits) {
    PortOut(0x3C8, 1);
    PortOut(0x3C9, 0xFF);
    // 0x40 has no bit among the low six and becomes 0, while 0xFF and 0x7F both become 63.
    PortOut(0x3C9, 0x40);
    PortOut(0x3C9, 0x7F);
    PortOut(0x3C7, 1);
    EXPECT_EQ(PortIn(0x3C9), 63);
    EXPECT_EQ(PortIn(0x3C9), 0);
    EXPECT_EQ(PortIn(0x3C9), 63);
}

TEST_F(VgaTest, Index255WrapsToZero) {
    PortOut(0x3C8, 255);
    for (uint8_t v : {1, 2, 3, 4, 5, 6}) PortOut(0x3C9, v);
    EXPECT_EQ(vga().dac()[765], 1);
    EXPECT_EQ(vga().dac()[767], 3);
    EXPECT_EQ(vga().dac()[0], 4);
    EXPECT_EQ(vga().dac()[2], 6);
    PortOut(0x3C7, 255);
    // Reads past the three components of entry 255; the fourth read then comes from entry 0.
    for (int i = 0; i < 3; ++i) PortIn(0x3C9);
    EXPECT_EQ(PortIn(0x3C9), 4);
    const uint8_t rgb[] = {7, 7, 7, 8, 8, 8};
    // A block load wraps in the same way: its second triple lands in entry 0.
    vga().loadDac(255, rgb, 2);
    EXPECT_EQ(vga().dac()[0], 8);
}

TEST_F(VgaTest, AllBlackOnlyWhenEveryComponentIsZero) {
    EXPECT_TRUE(vga().dacAllBlack());
    PortOut(0x3C8, 128);
    PortOut(0x3C9, 0);
    PortOut(0x3C9, 0);
    // A single blue of 1 in the middle of the table is enough, so the check has to look beyond
    // entry 0 and beyond red.
    PortOut(0x3C9, 1);
    EXPECT_FALSE(vga().dacAllBlack());
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(VgaTest, Mode13hPictureGoesThroughTheDacWidenedToEightBits) {
    vga().setMode(0x13);
    // Entry 7 becomes (63, 32, 1) and entry 8 (0, 16, 63).
    const uint8_t rgb[] = {63, 32, 1, 0, 16, 63};
    vga().loadDac(7, rgb, 2);
    *m().at(0xA0000 + 320 * 199 + 319) = 7;
    *m().at(0xA0000 + 5) = 8;
    const Frame frame = vga().scanOut();
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 200);
    ASSERT_EQ(frame.rgb.size(), 320u * 200 * 3);
    // Six bits widen by repeating their top two bits at the bottom, so 63 gives 255, 1 gives 4 and
    // 16 gives 64 + 1 = 65. Pixel 5 occupies bytes 15 to 17.
    const size_t last = (320 * 199 + 319) * 3;
    EXPECT_EQ(frame.rgb[last], 255);
    EXPECT_EQ(frame.rgb[last + 1], 130);  // 32 << 2 | 32 >> 4
    EXPECT_EQ(frame.rgb[last + 2], 4);
    EXPECT_EQ(frame.rgb[15], 0);
    EXPECT_EQ(frame.rgb[16], 65);
    EXPECT_EQ(frame.rgb[17], 255);
    EXPECT_EQ(frame.rgb[0], 0);
}

TEST_F(VgaTest, TextPictureDrawsGlyphsInDacColoursOfTheAttribute) {
    vga().setMode(0x03);
    const uint8_t blue[] = {0, 0, 42};
    const uint8_t white[] = {63, 63, 63};
    vga().loadDac(1, blue, 1);
    vga().loadDac(15, white, 1);
    const int row = 3;
    const int column = 10;
    // A text cell is a character byte followed by an attribute byte, with 80 cells to a row.
    uint8_t* cell = m().at(0xB8000 + (row * 80 + column) * 2);
    cell[0] = 'A';
    cell[1] = 0x1F;  // white on blue
    const Frame frame = vga().scanOut();
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 400);
    const uint8_t* glyph = FontGlyph('A');
    int lit = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Cells are 8 by 16 pixels, so this one starts at x 80, y 48. Bit 7 of a glyph row is
            // its leftmost pixel.
            const size_t at = ((static_cast<size_t>(row) * 16 + y) * 640 + column * 8 + x) * 3;
            const bool on = (glyph[y] & (0x80 >> x)) != 0;
            lit += on;
            EXPECT_EQ(frame.rgb[at + 0], on ? 255 : 0);
            // The background blue of 42 widens to 168 + 2 = 170.
            EXPECT_EQ(frame.rgb[at + 2], on ? 255 : 170);
        }
    }
    // Guards against an empty glyph, with which the loop above would compare nothing but
    // background.
    EXPECT_GT(lit, 20);
    // A text fade works through the DAC: colour 1 is DAC entry 1.
    const uint8_t black[] = {0, 0, 0};
    vga().loadDac(1, black, 1);
    const Frame faded = vga().scanOut();
    EXPECT_EQ(faded.rgb[((row * 16) * 640 + column * 8) * 3 + 2], 0);
}

TEST(VgaFont, PrintableCharactersHaveDistinctGlyphs) {
    std::vector<std::array<uint8_t, 16>> seen;
    for (int code = 0x21; code <= 0x7E; ++code) {
        std::array<uint8_t, 16> rows{};
        std::copy_n(FontGlyph(static_cast<uint8_t>(code)), 16, rows.begin());
        EXPECT_NE(rows, (std::array<uint8_t, 16>{})) << static_cast<char>(code);
        // Comparing with the glyphs seen so far covers each pair of characters once.
        for (const auto& other : seen) EXPECT_NE(rows, other) << static_cast<char>(code);
        seen.push_back(rows);
    }
    for (int y = 0; y < 16; ++y) EXPECT_EQ(FontGlyph(' ')[y], 0);
}

}  // namespace
}  // namespace frost::test
