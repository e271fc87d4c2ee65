#include "host/harness/session.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "dos/dos.h"
#include "host/harness/diagnostics.h"
#include "host/harness/png.h"
#include "host/harness/runscript.h"
#include "host/harness/stopsignals.h"
#include "host/harness/summary.h"

namespace frost::host {

namespace {

// Why DOS could not start the program, for the line after the run.
std::string DosErrorText(int error) {
    std::string text = DosErrorWords(error);
    if (error == 3) text += ": --program takes a file name in the DOS directory (--dir)";
    return text;
}

}  // namespace

Session::Session(Options options, const ProgramImage& builtIn, std::string builtInCommand, Frontend* frontend,
                 HostEnvironment hostEnvironment)
    : options_(std::move(options)),
      builtIn_(builtIn),
      builtInCommand_(std::move(builtInCommand)),
      frontend_(frontend),
      hostEnvironment_(std::move(hostEnvironment)),
      sound_(options_.rate) {}

Session::~Session() = default;

void Session::scheduleScript(Machine& machine) {
    script_ = RunScript{options_.keys.timed, options_.screenshots, options_.seconds};
    scripted_ = std::make_unique<ScriptedRun>(machine, script_, [this] { typed(); });
    waitingKeys_.assign(options_.keys.onWait.begin(), options_.keys.onWait.end());
}

void Session::keyWait() {
    keysTypedInWait_ = 0;
    if (waitingKeyScheduled_) return;
    typeNextKeyOrEnd();
}

// A key typed during the wait that has not reached the buffer a second
// later never will (a program that took over the keyboard interrupt keeps
// it from the BIOS): the wait goes on as if it had just begun, so the next
// key of the script follows a second later, or the run ends.
void Session::keyStillAwaited() {
    if (waitingKeyScheduled_ || keysTypedInWait_ == 0 || machine_->now() < lastKeyTypedAt_ + kNanosPerSecond)
        return;
    typeNextKeyOrEnd();
}

// The program waits: the next bare key of the script follows a second
// later. A real-time window has a person at the keyboard; a headless run
// has only its script, and a key it will never get must not hang it.
void Session::typeNextKeyOrEnd() {
    if (!waitingKeys_.empty()) {
        waitingKeyScheduled_ = true;
        machine_->schedule(machine_->now() + kNanosPerSecond, [this] { typeNextWaitingKey(); });
        return;
    }
    if (frontend_ || scripted_->timedKeysLeft() > 0) return;
    noKeysLeft();
}

void Session::noKeysLeft() {
    char text[320];
    int n = std::snprintf(text, sizeof text,
                          "the program waits for a key at %.3f s of PC time and the key script has none left",
                          static_cast<double>(machine_->now()) / kNanosPerSecond);
    if (keysTypedInWait_ > 0 && n > 0 && static_cast<size_t>(n) < sizeof text) {
        bool keyboardHooked = false;
        for (const int vector : Dos::get().vectorsChanged())
            if (vector == 0x09) keyboardHooked = true;
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                      "; the %zu key%s typed while it waited never reached the BIOS keyboard buffer%s",
                      keysTypedInWait_, keysTypedInWait_ == 1 ? "" : "s",
                      keyboardHooked ? " (the keyboard interrupt, INT 09h, is no longer the BIOS's)" : "");
    }
    throw StopRun{kExitNoKeysLeft, text};
}

void Session::typed() {
    lastKeyTypedAt_ = machine_->now();
    ++keysTypedInWait_;
}

void Session::typeNextWaitingKey() {
    waitingKeyScheduled_ = false;
    if (waitingKeys_.empty()) return;
    const std::string name = waitingKeys_.front();
    waitingKeys_.pop_front();
    TypeKey(*machine_, name);
    typed();
}

void Session::frameShown() {
    if (outputs_ && outputs_->film()) {
        outputs_->frame(*machine_);
        if (videoProgress_) videoProgress_->update(machine_->now(), outputs_->film()->framesWritten());
    }
    if (frontend_) frontend_->frameShown();
}

void Session::pace() {
    if (frontend_) frontend_->pace();
    StopIfSignalled();
}

void Session::consoleOutput(char c) {
    // With the WAV on standard output the console text goes beside it.
    std::FILE* console = wavToStandardOutput() ? stderr : stdout;
    std::fputc(c, console);
    if (c == '\n') std::fflush(console);
}

bool Session::wavToStandardOutput() const {
    return options_.wav && IsStandardOutput(*options_.wav);
}

