/*
 * Paints the demo's still pictures in code and returns each as a buffer of palette pixels. A
 * painter works on a colour canvas from back to front: sky, stars and aurora first, then mountains
 * or hills, then trees, a cabin and falling snow where the scene has them. Only then does quantize
 * reduce the canvas to the palette, and lettering other than the logo is drawn straight into the
 * resulting pixels. Each picture hands one seeded Random to its helpers, so adding, removing or
 * moving a call that draws from it changes the random details painted after it. The lakes mirror
 * what is already on the canvas, so they must follow the scenery they reflect.
 */
#include "art/scenes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "art/font.h"
#include "art/logo.h"
#include "art/palette.h"

namespace art {

namespace {

constexpr int W = ScreenWidth;
constexpr int H = ScreenHeight;

// Night sky: a vertical gradient through the given colours.
void paintSky(Canvas& c, std::span<const RampPoint> ramp, int top, int bottom) {
    // The bottom row is exclusive and the last painted row lands exactly on the ramp's end: with
    // rows 0 to 138, row 137 gives 137 / 137 = 1. The band must be at least two rows high, or the
    // divisor is zero.
    for (int y = top; y < bottom; ++y) {
        Rgb colour = sampleRamp(ramp, static_cast<float>(y - top) / static_cast<float>(bottom - top - 1));
        for (int x = 0; x < W; ++x) c.at(x, y) = colour;
    }
}

// Takes four draws from rng per star (column, row, brightness, tint), so a different count shifts
// the random sequence for what is painted next.
void paintStars(Canvas& c, Random& rng, int count, int top, int bottom, float brightness) {
    for (int i = 0; i < count; ++i) {
        int x = rng.below(W), y = top + rng.below(bottom - top);
        // The power favours faint stars: a draw of 0.5 gives about 0.22 * 30 + 4, or 10.5 at
        // brightness 1. The 4 keeps the dimmest ones visible.
        float b = std::pow(rng.uniform(), 2.2f) * 30 * brightness + 4;
        Rgb tint = rng.uniform() < 0.3f ? Rgb{b * 0.9f, b * 0.85f, b} : Rgb{b * 0.8f, b * 0.9f, b};
        c.add(x, y, tint);
        // The brightness argument decides whether crosses appear. At 0.6 the peak is 22, so there
        // are none; at 0.8 it is 28, which gives arms of one pixel; arms of three need more than
        // 30.
        if (b > 24) {
            // A bright star gets a small cross.
            int arm = 1 + (b > 30 ? 2 : 0);
            for (int k = 1; k <= arm; ++k) {
                float f = 0.5f / k;
                c.add(x + k, y, tint * f);
                c.add(x - k, y, tint * f);
                c.add(x, y + k, tint * f);
                c.add(x, y - k, tint * f);
            }
        }
    }
}

// Aurora: a curtain whose lower hem follows a wavy line; vertical rays rise
// from the hem, green at the bottom turning violet at the top.
void paintAurora(Canvas& c, float hem, float swing, float reach, float strength, uint32_t seed, int top,
                 int bottom) {
    // Works column by column: the hem height, ray brightness and fold depend only on x, and the
    // row loop then shades upward and downward from the hem. It takes its noise from the seed
    // argument and leaves the picture's Random untouched.
    for (int x = 0; x < W; ++x) {
        float hemY = hem + swing * std::sin(x * 0.019f + 0.7f) + swing * 0.45f * std::sin(x * 0.051f + 2.1f) +
                     4 * (noise1(x * 0.06f, seed) - 0.5f);
        float rays =
            0.35f +
            0.65f * std::pow(noise1(x * 0.33f, seed + 1) * 0.6f + noise1(x * 0.07f, seed + 2) * 0.4f, 1.5f);
        float fold = 0.6f + 0.4f * std::sin(x * 0.013f + 1.3f);
        for (int y = top; y < bottom; ++y) {
            float u = hemY - y;  // height above the hem
            // Below the hem the light dies within a few pixels (about 0.22 at 3 rows below), while
            // above it fades slowly and is down to 0.37 at a height of `reach`.
            float profile = u < 0 ? std::exp(-(u * u) / 6.0f) : std::exp(-u / reach);
            float intensity = strength * rays * fold * profile;
            if (intensity < 0.01f) continue;
            // The colour is fully violet at 1.4 times the reach, which is about 53 rows above the
            // hem for a reach of 38.
            float high = clamp01(u / (reach * 1.4f));
            Rgb colour = mix(Rgb{8, 46, 26}, Rgb{26, 8, 36}, high);
            c.add(x, y, colour * intensity);
        }
    }
}

// A mountain range: a row of peaks with straight-ish flanks roughened by
// noise. Each peak has a lit face toward the moon (right) and a shaded face,
// split along a wandering crest line, with snow coming down from the crest
// in jagged tongues.
struct Peak {
    // `top` is a screen row, so a smaller value is a higher peak. The slopes are rows of descent
    // per column on each side.
    float x, top, slopeLeft, slopeRight;
};

struct Range {
    std::vector<Peak> peaks;
    uint32_t seed;
    float base;  // bottom of the range
};

// Draws four values per peak from rng: position, height and the two slopes. The braces in
// push_back evaluate left to right, which fixes the order of the slope draws.
Range makeRange(Random& rng, int count, float base, float minHeight, float maxHeight, uint32_t seed) {
    Range range{{}, seed, base};
    for (int i = 0; i < count; ++i) {
        // Each peak gets its own slot and moves only within the middle 80 percent of it, so peaks
        // stay spread out. The slots start 40 pixels left of the screen and end 40 right of it,
        // which lets flanks enter from outside the picture.
        float x = (i + rng.range(0.1f, 0.9f)) * (W + 80.0f) / count - 40;
        float height = rng.range(minHeight, maxHeight);
        range.peaks.push_back({x, base - height, rng.range(0.45f, 0.95f), rng.range(0.45f, 0.95f)});
    }
    return range;
}

// Paints the peaks of a range back to front (the tallest stand furthest
// back), so each nearer peak's flanks cut diagonally across those behind it.
void paintRange(Canvas& c, const Range& range, Rgb lit, Rgb shade, Rgb snowLit, Rgb snowShade, Rgb haze,
                float hazeAmount, int bottom) {
    std::vector<int> order(range.peaks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // Sorting indices instead of the peaks keeps each peak's original number, from which its noise
    // seed is made further down.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return range.peaks[a].top < range.peaks[b].top; });
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const int which = order[rank];
        const Peak& peak = range.peaks[which];
        const float peakHeight = range.base - peak.top;
        // Runs from 1 for the rearmost peak to 0 for the nearest: with seven peaks, rank 3 gives 1
        // - 3 / 6 = 0.5. The max avoids a division by zero when the range has a single peak.
        const float backness = 1 - static_cast<float>(rank) / std::max<size_t>(1, order.size() - 1);
        const uint32_t seed = range.seed + static_cast<uint32_t>(which) * 13u;
        for (int x = 0; x < W; ++x) {
            float dx = x + 0.5f - peak.x;
            // The outline is two straight lines that meet at the summit. Columns where it has
            // already sunk to `bottom` are skipped before the noise is computed.
            float top = peak.top + std::fabs(dx) * (dx < 0 ? peak.slopeLeft : peak.slopeRight);
            if (top >= bottom) continue;
            float rough =
                (noise1(x * 0.35f, seed) - 0.5f) * 2.2f + (noise1(x * 0.09f, seed + 3) - 0.5f) * 5.0f;
            // The roughness fades in over the first ten rows below the summit, so a column 4 rows
            // down gets 40 percent of it and the summit itself stays where makeRange put it.
            top += rough * clamp01((top - peak.top) / 10.0f);
            for (int y = std::max(0, static_cast<int>(std::floor(top))); y < bottom && y < c.height(); ++y) {
                const float down = y - peak.top;
                // The wander grows with the distance below the summit, so the line between the lit
                // and shaded faces always starts at the peak's own column.
                float crest = peak.x + (noise1(y * 0.15f, seed + 1) - 0.5f) * down * 0.5f;
                bool litFace = x + 0.5f > crest;
                float gully =
                    0.6f * noise1(x * 0.11f, seed + 17) + 0.4f * noise2(x * 0.3f, y * 0.08f, seed + 19);
                // Snow reaches further down the lit face. For a peak 30 rows high and a gully
                // value of 0.5, it is 30 * 0.5 * 0.9 = 13.5 rows there and about 9.5 on the shaded
                // side.
                float snowDepth = peakHeight * (litFace ? 0.5f : 0.35f) * (0.45f + 0.9f * gully);
                float below = y - top;
                // The second test keeps a thin white rim along the whole outline, even where the
                // noise makes the snow shallow.
                bool snow =
                    below < snowDepth * (0.6f + 0.4f * noise2(x * 0.2f, y * 0.2f, seed + 5)) || below < 1.2f;
                float fall = clamp01(down / std::max(8.0f, peakHeight));
                Rgb rock = litFace ? mix(lit, shade, 0.35f * fall) : shade;
                Rgb snowColour = litFace ? mix(snowLit, snowShade, 0.25f * fall) : snowShade;
                Rgb colour = snow ? snowColour : rock * (0.85f + 0.3f * noise2(x * 0.5f, y * 0.5f, seed + 9));
                // Haze thickens toward the foot of a peak and for peaks further back. The weights
                // sum to 1, so hazeAmount is the upper limit.
                colour = mix(colour, haze,
                             hazeAmount * (0.3f + 0.3f * backness + 0.4f * clamp01(down / peakHeight)));
                // Softens the outline by giving its first row partial cover: a top of 50.3 paints
                // row 50 at 0.7.
                float cover = y == static_cast<int>(std::floor(top)) ? 1 - (top - std::floor(top)) : 1.0f;
                c.blend(x, y, colour, cover);
            }
        }
    }
}

// Paints a tree standing on row baseY, from the trunk up through the tiers. Nothing is drawn from
// the shared Random here: the seed comes from the position and height, so the same arguments give
// the same tree. That sum must not be negative, because such a float has no defined conversion to
// an unsigned value.
void paintPine(Canvas& c, float baseX, float baseY, float height, Rgb dark, Rgb snow, float snowy) {
    const float width = height * 0.46f;
    // About one tier per 11 pixels of height: 44 gives 4, while a 10-pixel tree still gets 3 and a
    // 130-pixel one stops at 8.
    const int tiers = std::clamp(static_cast<int>(height / 11), 3, 8);
    const auto seed = static_cast<uint32_t>(baseX * 13 + height * 7);
    // Trunk.
    for (int y = static_cast<int>(baseY - height * 0.14f); y <= static_cast<int>(baseY); ++y)
        for (int x = static_cast<int>(baseX - height * 0.025f);
             x <= static_cast<int>(baseX + height * 0.025f); ++x)
            c.blend(x, y, Rgb{5, 3, 3}, 1);
    // Tiers from the bottom up, each upper tier's skirt over the one below.
    for (int t = 0; t < tiers; ++t) {
        float f = static_cast<float>(t) / tiers;  // 0 = lowest tier
        // Tiers overlap because each is taller than the step to the next. In a 100-pixel tree with
        // 4 tiers, the top tier starts 72 pixels above the base and is 21 high, so the tip is at
        // 93.
        float tierBottom = baseY - height * 0.12f - f * height * 0.8f;
        float tierHeight = height * (0.3f - 0.12f * f);
        float tierWidth = width * (1 - 0.82f * f);
        float apexY = tierBottom - tierHeight;
        for (int y = static_cast<int>(apexY); y <= static_cast<int>(tierBottom) + 1; ++y) {
            float v = (y + 0.5f - apexY) / tierHeight;  // 0 = apex of the tier
            float half = tierWidth * 0.5f * std::pow(clamp01(v), 0.85f);
            for (int x = static_cast<int>(baseX - half - 2); x <= static_cast<int>(baseX + half + 2); ++x) {
                float dx = std::fabs(x + 0.5f - baseX);
                // The offset of 17 per tier moves the noise along, so the skirts of different
                // tiers are not ragged in the same places.
                float jag = (noise1(x * 0.9f + t * 17.0f, seed) - 0.5f) * 2.0f;
                // The skirt droops at the tips and is ragged.
                float skirt = tierBottom - (dx / std::max(1.0f, tierWidth * 0.5f)) * tierHeight * 0.12f + jag;
                if (y > skirt) continue;
                // Gives the sides a one-pixel soft edge: cover is 0.5 where the pixel centre lies
                // exactly on the outline.
                float cover = clamp01(half - dx + 0.5f);
                if (cover <= 0) continue;
                // Snow along the upper edge of the branches, more on the
                // moon side (right), and a few clumps inside.
                float edge = half - dx;
                float clump = noise2(x * 0.6f, y * 0.6f, seed + static_cast<uint32_t>(t));
                // snowHere is a threshold for the clump noise below, not an opacity. With snowy
                // 0.8, an edge pixel turns white when its clump value is under 0.8 on the right
                // and under 0.44 on the left.
                float snowHere =
                    (edge < 1.6f + 1.2f * snowy && v < 0.95f) ? snowy * (x > baseX ? 1.0f : 0.55f) : 0.0f;
                // Away from the edges a pixel needs a clump value above 0.78 and still below snowy
                // to turn white, so inner clumps show on trees with snowy 0.8 or 0.9 and not on
                // those with 0.7 or less.
                snowHere = std::max(snowHere, (clump > 0.78f && v < 0.7f) ? snowy : 0.0f);
                float needles = 0.7f + 0.5f * noise2(x * 1.3f, y * 1.3f, seed + 99);
                Rgb colour = dark * needles;
                if (clump < snowHere) colour = mix(snow * 0.7f, snow, clamp01(1 - edge / 3));
                c.blend(x, y, colour, cover);
            }
        }
    }
}

// A log cabin with a snowed-in roof, a lit window whose warm light spills
// onto the snow, and a wisp of smoke. `base` is the ground line, `size` 1 is
// about 22 pixels wide.
void paintCabin(Canvas& c, float cx, float base, float size) {
    // The parts are measured in multiples of `size` and painted so that later ones cover earlier
    // ones: light on the snow, walls, chimney, roof, icicles, window and door, then glow and
    // smoke.
    const float halfWidth = 10 * size, wallHeight = 11 * size, roofHeight = 9 * size;
    const float wallTop = base - wallHeight;
    // Warm light on the snow in front of the window.
    for (int y = static_cast<int>(base - 2); y <= static_cast<int>(base + 8 * size); ++y)
        for (int x = static_cast<int>(cx - 2 * halfWidth); x <= static_cast<int>(cx + 2 * halfWidth); ++x) {
            // The pool of light is an ellipse centred under the middle of the window, 4 * size
            // right of the cabin's centre. At its nominal radius the light has dropped to about 8
            // percent.
            float d = std::hypot((x - (cx + 4 * size)) / (1.6f * halfWidth), (y - base) / (5 * size));
            c.add(x, y, Rgb{14, 8, 1} * std::exp(-d * d * 2.5f));
        }
    // Log walls.
    for (int y = static_cast<int>(wallTop); y <= static_cast<int>(base); ++y)
        for (int x = static_cast<int>(cx - halfWidth); x <= static_cast<int>(cx + halfWidth); ++x) {
            // Position within one log, each 3 * size high. The lower half darkens, which makes the
            // logs look round.
            float log = std::fmod(y - wallTop, 3 * size) / (3 * size);
            Rgb wood = mix(Rgb{16, 8, 5}, Rgb{8, 4, 3}, smoothstep(0.5f, 1.0f, log));
            if (x > cx) wood = wood * 0.75f;  // the side away from the window light
            c.blend(x, y, wood, 1);
        }
    // Chimney, then the roof over it.
    for (int y = static_cast<int>(wallTop - roofHeight - 3 * size);
         y < static_cast<int>(wallTop - roofHeight * 0.4f); ++y)
        for (int x = static_cast<int>(cx - halfWidth * 0.6f); x <= static_cast<int>(cx - halfWidth * 0.35f);
             ++x)
            c.blend(x, y, Rgb{12, 7, 6}, 1);
    for (int y = static_cast<int>(wallTop - roofHeight); y <= static_cast<int>(wallTop + 1); ++y) {
        float v = (y - (wallTop - roofHeight)) / roofHeight;
        // The roof is a triangle that starts almost as a point and overhangs the walls at the
        // eaves: at size 1 its half width grows from 0.8 to 13.8, against 10 for the wall.
        float half = (halfWidth + 3 * size) * v + 0.8f;
        for (int x = static_cast<int>(cx - half); x <= static_cast<int>(cx + half); ++x) {
            float edge = clamp01(half - std::fabs(x + 0.5f - cx));
            Rgb snow =
                x < cx ? mix(Rgb{63, 63, 63}, Rgb{48, 54, 62}, v) : mix(Rgb{40, 46, 58}, Rgb{28, 34, 50}, v);
            if (y >= static_cast<int>(wallTop))
                snow = mix(snow, Rgb{20, 24, 40}, 0.6f);  // the overhang's underside
            c.blend(x, y, snow, edge);
        }
    }
    // Icicles along the eaves.
    for (int x = static_cast<int>(cx - halfWidth - 2 * size);
         x <= static_cast<int>(cx + halfWidth + 2 * size); x += 2) {
        // Length comes from noise at the column, with a minimum of one pixel, and the step of two
        // columns leaves gaps between icicles.
        int len = 1 + static_cast<int>(noise1(x * 0.7f, 5) * 3 * size);
        for (int k = 0; k < len; ++k)
            c.blend(x, static_cast<int>(wallTop + 2 + k), Rgb{40, 56, 63}, 0.8f - 0.2f * k);
    }
    // Window with its cross, and a door.
    const int wx0 = static_cast<int>(cx + 1 * size), wx1 = static_cast<int>(cx + 7 * size);
    const int wy0 = static_cast<int>(wallTop + 3 * size), wy1 = static_cast<int>(wallTop + 7 * size);
    for (int y = wy0; y <= wy1; ++y)
        for (int x = wx0; x <= wx1; ++x) {
            bool frame =
                x == wx0 || x == wx1 || y == wy0 || y == wy1 || x == (wx0 + wx1) / 2 || y == (wy0 + wy1) / 2;
            // Written directly instead of blended, so the log wall does not show through the
            // panes. The max keeps the divisor at 1 or more when a small cabin has a window of a
            // single row.
            c.at(x, y) =
                frame ? Rgb{20, 10, 4}
                      : mix(Rgb{63, 58, 30}, Rgb{62, 40, 8}, (y - wy0) / std::max(1.0f, wy1 - wy0 + 0.0f));
        }
    for (int y = static_cast<int>(base - 7 * size); y <= static_cast<int>(base); ++y)
        for (int x = static_cast<int>(cx - 7 * size); x <= static_cast<int>(cx - 3 * size); ++x)
            c.blend(x, y, Rgb{5, 3, 2}, 1);
    // A glow around the window.
    for (int y = wy0 - 6; y <= wy1 + 6; ++y)
        for (int x = wx0 - 6; x <= wx1 + 6; ++x) {
            // The window is left out so that the glow does not wash out its panes and frame. The
            // glow adds to what is there and therefore comes after the wall and door.
            if (x >= wx0 && x <= wx1 && y >= wy0 && y <= wy1) continue;
            float d = std::hypot(x - (wx0 + wx1) / 2.0f, y - (wy0 + wy1) / 2.0f);
            c.add(x, y, Rgb{18, 10, 1} * std::exp(-d / (2.5f * size)));
        }
    // Smoke drifting to the left.
    for (int k = 0; k < static_cast<int>(18 * size); ++k) {
        // The smoke starts above the middle of the chimney and ends about 10 * size to its left,
        // while its opacity falls from 0.35 toward 0.05. Size 0.9 gives 16 rows.
        float t = k / (18 * size);
        float x = cx - halfWidth * 0.47f - t * 10 * size + std::sin(t * 7) * 1.5f;
        float y = wallTop - roofHeight - 3 * size - 1 - k;
        for (int ox = -1; ox <= 1; ++ox)
            c.blend(static_cast<int>(x) + ox, static_cast<int>(y), Rgb{26, 28, 38},
                    (0.35f - 0.3f * t) * (ox == 0 ? 1 : 0.5f));
    }
}

// Draws three values per flake: column, row and size. Flakes above 0.85 become a soft 3 by 3 blob;
// the others are one pixel whose opacity grows with size, up to about 0.78.
void paintSnowfall(Canvas& c, Random& rng, int count, int top, int bottom) {
    for (int i = 0; i < count; ++i) {
        float x = rng.range(0, W), y = rng.range(static_cast<float>(top), static_cast<float>(bottom));
        float size = rng.uniform();
        if (size > 0.85f) {
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox) {
                    float cover = (ox == 0 && oy == 0) ? 0.9f : (ox == 0 || oy == 0 ? 0.45f : 0.15f);
                    c.blend(static_cast<int>(x) + ox, static_cast<int>(y) + oy, Rgb{58, 60, 63}, cover);
                }
        } else {
            c.blend(static_cast<int>(x), static_cast<int>(y), Rgb{50, 54, 62}, 0.35f + 0.5f * size);
        }
    }
}

}  // namespace

