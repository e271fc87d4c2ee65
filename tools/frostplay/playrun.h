// One frostplay run: each module in turn on a freshly booted PC, with the
// module's folder as the DOS directory, the player program as the first
// program and the module's name in its command tail.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/session.h"
#include "tools/frostplay/exittext.h"
#include "tools/frostplay/playoptions.h"

namespace frostplay {

// How one file went.
struct FileOutcome {
    std::filesystem::path file;
    bool played = false;      // it played (to its end, a cap or a key)
    std::string message;      // what happened, one line
    int programExit = -1;     // the player program's exit code (-1: it did not run)
    double songSeconds = 0;   // song time played
    double totalSeconds = 0;  // length of one pass
    double pcSeconds = 0;     // PC time of the run
    std::string wav;          // the WAV written ("" none)
    std::string video;        // the film written ("" none)
    std::vector<std::string> warnings;
    bool quit = false;     // ESC, Q or the window closed: no further files
    int stopCode = 0;      // a run stopped by a signal or the window: its exit code
    nlohmann::json facts;  // the machine's facts at the end
};

class Player {
  public:
    // `frontend` is the window, or null for rendering headless.
    Player(PlayOptions options, frost::host::Frontend* frontend);
    // Plays every file; returns the process exit code (0 all played, 1 not).
    int run();
    // Plays the file; `outputName` tells its outputs apart from the other
    // files' (OutputNames).
    FileOutcome playOne(const std::filesystem::path& file, const std::string& outputName = {});

  private:
    PlayOptions options_;
    frost::host::Frontend* frontend_;
};

}  // namespace frostplay
