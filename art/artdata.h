// The built-in data of the demo's programs, generated at build time by the
// art generator. Each program links only the blocks it carries.
#pragma once

#include <cstdint>

// 256 DAC entries (red, green, blue, 0..63): the main program's palette.
constexpr uint16_t DemoPaletteBytes = 768;
extern const uint8_t DemoPalette[DemoPaletteBytes];

// Title: the palette (768 bytes) followed by 60000 picture bytes.
constexpr uint16_t TitlePictureBytes = 60000;
constexpr uint16_t TitleImageBytes = 768 + TitlePictureBytes;
extern const uint8_t TitleImage[TitleImageBytes];

// Writer: text (2376), font (3904), picture piece A (15360), picture piece
// B (14800) and the palette (768).
constexpr uint16_t WriterTextOffset = 0;
constexpr uint16_t WriterFontOffset = 2376;
constexpr uint16_t WriterPieceAOffset = 6280;
constexpr uint16_t WriterPieceBOffset = 21640;
constexpr uint16_t WriterPaletteOffset = 36440;
constexpr uint16_t WriterPieceABytes = 15360;
constexpr uint16_t WriterPieceBBytes = 14800;
constexpr uint16_t WriterDataBytes = 37208;
extern const uint8_t WriterData[WriterDataBytes];

// End picture: 64000 bytes in screen order.
constexpr uint16_t EndImageBytes = 64000;
extern const uint8_t EndImage[EndImageBytes];
