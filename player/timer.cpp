// The PC timer's rate: channel 0 in mode 3 with a new divisor (0 = 65536,
// the BIOS's 18.2 Hz).
#include "player/player.h"

void SetTimerDivisor(uint16_t Divisor) {
    DisableInterrupts();
    PortOut(0x43, 0x36);
    PortOut(0x40, static_cast<uint8_t>(Divisor & 0xFF));
    PortOut(0x40, static_cast<uint8_t>(Divisor >> 8));
    EnableInterrupts();
}
