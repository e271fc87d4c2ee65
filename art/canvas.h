// Drawing helpers for the art generators: a floating-point RGB canvas in
// 6-bit DAC units (0..63), a deterministic random source, a quantizer onto
// the demo palette and a PNG writer for previews.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace art {

constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;

struct Rgb {
    float r = 0, g = 0, b = 0;
};

inline Rgb operator+(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline Rgb operator-(Rgb a, Rgb b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}
inline Rgb operator*(Rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}
inline Rgb mix(Rgb a, Rgb b, float t) {
    return a + (b - a) * t;
}

inline float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
inline float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// A colour ramp given by control points at positions 0..1.
struct RampPoint {
    float at;
    Rgb colour;
};
Rgb sampleRamp(std::span<const RampPoint> points, float t);

// Small deterministic generator (splitmix64), the same sequence everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

// Smooth value noise in one and two dimensions, deterministic from a seed.
float noise1(float x, uint32_t seed);
float noise2(float x, float y, uint32_t seed);
float fbm2(float x, float y, uint32_t seed, int octaves);

class Canvas {
  public:
    Canvas(int width, int height, Rgb fill = {});
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb& at(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    const Rgb& at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    // Blends colour over the pixel with the given coverage (0..1).
    void blend(int x, int y, Rgb colour, float coverage);
    // Adds light to the pixel.
    void add(int x, int y, Rgb colour);

  private:
    int width_, height_;
    std::vector<Rgb> pixels_;
};

using Palette = std::array<uint8_t, 768>;

// Index of the palette entry nearest to a colour (weighted RGB distance),
// searched among entries first..last.
uint8_t nearestEntry(const Palette& palette, Rgb colour, int first = 0, int last = 255);

// Floyd-Steinberg error diffusion (serpentine) of the canvas onto the palette.
// Pixels whose lock entry is non-negative take that index as they stand.
std::vector<uint8_t> quantize(const Canvas& canvas, const Palette& palette,
                              const std::vector<int16_t>* locked = nullptr);

// Writes indexed pixels through the palette as an RGB PNG (6-bit levels
// widened as the VGA does), optionally scaled up by an integer factor.
void writePng(const std::filesystem::path& file, std::span<const uint8_t> pixels, int width, int height,
              const Palette& palette, int scale = 1);

}  // namespace art
