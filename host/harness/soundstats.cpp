#include "host/harness/soundstats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace frost::host {

namespace {
// -60 dBFS: quieter than anything a program plays on purpose, louder than
// the resampler's rounding.
constexpr int kSoundThreshold = 33;
}  // namespace

void SoundStats::add(const int16_t* stereo, size_t frames) {
    // Whole integers over the block: exact, and the loop vectorises.
    const size_t samples = frames * 2;
    int peak = peak_;
    uint64_t squares = 0;
    for (size_t i = 0; i < samples; ++i) {
        const int v = stereo[i];
        peak = std::max(peak, std::abs(v));
        squares += static_cast<uint64_t>(v * v);
    }
    if (!firstSoundFrame_ && peak >= kSoundThreshold) {
        for (size_t i = 0; i < samples; ++i) {
            if (std::abs(static_cast<int>(stereo[i])) >= kSoundThreshold) {
                firstSoundFrame_ = frames_ + i / 2;
                break;
            }
        }
    }
    peak_ = peak;
    sumSquares_ += squares;
    frames_ += frames;
}

double SoundStats::rms() const {
    if (frames_ == 0) return 0;
    return std::sqrt(static_cast<double>(sumSquares_) / (2.0 * static_cast<double>(frames_))) / 32768.0;
}

std::optional<double> SoundStats::firstSoundSeconds() const {
    if (!firstSoundFrame_) return std::nullopt;
    return static_cast<double>(*firstSoundFrame_) / rate_;
}

}  // namespace frost::host
