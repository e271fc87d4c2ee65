// One frostplay run: each module in turn on a freshly booted PC, with the
// module's folder as the DOS directory, the player program as the first
// program and the module's name in its command tail.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/harness/session.h"
#include "tools/frostplay/playerwords.h"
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
    bool partial = false;     // a signal stopped it: the outputs hold what played until then
    std::vector<std::string> warnings;
    bool quit = false;     // ESC, Q or the window closed: no further files
    int stopCode = 0;      // a run stopped by a signal or the window: its exit code
    nlohmann::json facts;  // the machine's facts at the end
};

// Renders one module with its outputs: boots a fresh PC with the module's
// folder as the DOS directory, runs the player program on it with the
// options' keys, screenshots and time limit, writes its WAV, film and
// screenshots (named by `outputName` among several files, OutputFor), and
// says how it went. `frontend` is the window, or null for headless. Each
// call stands alone: nothing of one file's run is left for the next.
FileOutcome PlayModule(const PlayOptions& options, const std::filesystem::path& file,
                       const std::string& outputName, frost::host::Frontend* frontend);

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

// The line on standard error after a file ("" none: played, and -q).
std::string OutcomeLine(const FileOutcome& outcome, const PlayOptions& options);
// The file's entry in the report.
nlohmann::json ReportEntry(const FileOutcome& outcome, const PlayOptions& options);
// Writes the report of `files` (entries) when one is asked for; gives the
// exit code: `status`, or 1 when the report cannot be written.
int WritePlayReport(const PlayOptions& options, const nlohmann::json& files, int status);

// While it lives, SIGINT, SIGTERM and SIGHUP are only noted, and the file
// that plays stops at its next pace (its outputs completed as valid files
// holding what played until then), as in run().
class PlayStopSignals {
  public:
    PlayStopSignals();
    ~PlayStopSignals();
    PlayStopSignals(const PlayStopSignals&) = delete;
    PlayStopSignals& operator=(const PlayStopSignals&) = delete;

  private:
    struct Noted;
    std::unique_ptr<Noted> noted_;
};
// The stop signal noted (0 none).
int PlayStopSignal();

}  // namespace frostplay
