// The streams of one run, its WAV and its film, fed as the PC makes sound
// and pictures, for every program. A write that fails (a full disk) stops
// the run at once: the next block of sound raises StopRun with one line
// naming the output as the user gave it, and the outputs are then dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/film/video.h"
#include "host/harness/film.h"
#include "host/harness/wav.h"
#include "machine/machine.h"

namespace frost::host {

struct RunOutputFiles {
    std::optional<std::filesystem::path> wav;  // "-": standard output
    int rate = 44100;
    std::optional<std::filesystem::path> video;
    VideoSettings videoSettings;
};

class RunOutputs {
  public:
    // Opens the outputs, the film first (an encoder it cannot open leaves
    // no WAV behind); throws std::runtime_error with one line.
    explicit RunOutputs(const RunOutputFiles& files);
    ~RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    // Each block of the host stream; StopRun (kExitCannotRun) once a write
    // has failed.
    void audio(const int16_t* stereo, size_t frames);
    // Each frame the VGA scans out.
    void frame(const Machine& machine);
    Film* film() const { return video_.get(); }
    // Why the run was stopped by a failed write ("" it was not).
    const std::string& failure() const { return failure_; }

    struct Finished {
        std::optional<std::string> wav;  // what was written ("standard output" for "-")
        std::optional<std::string> video;
        std::vector<std::string> errors;  // one line each
    };
    // With `keep` the WAV is completed and the film finished; without it
    // (or after a failed write) both are dropped and leave nothing.
    Finished finish(bool keep);

  private:
    RunOutputFiles files_;
    std::unique_ptr<Film> video_;
    std::unique_ptr<WavWriter> wav_;
    std::string failure_;
};

}  // namespace frost::host
