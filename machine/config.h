// What the board is built with: the host audio stream's rate and the sound
// cards in their slots.
#pragma once

#include <cstdint>

namespace frost {

struct BoardConfig {
    // Rate of the host audio stream.
    int hostRate = 44100;
    // I/O base of the UltraSound, when one is installed.
    uint16_t ultrasoundPort = 0x240;
    // Installed cards.
    bool soundBlaster = true;
    bool ultrasound = true;
};

}  // namespace frost
