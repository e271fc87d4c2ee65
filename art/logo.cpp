/*
 * The word is turned once into a buffer of signed distances in pixels, negative inside the
 * letters, and each later pass reads that buffer to find edges and their direction. letterDistance
 * builds a letter from strokes in units of letter height; drawLogo places, slants and scales them.
 * The passes paint over one another, so their order matters: shadow, faces with outline, snow,
 * icicles, glints. Icicles and glints draw from one random sequence, so a change to the first also
 * moves the second.
 */
#include "art/logo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

namespace art {

namespace {

struct Vec {
    float x, y;
};
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
float dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}
float length(Vec a) {
    return std::sqrt(dot(a, a));
}

constexpr float Stroke = 0.22f;     // stroke thickness, in letter heights
constexpr float Half = Stroke / 2;  // half the stroke
constexpr float Lo = Half;          // centre lines of the top and bottom strokes
constexpr float Hi = 1 - Half;

// A straight stroke with square ends.
float boxStroke(Vec p, Vec a, Vec b) {
    // Works in the stroke's own frame, along and across its axis, so a and b must differ or the
    // division by len fails. The extra Half in qx carries the square end past each end point.
    Vec d = b - a;
    float len = length(d);
    Vec u = {d.x / len, d.y / len};
    Vec rel = p - a;
    float along = dot(rel, u) - len / 2;
    float across = rel.x * -u.y + rel.y * u.x;
    float qx = std::fabs(along) - (len / 2 + Half);
    float qy = std::fabs(across) - Half;
    float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    // Outside the box the first term counts, inside it the second, which is minus the depth below
    // the nearest side.
    return outside + std::min(std::max(qx, qy), 0.0f);
}

// A curved stroke: the part of a circle between two angles (y down, angles
// in degrees, swept from `from` to `to` increasing).
float arcStroke(Vec p, Vec centre, float radius, float from, float to) {
    Vec rel = p - centre;
    // With y down, -90 points up and 90 down, so the sweep from -90 to 90 passes through the right
    // side, as in the bowl of the R.
    float angle = std::atan2(rel.y, rel.x) * 180.0f / std::numbers::pi_v<float>;
    while (angle < from) angle += 360;
    while (angle >= from + 360) angle -= 360;
    if (angle <= to) return std::fabs(length(rel) - radius) - Half;
    // Past the sweep the nearer end point decides, which gives round ends.
    auto endpoint = [&](float a) {
        float r = a * std::numbers::pi_v<float> / 180.0f;
        return Vec{centre.x + radius * std::cos(r), centre.y + radius * std::sin(r)};
    };
    float d = std::min(length(p - endpoint(from)), length(p - endpoint(to)));
    return d - Half;
}

// Distance to a filled box; the callers take its absolute value less Half to get a ring of stroke
// thickness. The radius must not exceed either half size.
float roundBox(Vec p, Vec centre, Vec halfSize, float radius) {
    Vec q = {std::fabs(p.x - centre.x) - halfSize.x + radius,
             std::fabs(p.y - centre.y) - halfSize.y + radius};
    return std::hypot(std::max(q.x, 0.0f), std::max(q.y, 0.0f)) + std::min(std::max(q.x, q.y), 0.0f) - radius;
}

struct Letter {
    char c;
    float width;  // outer width in letter heights
};

// letterDistance repeats these widths as literals, so a change here needs the same change there.
constexpr Letter Word[] = {{'F', 0.74f}, {'R', 0.78f}, {'O', 0.82f},  {'S', 0.74f},
                           {'T', 0.78f}, {'M', 0.94f}, {'I', Stroke}, {'X', 0.78f}};
constexpr float Gap = 0.13f;

// Signed distance to one letter, in letter heights; p is relative to the
// letter's top-left corner.
float letterDistance(char c, Vec p) {
    float d = 1e9f;
    switch (c) {
        case 'F':
            d = std::min({boxStroke(p, {Lo, Lo}, {Lo, Hi}), boxStroke(p, {Lo, Lo}, {0.74f - Half, Lo}),
                          boxStroke(p, {Lo, 0.49f}, {0.58f, 0.49f})});
            break;
        case 'R': {
            // Half the gap between the two bars: (0.53 - 0.11) / 2 = 0.21, so an arc centred at
            // 0.32 meets both centre lines.
            const float r = (0.53f - Lo) / 2;
            d = std::min({boxStroke(p, {Lo, Lo}, {Lo, Hi}), boxStroke(p, {Lo, Lo}, {0.44f, Lo}),
                          boxStroke(p, {Lo, 0.53f}, {0.44f, 0.53f}),
                          arcStroke(p, {0.44f, Lo + r}, r + 0.0f, -90, 90),
                          boxStroke(p, {0.40f, 0.56f}, {0.66f, Hi})});
            break;
        }
        case 'O':
            d = std::fabs(roundBox(p, {0.41f, 0.5f}, {0.41f - Half, 0.5f - Half}, 0.26f)) - Half;
            break;
        case 'S': {
            // Two stacked rings sharing the middle bar, each with one
            // quadrant cut away, leave the S with square terminals.
            const float cx = 0.37f, hw = 0.37f - Half, hh = (0.5f - Lo) / 2;
            const float topY = Lo + hh, bottomY = 0.5f + hh;
            float upper = std::fabs(roundBox(p, {cx, topY}, {hw, hh}, 0.17f)) - Half;
            // max intersects and min unites, so the ring stays left of cx or above the cut, and
            // loses its lower right quadrant. The lower ring loses its upper left one.
            upper = std::max(upper, std::min(p.x - cx, p.y - (topY - 0.02f)));
            float lower = std::fabs(roundBox(p, {cx, bottomY}, {hw, hh}, 0.17f)) - Half;
            lower = std::max(lower, std::min(cx - p.x, (bottomY + 0.02f) - p.y));
            d = std::min(upper, lower);
            break;
        }
        case 'T':
            d = std::min(boxStroke(p, {Lo, Lo}, {0.78f - Half, Lo}), boxStroke(p, {0.39f, Lo}, {0.39f, Hi}));
            break;
        case 'M':
            d = std::min(
                {boxStroke(p, {Lo, Lo}, {Lo, Hi}), boxStroke(p, {0.94f - Half, Lo}, {0.94f - Half, Hi}),
                 boxStroke(p, {Lo, Lo}, {0.47f, 0.64f}), boxStroke(p, {0.47f, 0.64f}, {0.94f - Half, Lo})});
            break;
        case 'I':
            d = boxStroke(p, {Lo, Lo}, {Lo, Hi});
            break;
        case 'X':
            d = std::min(boxStroke(p, {Lo, Lo}, {0.78f - Half, Hi}),
                         boxStroke(p, {0.78f - Half, Lo}, {Lo, Hi}));
            break;
        default:
            break;
    }
    // Flat tops and feet: cut everything to the letter's height.
    return std::max(d, std::max(-p.y, p.y - 1));
}

float wordWidth() {
    float w = 0;
    for (const Letter& l : Word) w += l.width + Gap;
    // The last letter has no gap after it; the total is 6.71, so letters 44 pixels high make a
    // word about 295 wide.
    return w - Gap;
}

}  // namespace

