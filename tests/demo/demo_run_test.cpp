// The whole demo through the headless recorder: the frostmix executable runs
// the sequence with its part programs from the build's output folder, with
// the key script a viewer would type, and its report and screenshots are
// checked against the built-in data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "art/artdata.h"
#include "host/harness/png.h"
#include "machine/vga.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using frost::host::PngImage;
using nlohmann::json;

// A frame is 449 lines of 800 pixel clocks at 25.175 MHz, about 14.27 ms or 70.09 frames per
// second.
constexpr double FrameSeconds = 449.0 * 800.0 / 25'175'000.0;

// What the VGA shows for indexed pixels through a palette.
std::vector<uint8_t> Shown(const uint8_t* pixels, const uint8_t* palette) {
    // A pixel value is an index to three palette bytes: value 5 reads bytes 15 to 17. The DAC
    // holds six bits per colour, and widen turns them into the eight-bit values that the PNG
    // holds.
    std::vector<uint8_t> rgb(64000 * 3);
    for (int i = 0; i < 64000; ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = frost::Vga::widen(palette[3 * pixels[i] + c]);
    return rgb;
}

class DemoRun : public testing::Test {
  protected:
    // Runs once, before the first test of the suite; the tests then read the static results. If
    // the first run gives no report or not four programs, it stops early, which leaves second_
    // null and shots_ empty. The tests that need those assert on them first.
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<frosttest::ScratchDirectory>();
        dir_ = scratch_->path();
        // First run: the report gives the times of the programs.
        first_ = Run("first", {});
        if (first_.is_null()) return;
        // The main program is entry 0, as it starts first; title, writer and end picture follow in
        // the order they ran.
        const auto& p = first_["programs"];
        if (p.size() != 4) return;
        const double titleStart = p[1]["start_s"], writerStart = p[2]["start_s"], writerEnd = p[2]["end_s"];
        // The moments chosen below fall where the picture stands still. The title is taken 224
        // frames into its 388. Page 1 is taken half a second after its 1602 frames, before the
        // next key comes. The last shot is 4 ms before the end, less than one frame, so the fade
        // is over.
        const double endEnd = p[3]["end_s"], mainEnd = p[0]["end_s"];
        // Second run, the same inputs: screenshots at chosen moments.
        shots_ = {
            {"title", titleStart + (64 + 60 + 100) * FrameSeconds},
            {"page1", writerStart + 1602 * FrameSeconds + 0.5},
            {"page8", writerEnd - 0.3},
            {"end", endEnd + 0.5},
            {"faded", mainEnd - 0.004},
        };
        std::vector<std::string> extra;
        for (const auto& [name, at] : shots_) {
            extra.push_back("--screenshot");
            // to_string writes six decimals, so the moment is exact to a microsecond, far finer
            // than a frame.
            extra.push_back(std::to_string(at) + "=" + (dir_ / (name + ".png")).string());
        }
        // The times taken from the first run fit the second because the same keys give the same
        // timing, which TwoRunsWithTheSameKeysGiveTheSameReport checks.
        second_ = Run("second", extra);
    }
    // The screenshots lie in this folder and are read by the tests, so it is released after the
    // last of them.
    static void TearDownTestSuite() { scratch_.reset(); }

    // Runs the executable and waits for its end, then reads the report. No report file gives a
    // null value; text that does not parse gives a discarded value instead of an exception.
    static json Run(const std::string& name, const std::vector<std::string>& extra) {
        const fs::path report = dir_ / (name + ".json");
        // Seven spaces turn the writer from page 1 to page 8, esc ends it there and enter ends the
        // main program's final wait.
        std::string command =
            std::string(FROSTMIX_EXE) + " --headless --keys 7*space,esc,enter --report " + report.string();
        for (const std::string& e : extra) command += " " + e;
        command += " > " + (dir_ / (name + ".out")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        // A run ended by a signal has no exit code and counts as -1. The member keeps the status
        // of the latest run.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(report);
        if (!in) return json();
        return json::parse(in, nullptr, false);
    }

    // Throws (failing the test) when the screenshot is missing or unreadable.
    static PngImage Shot(const std::string& name) { return frost::host::ReadPng(dir_ / (name + ".png")); }

    // One folder for the suite: its two runs and their screenshots.
    static inline std::unique_ptr<frosttest::ScratchDirectory> scratch_;
    static inline fs::path dir_;
    static inline json first_, second_;
    static inline int exitStatus_ = -1;
    static inline std::vector<std::pair<std::string, double>> shots_;
};

TEST_F(DemoRun, EndsNormallyInTextModeWithEveryPartRun) {
    ASSERT_FALSE(first_.is_null()) << "no report";
    EXPECT_EQ(exitStatus_, 0);
    EXPECT_EQ(first_["exit_code"], 0);
    EXPECT_EQ(first_["video_mode"], 3);
    const auto& programs = first_["programs"];
    ASSERT_EQ(programs.size(), 4u);
    EXPECT_EQ(programs[0]["name"], "frostmix");
    const char* parts[] = {"frostmix.001", "frostmix.002", "frostmix.003"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(programs[i + 1]["name"], parts[i]);
        EXPECT_EQ(programs[i + 1]["exit_code"], 0) << parts[i];
    }
    const double titleSeconds = programs[1]["end_s"].get<double>() - programs[1]["start_s"].get<double>();
    // 388 frames are about 5.54 s; one frame either way is allowed.
    EXPECT_NEAR(titleSeconds / FrameSeconds, 388, 1) << titleSeconds << " s";
    EXPECT_TRUE(first_["vectors_changed"].empty());
    // 65536 is the timer's usual divisor, which gives the 18.2 Hz DOS tick.
    EXPECT_EQ(first_["pit_divisor"], 65536);
    EXPECT_EQ(first_["bells"], 0);
}

TEST_F(DemoRun, TwoRunsWithTheSameKeysGiveTheSameReport) {
    ASSERT_FALSE(second_.is_null());
    EXPECT_EQ(first_["programs"], second_["programs"]);
    EXPECT_EQ(first_["pc_seconds"], second_["pc_seconds"]);
}

TEST_F(DemoRun, TheScreenshotsShowTheTitleTheWriterAndTheEndPicture) {
    // An empty list means that set-up stopped before the second run, so there would be no pictures
    // to read.
    ASSERT_EQ(shots_.size(), 5u);
    const PngImage title = Shot("title");
    ASSERT_EQ(title.width, 320);
    ASSERT_EQ(title.height, 200);
    std::vector<uint8_t> titleScreen(64000, 0);
    // The first 768 bytes are the palette, 256 entries of three bytes; the pixels follow. Rows
    // that the data does not reach stay at colour 0.
    std::copy(TitleImage + 768, TitleImage + TitleImageBytes, titleScreen.begin());
    EXPECT_EQ(title.rgb, Shown(titleScreen.data(), TitleImage)) << "the title picture with its palette";

    for (auto [name, page] : {std::pair{"page1", 0}, std::pair{"page8", 7}}) {
        std::vector<uint8_t> screen(64000, 0);
        std::copy(WriterData + WriterPieceAOffset, WriterData + WriterPieceAOffset + WriterPieceABytes,
                  screen.begin());
        // 49200 is row 153, column 240 of a 320-pixel screen.
        std::copy(WriterData + WriterPieceBOffset, WriterData + WriterPieceBOffset + WriterPieceBBytes,
                  screen.begin() + 49200);
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 33; ++k) {
                // A page is 9 lines of 33 characters, 297 bytes, so page 8 starts at 7 * 297 =
                // 2079. The font starts with the space: 'A' is 65 - 32 = 33, and its 64 bytes
                // begin at 64 * 33 = 2112 in the font.
                const int g = WriterData[page * 297 + j * 33 + k] - 32;
                // Glyphs are 8 by 8 in cells of 9 by 9, with the first at column 3, row 57. The
                // last column used is 3 + 9 * 32 + 7 = 298. Glyph bytes of 0 are copied too, so
                // the text must be drawn after the picture pieces.
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        screen[320 * (57 + 9 * j + r) + 3 + 9 * k + c] =
                            WriterData[WriterFontOffset + 64 * g + 8 * r + c];
            }
        // Row 136 is the ninth line's lowest glyph row on every page.
        const PngImage shot = Shot(name);
        ASSERT_EQ(shot.rgb.size(), 64000u * 3) << name;
        EXPECT_EQ(shot.rgb, Shown(screen.data(), WriterData + WriterPaletteOffset)) << name;
    }

    const PngImage end = Shot("end");
    ASSERT_EQ(end.rgb.size(), 64000u * 3);
    // EndImage is bare pixels without a palette in front, unlike TitleImage.
    EXPECT_EQ(end.rgb, Shown(EndImage, DemoPalette)) << "the end picture in the demo palette";

    const PngImage faded = Shot("faded");
    ASSERT_EQ(faded.rgb.size(), 64000u * 3);
    EXPECT_EQ(faded.rgb, std::vector<uint8_t>(64000 * 3, 0)) << "black after the final fade";
}

}  // namespace

