// The test program as the program image "testprog.exe",
// so that the recorder tests run it whatever frostmix runs first.
#include "tests/e2e/testprogram.h"

FROST_PROGRAM("testprog", TestProgramMain, 4096, 4096, 0, 16384, true);
