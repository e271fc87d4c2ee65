// The frostplay command line: which modules to play, on which card, and
// where the sound, pictures and report go.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/film/video.h"
#include "host/harness/keyscript.h"
#include "host/harness/options.h"

namespace frostplay {

enum class Card { Ultrasound, Blaster16, BlasterPro, Blaster };

struct PlayOptions {
    std::vector<std::filesystem::path> files;
    Card card = Card::Ultrasound;
    bool headless = false;
    std::optional<std::filesystem::path> wav;  // "-" for standard output
    int loops = 1;
    std::optional<double> seconds;  // cap per file, PC time
    int rate = 44100;
    uint32_t emsKilobytes = 4096;
    std::vector<frost::host::Screenshot> screenshots;
    std::optional<std::filesystem::path> report;
    // --video FILE (.mkv or .mp4) and --video-size WxH of an .mp4 (0: its default).
    std::optional<std::filesystem::path> video;
    int videoWidth = 0;
    int videoHeight = 0;
    std::vector<std::pair<std::string, std::string>> environment;
    frost::host::KeyScript keys;
    bool quiet = false;
    int scale = 0;
    bool fullscreen = false;

    // Many files at once: worker processes (0: one per core) and files whose
    // outputs exist left alone. The progress line of a file (a terminal,
    // rendering headless) is off in a worker.
    int jobs = 1;
    bool skipExisting = false;
    bool progress = true;
};

struct PlayParse {
    std::optional<PlayOptions> options;
    int exitCode = 0;
    std::string output;  // help or version, for standard output
    std::string error;   // one line for standard error
};

PlayParse ParsePlayCommandLine(int argc, const char* const* argv);

const char* CardName(Card card);

// What keeps an output from being made, in one line ("" nothing): the
// folders of the WAV, report, screenshots and video must exist and be
// writable, and the video's kind and encoders must be at hand. With several
// modules the names beside them are made alike, in the same folders.
std::string CheckPlayOutputs(const PlayOptions& options);

// An output that is one of the modules or another output (a device such
// as /dev/null aside), in one line ("" none): every output of every module
// against each other and against every module, before anything plays.
std::string CheckPlayClashes(const PlayOptions& options);

// What the video writer is asked for: the sound's rate and the picture size.
frost::host::VideoSettings VideoSettingsOf(const PlayOptions& options);

// The DOS environment and the cards of the PC for one module: ULTRASND or
// BLASTER by --card (the host's own variables do not pass: the card is
// chosen here), then --env.
frost::PcConfig MakePlayPcConfig(const PlayOptions& options, const std::filesystem::path& dosDirectory);

// The name each module's outputs carry when several modules play: its file
// name without the extension; with the extension where two modules would
// share it, and numbered (-2, -3 ...) where even that repeats.
std::vector<std::string> OutputNames(const std::vector<std::filesystem::path>& modules);

// Where an output named `given` goes for the module of output name `name`:
// with one module the name itself; with several, an existing folder gets
// NAME.ext inside it, and a file name X.ext becomes X-NAME.ext beside it.
std::filesystem::path OutputFor(const std::filesystem::path& given, const std::string& name,
                                size_t moduleCount, const char* extension);

}  // namespace frostplay
