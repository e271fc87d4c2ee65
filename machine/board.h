// The PC's main board: installs every device on the machine and wires them
// together (the audio stream, the PC speaker behind PIT channel 2, the PIT,
// the VGA and the keyboard controller, the DMA controllers and the sound
// cards), handing each device its interrupt line and DMA channels. The PICs
// come with the machine.
#pragma once

#include "machine/config.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace frost {

void InstallBoard(Machine& machine, const BoardConfig& config);

// The AT's interrupt wiring: bus lines 0-15 to the controllers' inputs, the
// bus's line 2 arriving at the slave's input 9 (the master's input 2 takes
// the cascade).
IrqBus AtIrqBus(Pic& pic);

}  // namespace frost
