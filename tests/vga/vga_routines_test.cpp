// The palette and retrace routines on the stand-in PC: port sequences, the
// DAC round trip, retrace timing and the fade.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "dos/pc.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "tests/demo/demo_support.h"
#include "vga/vga.h"

namespace {

using frost::Machine;
using frost::Nanos;
using frost::PortAccess;
using frost::Vga;
using frosttest::DacNow;
using frosttest::FrameNanos;
using frosttest::Frames;

// Every value is below 64, the range of a DAC component. The odd step of 37 makes the three
// components of an entry differ (entry 0 is 0, 37, 10), so swapped colours show. The i / 5 term
// stops the pattern repeating every 64 components, which would make entries n and n + 64 equal.
std::array<uint8_t, 768> SamplePalette() {
    std::array<uint8_t, 768> table{};
    for (int i = 0; i < 768; ++i) table[i] = static_cast<uint8_t>((i * 37 + i / 5) % 64);
    return table;
}

// Runs body as a program on a fresh PC and checks it ended normally.
void OnPc(const std::function<void()>& body) {
    // A failed ASSERT leaves only the function it stands in: here OnPc, in a body only the lambda.
    // The test itself goes on after OnPc.
    ASSERT_EQ(frost::RunOnPc(body), 0);
}

TEST(LoadPalette, EveryEntryReadsBackUnchanged) {
    const auto table = SamplePalette();
    OnPc([&] {
        LoadPalette(table.data());
        for (int n = 0; n < 256; ++n) {
            // 99 is no possible DAC value, so a component left unset cannot pass for one read
            // back.
            uint8_t r = 99, g = 99, b = 99;
            GetDacEntry(static_cast<uint8_t>(n), r, g, b);
            ASSERT_EQ(r, table[3 * n]) << "entry " << n;
            ASSERT_EQ(g, table[3 * n + 1]) << "entry " << n;
            ASSERT_EQ(b, table[3 * n + 2]) << "entry " << n;
        }
    });
}

TEST(LoadPalette, WritesTheIndexForEveryEntryAndNeverWaits) {
    const auto table = SamplePalette();
    std::vector<PortAccess> trace;
    OnPc([&] {
        Machine::get().setPortTrace(&trace);
        LoadPalette(table.data());
        Machine::get().setPortTrace(nullptr);
    });
    // 256 entries of four writes each. A single poll of the status port 0x3DA would raise the
    // count, so this is also the check that nothing waits. It must stop the test, as the loop
    // indexes up to 1023.
    ASSERT_EQ(trace.size(), 1024u);
    for (int n = 0; n < 256; ++n) {
        const PortAccess* e = &trace[4 * n];
        EXPECT_TRUE(e[0].write && e[0].port == 0x3C8 && e[0].value == n) << "entry " << n;
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(e[1 + k].write && e[1 + k].port == 0x3C9) << "entry " << n;
            EXPECT_EQ(e[1 + k].value, table[3 * n + k]) << "entry " << n;
        }
    }
}

TEST(DacEntry, SetAndGetUseTheWriteAndReadIndexPorts) {
    std::vector<PortAccess> trace;
    uint8_t r = 0, g = 0, b = 0;
    OnPc([&] {
        Machine::get().setPortTrace(&trace);
        const uint8_t red = 63, green = 10, blue = 0;
        SetDacEntry(200, red, green, blue);
        GetDacEntry(200, r, g, b);
        Machine::get().setPortTrace(nullptr);
    });
    // Four accesses to set and four to get: an index, then three components through 0x3C9, written
    // after 0x3C8 and read after 0x3C7.
    ASSERT_EQ(trace.size(), 8u);
    EXPECT_TRUE(trace[0].write && trace[0].port == 0x3C8 && trace[0].value == 200);
    EXPECT_TRUE(trace[4].write && trace[4].port == 0x3C7 && trace[4].value == 200);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(trace[1 + k].write && trace[1 + k].port == 0x3C9);
        EXPECT_TRUE(!trace[5 + k].write && trace[5 + k].port == 0x3C9);
    }
    EXPECT_EQ(r, 63);
    EXPECT_EQ(g, 10);
    EXPECT_EQ(b, 0);
}

TEST(WaitRetrace, EnteredDuringARetraceReturnsAtTheStartOfTheNextOne) {
    OnPc([&] {
        Machine& m = Machine::get();
        // Brings the PC to a known phase, the start of a retrace, from which the second call is
        // timed.
        WaitRetrace();
        const Nanos first = m.now();
        // Still inside the retrace that just began.
        ASSERT_NE(PortIn(0x3DA) & 0x08, 0);
        // The retrace bit is already set here, so a wait for the set bit alone would return at
        // once; it has to see the bit clear first.
        WaitRetrace();
        const Nanos second = m.now();
        // The tolerance of 0.002 frame is about 29 microseconds.
        EXPECT_NEAR(Frames(second - first), 1.0, 0.002);
        const int64_t frame = Vga::lineAt(second) / Vga::kLinesPerFrame;
        EXPECT_LT(second - Vga::retraceStart(frame), 5000) << "returns within a few microseconds of the edge";
    });
}

