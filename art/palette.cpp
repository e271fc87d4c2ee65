#include "art/palette.h"

#include <cmath>

namespace art {

namespace {

void fillRamp(Palette& palette, Ramp ramp, std::span<const RampPoint> points) {
    for (int i = 0; i < ramp.count; ++i) {
        float t = ramp.count > 1 ? static_cast<float>(i) / static_cast<float>(ramp.count - 1) : 0.0f;
        Rgb c = sampleRamp(points, t);
        int n = ramp.first + i;
        palette[3 * n] = static_cast<uint8_t>(std::lround(std::fmin(63.0f, std::fmax(0.0f, c.r))));
        palette[3 * n + 1] = static_cast<uint8_t>(std::lround(std::fmin(63.0f, std::fmax(0.0f, c.g))));
        palette[3 * n + 2] = static_cast<uint8_t>(std::lround(std::fmin(63.0f, std::fmax(0.0f, c.b))));
    }
}

}  // namespace

Palette makeDemoPalette() {
    Palette palette{};
    const RampPoint night[] = {{0.0f, {0, 0, 3}},
                               {0.25f, {1, 3, 14}},
                               {0.5f, {5, 10, 28}},
                               {0.75f, {16, 26, 44}},
                               {1.0f, {42, 50, 61}}};
    const RampPoint ice[] = {{0.0f, {0, 5, 11}},
                             {0.3f, {3, 22, 40}},
                             {0.6f, {14, 45, 60}},
                             {0.85f, {40, 60, 63}},
                             {1.0f, {63, 63, 63}}};
    const RampPoint aurora[] = {
        {0.0f, {0, 5, 4}}, {0.4f, {3, 30, 18}}, {0.75f, {18, 56, 34}}, {1.0f, {46, 63, 52}}};
    const RampPoint violet[] = {
        {0.0f, {4, 0, 10}}, {0.4f, {22, 6, 34}}, {0.75f, {44, 20, 52}}, {1.0f, {62, 46, 63}}};
    const RampPoint gold[] = {{0.0f, {10, 2, 0}},
                              {0.3f, {34, 10, 2}},
                              {0.6f, {56, 30, 4}},
                              {0.85f, {63, 50, 18}},
                              {1.0f, {63, 62, 44}}};
    const RampPoint snow[] = {{0.0f, {3, 4, 9}},
                              {0.3f, {14, 17, 28}},
                              {0.6f, {32, 36, 48}},
                              {0.85f, {50, 54, 60}},
                              {1.0f, {63, 63, 63}}};
    fillRamp(palette, NightRamp, night);
    fillRamp(palette, IceRamp, ice);
    fillRamp(palette, AuroraRamp, aurora);
    fillRamp(palette, VioletRamp, violet);
    fillRamp(palette, GoldRamp, gold);
    fillRamp(palette, SnowRamp, snow);
    return palette;
}

uint8_t rampEntry(Ramp ramp, float t) {
    t = clamp01(t);
    return static_cast<uint8_t>(ramp.first + std::lround(t * static_cast<float>(ramp.count - 1)));
}

Rgb entryColour(const Palette& palette, int index) {
    return {static_cast<float>(palette[3 * index]), static_cast<float>(palette[3 * index + 1]),
            static_cast<float>(palette[3 * index + 2])};
}

}  // namespace art
