// Level figures of the host sound stream for the report.
#pragma once

#include <cstdint>
#include <optional>

namespace frost::host {

class SoundStats {
  public:
    explicit SoundStats(int rate) : rate_(rate) {}
    void add(const int16_t* stereo, size_t frames);

    // Largest absolute sample, as a fraction of full scale (0..1).
    double peak() const { return peak_ / 32768.0; }
    // Root mean square of all samples of both channels, fraction of full scale.
    double rms() const;
    // Time of the first frame with a sample at or above -60 dBFS, seconds
    // from the start of the stream; none while all is silence.
    std::optional<double> firstSoundSeconds() const;
    uint64_t frames() const { return frames_; }

  private:
    int rate_;
    uint64_t frames_ = 0;
    int peak_ = 0;
    uint64_t sumSquares_ = 0;
    std::optional<uint64_t> firstSoundFrame_;
};

}  // namespace frost::host
