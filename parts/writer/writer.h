// "frostmix.002", the text writer: picture bands at the top and bottom of
// the mode-13h screen and a text typed page by page between them.
#pragma once

#include <cstdint>

// Screen geometry of the text area.
constexpr uint16_t CursorHome = 18243;    // x = 3, y = 57
constexpr uint16_t FirstLineEnd = 18540;  // just after the 33rd cell of line 1
constexpr uint16_t LineEndStep = 2880;    // 9 rows further down
constexpr uint16_t LastLineEnd = 38700;   // end of line 8
constexpr uint16_t NextLineStep = 2583;   // from a line end to x = 3 of the next line
constexpr uint16_t PageEnd = 41580;       // just after the last cell of line 9
constexpr uint16_t CharactersPerPage = 297;
constexpr uint16_t TextCharacters = 2376;

extern uint16_t TextPos;  // characters consumed since the start of the text
extern uint16_t Cursor;   // screen offset of the next glyph's top-left pixel
extern uint16_t Typed;    // characters typed on the current page

// Moves the cursor one cell on: to the next line after a line's 33rd cell,
// back home after the page's last cell.
void AdvanceCursor();
// Draws the glyph of character Code at the cursor, opaque.
void DrawGlyph(uint8_t Code);
// Both wipes: every other row top-down, then the rest bottom-up.
void WipeTextArea();
// Types one page: 297 characters, 5 frames each.
void TypePage();
