// The piece: "frost and fire", A minor, 130 beats a minute, four channels.
//
//   channel 0  kick drum on the beats, plucked bass on the off-beats between them
//   channel 1  snare, hats, crash and tom fills
//   channel 2  chords: arpeggios on the pluck, or whole-triad pads
//   channel 3  lead melody, the intro bell and the sweeps
#pragma once

#include "art/music/module.h"

namespace frostmusic {

// Instrument numbers of the piece.
enum Instrument : uint8_t {
    kKick = 1,
    kSnare,
    kHat,
    kCrash,
    kBass,
    kPluck,
    kLead,
    kPadMinor,
    kPadMajor,
    kBell,
    kRiser,
};

Module ComposeFrostmix();

}  // namespace frostmusic
