/*
 * Carries one run's sound and frames to a WAV writer and a film, either of which may be absent.
 * Sound goes to both, frames to the film alone. The first exception while sound is written fills
 * failure_; from then on audio and frame do nothing, and finish drops both outputs instead of
 * completing them.
 */
#include "host/harness/runoutputs.h"

#include <unistd.h>

#include <stdexcept>

#include "host/harness/options.h"
#include "host/harness/pclink.h"
#include "host/harness/session.h"

namespace frost::host {

RunOutputs::RunOutputs(const RunOutputFiles& files) : files_(files) {
    if (files_.video) {
        try {
            video_ = std::make_unique<Film>(*files_.video, files_.videoSettings);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("--video: ") + e.what());
        }
    }
    try {
        if (files_.wav && IsStandardOutput(*files_.wav)) {
            // The writer gets a stream on a duplicate descriptor, so closing that stream leaves
            // the process's own standard output open.
            wav_ = std::make_unique<WavWriter>(::fdopen(::dup(STDOUT_FILENO), "wb"), "standard output",
                                               files_.rate);
        } else if (files_.wav) {
            wav_ = std::make_unique<WavWriter>(*files_.wav, files_.rate);
        }
    } catch (...) {
        video_.reset();
        throw;
    }
}

RunOutputs::~RunOutputs() {
    // finish resets wav_, so a writer still held here was never completed and its WAV is
    // discarded.
    if (wav_) wav_->discard();
}

void RunOutputs::audio(const int16_t* stereo, size_t frames) {
    if (!failure_.empty()) return;
    try {
        if (wav_) wav_->write(stereo, frames);
        if (video_) {
            video_->audio(stereo, frames);
            if (std::string why = video_->failure(); !why.empty()) throw OutputError("--video: " + why);
        }
    } catch (const std::exception& e) {
        // Kept before the throw: sound flushed after the run has stopped then returns at the top
        // instead of throwing again.
        failure_ = e.what();
        throw StopRun{kExitCannotRun, failure_};
    }
}

void RunOutputs::frame(const Machine& machine) {
    if (video_ && failure_.empty()) video_->frame(CaptureFrame(machine), machine.now());
}

RunOutputs::Finished RunOutputs::finish(bool keep) {
    Finished finished;
    if (!keep || !failure_.empty()) {
        if (wav_) wav_->discard();
        wav_.reset();
        video_.reset();
        return finished;
    }
    // Each output has its own try, so a WAV that fails to close still lets the film finish.
    if (wav_) {
        try {
            wav_->close();
            finished.wav =
                IsStandardOutput(*files_.wav) ? std::string("standard output") : files_.wav->string();
        } catch (const std::exception& e) {
            finished.errors.push_back(e.what());
        }
        wav_.reset();
    }
    if (video_) {
        try {
            video_->finish();
            finished.video = files_.video->string();
        } catch (const std::exception& e) {
            finished.errors.push_back(std::string("--video: ") + e.what());
        }
        video_.reset();
    }
    return finished;
}

}  // namespace frost::host
