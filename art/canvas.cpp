/*
 * Art is painted in floating-point pixels, turned into palette indices by quantize, and can then
 * go through writePng for a preview. Painting may push a channel outside 0..63, because blend and
 * add do not limit the result; quantize clamps each pixel it matches to the palette. The noise
 * functions keep no state and depend on their arguments alone, while Random moves on with each
 * call, so the order of its draws affects the picture.
 */
#include "art/canvas.h"

#include <png.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

namespace art {

// Needs at least one point, sorted by position; t beyond either end takes the end colour. With
// points at 0.2 and 0.6, t = 0.3 mixes a quarter of the way. Two points at one position make a
// hard step.
Rgb sampleRamp(std::span<const RampPoint> points, float t) {
    if (t <= points.front().at) return points.front().colour;
    for (size_t i = 1; i < points.size(); ++i) {
        if (t <= points[i].at) {
            float span = points[i].at - points[i - 1].at;
            float local = span > 0 ? (t - points[i - 1].at) / span : 1.0f;
            return mix(points[i - 1].colour, points[i].colour, local);
        }
    }
    return points.back().colour;
}

uint64_t Random::next() {
    // The state only steps by an odd constant, and the mixing below works on a copy, so unsigned
    // wrap-around carries it through all 2^64 values before it repeats.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

float hashToUnit(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h =
        static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    // Keeps 24 bits, which a float holds exactly, so both 0 and 1 can come out.
    return static_cast<float>(h & 0xFFFFFF) / static_cast<float>(0xFFFFFF);
}

// The slope is zero at 0 and 1, so neighbouring cells join without a crease; 0.25 becomes 0.15625.
float fade(float t) {
    return t * t * (3 - 2 * t);
}

}  // namespace

float noise1(float x, uint32_t seed) {
    // Floor, not truncation, keeps the cells even across zero: x = -0.25 lies in cell -1 at
    // fraction 0.75.
    float fx = std::floor(x);
    auto ix = static_cast<int32_t>(fx);
    float t = fade(x - fx);
    return lerp(hashToUnit(ix, 0, seed), hashToUnit(ix + 1, 0, seed), t);
}

float noise2(float x, float y, uint32_t seed) {
    float fx = std::floor(x), fy = std::floor(y);
    auto ix = static_cast<int32_t>(fx);
    auto iy = static_cast<int32_t>(fy);
    float tx = fade(x - fx), ty = fade(y - fy);
    float a = lerp(hashToUnit(ix, iy, seed), hashToUnit(ix + 1, iy, seed), tx);
    float b = lerp(hashToUnit(ix, iy + 1, seed), hashToUnit(ix + 1, iy + 1, seed), tx);
    return lerp(a, b, ty);
}

// Each octave halves the weight and has its own seed, and dividing by the sum of the weights
// (0.875 for three) brings the result back to 0..1. Needs at least one octave.
float fbm2(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * noise2(x, y, seed + static_cast<uint32_t>(i) * 101u);
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

Canvas::Canvas(int width, int height, Rgb fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}

// Points off the canvas are ignored, so shapes may run over its edges.
void Canvas::blend(int x, int y, Rgb colour, float coverage) {
    if (!inside(x, y) || coverage <= 0) return;
    Rgb& p = at(x, y);
    p = mix(p, colour, clamp01(coverage));
}

void Canvas::add(int x, int y, Rgb colour) {
    if (!inside(x, y)) return;
    at(x, y) = at(x, y) + colour;
}

namespace {

float distance2(const Palette& palette, int index, Rgb c) {
    float dr = c.r - palette[3 * index];
    float dg = c.g - palette[3 * index + 1];
    float db = c.b - palette[3 * index + 2];
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

}  // namespace

uint8_t nearestEntry(const Palette& palette, Rgb colour, int first, int last) {
    int best = first;
    float bestDistance = std::numeric_limits<float>::max();
    for (int i = first; i <= last; ++i) {
        float d = distance2(palette, i, colour);
        // Ties stay with the lowest index.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

std::vector<uint8_t> quantize(const Canvas& canvas, const Palette& palette,
                              const std::vector<int16_t>* locked) {
    const int w = canvas.width(), h = canvas.height();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    // One spare slot at each end lets the error go to x - 1 and x + 1 without an edge test; column
    // x lives at x + 1.
    std::vector<Rgb> current(static_cast<size_t>(w) + 2), next(static_cast<size_t>(w) + 2);
    auto clampChannel = [](float v) { return v < 0 ? 0.0f : (v > 63 ? 63.0f : v); };
    for (int y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), Rgb{});
        const bool leftToRight = (y % 2) == 0;
        for (int step = 0; step < w; ++step) {
            const int x = leftToRight ? step : w - 1 - step;
            const size_t index = static_cast<size_t>(y) * w + x;
            // A locked pixel drops the error that reached it and passes none on.
            if (locked != nullptr && (*locked)[index] >= 0) {
                out[index] = static_cast<uint8_t>((*locked)[index]);
                continue;
            }
            Rgb want = canvas.at(x, y) + current[x + 1];
            want = {clampChannel(want.r), clampChannel(want.g), clampChannel(want.b)};
            uint8_t chosen = nearestEntry(palette, want, 0, 255);
            out[index] = chosen;
            // Diffuse a damped share of the error so flat areas stay calm.
            Rgb error = (want - Rgb{static_cast<float>(palette[3 * chosen]),
                                    static_cast<float>(palette[3 * chosen + 1]),
                                    static_cast<float>(palette[3 * chosen + 2])}) *
                        0.85f;
            // The direction follows the scan, so the weights mirror on odd rows. They add up to
            // 16/16: an error of 10 is damped to 8.5, and all of that is shared out.
            const int ahead = leftToRight ? 1 : -1;
            current[x + 1 + ahead] = current[x + 1 + ahead] + error * (7.0f / 16);
            next[x + 1 - ahead] = next[x + 1 - ahead] + error * (3.0f / 16);
            next[x + 1] = next[x + 1] + error * (5.0f / 16);
            next[x + 1 + ahead] = next[x + 1 + ahead] + error * (1.0f / 16);
        }
        std::swap(current, next);
    }
    return out;
}

void writePng(const std::filesystem::path& file, std::span<const uint8_t> pixels, int width, int height,
              const Palette& palette, int scale) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG error writing " + file.string());
    }
    png_init_io(png, out.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width * scale), static_cast<png_uint_32>(height * scale),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width) * scale * 3);
    // Repeats the top two bits at the bottom so that the range fills: 63 becomes 255 and 32
    // becomes 130.
    auto widen = [](uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t index = pixels[static_cast<size_t>(y) * width + x];
            for (int s = 0; s < scale; ++s) {
                size_t o = (static_cast<size_t>(x) * scale + s) * 3;
                row[o] = widen(palette[3 * index]);
                row[o + 1] = widen(palette[3 * index + 1]);
                row[o + 2] = widen(palette[3 * index + 2]);
            }
        }
        // The widened row is written scale times, which makes square blocks.
        for (int s = 0; s < scale; ++s) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

}  // namespace art
