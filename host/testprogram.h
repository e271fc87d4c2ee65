// The built-in first program used while no demo sequencer is linked: it
// shows a colour chart in mode 13h, rings the bell, waits for a key and
// returns to the text screen.
#pragma once

#include "dos/api.h"

// Its body, for building it also as a loadable image.
void TestProgramMain();

extern const ProgramImage TestProgramImage;
