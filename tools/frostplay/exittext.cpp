/*
 * Turns the player program's exit code into the sentence shown to the user, through one switch
 * whose strings are complete apart from the fallback, which adds the number. A code with no case
 * of its own, such as 42, still gives a usable line.
 */
#include "tools/frostplay/exittext.h"

#include "playprog/playprog.h"

namespace frostplay {

std::string ProgramExitText(int code, int loadStage) {
    switch (code) {
        case PlayExitEnd:
            return "played to its end";
        case PlayExitNoFile:
            return "the player got no file name";
        case 1:
            return "the Sound Blaster mixer needs expanded memory, and the PC has none (--ems 0)";
        case PlayExitNotModule:
            return "not a module the player can load (MOD or S3M), or it cannot be read";
        case PlayExitChannels:
            return "not a module the player can load: too many channels, or none";
        case PlayExitQuit:
            return "stopped by the listener (Esc or Q)";
        case PlayExitNext:
            return "skipped by the listener (N)";
        case PlayExitNoCard:
            return "no sound card found on the PC";
        // The load stage matters to this code alone: 0 gives the patterns, 1 or more the sample
        // data, and a negative stage, such as the default -1, the line that names neither.
        case 100:
            if (loadStage == 0) return "the file ends inside its patterns (run-time error 100)";
            if (loadStage > 0) return "the file ends inside its sample data (run-time error 100)";
            return "the file ends early (run-time error 100)";
        case 203:
            return "its patterns do not fit in the expanded memory (run-time error 203); try a larger --ems";
        default:
            return "the player ended with exit code " + std::to_string(code);
    }
}

}  // namespace frostplay