int Session::run() {
    const StopSignals signals;
    const PcConfig config = MakePcConfig(options_, hostEnvironment_);
    try {
        outputs_ = std::make_unique<RunOutputs>(RunOutputFiles{.wav = options_.wav,
                                                               .rate = options_.rate,
                                                               .video = options_.video,
                                                               .videoSettings = VideoSettingsOf(options_)});
        if (options_.video && !frontend_) videoProgress_ = std::make_unique<VideoProgress>(stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frostmix: %s\n", e.what());
        return kExitCannotRun;
    }

    int exitCode = 0;
    std::string reason;
    std::vector<Diagnostic> diagnostics;
    bool notRun = false;  // DOS could not run the program
    {
        Pc pc(config);
        Machine& machine = pc.machine();
        Diagnostics watch(machine);
        machine_ = &machine;
        machine.setHooks(this);
        SetAudioSink(machine, [this](const int16_t* stereo, size_t frames) {
            outputs_->audio(stereo, frames);
            sound_.add(stereo, frames);
            if (frontend_) frontend_->audio(stereo, frames);
        });
        if (frontend_) frontend_->attach(machine);
        scheduleScript(machine);

        try {
            if (options_.program) {
                exitCode = pc.runFile(*options_.program);
                if (exitCode < 0) {
                    reason = "cannot run " + *options_.program + ": " + DosErrorText(-exitCode);
                    exitCode = kExitCannotRun;
                    notRun = true;
                }
            } else {
                exitCode = pc.run(builtIn_, builtInCommand_);
                if (exitCode < 0) {
                    reason = "cannot run the first program: " + DosErrorText(-exitCode);
                    exitCode = kExitCannotRun;
                    notRun = true;
                }
            }
        } catch (const StopRun& stop) {
            exitCode = stop.exitCode;
            reason = stop.reason;
        }
        try {
            FlushAudio(machine);
        } catch (const StopRun&) {
            // The run is over; a host event that fires while the last sound
            // is produced changes nothing.
        }
        std::fflush(stdout);

        RunOutcome outcome;
        outcome.demo = !options_.program;
        outcome.exitCode = exitCode;
        outcome.endedByHost = !reason.empty();
        outcome.soundPeak = sound_.peak();
        outcome.environment = config.environment;
        // A program that never ran leaves nothing to explain but the reason.
        if (!notRun) diagnostics = watch.collect(outcome);

        facts_ = RunFacts{};
        GatherMachineFacts(machine, facts_);
        if (frontend_) {
            frontend_->detach();
            facts_.frontend = frontend_->reportFacts();
        }
        machine.setHooks(nullptr);
        SetAudioSink(machine, nullptr);
        machine_ = nullptr;
    }

    if (videoProgress_) videoProgress_->end();
    // The outputs first, so that the report says how they went. A run
    // stopped by a signal keeps what it made until then, completed as a
    // valid file; a run that never started leaves no output at all.
    const RunOutputs::Finished finished = outputs_->finish(!notRun);
    int status = exitCode;
    if (!screenshotErrors().empty() || !finished.errors.empty()) status = kExitCannotRun;

    facts_.exitCode = status;
    facts_.endReason = reason;
    facts_.soundPeak = sound_.peak();
    facts_.soundRms = sound_.rms();
    facts_.firstSoundSeconds = sound_.firstSoundSeconds();

    if (!reason.empty()) std::fprintf(stderr, "frostmix: %s\n", reason.c_str());
    for (const Diagnostic& d : diagnostics) {
        facts_.warnings.push_back(d.text);
        if (d.error || !options_.quiet) std::fprintf(stderr, "frostmix: %s\n", d.text.c_str());
    }
    for (const std::string& error : screenshotErrors()) {
        facts_.warnings.push_back("screenshot: " + error);
        std::fprintf(stderr, "frostmix: screenshot: %s\n", error.c_str());
    }
    for (size_t i = 0; i < options_.screenshots.size(); ++i) {
        const Screenshot& shot = options_.screenshots[i];
        if (!scripted_->screenshotTaken(i))
            std::fprintf(stderr, "frostmix: no screenshot %s: the run ended at %.3f s, before %.3f s\n",
                         shot.file.c_str(), facts_.pcSeconds, shot.seconds);
    }
    for (const std::string& error : finished.errors) {
        facts_.warnings.push_back(error);
        std::fprintf(stderr, "frostmix: %s\n", error.c_str());
    }
    Written written;
    written.wav = finished.wav;
    written.video = finished.video;
    written.screenshots = scripted_->screenshotsWritten();
    written.stoppedBySignal = exitCode > 128 && exitCode != kExitWindowClosed && outputs_->failure().empty();
    if (options_.report) {
        try {
            WriteReport(*options_.report, facts_);
            written.report = options_.report->string();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "frostmix: %s\n", e.what());
            status = kExitCannotRun;
        }
    }
    outputs_.reset();
    scripted_.reset();
    if (!frontend_ && !options_.quiet && !notRun)
        std::fprintf(stderr, "frostmix: %s\n", SummaryLine(facts_.pcSeconds, status, written).c_str());
    return status;
}

const std::vector<std::string>& Session::screenshotErrors() const {
    return scripted_->screenshotErrors();
}

}  // namespace frost::host
