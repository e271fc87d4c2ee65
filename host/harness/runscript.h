// What a run does at set PC times, for every program that runs the PC
// headless or in the window: keys typed at their times, screenshots of the
// screen at theirs (written as every output is, OutputFile) and the time
// limit that ends the run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/harness/keyscript.h"
#include "host/harness/options.h"
#include "machine/machine.h"

namespace frost::host {

struct RunScript {
    std::vector<TimedKey> keys;  // typed at their PC times
    std::vector<Screenshot> screenshots;
    std::optional<double> seconds;  // the run ends here (StopRun, kExitTimeLimit)
};

// PC time in nanoseconds, rounded.
Nanos ToNanos(double seconds);

// The script of one run on one machine: schedules its events when made,
// and tells afterwards what became of the screenshots. The machine and
// `script` must outlive it, and it must outlive the run.
class ScriptedRun {
  public:
    // `typed` is called after each timed key.
    ScriptedRun(Machine& machine, const RunScript& script, std::function<void()> typed = {});
    ScriptedRun(const ScriptedRun&) = delete;
    ScriptedRun& operator=(const ScriptedRun&) = delete;

    size_t timedKeysLeft() const { return timedKeysLeft_; }
    bool screenshotTaken(size_t index) const { return taken_[index]; }
    // One line per screenshot that could not be written.
    const std::vector<std::string>& screenshotErrors() const { return errors_; }
    // The screenshots written, in the script's order (none if any failed).
    std::vector<std::string> screenshotsWritten() const;

  private:
    Machine& machine_;
    const RunScript& script_;
    std::function<void()> typed_;
    size_t timedKeysLeft_ = 0;
    std::vector<bool> taken_;
    std::vector<std::string> errors_;
};

}  // namespace frost::host
