// The three part programs run as real program images from the build's
// output folder, each on its own freshly booted PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "art/artdata.h"
#include "dos/pc.h"
#include "parts/writer/writer.h"
#include "tests/demo/demo_support.h"

namespace {

using namespace frosttest;

frost::PcConfig ConfigFor(const std::string& test, std::initializer_list<const char*> files) {
    frost::PcConfig config;
    config.dosDirectory = DosFolder(test, files);
    return config;
}

// The BIOS keeps the current video mode in its data area at 0040:0049, linear address 0x449. The
// tests compare it as well as the VGA's own mode, so the two must agree.
uint8_t BiosVideoMode() {
    return *Machine::get().at(0x449);
}

// Frames from the moment DOS started the last program (its image loaded)
// until now.
double FramesSinceProgramStart() {
    // The last entry is the program started most recently, so at least one must have been started:
    // back() on an empty list is undefined. Called right after runFile returns, this gives that
    // program's whole running time.
    const auto& programs = frost::Dos::get().programs();
    const double startSeconds = programs.back().start_s;
    return Frames(Machine::get().now() - static_cast<Nanos>(startSeconds * frost::kNanosPerSecond));
}

// ---------------------------------------------------------------------------
// Title picture
// ---------------------------------------------------------------------------

TEST(TitleProgram, RunAloneItShowsThePictureAndLeavesMode13hBlack) {
    frost::Pc pc(ConfigFor("title", {"frostmix.001"}));
    Machine& m = pc.machine();
    const Nanos start = m.now();
    // Filled by the callback below while runFile is still running, because runFile returns only
    // once the program has ended. The callback therefore has to be scheduled before the run.
    std::vector<uint8_t> dacWhileShown, frameWhileShown;
    // Halfway through the 200 frames of the picture.
    m.schedule(start + FramesToNanos(64 + 60 + 100), [&] {
        dacWhileShown = DacNow();
        frameWhileShown = FrameNow();
    });
    ASSERT_EQ(pc.runFile("frostmix.001"), 0);
    const double took = FramesSinceProgramStart();
    // The parts add up to 388 frames. The window opens a frame lower because the first frame the
    // program waits for may already be partly over when it starts.
    EXPECT_GT(took, 387.0);
    EXPECT_LT(took, 388.3) << "64 + 60 + 200 + 64 frames";

    EXPECT_EQ(dacWhileShown, std::vector<uint8_t>(TitleImage, TitleImage + 768));
    ASSERT_EQ(frameWhileShown.size(), 64000u);
    // TitleImage holds 768 palette bytes, then the pixels. 60000 pixels are 187.5 rows of 320, so
    // the picture stops in the middle of row 187.
    EXPECT_TRUE(std::equal(frameWhileShown.begin(), frameWhileShown.begin() + 60000, TitleImage + 768));

    EXPECT_EQ(TheVga().mode(), 0x13);
    EXPECT_EQ(BiosVideoMode(), 0x13);
    EXPECT_EQ(DacNow(), std::vector<uint8_t>(768, 0)) << "every DAC entry reads (0, 0, 0)";
    const std::vector<uint8_t> frame = FrameNow();
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 60000, TitleImage + 768));
    EXPECT_TRUE(std::all_of(frame.begin() + 60000, frame.end(), [](uint8_t v) { return v == 0; }))
        << "offsets 60000 to the end of the frame stay colour 0";
}

TEST(TitleProgram, TheFirstFadeWorksOnTheTextScreenPalette) {
    frost::Pc pc(ConfigFor("title-fade", {"frostmix.001"}));
    Machine& m = pc.machine();
    const Nanos start = m.now();
    // The palette must be read before the run, since the fade starts from whatever the DAC holds
    // at that moment.
    const std::vector<uint8_t> before = DacNow();
    std::vector<uint8_t> halfway;
    m.schedule(start + FramesToNanos(30), [&] { halfway = DacNow(); });
    ASSERT_EQ(pc.runFile("frostmix.001"), 0);
    ASSERT_EQ(halfway.size(), 768u);
    // Loading the image and the partial first frame take up to two frames;
    // by then every component has lost 28 to 30 levels.
    for (int c = 0; c < 768; ++c) {
        // A component that started at 42 must now read 12 to 14. One that started at 21 has
        // already reached 0, and max keeps the expected value from going negative.
        EXPECT_LE(halfway[c], std::max(0, before[c] - 28)) << c;
        EXPECT_GE(halfway[c], std::max(0, before[c] - 30)) << c;
    }
}

// ---------------------------------------------------------------------------
// Text writer
// ---------------------------------------------------------------------------

