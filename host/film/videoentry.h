// The video writer as a library of its own (libfrostvideo.so), for a
// program that loads it only when a film is asked for: FFmpeg's libraries,
// which it pulls in, take longer to load than a short module takes to
// render. The entry points below have C names so that dlsym finds them;
// none of them lets an exception out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/film/video.h"

extern "C" {

// VideoProblem: true when `problem` was set to a reason.
bool FrostVideoProblem(const char* file, const frost::host::VideoSettings* settings, std::string* problem);
// A new VideoWriter, or null with the reason in `error`.
frost::host::VideoWriter* FrostVideoOpen(const char* file, const frost::host::VideoSettings* settings,
                                         std::string* error);
void FrostVideoFrame(frost::host::VideoWriter* writer, const frost::host::FrameImage* picture,
                     frost::Nanos scannedAt);
void FrostVideoAudio(frost::host::VideoWriter* writer, const int16_t* stereo, size_t frames);
// finish(): true when the file is complete, otherwise false with the reason.
bool FrostVideoFinish(frost::host::VideoWriter* writer, std::string* error);
uint64_t FrostVideoFramesWritten(const frost::host::VideoWriter* writer);
// Copies the writer's failure into `failure` ("" none); true when there is one.
bool FrostVideoFailure(const frost::host::VideoWriter* writer, std::string* failure);
// Destroys the writer (an unfinished one leaves nothing behind).
void FrostVideoClose(frost::host::VideoWriter* writer);
}
