// The real-time front-end: an SDL2 window showing the VGA picture at 4:3,
// the host stream on the sound card, and the keyboard going to the PC as
// scan codes. The CPU thread (the caller's) runs the machine and calls in
// here from the machine's hooks; SDL's audio thread only reads a lock-free
// ring.
//
// Pacing: PC time may run at most `lead` (about 35 ms) ahead of the wall
// clock, and never more than about 50 ms ahead of the sound the card has
// taken. A card's clock is never exactly its nominal rate (SDL's dummy and
// disk drivers are off by whole percents), so the sound is resampled by a
// ratio that keeps the ring's fill level steady: the card then takes one
// second of PC sound per second of the clock that paces the PC. Where the
// card runs dry it plays silence; since the PC keeps to the wall clock, the
// delay of the sound never grows past the lead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/harness/openwindow.h"
#include "host/harness/session.h"
#include "host/window/audioring.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SpeexResamplerState_;

namespace frost::host {

struct PacingFigures {
    // PC time minus wall time since the window started, in milliseconds:
    // the extremes over the run, and over the run after its first second.
    double minLeadMs = 0;
    double maxLeadMs = 0;
    double settledMinLeadMs = 0;
    double settledMaxLeadMs = 0;
    double wallSeconds = 0;
    double cardRateHz = 0;       // the card's measured rate (0 without sound)
    double resampledRateHz = 0;  // frames made of one PC second at the end
    uint64_t underrunFrames = 0;
};

class Window final : public Frontend {
  public:
    // Opens the window and the sound device; throws NoDisplay. While it
    // waits for the wall clock or the card, the window calls
    // `stopIfSignalled` (the program's StopIfSignalled) with its events.
    Window(const WindowSettings& settings, void (*stopIfSignalled)());
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void attach(Machine& machine) override;
    void frameShown() override;
    void pace() override;
    void audio(const int16_t* stereo, size_t frames) override;
    void detach() override;
    nlohmann::json reportFacts() const override;

  private:
    using Clock = std::chrono::steady_clock;
    void pumpEvents();
    void keyEvent(int scancode, bool down, bool repeat, uint16_t modifiers);
    void present(bool force);
    void toggleFullscreen();
    // Makes the real window the size SDL takes it to have.
    void matchWindowSize();
    void saveScreenshot();
    void steerRatio();
    double wallSeconds() const;
    // PC time of the last frame the card has taken.
    Nanos consumedPcTime() const;
    static void AudioCallback(void* self, uint8_t* stream, int bytes);

    void (*stopIfSignalled_)();
    Machine* machine_ = nullptr;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool fullscreen_ = false;
    bool alone_ = false;  // on an X server without a window manager
    int windowedWidth_ = 0;
    int windowedHeight_ = 0;
    std::vector<uint8_t> shown_;  // the picture on screen now
    bool dirty_ = true;           // the window needs drawing whatever the picture

    // Sound
    uint32_t audioDevice_ = 0;
    int rate_ = 44100;
    Nanos lead_ = 0;
    AudioRing ring_{1 << 15};
    SpeexResamplerState_* resampler_ = nullptr;
    Nanos cardLimit_ = 0;        // how far ahead of the sound taken the PC may be
    double fillTarget_ = 0;      // seconds of sound the ring should hold
    double fillAverage_ = 0;     // smoothed fill level, seconds
    uint32_t resamplerOut_ = 0;  // the same in whole hertz, as last set
    uint64_t hostFramesIn_ = 0;  // host stream frames fed to the resampler
    std::vector<int16_t> resampled_;
    std::atomic<uint64_t> requested_{0};  // frames the card asked for (sound and silence)
    std::atomic<uint64_t> underrun_{0};   // of those, frames the ring could not give
    std::atomic<int64_t> firstCallbackNs_{-1};

    // Time
    Clock::time_point wallStart_;
    Nanos pcStart_ = 0;
    Clock::time_point lastPump_;
    PacingFigures figures_;
    bool figuresStarted_ = false;
    bool settledStarted_ = false;
    int screenshotNumber_ = 0;
};

}  // namespace frost::host
