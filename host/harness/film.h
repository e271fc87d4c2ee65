// Films: host/film/video.h's VideoWriter, from the video library loaded the
// first time a film is asked for. FFmpeg's libraries behind it
// take longer to load than a short module takes to render, so a run without
// --video never loads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/film/video.h"
#include "host/harness/pclink.h"

namespace frost::host {

// What stands in the way of filming to `file` (as VideoProblem, or that the
// video library cannot be loaded), in one line; empty when nothing does.
std::string FilmProblem(const std::filesystem::path& file, const VideoSettings& settings);

// One film, a VideoWriter of the loaded library.
class Film {
  public:
    // Throws std::runtime_error with a one-line reason.
    Film(const std::filesystem::path& file, const VideoSettings& settings);
    ~Film();
    Film(const Film&) = delete;
    Film& operator=(const Film&) = delete;

    void frame(const FrameImage& picture, frost::Nanos scannedAt);
    void audio(const int16_t* stereo, size_t frames);
    // Completes the file under its name; throws std::runtime_error.
    void finish();
    uint64_t framesWritten() const;
    // Why the film's writing failed ("" it has not), as soon as it has.
    std::string failure() const;
    const std::filesystem::path& file() const { return file_; }

  private:
    VideoWriter* writer_;
    std::filesystem::path file_;
};

}  // namespace frost::host
