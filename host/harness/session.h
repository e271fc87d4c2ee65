// One run of the PC as the options ask: the first program, the key script,
// screenshots, the time limit, the WAV file and the report. The headless
// recorder uses it as it is; the window plugs in as a Frontend.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dos/pc.h"
#include "host/film/video.h"
#include "host/harness/film.h"
#include "host/harness/options.h"
#include "host/harness/pclink.h"
#include "host/harness/report.h"
#include "host/harness/runoutputs.h"
#include "host/harness/runscript.h"
#include "host/harness/soundstats.h"
#include "host/harness/wav.h"
#include "machine/machine.h"

namespace frost::host {

// Exit codes of runs the host ends itself.
constexpr int kExitNoKeysLeft = 3;
constexpr int kExitTimeLimit = 124;
constexpr int kExitWindowClosed = 130;
constexpr int kExitCannotRun = 1;

// Ends the run (StopRun, exit code 128 + N) once signal N (SIGINT, SIGTERM
// or SIGHUP) has come during Session::run, which notes them instead of
// dying, so that a stopped run still finishes its WAV and report.
void StopIfSignalled();

// A real-time front-end (the window). All calls come on the CPU thread.
class Frontend {
  public:
    virtual ~Frontend() = default;
    // The PC is booted; the front-end may keep a reference to the machine.
    virtual void attach(Machine&) {}
    // Each frame scanned out at a vertical retrace.
    virtual void frameShown() {}
    // From waits and at every retrace: pump events, keep time in step.
    virtual void pace() {}
    // Sound of the host stream as the machine produces it.
    virtual void audio(const int16_t*, size_t) {}
    // The run is over (before the report is written).
    virtual void detach() {}
    // What the front-end adds to the report (null: nothing).
    virtual nlohmann::json reportFacts() const { return nullptr; }
};

class Session final : public HostHooks {
  public:
    Session(Options options, const ProgramImage& builtIn, std::string builtInCommand,
            Frontend* frontend = nullptr, HostEnvironment hostEnvironment = ProcessEnvironment());
    ~Session() override;

    // Boots the PC, runs the first program and writes the outputs; returns
    // the exit code for the process. Messages go to standard error.
    int run();

    // HostHooks
    void frameShown() override;
    void keyWait() override;
    void keyStillAwaited() override;
    void consoleOutput(char c) override;
    void pace() override;

  private:
    void scheduleScript(Machine& machine);
    void typeNextWaitingKey();
    void typeNextKeyOrEnd();
    bool wavToStandardOutput() const;
    void typed();
    [[noreturn]] void noKeysLeft();
    const std::vector<std::string>& screenshotErrors() const;

    Options options_;
    const ProgramImage& builtIn_;
    std::string builtInCommand_;
    Frontend* frontend_;
    HostEnvironment hostEnvironment_;

    Machine* machine_ = nullptr;
    std::deque<std::string> waitingKeys_;  // bare keys not yet typed
    bool waitingKeyScheduled_ = false;
    Nanos lastKeyTypedAt_ = 0;
    size_t keysTypedInWait_ = 0;  // scripted keys typed since the BIOS began the current wait
    std::unique_ptr<RunOutputs> outputs_;
    std::unique_ptr<VideoProgress> videoProgress_;  // headless captures only
    SoundStats sound_;
    RunScript script_;
    std::unique_ptr<ScriptedRun> scripted_;  // for the run's length
    RunFacts facts_;
};

}  // namespace frost::host
