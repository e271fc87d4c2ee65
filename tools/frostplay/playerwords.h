// What both hosts of the player program (frostplay and the web page) say
// to it and of it: its command tail, the words for its exit codes, and the
// warning for a module short of the sample bytes its headers promise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlayStatus;

namespace frostplay {

// The line the player program's exit code stands for. `loadStage` is how
// far its load came (the player program's status record), which tells a
// file cut inside its patterns from one cut inside its sample data; -1
// when it is not known.
std::string ProgramExitText(int code, int loadStage = -1);

// The command tail that plays `name` `loops` times: count byte, the text
// (" NAME", " /LN" for more than one pass), 0Dh.
std::vector<uint8_t> CommandTail(const std::string& name, int loops);

// A MOD whose file of `fileSize` bytes ends inside its sample data plays the
// missing bytes as silence, which the player program never says: the
// warning for it from the player's status after its load, or "" when the
// file holds them all.
std::string MissingSampleWarning(const PlayStatus& status, uint64_t fileSize);

}  // namespace frostplay
