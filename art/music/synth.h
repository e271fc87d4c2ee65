// The instruments of "frostmix.004", synthesised from scratch at build time.
//
// Tonal instruments are built additively from harmonics that complete whole
// cycles inside their loop, so every loop joins without a click and detuned
// voices beat at a rate that fits the loop exactly. The drums are noise and
// swept sines with their own envelopes. Everything is deterministic: the only
// noise source is a fixed-seed generator.
#pragma once

#include "art/music/module.h"

namespace frostmusic {

// Playback rate of note C-5: a sample sounds at its recorded pitch there.
constexpr double kRateC5 = 16726.0;
// Playback rate of note C-4.
constexpr double kRateC4 = 8363.0;

Sample MakeKick();
Sample MakeSnare();
Sample MakeClosedHat();
Sample MakeCrash();
Sample MakeBass();           // plucked, resonant-filtered saw; C-4 sounds C2
Sample MakePluck();          // pulse-width-modulated pluck for the arpeggios; C-5 sounds C4
Sample MakeLead();           // three detuned saws and a sub octave; C-5 sounds C5
Sample MakePad(bool major);  // a whole detuned triad on C; C-5 sounds C4
Sample MakeBell();           // FM bell; C-5 sounds C5
Sample MakeRiser();          // looped band-passed noise for sweeps

// Quantises a float signal (any scale) to signed 8-bit with its peak at `peak`.
std::vector<int8_t> Quantise(const std::vector<double>& signal, double peak = 126.0);

}  // namespace frostmusic