namespace {

// Each part program run on its own with --program, as from the DOS prompt.
struct AloneCase {
    // Serves as the test's name and as the report's file name, so it must be unique and made of
    // letters and digits.
    const char* title;
    const char* program;
    const char* keys;  // empty: none
    int exitCode;
    int videoMode;
    bool dacBlack;
    double minSeconds, maxSeconds;  // PC time of the whole run
};

// googletest finds this through the type's namespace and prints the title instead of the raw bytes
// of the struct.
void PrintTo(const AloneCase& c, std::ostream* os) {
    *os << c.title;
}

class PartAlone : public testing::TestWithParam<AloneCase> {};

TEST_P(PartAlone, BehavesAsFromTheDosPrompt) {
    const AloneCase& c = GetParam();
    const frosttest::ScratchDirectory scratch;
    const fs::path& dir = scratch.path();
    const fs::path report = dir / (std::string(c.title) + ".json");
    std::string command =
        std::string(FROSTMIX_EXE) + " --headless --program " + c.program + " --report " + report.string();
    // An empty string leaves the option out altogether.
    if (*c.keys) command += std::string(" --keys ") + c.keys;
    command += " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    ASSERT_TRUE(in) << command;
    const json r = json::parse(in, nullptr, false);
    // Text that is not JSON gives a discarded value here, so it is caught before the fields are
    // read.
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exitCode);
    EXPECT_EQ(r["exit_code"], c.exitCode);
    EXPECT_EQ(r["video_mode"], c.videoMode);
    EXPECT_EQ(r["dac_all_black"], c.dacBlack);
    // The limits follow from the frame count. Two writer pages and two keys take 2 * 22.86 + 2 =
    // 47.7 s, within 47.6 to 47.8. Four pages and three keys take 94.4 s, and the title's 388
    // frames take 5.54 s.
    EXPECT_GE(r["pc_seconds"].get<double>(), c.minSeconds);
    EXPECT_LE(r["pc_seconds"].get<double>(), c.maxSeconds);
}

// Writer pages take 1602 frames (22.86 s); each scripted key comes one
// second after the page end asks for it.
INSTANTIATE_TEST_SUITE_P(
    Demo, PartAlone,
    testing::Values(
        AloneCase{"TitleLeavesMode13hBlack", "frostmix.001", "", 0, 0x13, true, 5.53, 5.58},
        AloneCase{"WriterTurnsAPageAndEndsOnEsc", "frostmix.002", "space,esc", 0, 0x13, false, 47.6, 47.8},
        AloneCase{"WriterEndsOnlyOnEsc", "frostmix.002", "space,a,enter", 3, 0x13, false, 94.4, 95.0},
        AloneCase{"EndPictureInTextModeChangesNothingVisible", "frostmix.003", "", 0, 0x03, false, 0, 0.1}),
    [](const testing::TestParamInfo<AloneCase>& info) { return std::string(info.param.title); });

}  // namespace
