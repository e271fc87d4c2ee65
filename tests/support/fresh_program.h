// What every suite that runs system code on the stand-in PC needs: a scratch
// DOS directory per test, and the player's device globals put back to their
// values at program load (the globals live across the tests of one process,
// but each test is a fresh program).
#pragma once

#include "player/player.h"
#include "tests/support/device_globals.h"
#include "tests/support/scratch_directory.h"