// Paints sky and mountains down to the shore near row 140, mirrors them in the lake, and adds the
// logo afterwards, so the logo has no reflection.
std::vector<uint8_t> paintTitle(const Palette& palette) {
    Canvas c(W, H);
    Random rng(0x5157'2026);
    const RampPoint sky[] = {
        {0.0f, {0, 0, 4}}, {0.45f, {2, 4, 17}}, {0.8f, {8, 10, 32}}, {1.0f, {18, 14, 40}}};
    paintSky(c, sky, 0, 138);
    paintStars(c, rng, 170, 0, 132, 1.0f);
    paintAurora(c, 104, 9, 38, 1.1f, 21, 0, 138);
    // Two ranges of mountains; the far one pale in the haze, the near one dark.
    const Range far = makeRange(rng, 7, 141, 20, 38, 41);
    paintRange(c, far, Rgb{16, 16, 36}, Rgb{8, 8, 24}, Rgb{44, 46, 58}, Rgb{26, 28, 46}, Rgb{18, 14, 40},
               0.45f, 141);
    // Both ranges stand on row 141, but these peaks are 6 to 16 rows high against 20 to 38 for the
    // far ones, so the far range stays visible above them. The two makeRange calls share rng and
    // need to stay in this order.
    const Range near = makeRange(rng, 10, 141, 6, 16, 43);
    paintRange(c, near, Rgb{6, 8, 22}, Rgb{2, 3, 12}, Rgb{36, 40, 54}, Rgb{18, 20, 36}, Rgb{8, 8, 26}, 0.1f,
               141);
    // The frozen lake mirrors what is above it and darkens toward the
    // bottom, where the picture ends.
    for (int y = 140; y < 188; ++y) {
        // Goes from 0 at the shore to exactly 1 in the last lake row, 187.
        float t = (y - 140) / 47.0f;
        for (int x = 0; x < W; ++x) {
            // The sideways ripple grows with the distance from the shore, up to 2.2 pixels; the
            // clamp below keeps the source column on the canvas.
            float wave = 2.2f * std::sin(y * 0.9f + x * 0.05f) * t;
            int sx = std::clamp(static_cast<int>(x + wave), 0, W - 1);
            // Row 140 reads row 139 and row 187 reads row 92. The source rows lie above the lake,
            // so the loop never reads a row it has already changed.
            int sy = std::clamp(139 - (y - 140), 0, 139);
            Rgb mirrored = c.at(sx, sy) * (0.55f * (1 - t));
            float sheen = 0.5f + 0.5f * std::sin(x * 0.11f + y * 0.6f);
            mirrored = mirrored + Rgb{1, 2, 5} * sheen * (1 - t);
            // Darkening sets in around row 166 and reaches black in row 187, so the picture runs
            // into the empty rows beneath it without a visible edge.
            c.at(x, y) = mirrored * (1 - smoothstep(0.55f, 1.0f, t));
        }
    }
    // The lake shore: a thin line of lit snow.
    for (int x = 0; x < W; ++x) c.blend(x, 140, Rgb{30, 34, 48}, 0.5f);

    LogoPlacement logo{W / 2.0f - 4, 32, 41};
    logo.seed = 5;
    drawLogo(c, logo);

    // In this map -1 leaves a pixel free, while 0 ties it to palette entry 0. That entry is black,
    // because the ramps start at entry 1 and the palette is zeroed first. Tied here are the rows
    // from 188 down and the part of row 187 from column 160.
    std::vector<int16_t> locked(static_cast<size_t>(W) * H, -1);
    for (int y = 188; y < H; ++y)
        for (int x = 0; x < W; ++x) locked[static_cast<size_t>(y) * W + x] = 0;
    for (int x = 160; x < W; ++x) locked[static_cast<size_t>(187) * W + x] = 0;
    std::vector<uint8_t> pixels = quantize(c, palette, &locked);
    const char* subtitle = "A TRACKER INTRO FOR THE PC";
    // Centres the line by hand: 26 characters of 9 pixels are 234 wide. The 26 has to follow the
    // length of the subtitle.
    drawText(pixels, W, (W - 9 * 26) / 2, 100, subtitle, goldFontStyle());
    return pixels;
}

// Paints two separate bands, the upper one first, with one Random running through both. The area
// between them is tied to palette entry 0 at the end.
std::vector<uint8_t> paintWriterBands(const Palette& palette) {
    Canvas c(W, H);
    Random rng(0x7772'2026);
    // Top band: night sky with a faint aurora, the small logo and an ice
    // shelf with icicles framing the text below.
    const RampPoint top[] = {{0.0f, {0, 0, 5}}, {0.7f, {3, 6, 22}}, {1.0f, {6, 10, 30}}};
    paintSky(c, top, 0, 40);
    paintStars(c, rng, 45, 0, 36, 0.8f);
    paintAurora(c, 30, 4, 12, 0.5f, 77, 0, 40);
    for (int y = 36; y < 42; ++y) {
        // Runs from 0 to 1 over the six rows of the shelf. The colour goes from white to pale blue
        // in the first 35 percent and to dark blue in the rest.
        float v = (y - 36) / 5.0f;
        Rgb ice = v < 0.35f ? mix(Rgb{63, 63, 63}, Rgb{34, 56, 63}, v / 0.35f)
                            : mix(Rgb{34, 56, 63}, Rgb{4, 18, 38}, (v - 0.35f) / 0.65f);
        for (int x = 0; x < W; ++x) {
            float grain = (noise2(x * 0.5f, y * 1.0f, 9) - 0.5f) * 8;
            // Replaces what is there, which hides the lower end of the sky and aurora that were
            // painted down to row 40.
            c.at(x, y) = ice + Rgb{grain, grain, grain * 0.5f};
        }
    }
    for (int x = 0; x < W; ++x) {
        // About 45 percent of the columns carry an icicle. The length is drawn only for those, so
        // changing this chance also shifts the random sequence for the lower band.
        if (rng.uniform() > 0.45f) continue;
        float len = 2 + 6 * std::pow(rng.uniform(), 1.5f);
        for (int k = 0; k < static_cast<int>(len); ++k) {
            float t = k / len;
            c.blend(x, 42 + k, mix(Rgb{36, 58, 63}, Rgb{10, 28, 50}, t), 1 - 0.5f * t);
        }
    }
    LogoPlacement logo{W / 2.0f, 7, 24};
    logo.icicles = 0.4f;
    logo.seed = 9;
    drawLogo(c, logo);

    // Bottom band: snowy hills under a dark sky, a hill on the right rising
    // to the band's first row, pines and a cabin with a warm window.
    const int bandTop = 153;
    const RampPoint low[] = {{0.0f, {0, 0, 2}}, {1.0f, {4, 6, 22}}};
    // The lower sky fills the band to the bottom of the screen, and the hills then cover most of
    // it.
    paintSky(c, low, bandTop, H);
    paintStars(c, rng, 18, bandTop + 2, 175, 0.6f);
    auto hill = [](float x) {
        // Returns a screen row, so subtracting raises the ground. The first smoothstep lifts the
        // right side by 21 rows between columns 205 and 292, and the second lowers it again by 6
        // from column 300.
        return 178 - 7 * std::sin(x * 0.024f + 0.5f) - 4 * std::sin(x * 0.061f) -
               21 * smoothstep(205, 292, x) + 6 * smoothstep(300, 330, x);
    };
    auto backHill = [](float x) {
        return 172 - 9 * std::sin(x * 0.017f + 2.3f) - 3 * std::sin(x * 0.05f + 1);
    };
    for (int x = 0; x < W; ++x) {
        float b = backHill(x);
        // Fills down to the bottom of the screen, and the front hill later paints over the lower
        // part, so no gap can open between the two hills.
        for (int y = static_cast<int>(b); y < H; ++y) {
            float depth = (y - b) / 20.0f;
            c.blend(x, y, mix(Rgb{22, 26, 42}, Rgb{10, 13, 30}, clamp01(depth)), 1);
        }
    }
    for (int x = 60; x < 200; x += 7 + rng.below(9)) {
        float b = backHill(x);
        // The tree is rooted 3 rows below the hill line so that its foot does not float above the
        // slope.
        paintPine(c, x + rng.range(-2, 2), b + 3, 8 + rng.range(0, 7), Rgb{2, 8, 14}, Rgb{34, 40, 54}, 0.5f);
    }
    for (int x = 0; x < W; ++x) {
        // Keeps the hill inside the band. Row 153 may be used only from column 240 on, which
        // matches the end of the tied area below: 49200 is 153 * 320 + 240 on a screen 320 wide.
        float top = std::max(hill(x), static_cast<float>(x >= 240 ? bandTop : bandTop + 1));
        // Positive where the ground falls to the right. Such slopes come out brighter, as if lit
        // from that side.
        float slope = hill(x + 1) - hill(x - 1);
        for (int y = static_cast<int>(top); y < H; ++y) {
            float depth = (y - top) / 14.0f;
            float lit = clamp01(0.55f + slope * 0.35f);
            Rgb snow = mix(Rgb{60, 62, 63}, Rgb{36, 42, 56}, clamp01(depth * 0.8f + (1 - lit) * 0.6f));
            // From 10 rows below the surface the snow darkens, and it reaches the dark blue at 40
            // rows.
            snow = mix(snow, Rgb{16, 20, 38}, clamp01((y - top - 10) / 30.0f));
            float grain = (noise2(x * 0.6f, y * 0.9f, 31) - 0.5f) * 6;
            c.blend(x, y, snow + Rgb{grain, grain, grain}, y == static_cast<int>(top) ? 0.7f : 1.0f);
        }
    }
    // Cabin on the left slope.
    paintCabin(c, 38, hill(38) + 3, 1.0f);
    for (int x = 232; x < 318; x += 9 + rng.below(7)) {
        float b = hill(x);
        paintPine(c, x, b + 4, 14 + rng.range(0, 12), Rgb{1, 7, 10}, Rgb{44, 50, 60}, 0.7f);
    }
    // Flakes are added last so that they fall in front of trees and cabin.
    paintSnowfall(c, rng, 40, bandTop + 1, H);
    paintSnowfall(c, rng, 30, 0, 34);

    std::vector<int16_t> locked(static_cast<size_t>(W) * H, -1);
    // These are linear pixel positions. On a screen 320 wide, 15360 is the start of row 48 and
    // 49200 is column 240 of row 153, so the limits must change together with the width or the
    // band layout.
    for (int i = 15360; i < 49200; ++i) locked[static_cast<size_t>(i)] = 0;
    return quantize(c, palette, &locked);
}

// Builds the scene from the far distance to the front: sky and moon, mountains and shore pines,
// lake, snow bank, tree shadows, cabin, large pines and falling snow. The lake reads the canvas
// above it and the shadows darken the finished snow, so both depend on this order.
std::vector<uint8_t> paintEndPicture(const Palette& palette) {
    Canvas c(W, H);
    Random rng(0xE4D0'2026);
    const RampPoint sky[] = {{0.0f, {0, 0, 5}},
                             {0.4f, {2, 5, 20}},
                             {0.75f, {8, 12, 34}},
                             {0.92f, {20, 16, 42}},
                             {1.0f, {30, 22, 46}}};
    paintSky(c, sky, 0, 132);
    paintStars(c, rng, 150, 0, 110, 0.9f);
    paintAurora(c, 50, 8, 20, 0.55f, 55, 0, 110);
    // The moon with its halo.
    const float mx = 246, my = 38, mr = 15;
    for (int y = 0; y < 132; ++y)
        for (int x = 0; x < W; ++x) {
            float dist = std::hypot(x + 0.5f - mx, y + 0.5f - my);
            // The halo is added outside the disc only and drops to 37 percent within 16 pixels of
            // the rim.
            if (dist > mr) c.add(x, y, Rgb{14, 15, 22} * std::exp(-(dist - mr) / 16.0f));
            if (dist < mr + 1) {
                float crater = fbm2(x * 0.25f, y * 0.25f, 3, 4);
                // Height of a sphere at this distance, 1 in the middle and 0 at the rim, which
                // darkens the edge of the disc. The clamp matters because the loop goes one pixel
                // past the radius, where the root would be of a negative number.
                float limb = std::sqrt(clamp01(1 - (dist / mr) * (dist / mr)));
                Rgb moon = mix(Rgb{44, 46, 52}, Rgb{63, 63, 60},
                               clamp01(0.4f + 0.6f * limb - (crater - 0.5f) * 1.1f));
                // Gives a soft rim: cover is 0.5 exactly at the radius and 0 half a pixel outside
                // it.
                c.blend(x, y, moon, clamp01(mr + 0.5f - dist));
            }
        }
    // Far range hazy and pale, near range dark with moonlit snow.
    const Range far = makeRange(rng, 6, 134, 26, 52, 61);
    paintRange(c, far, Rgb{18, 18, 38}, Rgb{10, 10, 28}, Rgb{46, 48, 60}, Rgb{28, 30, 48}, Rgb{28, 22, 46},
               0.4f, 134);
    const Range near = makeRange(rng, 9, 134, 8, 22, 67);
    paintRange(c, near, Rgb{7, 9, 24}, Rgb{2, 4, 14}, Rgb{40, 44, 58}, Rgb{20, 22, 40}, Rgb{14, 12, 34},
               0.12f, 134);
    // Distant pines along the far shore.
    for (float x = 4; x < W; x += 3 + rng.range(0, 6)) {
        // Leaves a gap in the row of trees. A skipped position has still used a random draw for
        // its step, but not one for a height.
        if (x > 150 && x < 200) continue;
        paintPine(c, x, 134, 5 + rng.range(0, 6), Rgb{3, 8, 16}, Rgb{28, 32, 46}, 0.4f);
    }
    // The frozen lake: a dim mirror with the moon's path on it.
    for (int y = 132; y < 176; ++y) {
        float t = clamp01((y - 134) / 30.0f);
        for (int x = 0; x < W; ++x) {
            // The reflection is squeezed to half height: row 132 reads row 131 and row 175 reads
            // row 45. The source lies above the lake, so rows already changed are not read again.
            int sy = std::clamp(131 - (y - 132) * 2, 0, 131);
            Rgb mirrored = c.at(x, sy) * (0.5f - 0.2f * t);
            // The noise changes much faster down the screen than across it, which stretches it
            // into horizontal streaks.
            float ice = fbm2(x * 0.04f, y * 0.5f, 81, 3);
            mirrored = mirrored + mix(Rgb{6, 9, 20}, Rgb{12, 18, 34}, t) * (0.6f + 0.6f * ice);
            float ripple = noise2(x * 0.18f, y * 1.3f, 83);
            // A bright column under the moon that widens from 6 pixels at the shore to 22 nearer
            // the viewer. The ripple noise breaks it into glints, because values under 0.45 give
            // no light.
            float path =
                std::exp(-std::pow((x - mx) / (6 + 16 * t), 2.0f)) * smoothstep(0.45f, 0.75f, ripple);
            mirrored = mirrored + Rgb{34, 36, 40} * path * (1 - 0.5f * t);
            c.at(x, y) = mirrored;
        }
    }
    // Cracks in the ice.
    for (int k = 0; k < 5; ++k) {
        // Each crack is a walk of 40 short steps from a random start. Odd ones run to the right
        // and even ones to the left, with a small drift up or down.
        float x = rng.range(20, 300), y = rng.range(140, 156);
        for (int s = 0; s < 40; ++s) {
            c.blend(static_cast<int>(x), static_cast<int>(y), Rgb{34, 44, 56}, 0.5f);
            x += rng.range(0.4f, 1.6f) * (k % 2 ? 1 : -1);
            y += rng.range(-0.6f, 0.6f);
        }
    }
    // Foreground snow bank, lit from the right, rising to the left.
    auto bank = [](float x) {
        // Returns the surface row. The bank is 22 rows higher at the left edge and levels out by
        // column 150; the two sines add up to 7 rows of waviness. The shadows, cabin and large
        // pines take their ground height from here.
        return 164 - 22 * (1 - smoothstep(0, 150, x)) - 4 * std::sin(x * 0.045f + 1) +
               3 * std::sin(x * 0.11f);
    };
    for (int x = 0; x < W; ++x) {
        float top = bank(x);
        float slope = bank(x + 1) - bank(x - 1);
        for (int y = static_cast<int>(top); y < H; ++y) {
            float depth = (y - top) / 36.0f;
            float lit = clamp01(0.6f + slope * 0.6f);
            float drift = fbm2(x * 0.03f, y * 0.12f, 91, 3);
            Rgb snow = mix(Rgb{58, 60, 63}, Rgb{26, 32, 50},
                           clamp01(depth * 0.9f + (1 - lit) * 0.5f + (drift - 0.5f)));
            // Counted in units of 36 rows: darkening starts about 29 rows under the surface and is
            // complete at 54.
            snow = mix(snow, Rgb{8, 10, 26}, smoothstep(0.8f, 1.5f, depth));
            c.blend(x, y, snow, y == static_cast<int>(top) ? 1 - (top - std::floor(top)) : 1.0f);
        }
    }
    // Sparkles in the snow.
    for (int i = 0; i < 220; ++i) {
        // Starts at least 2 rows under the surface, so that sparkles sit on the snow and not on
        // the lake behind it.
        int x = rng.below(W), y = static_cast<int>(bank(x)) + 2 + rng.below(40);
        c.add(x, y, Rgb{18, 18, 14} * rng.uniform());
    }
    // Moon shadows of the front trees fall to the lower left across the snow.
    const float shadowTrees[][3] = {{282, 44, 6}, {300, 34, 8},  {262, 26, 5},
                                    {58, 98, 14}, {22, 130, 20}, {92, 60, 10}};
    // A row of the table holds a tree's column, its height and its offset below the bank. The six
    // rows repeat the numbers of the paintPine calls further down, so a tree that is moved or
    // resized there needs the same change here.
    for (const auto& tree : shadowTrees) {
        const float tx = tree[0], th = tree[1], by = bank(tree[0]) + tree[2];
        // Size follows the tree: a height of 98 gives a shadow about 88 pixels long with a half
        // width of 7.4.
        const float length = th * 0.9f, width = 2.5f + th * 0.05f;
        for (int y = static_cast<int>(by - width - 2); y <= static_cast<int>(by + length * 0.35f + width);
             ++y)
            for (int x = static_cast<int>(tx - length - 2); x <= static_cast<int>(tx + 3); ++x) {
                // The pixel is read and written directly below, so positions off the canvas are
                // dropped first. The last test keeps shadows off the lake and the edge of the
                // bank.
                if (x < 0 || x >= W || y < 0 || y >= H || y < bank(x) + 1) continue;
                // Along the shadow (0 at the trunk), and across it.
                float along = (tx - x) / length;
                float centre = by + along * length * 0.3f;
                // Distance from the shadow's centre line relative to its half width, which narrows
                // to 40 percent at the tip.
                float across = std::fabs(y - centre) / (width * (1 - 0.6f * along));
                float shade = (1 - smoothstep(0.7f, 1.0f, along)) * (1 - smoothstep(0.5f, 1.0f, across));
                // Right of the trunk `along` is negative, and the shadow fades out there over a
                // sixth of its length instead of stopping at a hard edge.
                if (along < 0) shade *= clamp01(1 + along * 6);
                c.at(x, y) = mix(c.at(x, y), Rgb{14, 18, 38}, 0.75f * shade);
            }
    }
    // A cabin on the far side of the bank, its window the one warm light.
    paintCabin(c, 218, bank(218) + 2, 0.9f);
    // Pines: mid-ground on the right, two tall ones in front on the left.
    paintPine(c, 282, bank(282) + 6, 44, Rgb{2, 10, 12}, Rgb{50, 54, 62}, 0.8f);
    // The large pines come after the shadows, so their trunks and lower branches cover the place
    // where each shadow begins.
    paintPine(c, 300, bank(300) + 8, 34, Rgb{2, 9, 12}, Rgb{50, 54, 62}, 0.8f);
    paintPine(c, 262, bank(262) + 5, 26, Rgb{2, 9, 12}, Rgb{48, 52, 60}, 0.7f);
    paintPine(c, 58, bank(58) + 14, 98, Rgb{1, 7, 9}, Rgb{54, 58, 63}, 0.9f);
    paintPine(c, 22, bank(22) + 20, 130, Rgb{1, 6, 8}, Rgb{54, 58, 63}, 0.9f);
    paintPine(c, 92, bank(92) + 10, 60, Rgb{2, 8, 10}, Rgb{52, 56, 62}, 0.8f);
    paintSnowfall(c, rng, 160, 0, H);

    // No map of tied pixels is passed here, because this picture fills the whole screen.
    std::vector<uint8_t> pixels = quantize(c, palette);
    // Aligned to the right: 7 characters of 9 pixels plus a margin of 10. The 7 has to follow the
    // length of the text.
    drawText(pixels, W, W - 9 * 7 - 10, H - 16, "THE END", iceFontStyle());
    return pixels;
}

}  // namespace art
