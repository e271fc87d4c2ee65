#include "art/palette.h"

#include <cmath>
#include <vector>

namespace art {

namespace {

// Fills a ramp through the given colours. The colours are spaced along the
// ramp by how far apart they are (the largest channel change), so every step
// between neighbouring entries is about the same size and gradients drawn
// along a ramp show no bands.
void fillRamp(Palette& palette, Ramp ramp, std::span<const Rgb> colours) {
    std::vector<RampPoint> points;
    float travelled = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        if (i > 0) {
            Rgb d = colours[i] - colours[i - 1];
            travelled += std::fmax(std::fabs(d.r), std::fmax(std::fabs(d.g), std::fabs(d.b)));
        }
        points.push_back({travelled, colours[i]});
    }
    for (RampPoint& p : points) p.at /= travelled;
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
    const Rgb night[] = {{0, 0, 3}, {1, 3, 14}, {5, 10, 28}, {16, 26, 44}, {42, 50, 61}};
    const Rgb ice[] = {{0, 5, 11}, {3, 22, 40}, {14, 45, 60}, {40, 60, 63}, {63, 63, 63}};
    const Rgb aurora[] = {{0, 5, 4}, {3, 30, 18}, {18, 56, 34}, {46, 63, 52}};
    const Rgb violet[] = {{4, 0, 10}, {22, 6, 34}, {44, 20, 52}, {62, 46, 63}};
    const Rgb gold[] = {{10, 2, 0}, {34, 10, 2}, {56, 30, 4}, {63, 50, 18}, {63, 62, 44}};
    const Rgb snow[] = {{3, 4, 9}, {14, 17, 28}, {32, 36, 48}, {50, 54, 60}, {63, 63, 63}};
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
