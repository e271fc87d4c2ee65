// What the player program's exit code means, in frostplay's words (the
// command line's outcome lines and the web page's messages).
#pragma once

#include <string>

namespace frostplay {

// The line the player program's exit code stands for.
std::string ProgramExitText(int code);

}  // namespace frostplay
