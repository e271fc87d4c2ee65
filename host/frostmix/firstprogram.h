// The program frostmix runs first when no --program is given.
#pragma once

#include <string>
#include <vector>

#include "dos/api.h"

namespace frost::host {

const ProgramImage& FirstProgram();
// The command shown at the DOS prompt when it starts.
std::string FirstProgramCommand();
// The files it reads from the DOS directory (its part programs and module).
std::vector<std::string> FirstProgramFiles();

}  // namespace frost::host
