// Loudness figures of a rendered piece: peak and RMS level in dBFS and the
// integrated loudness of ITU-R BS.1770 (K-weighting, 400 ms blocks every
// 100 ms, absolute gate at -70 LUFS, relative gate 10 LU below).
#pragma once

#include <vector>

namespace frostmusic {

struct Loudness {
    double peakDb = 0;
    double rmsDb = 0;
    double lufs = 0;
};

// `speakers` holds one signal (-1..1) per speaker, all of the same length.
// A mono render counts as the same sound on both speakers of a stereo pair.
Loudness MeasureLoudness(const std::vector<std::vector<double>>& speakers, double rate);

}  // namespace frostmusic
