// What the page's programs share: the PC's hooks that hand the picture and
// the sound to the page, take its keys, and pace the PC to the wall clock
// by sleeping, which (through Asyncify) gives the browser its turn. A
// render never sleeps for time: it hands the page its progress and, where
// it runs on the page's own thread, yields a moment now and then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace frost::web {

enum class Mode { RealTime = 0, Render = 1 };

// The exit code of a run the page stopped (the Stop button, a new file).
constexpr int kStoppedByPage = 130;

// The state of the page's one run.
struct PageRun {
    Mode mode = Mode::RealTime;
    bool running = false;
    bool stopAsked = false;
    bool frameWanted = false;
    std::vector<int16_t> pcm;    // rendering: the whole sound
    std::vector<int16_t> chunk;  // real time: sound not yet handed on
    std::vector<uint8_t> rgba;   // the last picture handed to the page
    std::string message;         // what happened, one line
    std::string warnings;        // warnings, one per line
};

PageRun& CurrentRun();

// Starts a run: clears what the last one left.
void BeginRun(Mode mode);

// Hands the picture the VGA shows now to the page (Module.frostFrame).
void HandOnPicture(Machine& machine, const char* callback = "frostFrame");
// Hands the sound gathered since the last time to the page (Module.frostAudio).
void HandOnSound();
// Gives the browser its turn for `ms` milliseconds (nothing in a build
// without Asyncify).
void Yield(unsigned ms);

// The text screen at B800h, 25 lines of 80 characters.
std::string TextScreen(Machine& machine);

// Where a render stands, for its progress bar: milliseconds played and in
// all.
using RenderProgress = void (*)(double& elapsedMs, double& totalMs);

class PageHooks final : public HostHooks {
  public:
    explicit PageHooks(Machine& machine, RenderProgress progress = nullptr);
    ~PageHooks() override;
    PageHooks(const PageHooks&) = delete;
    PageHooks& operator=(const PageHooks&) = delete;

    void frameShown() override;
    void pace() override;
    void consoleOutput(char) override {}

  private:
    void sendKeys();
    void paceToWallClock();
    void reportProgress();

    Machine& machine_;
    RenderProgress progress_;
    double startWall_ = -1;
    double lastYield_ = 0;
};

}  // namespace frost::web
