// The demo palette: one table of colour ramps shared by every picture.
#pragma once

#include "art/canvas.h"

namespace art {

// Where each ramp lives in the 256 entries.
struct Ramp {
    int first;
    int count;
};
constexpr Ramp NightRamp{1, 63};     // black-navy sky to pale horizon
constexpr Ramp IceRamp{64, 48};      // deep teal through cyan to white
constexpr Ramp AuroraRamp{112, 32};  // dark green to bright mint
constexpr Ramp VioletRamp{144, 32};  // deep purple to pale lilac
constexpr Ramp GoldRamp{176, 32};    // ember to pale gold
constexpr Ramp SnowRamp{208, 48};    // blue-grey shadow to white snow

Palette makeDemoPalette();

// Palette entry of a ramp at position t (0..1), rounded to the nearest entry.
uint8_t rampEntry(Ramp ramp, float t);
// The colour of a palette entry.
Rgb entryColour(const Palette& palette, int index);

}  // namespace art
