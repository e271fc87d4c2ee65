// Releasing a module: patterns, sample memory and the instrument records.
#include <cstring>

#include "drivers/blaster/blaster.h"
#include "player/player.h"

void ClearInstruments() {
    for (int i = 0; i < 100; ++i) {
        std::memset(&Instruments[i], 0, sizeof(InstrumentRecord));
        Instruments[i].C4Speed = 8363;
    }
}

void FreeModule() {
    if (Playing) StopPlaying();
    if (!ModuleLoaded) return;
    ModuleLoaded = 0;
    PatternStore.FreeAllPatterns();
    SampleCursor = SampleMemBase + 16;
    // The expanded-memory handle keeps one page.
    if (OutputMode == OutputSoftwareMixing) EmsReallocate(EmsHandle, SampleCursor / 16384 + 1);
    ClearInstruments();
}
