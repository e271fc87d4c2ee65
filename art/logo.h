// The lettered FROSTMIX logo: chrome-ice letters from a signed distance
// field, with outline, drop shadow, snow caps, icicles and glints.
#pragma once

#include "art/canvas.h"

namespace art {

struct LogoPlacement {
    float centreX;  // horizontal centre of the word, in pixels
    float top;      // top of the letters
    float height;   // letter height in pixels
    float slant = 0.18f;
    float icicles = 1;  // 0 = none, 1 = full length
    uint32_t seed = 1;
};

// Draws the logo onto the canvas; returns the pixel width of the word.
float drawLogo(Canvas& canvas, const LogoPlacement& placement);

}  // namespace art
