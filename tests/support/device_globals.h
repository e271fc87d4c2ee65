// The player's device globals put back to their values at program load.
// They live across the runs of one process (the tests of one suite, the
// inputs of a fuzz target), but each run stands for a freshly loaded program.
#pragma once

#include "player/player.h"

namespace frosttest {

inline void ResetDeviceGlobals() {
    SoundDevice = -1;
    OutputMode = -1;
    DevicePort = 0;
    DeviceIrq = 0;
    DeviceDma = 0;
    DeviceMaxRate = 22222;
    MixRate = 22222;
    DmaBufferScale = 0;
    DeviceVector = 0;
    SavedDeviceVector = nullptr;
    SavedExitProc = nullptr;
    Playing = 0;
    ModuleLoaded = 0;
    LastVoice = -1;
}

}  // namespace frosttest
