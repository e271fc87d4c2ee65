// The note table: the Amiga period of each of the 60 notes of octaves 2..6,
// as trackers write them into MOD patterns. It has a file of its own so that
// the build's music tools share it without the rest of the player.
#include "player/player.h"

const uint16_t PeriodTable[61] = {
    0,                                                                     // unused
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,  // octave 2
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,  // octave 3
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,  // octave 4
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,  // octave 5
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,   // octave 6
};