// The text area as the writer leaves it with page `page` (0-based) typed.
void ExpectPageOnScreen(const std::vector<uint8_t>& frame, int page) {
    // The font has one byte per pixel, 64 per glyph, and starts at character 32: code 65 is found
    // at 64 * 33 = 2112. The ASSERT below leaves only this helper at the first wrong pixel; the
    // calling test goes on.
    const uint8_t* font = WriterData + WriterFontOffset;
    for (int j = 0; j < 9; ++j)
        for (int k = 0; k < 33; ++k) {
            // A page is 9 lines of 33 characters, 297 bytes, and the pages lie one after another
            // from the start of WriterData.
            const int code = WriterData[page * 297 + j * 33 + k];
            // Glyphs are 8 x 8 on a pitch of 9. The first cell is at 320 * 57 + 3 = 18243 and the
            // last at 41571, whose glyph reaches down to row 136. The one-pixel gaps between
            // glyphs are not compared.
            const int cell = 320 * (57 + 9 * j) + 3 + 9 * k;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    ASSERT_EQ(frame[cell + 320 * r + c], font[64 * (code - 32) + 8 * r + c])
                        << "page " << page + 1 << " line " << j + 1 << " cell " << k + 1;
                }
        }
}

void ExpectBands(const std::vector<uint8_t>& frame) {
    // The upper band is 48 full rows. The lower one starts at row 153, x 240 (153 * 320 + 240 =
    // 49200) and runs to the end of the frame.
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 15360, WriterData + WriterPieceAOffset));
    EXPECT_TRUE(std::equal(frame.begin() + 49200, frame.end(), WriterData + WriterPieceBOffset));
}

struct WriterCase {
    const char* title;
    std::vector<const char*> keys;  // typed ahead, before the writer starts
    int pages;                      // pages typed before it ends
    int lastPage;                   // 0-based page on screen at the end
};

void PrintTo(const WriterCase& wc, std::ostream* os) {
    *os << wc.title;
}

class WriterKeys : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterKeys, EachPageEndTakesOneCodeAndOnlyEscEnds) {
    const WriterCase& wc = GetParam();
    frost::Pc pc(ConfigFor(std::string("writer-") + wc.title, {"frostmix.002"}));
    for (const char* k : wc.keys) TypeKeys({k});
    ASSERT_EQ(pc.runFile("frostmix.002"), 0);
    const double took = FramesSinceProgramStart();
    // 117 frames of wipes and 297 x 5 frames of typing per page.
    EXPECT_GT(took, 1602.0 * wc.pages - 1);
    // Both bounds grow with the page count: three pages take 4806 frames, so the run must last
    // between 4805 and 4806.5.
    EXPECT_LT(took, 1602.0 * wc.pages + 0.5);
    EXPECT_EQ(TheVga().mode(), 0x13);
    // The palette is the last block of WriterData, so its end is the end of the data.
    EXPECT_EQ(DacNow(), std::vector<uint8_t>(WriterData + WriterPaletteOffset, WriterData + WriterDataBytes));
    const std::vector<uint8_t> frame = FrameNow();
    ExpectBands(frame);
    ExpectPageOnScreen(frame, wc.lastPage);
}

// F1 delivers two codes, a zero and a scan code, so it answers the ends of pages one and two, and
// Esc ends the run at the third. In the last case eight letters turn eight pages and the ninth is
// page one again. The titles also become test names, so they must be unique and contain only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriterKeys,
    testing::Values(WriterCase{"EscTypedEarlyWaitsForThePageEnd", {"esc"}, 1, 0},
                    WriterCase{"SpaceTurnsThePage", {"space", "esc"}, 2, 1},
                    WriterCase{"ExtendedKeyTurnsTwoPages", {"f1", "esc"}, 3, 2},
                    WriterCase{
                        "AfterPageEightComesPageOne", {"a", "b", "c", "d", "e", "f", "g", "h", "esc"}, 9, 0}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.title); });

TEST(WriterProgram, TheWipesLeaveRow136AndClearEverythingAbove) {
    frost::Pc pc(ConfigFor("writer-wipe", {"frostmix.002"}));
    Machine& m = pc.machine();
    TypeKeys({"space", "esc"});
    const Nanos start = m.now();
    std::vector<uint8_t> pageOne, afterWipes;
    // Half a frame before page one's 1602 frames are over, so the page is complete and the wipes
    // have not begun.
    m.schedule(start + FramesToNanos(1601.5), [&] { pageOne = FrameNow(); });
    // The second page's wipes end 117 frames after the first page end; the
    // first glyph of page 2 is drawn right after them.
    m.schedule(start + FramesToNanos(1602 + 117 + 2.5), [&] { afterWipes = FrameNow(); });
    ASSERT_EQ(pc.runFile("frostmix.002"), 0);
    ASSERT_EQ(afterWipes.size(), 64000u);
    ExpectPageOnScreen(pageOne, 0);
    for (int row = 57; row <= 135; ++row)
        for (int x = 0; x < 320; ++x) {
            if (row <= 64 && x >= 3 && x < 11) continue;  // the first glyph of page 2
            ASSERT_EQ(afterWipes[320 * row + x], 0) << "row " << row << " x " << x;
        }
    EXPECT_TRUE(std::equal(afterWipes.begin() + 320 * 136, afterWipes.begin() + 320 * 137,
                           pageOne.begin() + 320 * 136))
        << "row 136 keeps the lowest glyph row of page 1's ninth line";
    // Without a lit pixel in row 136 of page one, the comparison above would also hold if the
    // wipes had cleared that row.
    EXPECT_TRUE(
        std::any_of(pageOne.begin() + 320 * 136, pageOne.begin() + 320 * 137, [](uint8_t v) { return v; }));
}