TEST(WaitRetrace, EnteredMidFrameReturnsAtTheNextRetrace) {
    OnPc([&] {
        Machine& m = Machine::get();
        WaitRetrace();
        const Nanos edge = m.now();
        // 0.4 of a frame is well past the retrace, so the wait covers the other 0.6 and the total
        // from the edge is one frame, not two.
        m.runUntil(edge + static_cast<Nanos>(FrameNanos() * 0.4));
        WaitRetrace();
        EXPECT_NEAR(Frames(m.now() - edge), 1.0, 0.002);
    });
}

TEST(FadeToBlack, ABlackPaletteStillTakesSixtyFourFrames) {
    std::vector<uint8_t> after;
    Nanos took = 0;
    OnPc([&] {
        std::array<uint8_t, 768> black{};
        LoadPalette(black.data());
        WaitRetrace();
        const Nanos start = Machine::get().now();
        FadeToBlack();
        took = Machine::get().now() - start;
        after = DacNow();
    });
    // With nothing left to dim, the fade must still go through all its waits instead of ending
    // early.
    EXPECT_GE(Frames(took), 64.0);
    EXPECT_LT(Frames(took), 64.3) << "the last pass follows the 64th retrace at once";
    EXPECT_EQ(after, std::vector<uint8_t>(768, 0));
}

// The DAC as it stands between passes: each pass runs right after a retrace
// begins and takes about 2 ms, so half a frame after retrace k the DAC shows
// k passes done.
struct FadeSample {
    int passes;
    std::array<uint8_t, 3> entry;  // entry 5, which starts at (63, 10, 0)
};

TEST(FadeToBlack, EachPassTakesOneLevelFromEveryComponent) {
    // Around 9 and 10 passes green reaches 0, around 62 and 63 red does. Blue starts at 0 and must
    // stay there, not wrap to 255.
    const FadeSample samples[] = {{1, {62, 9, 0}}, {9, {54, 1, 0}}, {10, {53, 0, 0}},
                                  {62, {1, 0, 0}}, {63, {0, 0, 0}}, {64, {0, 0, 0}}};
    auto table = SamplePalette();
    // Entry 5 begins at component 3 * 5 = 15.
    table[15] = 63;
    table[16] = 10;
    table[17] = 0;
    std::vector<std::vector<uint8_t>> seen(std::size(samples));
    OnPc([&] {
        Machine& m = Machine::get();
        LoadPalette(table.data());
        WaitRetrace();
        const Nanos start = m.now();
        for (size_t i = 0; i < std::size(samples); ++i) {
            // Scheduled before the fade, because FadeToBlack returns only when it is done; the
            // samples are taken as PC time passes inside it. Nine passes, for example, are sampled
            // 9.5 frames after start.
            m.schedule(start + static_cast<Nanos>((samples[i].passes + 0.5) * FrameNanos()),
                       [&seen, i] { seen[i] = DacNow(); });
        }
        FadeToBlack();
        // The fade ends shortly after retrace 64, but the last sample is due at 64.5 frames, so
        // the PC has to run on for it.
        m.runUntil(start + static_cast<Nanos>(66 * FrameNanos()));
    });
    for (size_t i = 0; i < std::size(samples); ++i) {
        const int k = samples[i].passes;
        // A sample that never ran is still empty, and indexing it below would be out of bounds.
        ASSERT_EQ(seen[i].size(), 768u) << "sample after " << k << " passes";
        EXPECT_EQ(seen[i][15], samples[i].entry[0]) << "after " << k << " passes";
        EXPECT_EQ(seen[i][16], samples[i].entry[1]) << "after " << k << " passes";
        EXPECT_EQ(seen[i][17], samples[i].entry[2]) << "after " << k << " passes";
        for (int c = 0; c < 768; ++c) {
            ASSERT_EQ(seen[i][c], std::max(0, table[c] - k))
                << "component " << c << " after " << k << " passes";
        }
    }
}

TEST(FadeToBlack, StartsFromWhateverTheDacHolds) {
    std::vector<uint8_t> after;
    OnPc([&] {
        // Entries set one by one, no table anywhere the fade could use.
        for (int n = 0; n < 256; ++n) {
            // The highest level, so every component needs 63 passes to reach black.
            const uint8_t v = 63;
            SetDacEntry(static_cast<uint8_t>(n), v, v, v);
        }
        FadeToBlack();
        after = DacNow();
    });
    EXPECT_EQ(after, std::vector<uint8_t>(768, 0));
}

}  // namespace
