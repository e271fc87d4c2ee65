/*
 * Peak and RMS come from the samples as they are, while loudness comes from a K-weighted copy cut
 * into overlapping blocks. Each block gives one energy summed over the speakers, and two gating
 * passes choose which energies enter the final mean. Silence gives finite floor values for peak
 * and RMS but minus infinity for loudness.
 */
#include "art/music/loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace frostmusic {
namespace {

// Keeps the last two inputs and outputs, so samples must arrive in time order and each signal
// needs a fresh filter.
struct Biquad {
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// The two K-weighting stages (a high shelf and a high pass) for any rate.
std::array<Biquad, 2> KWeighting(double rate) {
    constexpr double kPi = 3.14159265358979323846;
    double k = std::tan(kPi * 1681.974450955533 / rate);
    const double q = 0.7071752369554196, vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1 + k / q + k * k;
    const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                       2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    k = std::tan(kPi * 38.13547087602444 / rate);
    const double q2 = 0.5003270373238773;
    a0 = 1 + k / q2 + k * k;
    // The weights 1, -2, 1 add up to zero, which removes a constant offset.
    const Biquad high{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q2 + k * k) / a0};
    return {shelf, high};
}

}  // namespace

Loudness MeasureLoudness(const std::vector<std::vector<double>>& speakers, double rate) {
    std::vector<std::vector<double>> channels = speakers;
    // Doubling a mono signal raises the loudness by about 3 dB; peak and RMS stay as they were.
    if (channels.size() == 1) channels.push_back(channels[0]);
    Loudness result;
    double peak = 0, square = 0;
    size_t count = 0;
    std::vector<std::vector<double>> weighted;
    for (const auto& ch : channels) {
        auto k = KWeighting(rate);
        std::vector<double> out;
        out.reserve(ch.size());
        for (double v : ch) {
            peak = std::max(peak, std::abs(v));
            square += v * v;
            ++count;
            out.push_back(k[1](k[0](v)));
        }
        weighted.push_back(std::move(out));
    }
    constexpr double kFloor = 1e-20;
    result.peakDb = 20.0 * std::log10(std::max(peak, kFloor));
    result.rmsDb = 10.0 * std::log10(std::max(count ? square / static_cast<double>(count) : 0.0, kFloor));

    // At 48000 Hz this is 19200 samples every 4800. A signal shorter than one block yields no
    // energy, and a tail that fills no block is left out.
    const auto block = static_cast<size_t>(0.4 * rate), hop = static_cast<size_t>(0.1 * rate);
    std::vector<double> energies;
    for (size_t start = 0; !weighted.empty() && start + block <= weighted[0].size(); start += hop) {
        double e = 0;
        for (const auto& ch : weighted) {
            double s = 0;
            for (size_t i = start; i < start + block; ++i) s += ch[i] * ch[i];
            e += s / static_cast<double>(block);
        }
        energies.push_back(e);
    }
    auto loudness = [](double e) { return -0.691 + 10.0 * std::log10(e); };
    auto gatedMean = [&](double gate) {
        double sum = 0;
        size_t n = 0;
        for (double e : energies)
            if (e > 0 && loudness(e) > gate) sum += e, ++n;
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    // With a first mean of -14, only blocks above -24 count.
    const double relative = absolute > 0 ? gatedMean(loudness(absolute) - 10.0) : 0.0;
    result.lufs = relative > 0 ? loudness(relative) : -std::numeric_limits<double>::infinity();
    return result;
}

}  // namespace frostmusic
