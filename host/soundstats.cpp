/*
 * Running level figures for 16-bit stereo sound: each add() folds a block into the peak, the sum
 * of squares and the first audible frame, from which the getters derive their results.
 */
#include "host/soundstats.h"

#include <cmath>
#include <cstdlib>

namespace frost::host {

namespace {
// -60 dBFS: quieter than anything a program plays on purpose, louder than
// the resampler's rounding.
constexpr int kSoundThreshold = 33;
}  // namespace

void SoundStats::add(const int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const int v = stereo[2 * i + c];
            const int magnitude = std::abs(v);
            if (magnitude > peak_) peak_ = magnitude;
            sumSquares_ += static_cast<double>(v) * v;
            // frames_ still counts only the earlier blocks here, so adding i gives the position in
            // the whole stream.
            if (!firstSoundFrame_ && magnitude >= kSoundThreshold) firstSoundFrame_ = frames_ + i;
        }
    }
    frames_ += frames;
}

double SoundStats::rms() const {
    if (frames_ == 0) return 0;
    // Both channels count, hence two samples per frame.
    return std::sqrt(sumSquares_ / (2.0 * static_cast<double>(frames_))) / 32768.0;
}

std::optional<double> SoundStats::firstSoundSeconds() const {
    if (!firstSoundFrame_) return std::nullopt;
    return static_cast<double>(*firstSoundFrame_) / rate_;
}

}  // namespace frost::host
