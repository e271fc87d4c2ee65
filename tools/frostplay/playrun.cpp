/*
 * Plays modules one after another, each on a PC built for it alone, and turns what happened into a
 * status line, a report entry and a process exit code. PlayModule does the work for one file: it
 * opens the outputs, wires hooks, sound sink and script to the machine, runs the player program,
 * then collects facts and finishes the outputs once the PC is gone. Stops come out of the running
 * program as a StopRun exception, and play progress comes from a status shared with the player
 * program, reset before each run. Player::run loops over the files and lets an outcome's quit flag
 * end the list early.
 */
#include "tools/frostplay/playrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "dos/dos.h"
#include "host/harness/pclink.h"
#include "host/harness/report.h"
#include "host/harness/runoutputs.h"
#include "host/harness/runscript.h"
#include "host/harness/stopsignals.h"
#include "playprog/playprog.h"

namespace frostplay {

namespace fs = std::filesystem;
using frost::Machine;

namespace {

// Rounds to whole tenths before splitting, so a carry reaches the minutes: 59.96 s becomes 600
// tenths and prints 1:00.0, not 0:60.0. Minutes are not folded into hours, so two hours print as
// 120:00.0.
std::string Clock(double seconds) {
    const long tenths = static_cast<long>(seconds * 10 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

// The hooks of one file's run: the window's pacing, the progress line and
// the signals that stop a run.
class PlayHooks final : public frost::HostHooks {
  public:
    PlayHooks(frost::host::Frontend* frontend, bool progress, std::string name)
        : frontend_(frontend), progress_(progress), name_(std::move(name)) {}
    // Wipes the progress line if one was drawn. PlayModule's hooks are gone by the time it
    // returns, so the outcome line that Player::run prints next starts on an empty line.
    ~PlayHooks() override {
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    PlayHooks(const PlayHooks&) = delete;
    PlayHooks& operator=(const PlayHooks&) = delete;

    // The outputs, when there are any, get every frame the VGA scans out.
    void outputs(const Machine* machine, frost::host::RunOutputs* outputs) {
        // The two pointers are set and cleared together, because frameShown tests outputs_ alone
        // before it dereferences machine_.
        machine_ = machine;
        outputs_ = outputs;
    }

    void frameShown() override {
        if (outputs_) outputs_->frame(*machine_);
        if (frontend_) frontend_->frameShown();
    }
    // The point where a noted signal takes effect: the stop leaves through the running program and
    // ends in PlayModule's StopRun handler. Nothing here may swallow it.
    void pace() override {
        if (frontend_) frontend_->pace();
        frost::host::StopIfSignalled();
        if (progress_) showProgress();
    }
    // The player program writes to the console only when it cannot start;
    // the outcome line says it. Standard output may carry the WAV.
    void consoleOutput(char) override {}

  private:
    void showProgress() {
        // From the start of the song: before it the length is not known.
        PlayStatus status{};
        GetPlayStatus(status);
        if (!status.Playing) return;
        const auto now = std::chrono::steady_clock::now();
        // At most four redraws a second of host time. The first draw skips the wait, since last_
        // holds no real time until shown_ is set.
        if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        shown_ = true;
        // Carriage return plus the erase-to-end sequence redraws in place, so a shorter line
        // leaves no tail of a longer one. The last order is shown as the length less one: 32
        // orders read up to 31. The test for zero keeps the unsigned subtraction from wrapping
        // round.
        std::fprintf(stderr, "\r\033[K%s  %s / %s  order %u/%u  row %02u", name_.c_str(),
                     Clock(status.ElapsedMs / 1000.0).c_str(), Clock(status.TotalMs / 1000.0).c_str(),
                     status.Order, status.SongLength > 0 ? status.SongLength - 1u : 0u, status.Row);
        if (outputs_ && outputs_->film())
            std::fprintf(stderr, "  %llu frames",
                         static_cast<unsigned long long>(outputs_->film()->framesWritten()));
        std::fflush(stderr);
    }

    frost::host::Frontend* frontend_;
    bool progress_;
    std::string name_;
    const Machine* machine_ = nullptr;
    frost::host::RunOutputs* outputs_ = nullptr;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// What keeps a module file given on the command line from being read, in
// the words of the errno its look-up failed with.
std::string InputProblem(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case ENOTDIR:
            return "no such file (a part of its path is not a folder)";
        case ELOOP:
            return "its path goes round a loop of symbolic links";
        case ENAMETOOLONG:
            return "its name, or a part of its path, is too long";
        case EACCES:
            return "it may not be read (permission denied)";
        default:
            return std::strerror(error);
    }
}

// The name the player program is given for the module: its own file name
// where DOS can take it as it stands, otherwise one that DOS maps to the
// host file (a name with spaces, or longer than the program's 79
// characters), ending as the file does where that is short.
constexpr const char* kMappedName = "MODULE";

// "My Song.s3m" holds a space, so it becomes MODULE.S3M. The extension's limit of 4 counts the
// dot, so a longer one such as ".flac2" is dropped and the name is plain MODULE. A name that fits
// is returned in its own case; the caller uppercases it for the host file mapping.
std::string DosNameOf(const fs::path& absolute) {
    const std::string name = absolute.filename().string();
    if (name.find_first_of(" \t") == std::string::npos && name.size() <= 79) return name;
    std::string extension = absolute.extension().string();
    if (extension.size() > 4 || extension.find(' ') != std::string::npos) extension.clear();
    return frost::Upper(kMappedName + extension);
}

}  // namespace

// Works in stages whose order matters: input checks, outputs opened, the PC run inside its own
// block, then the verdict, then the outputs finished by that verdict. Early returns leave played
// false and programExit at -1.
FileOutcome PlayModule(const PlayOptions& options, const fs::path& file, const std::string& outputName,
                       frost::host::Frontend* frontend) {
    FileOutcome outcome;
    outcome.file = file;
    struct stat st {};
    // stat follows symbolic links, so a link to a module passes and a link to a folder is caught
    // below. errno is read at once, before another call can change it.
    if (::stat(file.c_str(), &st) != 0) {
        outcome.message = InputProblem(errno);
        return outcome;
    }
    // A bad input does not set quit, so the rest of the list still plays.
    if (S_ISDIR(st.st_mode)) {
        outcome.message = "is a folder, not a module";
        return outcome;
    }
    // A bare "song.mod" has no parent path; made absolute, it gives the folder that becomes the
    // DOS directory.
    const fs::path absolute = fs::absolute(file);
    const std::string name = DosNameOf(absolute);

    // The outputs, each written as every output is (OutputFile), and the
    // keys, screenshots and time limit of the run.
    const size_t count = options.files.size();
    frost::host::RunOutputFiles files;
    if (options.wav) files.wav = OutputFor(*options.wav, outputName, count, ".wav");
    files.rate = options.rate;
    if (options.video)
        files.video =
            OutputFor(*options.video, outputName, count, options.video->extension().string().c_str());
    files.videoSettings = VideoSettingsOf(options);
    std::unique_ptr<frost::host::RunOutputs> outputs;
    // Outputs are opened before a PC is built. Failure here sets quit, which ends the whole list
    // rather than just this file; with stopCode still 0 the process exit code is 1.
    try {
        outputs = std::make_unique<frost::host::RunOutputs>(files);
    } catch (const std::exception& e) {
        outcome.message = e.what();
        outcome.quit = true;
        return outcome;
    }
    frost::host::RunScript script{options.keys.timed, {}, options.seconds};
    for (const frost::host::Screenshot& shot : options.screenshots)
        script.screenshots.push_back({shot.seconds, OutputFor(shot.file, outputName, count, ".png")});

    // The progress line needs a headless run, no --quiet and a terminal on standard error, so a
    // log file does not fill with control sequences.
    const bool progress = options.progress && !options.quiet && !frontend && ::isatty(STDERR_FILENO);
    PlayHooks hooks(frontend, progress, absolute.filename().string());
    // -1 stands for "the program gave no exit code". It stays so after a DOS error or a stop other
    // than the time limit, and the tests for exitCode >= 0 further down rely on it.
    int exitCode = -1;
    bool signalled = false;
    std::vector<std::string> missedShots;
    std::vector<std::string> shotErrors;
    std::vector<std::string> shotsWritten;
    PlayStatus status{};
    {
        // The PC lives in this block only. Whatever is needed later is copied to the variables
        // declared above, and the outputs are finished after the machine has been destroyed.
        frost::PcConfig config = MakePlayPcConfig(options, absolute.parent_path());
        // The module is the file given, whatever else in its folder DOS
        // would take for its name (another case of it, say).
        config.hostFiles[frost::Upper(name)] = absolute;
        frost::Pc pc(config);
        Machine& machine = pc.machine();
        machine.setHooks(&hooks);
        hooks.outputs(&machine, outputs.get());
        // The lambda holds references to locals of this function, so the sink is taken off the
        // machine again before the block ends.
        frost::host::SetAudioSink(machine, [&](const int16_t* stereo, size_t frames) {
            outputs->audio(stereo, frames);
            if (frontend) frontend->audio(stereo, frames);
        });
        if (frontend) frontend->attach(machine);
        // Declared after the PC, so it is destroyed before the machine it works on.
        const frost::host::ScriptedRun scripted(machine, script);

        // The play status belongs to no particular PC. Without this reset the progress line and
        // the song times could show the previous module's values until the new song starts.
        ResetPlayStatus();
        frost::Dos& dos = pc.dos();
        const std::vector<uint8_t> tail = CommandTail(name, options.loops);
        dos.showPrompt("FROSTPLY " + name);
        const frost::ProgramLaunch launch = frost::LaunchOf(frost_program_image, "frostply");
        try {
            int code = 0;
            // Two results come back: dosError tells whether the program could be run, code is what
            // the program itself returned. code counts only when dosError is 0.
            const int dosError =
                dos.runProgram(launch, dos.masterEnvironment(), tail.data(), code, frost::LoadCost(launch));
            if (dosError != 0) {
                outcome.message = "the PC cannot run the player (DOS error " + std::to_string(dosError) + ")";
            } else {
                exitCode = code;
            }
        } catch (const frost::StopRun& stop) {
            // Reaching the time limit is a normal end: the file counts as played and the list goes
            // on. The stop's reason is kept as the message, so the outcome line tells it from a
            // song that ran out.
            if (stop.exitCode == frost::host::kExitTimeLimit) {
                exitCode = PlayExitEnd;
                outcome.message = stop.reason;
            } else {
                outcome.stopCode = stop.exitCode;
                outcome.quit = true;
                outcome.message = stop.reason;
                // Codes above 128 are taken as signals, as in the shell's convention of 128 plus
                // the signal number, where SIGINT gives 130. A closed window is excluded, so its
                // unfinished outputs are not kept.
                signalled = stop.exitCode > 128 && stop.exitCode != frost::host::kExitWindowClosed;
            }
        }
        // A write that failed (a full disk) ends the list with exit code 1.
        if (!outputs->failure().empty()) {
            // With stopCode cleared and exitCode at -1, the file is not played and Player::run
            // falls through to its plain 1.
            outcome.stopCode = 0;
            exitCode = -1;
        }
        // Must come while the sink is still attached, so the last samples reach the outputs. A
        // stop raised here is dropped because the run has already ended.
        try {
            frost::host::FlushAudio(machine);
        } catch (const frost::StopRun&) {
        }
        frost::host::RunFacts facts;
        frost::host::GatherMachineFacts(machine, facts);
        facts.exitCode = exitCode;
        outcome.facts = frost::host::ReportJson(facts);
        outcome.pcSeconds = facts.pcSeconds;
        // Everything that points from the machine to the window, the hooks or the outputs is
        // undone while the machine still exists.
        if (frontend) frontend->detach();
        machine.setHooks(nullptr);
        hooks.outputs(nullptr, nullptr);
        frost::host::SetAudioSink(machine, nullptr);
        // Screenshots are asked about by index, so the script's list must keep the order it had
        // when the run was set up. One set for 95 s in a song that ends at 61.25 s becomes a
        // warning, not a failure.
        for (size_t i = 0; i < script.screenshots.size(); ++i)
            if (!scripted.screenshotTaken(i)) {
                char text[64];
                std::snprintf(text, sizeof text, " at %.3f s: the file ended at %.3f s",
                              script.screenshots[i].seconds, outcome.pcSeconds);
                missedShots.push_back("no screenshot " + script.screenshots[i].file.string() + text);
            }
        shotErrors = scripted.screenshotErrors();
        shotsWritten = scripted.screenshotsWritten();
        GetPlayStatus(status);
    }

    outcome.programExit = exitCode;
    outcome.songSeconds = status.ElapsedMs / 1000.0;
    outcome.totalSeconds = status.TotalMs / 1000.0;
    std::error_code sizeError;
    // The error_code overload does not throw on a failed look-up; a module removed during the run
    // merely loses its sample warning.
    const uint64_t size = fs::file_size(absolute, sizeError);
    if (exitCode >= 0 && !sizeError)
        if (std::string warning = MissingSampleWarning(status, size); !warning.empty())
            outcome.warnings.push_back(std::move(warning));
    if (exitCode >= 0 && status.TotalUnbounded)
        outcome.warnings.push_back(
            "the song does not come round within 2 hours; it plays until a key or --seconds");
    if (exitCode >= 0 && status.TotalFrozen) outcome.warnings.push_back("the song stands still at speed 0");
    // Three exit codes count as played: end, quit and next. Quit also ends the list, while next
    // moves on to the following file. For any other code the program's own text replaces the
    // message, even one already set.
    if (exitCode >= 0) {
        const bool fine = exitCode == PlayExitEnd || exitCode == PlayExitQuit || exitCode == PlayExitNext;
        outcome.played = fine && outcome.stopCode == 0;
        if (exitCode == PlayExitQuit) outcome.quit = true;
        if (outcome.message.empty() || !fine) {
            outcome.message = ProgramExitText(exitCode, status.LoadStage);
        }
    }
    // A failed write outranks every message set so far, since it is the reason the run ended.
    if (!outputs->failure().empty()) outcome.message = outputs->failure();
    outcome.warnings.insert(outcome.warnings.end(), missedShots.begin(), missedShots.end());
    // A screenshot that could not be written makes the file unplayed, so its WAV and film are not
    // kept either, unless a signal's partial outputs are.
    for (const auto& e : shotErrors) outcome.message += "; screenshot: " + e;
    if (!shotErrors.empty()) outcome.played = false;

    // A file that played keeps its outputs; so does one a signal stopped,
    // completed as valid files holding what played until then, as sox and
    // FFmpeg do, except with --skip-existing: a run that resumes by the
    // outputs that exist must find none for a file it did not finish. Any
    // other end leaves nothing under the names given.
    const bool keepPartial = signalled && !options.skipExisting;
    // Called after all verdicts are in, because its argument decides whether the outputs stay.
    // Finishing can fail too, which still turns a played file into a failed one; the last error
    // becomes the message.
    const frost::host::RunOutputs::Finished finished = outputs->finish(outcome.played || keepPartial);
    for (const std::string& error : finished.errors) {
        outcome.played = false;
        outcome.message = error;
    }
    if (finished.wav) outcome.wav = *finished.wav;
    if (finished.video) outcome.video = *finished.video;
    outcome.partial = keepPartial;
    return outcome;
}

Player::Player(PlayOptions options, frost::host::Frontend* frontend)
    : options_(std::move(options)), frontend_(frontend) {}

FileOutcome Player::playOne(const fs::path& file, const std::string& outputName) {
    return PlayModule(options_, file, outputName, frontend_);
}

std::string OutcomeLine(const FileOutcome& outcome, const PlayOptions& options) {
    // string() returns a temporary here; binding it to a const reference keeps it alive to the end
    // of the function.
    const std::string& file = outcome.file.string();
    if (!outcome.played) {
        std::string line = "frostplay: " + file + ": " + outcome.message;
        if (outcome.partial && (!outcome.wav.empty() || !outcome.video.empty())) {
            line += "; kept what played until then in ";
            line += outcome.wav.empty() ? outcome.video : outcome.wav;
            if (!outcome.wav.empty() && !outcome.video.empty()) line += " and " + outcome.video;
        }
        return line;
    }
    // Comes after the failure branch, so --quiet silences files that played, with their warnings,
    // but not failures.
    if (options.quiet) return "";
    std::string line = "frostplay: " + file + ": ";
    line += outcome.wav.empty() ? std::string("played") : "wrote " + outcome.wav;
    if (!outcome.video.empty()) line += (outcome.wav.empty() ? ", filmed " : " and ") + outcome.video;
    line += ", " + Clock(outcome.songSeconds) + " of music";
    if (outcome.totalSeconds > 0) line += " (song " + Clock(outcome.totalSeconds) + ")";
    line += std::string(", ") + CardName(options.card);
    // The ordinary end adds nothing to the line. A time limit, a quit or a skip to the next file
    // adds its message.
    if (outcome.programExit != PlayExitEnd || outcome.message != ProgramExitText(PlayExitEnd))
        line += "; " + outcome.message;
    for (const std::string& warning : outcome.warnings) line += "; warning: " + warning;
    return line;
}

// Each inner pair starts with a string, which makes nlohmann::json build an object rather than an
// array. Outputs that were not written appear as empty strings, not as missing keys.
nlohmann::json ReportEntry(const FileOutcome& outcome, const PlayOptions& options) {
    return {{"file", outcome.file.string()},
            {"played", outcome.played},
            {"message", outcome.message},
            {"programExitCode", outcome.programExit},
            {"songSeconds", outcome.songSeconds},
            {"totalSeconds", outcome.totalSeconds},
            {"pcSeconds", outcome.pcSeconds},
            {"card", CardName(options.card)},
            {"wav", outcome.wav},
            {"video", outcome.video},
            {"warnings", outcome.warnings},
            {"run", outcome.facts}};
}

// The exitCode inside the report is the status handed in. If writing fails, the returned 1
// replaces it, even where it was a signal's code.
int WritePlayReport(const PlayOptions& options, const nlohmann::json& files, int status) {
    if (!options.report) return status;
    try {
        // File names need not be UTF-8: a byte that is not becomes U+FFFD.
        frost::host::WriteJson(*options.report, nlohmann::json{{"files", files}, {"exitCode", status}}.dump(
                                                    2, ' ', false, nlohmann::json::error_handler_t::replace) +
                                                    "\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frostplay: --report: %s\n", e.what());
        return 1;
    }
    return status;
}

struct PlayStopSignals::Noted {
    frost::host::StopSignals signals;
};

PlayStopSignals::PlayStopSignals() : noted_(std::make_unique<Noted>()) {}
// Defined here, where Noted is complete, because unique_ptr needs the full type to delete it.
PlayStopSignals::~PlayStopSignals() = default;

int PlayStopSignal() {
    return frost::host::StopSignalNoted();
}

// A stop code wins over the played result; otherwise one failed file makes it 1. Files after a
// quit are neither played nor reported, so pressing Q in the second of five files still gives 0 if
// both count as played.
int Player::run() {
    // Lives until the report is written, so a signal that arrives between files or during the
    // report is noted instead of killing the process.
    const frost::host::StopSignals signals;
    bool allPlayed = true;
    nlohmann::json files = nlohmann::json::array();
    int stopCode = 0;
    const std::vector<std::string> names = OutputNames(options_.files);
    for (size_t i = 0; i < options_.files.size(); ++i) {
        const FileOutcome outcome = playOne(options_.files[i], names[i]);
        if (!outcome.played) allPlayed = false;
        if (const std::string line = OutcomeLine(outcome, options_); !line.empty())
            std::fprintf(stderr, "%s\n", line.c_str());
        files.push_back(ReportEntry(outcome, options_));
        if (outcome.stopCode != 0) stopCode = outcome.stopCode;
        if (outcome.quit) break;
    }
    return WritePlayReport(options_, files, stopCode != 0 ? stopCode : (allPlayed ? 0 : 1));
}

}  // namespace frostplay
