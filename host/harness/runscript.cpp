/*
 * Turns a script of times into events on the machine's schedule, all placed by the constructor. As
 * PC time reaches them, a key is typed, a picture is saved, or StopRun is thrown to end the run.
 * The key and picture events update the counters and lists that the accessors report.
 */
#include "host/harness/runscript.h"

#include <cstdio>
#include <exception>

#include "host/harness/pclink.h"
#include "host/harness/png.h"
#include "host/harness/session.h"

namespace frost::host {

Nanos ToNanos(double seconds) {
    // The cast truncates, so adding 0.5 first rounds times of zero or more to the nearest
    // nanosecond: 1.6 ns becomes 2.1, then 2.
    return static_cast<Nanos>(seconds * 1e9 + 0.5);
}

ScriptedRun::ScriptedRun(Machine& machine, const RunScript& script, std::function<void()> typed)
    : machine_(machine), script_(script), typed_(std::move(typed)), taken_(script.screenshots.size(), false) {
    for (const TimedKey& key : script_.keys) {
        ++timedKeysLeft_;
        machine_.schedule(ToNanos(key.seconds), [this, name = key.key] {
            --timedKeysLeft_;
            TypeKey(machine_, name);
            if (typed_) typed_();
        });
    }
    for (size_t i = 0; i < script_.screenshots.size(); ++i) {
        // The picture on screen at T is the one the VGA scanned out at the
        // last retrace before it.
        machine_.schedule(ScanOutOfFrameAt(ToNanos(script_.screenshots[i].seconds)), [this, i] {
            // Set before the capture, so a picture that fails to be written counts as an error,
            // not as one whose time never came.
            taken_[i] = true;
            // A failed picture is noted and the run goes on; Session turns the errors into its
            // exit status afterwards.
            try {
                const FrameImage frame = CaptureFrame(machine_);
                WritePng(script_.screenshots[i].file, frame.width, frame.height, frame.rgb.data());
            } catch (const std::exception& e) {
                errors_.push_back(e.what());
            }
        });
    }
    if (script_.seconds) {
        const double limit = *script_.seconds;
        machine_.schedule(ToNanos(limit), [limit] {
            char text[96];
            std::snprintf(text, sizeof text, "stopped after %.3f s of PC time (--seconds)", limit);
            throw StopRun{kExitTimeLimit, text};
        });
    }
}

std::vector<std::string> ScriptedRun::screenshotsWritten() const {
    std::vector<std::string> written;
    if (!errors_.empty()) return written;
    for (size_t i = 0; i < taken_.size(); ++i)
        if (taken_[i]) written.push_back(script_.screenshots[i].file.string());
    return written;
}

}  // namespace frost::host