// The returned width leaves out the slant, which leans the top further right.
float drawLogo(Canvas& canvas, const LogoPlacement& at) {
    const float h = at.height;
    const float width = wordWidth() * h;
    const float left = at.centreX - width / 2;
    const int w = canvas.width(), hgt = canvas.height();

    // Distance field of the whole word, in pixels, over a box around it.
    const int x0 = std::max(0, static_cast<int>(left) - 12),
              x1 = std::min(w - 1, static_cast<int>(left + width) + 16);
    // Clipping the box to the canvas lets the loops below use at without a bounds test.
    const int y0 = std::max(0, static_cast<int>(at.top) - 8),
              y1 = std::min(hgt - 1, static_cast<int>(at.top + h) + 24);
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    std::vector<float> field(static_cast<size_t>(bw) * bh);
    // Undoes the slant before measuring: the shift is zero at the feet and full at the top, 9
    // pixels for a height of 50 at slant 0.18. The result is scaled back to pixels.
    auto distanceAt = [&](float px, float py) {
        float v = (py - at.top) / h;
        float u = (px - left) / h - at.slant * (1 - v);
        float best = 1e9f;
        float origin = 0;
        for (const Letter& l : Word) {
            best = std::min(best, letterDistance(l.c, {u - origin, v}));
            origin += l.width + Gap;
        }
        return best * h;
    };
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            field[static_cast<size_t>(y - y0) * bw + (x - x0)] = distanceAt(x + 0.5f, y + 0.5f);
    // Outside the buffer counts as far away, so neighbour reads at its border are allowed.
    auto d = [&](int x, int y) {
        if (x < x0 || x > x1 || y < y0 || y > y1) return 1e9f;
        return field[static_cast<size_t>(y - y0) * bw + (x - x0)];
    };

    // Soft drop shadow, down and right.
    const int sx = std::max(2, static_cast<int>(h / 14)), sy = std::max(2, static_cast<int>(h / 10));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float ds = d(x - sx, y - sy);
            float shade = 1 - smoothstep(-1.5f, 2.5f, ds);
            if (shade > 0) canvas.at(x, y) = canvas.at(x, y) * (1 - 0.75f * shade);
        }

    const float outline = std::max(1.2f, h / 30);
    const Rgb outlineColour{1, 2, 9};
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            float dist = d(x, y);
            if (dist > outline + 1) continue;
            float v = (y + 0.5f - at.top) / h;
            // Chrome: white sky above a horizon line, deep blue below it.
            Rgb face;
            if (v < 0.52f) {
                face = mix(Rgb{46, 60, 63}, Rgb{20, 44, 62}, std::pow(smoothstep(0.0f, 0.52f, v), 0.8f));
            } else {
                float t = (v - 0.52f) / 0.48f;
                face = t < 0.55f ? mix(Rgb{2, 9, 30}, Rgb{12, 36, 58}, t / 0.55f)
                                 : mix(Rgb{12, 36, 58}, Rgb{46, 62, 63}, (t - 0.55f) / 0.45f);
            }
            // Frosted grain.
            float grain = fbm2(x * 0.35f, y * 0.9f, at.seed + 7, 3) - 0.5f;
            face = face + Rgb{grain * 6, grain * 6, grain * 4};
            // Bevel: light from the upper left on the rim.
            float gx = d(x + 1, y) - d(x - 1, y), gy = d(x, y + 1) - d(x, y - 1);
            float gl = std::hypot(gx, gy);
            float rim = 1 - smoothstep(0.0f, std::max(2.0f, h / 16), -dist);
            // A gradient of 10 or more means a neighbour lay outside the buffer, where the
            // distance is 1e9.
            if (gl > 0 && gl < 10 && rim > 0) {
                float light = (gx * -0.6f + gy * -0.8f) / gl;  // outward normal toward the light
                face = light > 0 ? mix(face, Rgb{63, 63, 63}, 0.75f * light * rim)
                                 : mix(face, Rgb{0, 4, 16}, -0.6f * light * rim);
            }
            Rgb colour = dist <= 0 ? face : outlineColour;
            // The outline fades over its last pixel: 1.5 wide, it covers half at distance 1.5 and
            // nothing at 2.
            float coverage = dist <= 0 ? 1.0f : clamp01(outline + 0.5f - dist);
            // Starts with 30 percent outline at the edge and is all outline from 0.56 on, which
            // softens the seam.
            if (dist > 0 && dist < 0.8f) colour = mix(face, outlineColour, clamp01(dist / 0.8f + 0.3f));
            canvas.blend(x, y, colour, coverage);
        }
    }

    Random rng(at.seed * 7919u + 3);
    // Snow caps on every upward-facing edge that is roughly level: a bumpy
    // white layer with a blue shadow line where it rests on the letter.
    for (int x = x0; x <= x1; ++x) {
        // At height 44 this runs from 1.2 to 4.2 pixels, which makes layers 1 to 4 thick.
        float cap = (1.2f + 3.0f * noise1(x * 0.23f, at.seed + 11)) * (h / 44);
        for (int y = y0 + 1; y <= y1; ++y) {
            if (d(x, y) <= -0.2f && d(x, y - 1) > -0.2f) {
                float gx = d(x + 1, y) - d(x - 1, y), gy = d(x, y + 1) - d(x, y - 1);
                // Keeps edges that face up, leaning at most 1.2 sideways for each 1 up.
                if (gy >= 0 || std::fabs(gx) > 1.2f * -gy) continue;
                int thick = std::max(1, static_cast<int>(cap + 0.5f));
                canvas.blend(x, y + 1, Rgb{22, 32, 52}, 0.7f);
                for (int k = 0; k < thick; ++k) {
                    // The snow grows upward from bluish at the base to white at the top: four
                    // layers take 0.25, 0.5, 0.75 and 1.
                    float shade = static_cast<float>(k + 1) / thick;
                    canvas.blend(x, y - k, mix(Rgb{46, 54, 63}, Rgb{63, 63, 63}, shade), 1.0f);
                }
                canvas.blend(x, y - thick, outlineColour, 0.5f);
            }
        }
    }

    // Icicles under the feet and bars.
    if (at.icicles > 0) {
        for (int x = x0 + 1; x < x1; ++x) {
            for (int y = y0; y < y1; ++y) {
                if (!(d(x, y) <= -0.5f && d(x, y + 1) > -0.5f)) continue;
                float gx = d(x + 1, y) - d(x - 1, y), gy = d(x, y + 1) - d(x, y - 1);
                if (gy <= 0 || std::fabs(gx) > gy) continue;
                if (rng.uniform() > 0.28f) continue;
                // The power favours short icicles: at height 48 and full length the range is 3 to
                // 14 pixels, with about 6.6 at a middle draw of 0.5.
                float len = at.icicles * (h / 48) * (3 + 11 * std::pow(rng.uniform(), 1.6f));
                float halfWidth = 0.9f + rng.uniform() * 1.1f * (h / 48);
                for (int k = 0; k <= static_cast<int>(len) + 1; ++k) {
                    float t = k / len;
                    if (t > 1) break;
                    float hw = halfWidth * (1 - t) + 0.3f;
                    for (int ox = -3; ox <= 3; ++ox) {
                        float cover = clamp01(hw + 0.5f - std::fabs(ox + 0.0f));
                        if (cover <= 0) continue;
                        Rgb ice =
                            mix(Rgb{34, 56, 63}, Rgb{14, 34, 56}, clamp01((ox + hw) / (2 * hw + 0.01f)));
                        if (ox <= 0 && ox > -hw) ice = mix(ice, Rgb{63, 63, 63}, 0.5f * (1 - t));
                        canvas.blend(x + ox, y + 1 + k, ice, cover * (1 - 0.3f * t));
                    }
                }
            }
        }
    }

    // A few glints on the upper rims.
    int glints = 0;
    for (int tries = 0; tries < 4000 && glints < 5; ++tries) {
        int x = x0 + rng.below(bw), y = y0 + rng.below(bh);
        if (!(d(x, y) < 0 && d(x, y) > -1.5f && d(x, y - 2) > 0)) continue;
        // Each glint found pushes the next further from the centre: the first may sit anywhere,
        // the fifth at least 24 percent of the width away.
        if (std::fabs(x - at.centreX) < width * 0.06f * glints) continue;
        float arm = 3 + rng.uniform() * (h / 10);
        for (int k = -static_cast<int>(arm); k <= static_cast<int>(arm); ++k) {
            float fall = 1 - std::fabs(static_cast<float>(k)) / (arm + 1);
            Rgb light{40 * fall, 40 * fall, 36 * fall};
            canvas.add(x + k, y, light);
            canvas.add(x, y + k, light);
        }
        // The two arms both add light here, so the centre is set back to plain white.
        canvas.at(x, y) = {63, 63, 63};
        ++glints;
    }
    return width;
}

}  // namespace art
