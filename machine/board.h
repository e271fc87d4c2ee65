// The PC's main board: installs every device on the machine and wires them
// together (the audio stream, the PC speaker behind PIT channel 2, the PIT,
// the VGA and the keyboard controller). The PICs come with the machine.
#pragma once

#include "dos/pc.h"
#include "machine/machine.h"

namespace frost {

void InstallBoard(Machine& machine, const PcConfig& config);

}  // namespace frost
