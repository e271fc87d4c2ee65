// The run as a film: every frame the VGA scans out, with the sound of the
// run, encoded through FFmpeg's libraries into a real container.
//
//   .mkv  an archive of exactly what the PC showed: 640x400 lossless video
//         (mode 13h doubled both ways, text mode as it is) flagged 4:3, and
//         FLAC sound.
//   .mp4  to share: H.264 (yuv420p) of square pixels, 1600x1200 unless asked
//         otherwise (mode 13h five times across and six times down, nearest
//         neighbour), and AAC sound.
//
// Time stamps count scan lines of the VGA (32 / 1007000 s each), so a frame
// scanned out at a retrace gets the exact moment of that retrace and the
// picture never drifts against the sound, whose time stamps count samples.
//
// The writer is fed from outside (any session can attach it): frame() at
// each retrace, audio() with each block of the host stream, finish() at the
// end, all from one thread. It converts and encodes on a thread of its own,
// a few frames behind, so the PC runs on while the encoder works. It writes into an unnamed file in the
// target's folder (O_TMPFILE; else a temporary file beside the target) and names it only when the file
// is complete, so a writer destroyed unfinished, or killed, leaves nothing. A pipe, FIFO or device
// target is written directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/harness/pclink.h"
#include "machine/machine.h"

namespace frost::host {

struct VideoSettings {
    int audioRate = 44100;  // of the host stream fed to audio()
    // Picture size of an .mp4 (0: 1600x1200). An .mkv is always 640x400.
    int width = 0;
    int height = 0;
    // Encoders by FFmpeg name (empty: the default for the container).
    std::string videoEncoder;
    std::string audioEncoder;
};

// What stands in the way of writing `file` with `settings` (an unknown
// extension, a size the container does not take, an encoder this FFmpeg
// lacks or that refuses the rate), in one line; empty when nothing does.
// The folder itself is not looked at.
std::string VideoProblem(const std::filesystem::path& file, const VideoSettings& settings);

class VideoWriter {
  public:
    // Opens the encoders and a temporary file beside `file`, and writes the
    // container's header. Throws std::runtime_error with a one-line reason.
    VideoWriter(const std::filesystem::path& file, const VideoSettings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The picture scanned out at the retrace at PC time `scannedAt`. Frames
    // come in time order, one per retrace. A picture equal to the one
    // before is not converted again; the encoder still gets a frame.
    void frame(const FrameImage& picture, Nanos scannedAt);
    // Interleaved 16-bit stereo frames of the host stream, from time 0 on.
    void audio(const int16_t* stereo, size_t frames);
    // Drains the encoders, completes the file and gives it its name. Throws
    // std::runtime_error when anything could not be encoded or written.
    void finish();

    uint64_t framesWritten() const;
    // Why the encoding thread failed (a write to a full disk, say), or ""
    // while it has not: the caller may stop feeding at once.
    std::string failure() const;
    uint64_t framesConverted() const;  // pictures that were not a repeat
    const std::filesystem::path& file() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// One line on a terminal that says how far a long capture has come (PC time
// done, frames written), rewritten at most a few times a second. Shows
// nothing when `out` is not a terminal.
class VideoProgress {
  public:
    explicit VideoProgress(std::FILE* out);
    ~VideoProgress();
    VideoProgress(const VideoProgress&) = delete;
    VideoProgress& operator=(const VideoProgress&) = delete;

    void update(Nanos pcTime, uint64_t frames);
    // Ends the line, so that what is printed next starts on a line of its own.
    void end();

  private:
    void show();

    std::FILE* out_;
    Nanos pcTime_ = 0;
    uint64_t frames_ = 0;
    bool terminal_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace frost::host
