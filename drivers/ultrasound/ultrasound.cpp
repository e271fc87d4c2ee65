// No UltraSound driver in this build. Detection never succeeds, so none of
// the operations below is reached through the player's normal paths; they
// are here so that those paths link, and each one plainly does nothing.
#include "drivers/ultrasound/ultrasound.h"

const uint16_t GusRateTable[33] = {7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056,
                                   7056, 7056, 7056, 7056, 6576, 6160, 5808, 5488, 5184, 4928, 4704,
                                   4480, 4288, 4112, 3936, 3792, 3648, 3520, 3392, 3280, 3184, 3072};
uint16_t GusRateValue = 7056;
uint16_t TickCountdown = 0;
uint16_t BiosChainAccumulator = 0;

// ULTRASND is not looked at: no UltraSound is ever detected.
uint16_t ParseUltrasnd() {
    return 0;
}

// No port is probed or found; DevicePort keeps its value.
void GusFindPort() {}

// No UltraSound driver in this build.
void GusReset() {}
void GusPoke(uint32_t, uint8_t) {}
uint8_t GusPeek(uint32_t) {
    return 0;
}
void GusOpen() {}
void GusClose() {}
void GusTimerStop() {}
void GusTimerStart(uint16_t) {}
void GusSetActiveVoices(int16_t) {}
void LoadSampleToDram(FileRec&, uint32_t&, uint16_t, uint8_t) {}
