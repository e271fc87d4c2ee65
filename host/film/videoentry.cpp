/*
 * Thin C-named wrappers around the video writer: a caller opens one, passes the raw pointer to the
 * calls that feed, finish and query it, and closes it at the end. Where a call here catches an
 * exception, its text goes into a string the caller supplies, and the return value tells success
 * from failure.
 */
#include "host/film/videoentry.h"

#include <exception>
#include <memory>

using frost::host::VideoSettings;
using frost::host::VideoWriter;

extern "C" {

bool FrostVideoProblem(const char* file, const VideoSettings* settings, std::string* problem) {
    try {
        *problem = frost::host::VideoProblem(file, *settings);
    } catch (const std::exception& e) {
        *problem = e.what();
    }
    // An exception counts as a problem too, through its text.
    return !problem->empty();
}

VideoWriter* FrostVideoOpen(const char* file, const VideoSettings* settings, std::string* error) {
    try {
        // Ownership passes to the caller only once construction has succeeded; FrostVideoClose
        // takes it back.
        return std::make_unique<VideoWriter>(file, *settings).release();
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}

void FrostVideoFrame(VideoWriter* writer, const frost::host::FrameImage* picture, frost::Nanos scannedAt) {
    writer->frame(*picture, scannedAt);
}

void FrostVideoAudio(VideoWriter* writer, const int16_t* stereo, size_t frames) {
    writer->audio(stereo, frames);
}

bool FrostVideoFinish(VideoWriter* writer, std::string* error) {
    try {
        writer->finish();
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

bool FrostVideoFailure(const VideoWriter* writer, std::string* failure) {
    *failure = writer->failure();
    return !failure->empty();
}

uint64_t FrostVideoFramesWritten(const VideoWriter* writer) {
    return writer->framesWritten();
}

void FrostVideoClose(VideoWriter* writer) {
    // The local owner deletes the writer on return; a null pointer does nothing.
    std::unique_ptr<VideoWriter> owned(writer);
}
}
