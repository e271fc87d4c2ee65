// The VGA's built-in text font: 8x16 cells for codes 0-255. Printable ASCII
// (20h-7Eh) has glyphs of our own, drawn as 5x8 pictures and widened into
// the cell (two scan lines per row, strokes two dots wide); the other codes
// show as blanks, except 0DBh (full block) and 0B0h-0B2h (shades).
#pragma once

#include <cstdint>

namespace frost {

constexpr int kFontWidth = 8;
constexpr int kFontHeight = 16;

// The 16 scan lines of a character; bit 7 is the leftmost dot.
const uint8_t* FontGlyph(uint8_t code);

}  // namespace frost
