// The writer's 8x8 font: 61 glyphs for the character codes 32..92, each 64
// palette indices (row-major), drawn opaque on black.
#pragma once

#include <array>
#include <string_view>

#include "art/canvas.h"

namespace art {

constexpr int FirstGlyphCode = 32;
constexpr int GlyphCount = 61;
constexpr int FontBytes = GlyphCount * 64;

// The shape of a glyph: 7 rows of 7 columns, true where the letter is.
using GlyphShape = std::array<std::string_view, 7>;
const GlyphShape& glyphShape(char c);

// Shading of a glyph: one palette entry per row of the letter body, and the
// entry of its drop shadow.
struct FontStyle {
    std::array<uint8_t, 7> rows;
    uint8_t shadow;
};
FontStyle iceFontStyle();
FontStyle goldFontStyle();

// The 61 glyphs shaded in the given style.
std::array<uint8_t, FontBytes> makeFont(const FontStyle& style);

// Draws text at (x, y) on an indexed 320-wide picture with the writer's
// 9-pixel cell pitch; only letter and shadow pixels are written.
void drawText(std::vector<uint8_t>& pixels, int width, int x, int y, std::string_view text,
              const FontStyle& style);

}  // namespace art
