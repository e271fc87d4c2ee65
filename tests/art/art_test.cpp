// The generated data: one palette in three copies, the writer's text
// layout, a usable font, pictures that use the palette, and a generator
// that gives the same bytes every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "art/artdata.h"
#include "tests/support/scratch_directory.h"

namespace {

// Checks the generated arrays in memory first: palette, writer text, font and pictures, each read
// at fixed offsets and sizes. The last test instead runs the generator program twice and compares
// the files it writes. The text tests share Line, which cuts one line out of the writer's text,
// and the generator test reads its files through Slurp.
TEST(Palette, TheThreeCopiesAreIdenticalAndSixBit) {
    EXPECT_TRUE(std::equal(DemoPalette, DemoPalette + 768, TitleImage));
    EXPECT_TRUE(std::equal(DemoPalette, DemoPalette + 768, WriterData + WriterPaletteOffset));
    EXPECT_TRUE(std::all_of(DemoPalette, DemoPalette + 768, [](uint8_t v) { return v <= 63; }));
    // The components are unsigned, so their sum is 0 only when all three are.
    EXPECT_EQ(DemoPalette[0] + DemoPalette[1] + DemoPalette[2], 0) << "colour 0 is black";
}

TEST(Palette, RampsChangeByAtMostThreeLevelsPerEntry) {
    // Gradients drawn along a ramp show no bands: neighbouring entries of
    // each ramp (1-63, 64-111, 112-143, 144-175, 176-207, 208-255) are close.
    // The 32-entry ramps cover up to 90 levels, hence three.
    const int starts[] = {1, 64, 112, 144, 176, 208, 256};
    // Each ramp is compared from its second entry on, so a jump between ramps, such as from 63 to
    // 64, is allowed. The closing 256 only ends the last ramp.
    for (int r = 0; r + 1 < static_cast<int>(std::size(starts)); ++r)
        for (int n = starts[r] + 1; n < starts[r + 1]; ++n)
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(DemoPalette[3 * n + c] - DemoPalette[3 * (n - 1) + c]), 3)
                    << "entry " << n << " component " << c;
}

std::string_view Line(int page, int line) {
    return std::string_view(reinterpret_cast<const char*>(WriterData) + (page * 9 + line) * 33, 33);
}

TEST(WriterText, EightPagesOfNineLinesInTheFontsRange) {
    // 8 pages * 9 lines * 33 characters = 2376. Codes 32 to 92 match the 61 glyphs, as glyph g
    // draws character g + 32.
    for (int i = 0; i < 2376; ++i) {
        ASSERT_GE(WriterData[i], 32) << "character " << i;
        ASSERT_LE(WriterData[i], 92) << "character " << i;
    }
    for (int page = 0; page < 8; ++page) {
        int filled = 0;
        for (int line = 0; line < 9; ++line) filled += Line(page, line) != std::string(33, ' ');
        EXPECT_GE(filled, 5) << "page " << page + 1 << " has text";
    }
}

TEST(WriterText, ThePromptsStandWhereTheWriterPutsThem) {
    const std::string_view first = Line(0, 8);
    EXPECT_TRUE(first.ends_with(")")) << first;
    EXPECT_NE(first.find("(PRESS SPACE"), std::string_view::npos) << first;
    const std::string_view esc = Line(7, 7);
    const size_t open = esc.find('('), close = esc.rfind(')');
    // Both brackets must exist before their positions enter the arithmetic below.
    ASSERT_NE(open, std::string_view::npos);
    ASSERT_NE(close, std::string_view::npos);
    EXPECT_NE(esc.find("ESC"), std::string_view::npos);
    // Compares the columns left of the prompt with those right of it. With brackets at 10 and 21
    // that is 10 against 11, which passes: an even-length prompt cannot be centred exactly in 33
    // columns.
    EXPECT_LE(std::abs(static_cast<int>(open) - static_cast<int>(32 - close)), 1) << "centred: " << esc;
    EXPECT_NE(Line(7, 8), std::string(33, ' ')) << "a closing line follows the prompt";
}

TEST(Font, EveryPrintableGlyphIsDrawnAndDistinct) {
    const uint8_t* font = WriterData + WriterFontOffset;
    EXPECT_TRUE(std::all_of(font, font + 64, [](uint8_t v) { return v == 0; })) << "space is blank";
    std::set<std::string> shapes;
    for (int g = 1; g < 61; ++g) {
        std::string shape;
        std::set<uint8_t> colours;
        for (int i = 0; i < 64; ++i) {
            // The shape records only which pixels are set, so two glyphs that differ in shading
            // alone count as repeats.
            shape += font[64 * g + i] ? '#' : '.';
            if (font[64 * g + i]) colours.insert(font[64 * g + i]);
        }
        // Zero pixels are not counted, so a blank glyph fails here as well as one drawn in a
        // single colour.
        EXPECT_GE(colours.size(), 2u) << "glyph " << static_cast<char>(g + 32) << " is shaded";
        EXPECT_TRUE(shapes.insert(shape).second)
            << "glyph " << static_cast<char>(g + 32) << " repeats another";
    }
}

TEST(Pictures, UseTheWholePaletteNotJustTheLowSixteen) {
    struct Picture {
        const char* name;
        const uint8_t* pixels;
        int bytes;
    };
    // The title's pixels follow its own 768-byte palette copy, which must not be counted as
    // picture data.
    const Picture pictures[] = {{"title", TitleImage + 768, 60000},
                                {"writer piece A", WriterData + WriterPieceAOffset, WriterPieceABytes},
                                {"writer piece B", WriterData + WriterPieceBOffset, WriterPieceBBytes},
                                {"end", EndImage, 64000}};
    for (const Picture& p : pictures) {
        std::set<uint8_t> used(p.pixels, p.pixels + p.bytes);
        const auto high = std::count_if(p.pixels, p.pixels + p.bytes, [](uint8_t v) { return v > 15; });
        EXPECT_GE(used.size(), 80u) << p.name;
        // For the title, more than 30000 of the 60000 pixels must lie above colour 15.
        EXPECT_GT(high, p.bytes / 2) << p.name;
    }
}

std::string Slurp(const std::filesystem::path& file) {
    // Binary mode keeps line-ending translation out of the comparison. A file that cannot be
    // opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Generator, TwoRunsGiveTheSameBytes) {
    namespace fs = std::filesystem;
    const frosttest::ScratchDirectory scratch;
    const fs::path& base = scratch.path();
    for (const char* run : {"a", "b"}) {
        const std::string command = std::string(FROST_ART_GENERATOR) + " " + (base / run).string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    for (const char* file :
         {"demo_palette.cpp", "title_image.cpp", "writer_data.cpp", "end_image.cpp", "preview/end.png"}) {
        const std::string a = Slurp(base / "a" / file);
        // Without this check, a file missing from both runs would compare as equal.
        EXPECT_FALSE(a.empty()) << file;
        EXPECT_EQ(a, Slurp(base / "b" / file)) << file;
    }
}

}  // namespace
