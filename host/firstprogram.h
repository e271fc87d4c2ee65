// The program frostmix runs first when no --program is given.
#pragma once

#include <string>

#include "dos/api.h"

namespace frost::host {

const ProgramImage& FirstProgram();
// The command shown at the DOS prompt when it starts.
std::string FirstProgramCommand();

}  // namespace frost::host
