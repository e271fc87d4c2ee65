/*
 * Runs an endless loop of pages: wipe the middle of the screen, type 297 characters, then read a
 * key, with code 27 ending the program. TextPos carries the reading position from page to page,
 * while Cursor is set home before each page and moved by AdvanceCursor() after each glyph.
 * Vertical retraces pace both the wipe and the typing.
 */
#include "parts/writer/writer.h"

#include <cstring>

#include "art/artdata.h"
#include "dos/api.h"
#include "vga/vga.h"

FROST_IMAGE_DATA uint16_t TextPos = 0;
FROST_IMAGE_DATA uint16_t Cursor = 0;
FROST_IMAGE_DATA uint16_t Typed = 0;

namespace {

uint8_t* Screen() {
    return FarPtr(0xA000, 0);
}

void ClearRow(uint16_t Row) {
    std::memset(Screen() + 320 * Row, 0, 320);
}

void WriterMain() {
    Registers regs;
    regs.AX = 0x0013;
    Intr(0x10, regs);

    LoadPalette(&WriterData[WriterPaletteOffset]);
    std::memcpy(Screen(), &WriterData[WriterPieceAOffset], WriterPieceABytes);
    // Offset 49200 is row 153, x = 240, below the text rows.
    std::memcpy(Screen() + 49200, &WriterData[WriterPieceBOffset], WriterPieceBBytes);
    TextPos = 0;

    for (;;) {
        Cursor = CursorHome;
        WipeTextArea();
        TypePage();
        // The text is 2376 characters, exactly 8 pages of 297, so checking between pages is enough
        // to keep TypePage() inside it.
        if (TextPos >= TextCharacters) TextPos = 0;
        if (ReadKey() == 27) return;
    }
}

}  // namespace

void AdvanceCursor() {
    Cursor = static_cast<uint16_t>(Cursor + 9);
    for (uint16_t lineEnd = FirstLineEnd; lineEnd <= LastLineEnd;
         lineEnd = static_cast<uint16_t>(lineEnd + LineEndStep)) {
        if (Cursor == lineEnd) {
            // After 33 cells the cursor is 18243 + 297 = 18540; adding 2583 gives 21123, which is
            // x = 3, y = 66.
            Cursor = static_cast<uint16_t>(Cursor + NextLineStep);
            return;
        }
    }
    if (Cursor == PageEnd) Cursor = CursorHome;
}

void DrawGlyph(uint8_t Code) {
    // The font starts at the space, with 64 bytes per glyph: 'A' (65) is glyph 33, at font offset
    // 2112.
    uint8_t glyph = static_cast<uint8_t>(Code - 32);
    const uint8_t* bytes = &WriterData[WriterFontOffset + 64 * static_cast<uint16_t>(glyph)];
    for (uint16_t r = 0; r < 8; r++) {
        std::memcpy(Screen() + static_cast<uint16_t>(Cursor + 320 * r), bytes + 8 * r, 8);
    }
}

void WipeTextArea() {
    // The retrace wait is written out in the wipe loops.
    for (uint16_t row = 57; row <= 135; row += 2) {
        // Waits out a retrace already in progress; without this, several rows could be cleared in
        // the same one.
        while ((PortIn(InputStatusPort) & RetraceBit) != 0) {
        }
        while ((PortIn(InputStatusPort) & RetraceBit) == 0) {
        }
        ClearRow(row);
    }
    // Steps by one row, so this pass takes 77 retraces after the 40 of the first and clears the
    // odd rows between again.
    for (uint16_t row = 134; row >= 58; row--) {
        while ((PortIn(InputStatusPort) & RetraceBit) != 0) {
        }
        while ((PortIn(InputStatusPort) & RetraceBit) == 0) {
        }
        ClearRow(row);
    }
}

void TypePage() {
    for (Typed = 1; Typed <= CharactersPerPage; Typed++) {
        uint8_t code = WriterData[WriterTextOffset + TextPos];
        TextPos++;
        DrawGlyph(code);
        AdvanceCursor();
        for (uint8_t frame = 1; frame <= 5; frame++) WaitRetrace();
    }
}

// Code about 1 KB; the data block is text, font, both picture pieces and
// the palette.
FROST_PROGRAM("frostmix.002", &WriterMain, WriterDataBytes + 2048, 16384, 0, 0, true);
