// A small test program for the recorder's end-to-end runs: it shows a
// colour chart in mode 13h, rings the bell, waits for a key and
// returns to the text screen.
#pragma once

#include "dos/api.h"

// Its body, built into the loadable image "testprog.exe".
void TestProgramMain();