TEST(WriterProgram, CtrlBreakIsActedOnAtThePageEnd) {
    frost::Pc pc(ConfigFor("writer-break", {"frostmix.002"}));
    Machine& m = pc.machine();
    const Nanos start = m.now();
    // One second is roughly frame 70 of 1602, well inside the typing of page one. The run must
    // still last to the page end before it stops with code 255.
    TypeKeysAt(start + frost::kNanosPerSecond, {"ctrl-break"});
    EXPECT_EQ(pc.runFile("frostmix.002"), 255);
    EXPECT_GT(Frames(m.now() - start), 1601.0) << "not looked at while the page is typed";
    EXPECT_NE(frost::Dos::get().consoleText().find("^C"), std::string::npos);
}

// The cursor walk over a page, cell by cell.
struct CursorStep {
    uint16_t before, after;
};

TEST(WriterCursor, MovesByCellsLinesAndBackHome) {
    // A step within a line adds 9. From the last cell of a line it goes to the start of the next,
    // 2880 bytes below that line's start: 18531 is 18243 + 288 and leads to 21123. The last cell,
    // 41571, leads home. 41274 is no cell of the page, and there the plain step of 9 is expected.
    const CursorStep steps[] = {{18243, 18252}, {18531, 21123}, {21411, 24003}, {38691, 41283},
                                {41274, 41283}, {41571, 18243}, {35811, 38403}};
    for (const CursorStep& s : steps) {
        Cursor = s.before;
        AdvanceCursor();
        EXPECT_EQ(Cursor, s.after) << "from " << s.before;
    }
    // 297 steps from home visit every cell of the page once and come home.
    Cursor = CursorHome;
    std::vector<uint16_t> visited;
    for (int i = 0; i < 297; ++i) {
        visited.push_back(Cursor);
        AdvanceCursor();
    }
    EXPECT_EQ(Cursor, CursorHome);
    for (int i = 0; i < 297; ++i) {
        const int j = i / 33, k = i % 33;
        EXPECT_EQ(visited[i], 320 * (57 + 9 * j) + 3 + 9 * k) << "cell " << i;
    }
}

// ---------------------------------------------------------------------------
// End picture
// ---------------------------------------------------------------------------

TEST(EndPictureProgram, InTextModeNothingVisibleChanges) {
    frost::PcConfig config = ConfigFor("end", {"frostmix.003"});
    std::vector<uint8_t> textBefore, textAfter, dacBefore, dacAfter, frame;
    uint8_t modeBefore = 0, modeAfter = 0;
    // The starting values of error and exitCode differ from success, so the checks fail if the
    // body never gets as far as setting them.
    int16_t error = -1;
    uint16_t exitCode = 0xFFFF;
    // Started from a program in text mode, as from the DOS prompt.
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      // 80 x 25 cells of character and attribute make 4000 bytes. The same pointer
                      // is read again after Exec, since text memory stays at segment B800.
                      const uint8_t* text = FarPtr(0xB800, 0);
                      textBefore.assign(text, text + 4000);
                      dacBefore = DacNow();
                      modeBefore = TheVga().mode();
                      Exec("frostmix.003", "");
                      error = DosError();
                      exitCode = DosExitCode();
                      textAfter.assign(text, text + 4000);
                      dacAfter = DacNow();
                      modeAfter = TheVga().mode();
                      frame = FrameNow();
                  },
                  64000, config),
              0);
    EXPECT_EQ(error, 0);
    // DOS returns the program's own code in the low byte; the high byte tells how it ended.
    EXPECT_EQ(exitCode & 0xFF, 0);
    EXPECT_EQ(modeBefore, 0x03);
    EXPECT_EQ(modeAfter, 0x03);
    EXPECT_EQ(dacAfter, dacBefore) << "it never touches the palette";
    EXPECT_EQ(textAfter, textBefore) << "the text screen is unchanged";
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), EndImage)) << "the picture went to graphics memory";
}

}  // namespace
