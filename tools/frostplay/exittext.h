// What the player program's exit code means, in frostplay's words (the
// command line's outcome lines and the web page's messages).
#pragma once

#include <string>

namespace frostplay {

// The line the player program's exit code stands for. `loadStage` is how
// far its load came (the player program's status record), which tells a
// file cut inside its patterns from one cut inside its sample data; -1
// when it is not known.
std::string ProgramExitText(int code, int loadStage = -1);

}  // namespace frostplay
