// The three pictures of the demo, painted in RGB and quantized onto the
// demo palette.
#pragma once

#include <vector>

#include "art/canvas.h"

namespace art {

// 320x200 indexed pictures. The title uses only its first 60000 bytes
// (the rest is black); the writer picture is black between its bands.
std::vector<uint8_t> paintTitle(const Palette& palette);
std::vector<uint8_t> paintWriterBands(const Palette& palette);
std::vector<uint8_t> paintEndPicture(const Palette& palette);

}  // namespace art
