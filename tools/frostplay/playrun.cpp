#include "tools/frostplay/playrun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "dos/dos.h"
#include "host/harness/film.h"
#include "host/harness/outputfile.h"
#include "host/harness/pclink.h"
#include "host/harness/png.h"
#include "host/harness/report.h"
#include "host/harness/wav.h"
#include "playprog/playprog.h"
#include "tools/songlength.h"

namespace frostplay {

namespace fs = std::filesystem;
using frost::Machine;
using frost::Nanos;

namespace {

// The signal that asked frostplay to stop (0: none), noted while files play
// so that the file being played ends cleanly: its output is not kept.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NotePlayStopSignal(int number) {
    stopSignal = number;
}

class StopSignals {
  public:
    StopSignals() {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = &NotePlayStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < 3; ++i) sigaction(kNumbers[i], &action, &before_[i]);
    }
    ~StopSignals() {
        for (size_t i = 0; i < 3; ++i) sigaction(kNumbers[i], &before_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr int kNumbers[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction before_[3]{};
};

void StopIfSignalled() {
    if (const int number = stopSignal; number != 0)
        throw frost::StopRun{128 + number, "stopped by signal " + std::to_string(number)};
}

Nanos ToNanos(double seconds) {
    return static_cast<Nanos>(seconds * 1e9 + 0.5);
}

std::string Clock(double seconds) {
    const long tenths = static_cast<long>(seconds * 10 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

// A name for an output while it is written: beside the final name, so the
// rename at the end stays inside one file system.
fs::path TemporaryFor(const fs::path& final) {
    fs::path temp = final;
    temp.replace_filename("." + final.filename().string() + ".part-" + std::to_string(::getpid()));
    return temp;
}

// The hooks of one file's run: the window's pacing, the progress line and
// the signals that stop a run.
class PlayHooks final : public frost::HostHooks {
  public:
    PlayHooks(frost::host::Frontend* frontend, bool progress, std::string name)
        : frontend_(frontend), progress_(progress), name_(std::move(name)) {}
    ~PlayHooks() override {
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    PlayHooks(const PlayHooks&) = delete;
    PlayHooks& operator=(const PlayHooks&) = delete;

    // The film, when there is one, gets every frame the VGA scans out.
    void film(const Machine* machine, frost::host::Film* video) {
        machine_ = machine;
        video_ = video;
    }

    void frameShown() override {
        if (video_) video_->frame(frost::host::CaptureFrame(*machine_), machine_->now());
        if (frontend_) frontend_->frameShown();
    }
    void pace() override {
        if (frontend_) frontend_->pace();
        StopIfSignalled();
        if (progress_) showProgress();
    }
    // The player program writes to the console only when it cannot start;
    // the outcome line says it. Standard output may carry the WAV.
    void consoleOutput(char) override {}

  private:
    void showProgress() {
        // From the start of the song: before it the length is not known.
        if (!Playing) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r\033[K%s  %s / %s  order %u/%u  row %02u", name_.c_str(),
                     Clock(ElapsedMs / 1000.0).c_str(), Clock(TotalMs / 1000.0).c_str(), CurrentOrder,
                     SongLength > 0 ? SongLength - 1u : 0u, CurrentRow);
        if (video_)
            std::fprintf(stderr, "  %llu frames", static_cast<unsigned long long>(video_->framesWritten()));
        std::fflush(stderr);
    }

    frost::host::Frontend* frontend_;
    bool progress_;
    std::string name_;
    const Machine* machine_ = nullptr;
    frost::host::Film* video_ = nullptr;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The command tail: count byte, the text, 0Dh.
std::vector<uint8_t> CommandTail(const std::string& name, int loops) {
    std::string text = " " + name;
    if (loops > 1) text += " /L" + std::to_string(loops);
    std::vector<uint8_t> tail;
    tail.push_back(static_cast<uint8_t>(text.size()));
    tail.insert(tail.end(), text.begin(), text.end());
    tail.push_back(0x0D);
    return tail;
}

void ResetPlayGlobals() {
    ElapsedMs = 0;
    ElapsedNs = 0;
    TotalMs = 0;
    PlayPass = 1;
    SongEnded = 0;
}

}  // namespace

Player::Player(PlayOptions options, frost::host::Frontend* frontend)
    : options_(std::move(options)), frontend_(frontend) {}

FileOutcome Player::playOne(const fs::path& file, const std::string& outputName) {
    FileOutcome outcome;
    outcome.file = file;
    std::error_code error;
    if (!fs::exists(file, error)) {
        outcome.message = "no such file";
        return outcome;
    }
    if (fs::is_directory(file, error)) {
        outcome.message = "is a folder, not a module";
        return outcome;
    }
    const fs::path absolute = fs::absolute(file);
    const std::string name = absolute.filename().string();
    if (name.find_first_of(" \t") != std::string::npos || name.size() > 79) {
        outcome.message = "its name cannot be given to the DOS player (spaces, or longer than 79 characters)";
        return outcome;
    }

    // What frostinfo knows that the player never says: a MOD whose file
    // ends inside its sample data plays the missing bytes as silence. The
    // headers tell; the song's length is not needed for it.
    {
        frostinfo::Options examine;
        examine.measureLength = false;
        const frostinfo::ModuleFacts facts = frostinfo::Examine(absolute, examine);
        uint64_t missing = 0;
        const uint64_t size = fs::file_size(absolute, error);
        for (const frostinfo::SampleExtent& s : facts.samples)
            if (!error && s.position + s.length > size)
                missing += std::min<uint64_t>(s.length, s.position + s.length - size);
        if (facts.loaded && facts.moduleKind == 1 && missing > 0)
            outcome.warnings.push_back("the file lacks " + std::to_string(missing) +
                                       " bytes of the sample data its headers promise; they play as silence");
    }

    // The outputs: each written under a temporary name, renamed when the
    // file has played.
    const size_t count = options_.files.size();
    std::unique_ptr<frost::host::WavWriter> wav;
    fs::path wavFinal, wavTemp;
    const bool toStdout = options_.wav && *options_.wav == "-";
    try {
        if (toStdout) {
            wav = std::make_unique<frost::host::WavWriter>("/dev/stdout", options_.rate);
        } else if (options_.wav) {
            wavFinal = OutputFor(*options_.wav, outputName, count, ".wav");
            wavTemp = TemporaryFor(wavFinal);
            wav = std::make_unique<frost::host::WavWriter>(wavTemp, options_.rate);
        }
    } catch (const std::exception& e) {
        outcome.message = std::string("cannot write the sound: ") + e.what();
        outcome.quit = true;
        return outcome;
    }
    // The film writes under a temporary name of its own and takes its name
    // when finished; dropped unfinished, it leaves nothing.
    std::unique_ptr<frost::host::Film> video;
    if (options_.video) {
        const fs::path target =
            OutputFor(*options_.video, outputName, count, options_.video->extension().string().c_str());
        const frost::host::VideoSettings settings = VideoSettingsOf(options_);
        try {
            video = std::make_unique<frost::host::Film>(target, settings);
        } catch (const std::exception& e) {
            outcome.message = std::string("cannot write the video: ") + e.what();
            outcome.quit = true;
            return outcome;
        }
    }

    const bool progress = options_.progress && !options_.quiet && !frontend_ && ::isatty(STDERR_FILENO);
    PlayHooks hooks(frontend_, progress, name);
    std::vector<std::string> shotErrors;
    std::vector<bool> shotsTaken;
    int exitCode = -1;
    {
        frost::Pc pc(MakePlayPcConfig(options_, absolute.parent_path()));
        Machine& machine = pc.machine();
        machine.setHooks(&hooks);
        hooks.film(&machine, video.get());
        frost::host::SetAudioSink(machine, [&](const int16_t* stereo, size_t frames) {
            if (wav) wav->write(stereo, frames);
            if (video) video->audio(stereo, frames);
            if (frontend_) frontend_->audio(stereo, frames);
        });
        if (frontend_) frontend_->attach(machine);
        for (const auto& key : options_.keys.timed)
            machine.schedule(ToNanos(key.seconds),
                             [&machine, k = key.key] { frost::host::TypeKey(machine, k); });
        shotsTaken.assign(options_.screenshots.size(), false);
        for (size_t i = 0; i < options_.screenshots.size(); ++i) {
            const frost::host::Screenshot& shot = options_.screenshots[i];
            const fs::path target = OutputFor(shot.file, outputName, count, ".png");
            machine.schedule(frost::host::ScanOutOfFrameAt(ToNanos(shot.seconds)),
                             [&machine, target, &shotErrors, &shotsTaken, i] {
                                 shotsTaken[i] = true;
                                 try {
                                     const auto frame = frost::host::CaptureFrame(machine);
                                     const fs::path temp = TemporaryFor(target);
                                     frost::host::WritePng(temp, frame.width, frame.height, frame.rgb.data());
                                     std::error_code placeError;
                                     frost::host::PutInPlace(temp, target, placeError);
                                     if (placeError)
                                         throw fs::filesystem_error("cannot rename", temp, target,
                                                                    placeError);
                                 } catch (const std::exception& e) {
                                     shotErrors.push_back(e.what());
                                 }
                             });
        }
        if (options_.seconds) {
            const double limit = *options_.seconds;
            machine.schedule(ToNanos(limit), [limit] {
                char text[96];
                std::snprintf(text, sizeof text, "stopped after %.3f s of PC time (--seconds)", limit);
                throw frost::StopRun{frost::host::kExitTimeLimit, text};
            });
        }

        ResetPlayGlobals();
        frost::Dos& dos = pc.dos();
        const std::vector<uint8_t> tail = CommandTail(name, options_.loops);
        dos.showPrompt("FROSTPLY " + name);
        const frost::ProgramLaunch launch = frost::LaunchOf(frost_program_image, "frostply");
        try {
            int code = 0;
            const int dosError =
                dos.runProgram(launch, dos.masterEnvironment(), tail.data(), code, frost::LoadCost(launch));
            if (dosError != 0) {
                outcome.message = "the PC cannot run the player (DOS error " + std::to_string(dosError) + ")";
            } else {
                exitCode = code;
            }
        } catch (const frost::StopRun& stop) {
            if (stop.exitCode == frost::host::kExitTimeLimit) {
                exitCode = PlayExitEnd;
                outcome.message = stop.reason;
            } else {
                outcome.stopCode = stop.exitCode;
                outcome.quit = true;
                outcome.message = stop.reason;
            }
        }
        try {
            frost::host::FlushAudio(machine);
        } catch (const frost::StopRun&) {
        }
        frost::host::RunFacts facts;
        frost::host::GatherMachineFacts(machine, facts);
        facts.exitCode = exitCode;
        outcome.facts = frost::host::ReportJson(facts);
        outcome.pcSeconds = facts.pcSeconds;
        if (frontend_) frontend_->detach();
        machine.setHooks(nullptr);
        hooks.film(nullptr, nullptr);
        frost::host::SetAudioSink(machine, nullptr);
    }

    outcome.programExit = exitCode;
    outcome.songSeconds = ElapsedMs / 1000.0;
    outcome.totalSeconds = TotalMs / 1000.0;
    if (exitCode >= 0 && TotalUnbounded)
        outcome.warnings.push_back(
            "the song does not come round within 2 hours; it plays until a key or --seconds");
    if (exitCode >= 0 && TotalFrozen) outcome.warnings.push_back("the song stands still at speed 0");
    if (exitCode >= 0) {
        const bool fine = exitCode == PlayExitEnd || exitCode == PlayExitQuit || exitCode == PlayExitNext;
        outcome.played = fine && outcome.stopCode == 0;
        if (exitCode == PlayExitQuit) outcome.quit = true;
        if (outcome.message.empty() || !fine) outcome.message = ProgramExitText(exitCode);
    }
    for (size_t i = 0; i < shotsTaken.size(); ++i) {
        if (shotsTaken[i]) continue;
        char text[64];
        std::snprintf(text, sizeof text, " at %.3f s: the file ended at %.3f s",
                      options_.screenshots[i].seconds, outcome.pcSeconds);
        outcome.warnings.push_back(
            "no screenshot " + OutputFor(options_.screenshots[i].file, outputName, count, ".png").string() +
            text);
    }
    for (const auto& e : shotErrors) outcome.message += "; screenshot: " + e;
    if (!shotErrors.empty()) outcome.played = false;

    if (video) {
        if (outcome.played) {
            try {
                video->finish();
                outcome.video = video->file().string();
            } catch (const std::exception& e) {
                outcome.played = false;
                outcome.message = std::string("cannot write the video: ") + e.what();
            }
        }
        video.reset();
    }
    if (wav) {
        try {
            wav->close();
        } catch (const std::exception& e) {
            outcome.played = false;
            outcome.message = std::string("cannot write the sound: ") + e.what();
        }
        wav.reset();
        if (!toStdout) {
            if (outcome.played) {
                frost::host::PutInPlace(wavTemp, wavFinal, error);
                if (error) {
                    outcome.played = false;
                    outcome.message = "cannot write " + wavFinal.string() + ": " + error.message();
                    fs::remove(wavTemp, error);
                } else {
                    outcome.wav = wavFinal.string();
                }
            } else {
                fs::remove(wavTemp, error);
            }
        } else if (outcome.played) {
            outcome.wav = "standard output";
        }
    }
    return outcome;
}

std::string OutcomeLine(const FileOutcome& outcome, const PlayOptions& options) {
    const std::string& file = outcome.file.string();
    if (!outcome.played) return "frostplay: " + file + ": " + outcome.message;
    if (options.quiet) return "";
    std::string line = "frostplay: " + file + ": ";
    line += outcome.wav.empty() ? std::string("played") : "wrote " + outcome.wav;
    if (!outcome.video.empty()) line += (outcome.wav.empty() ? ", filmed " : " and ") + outcome.video;
    line += ", " + Clock(outcome.songSeconds) + " of music";
    if (outcome.totalSeconds > 0) line += " (song " + Clock(outcome.totalSeconds) + ")";
    line += std::string(", ") + CardName(options.card);
    if (outcome.programExit != PlayExitEnd || outcome.message != ProgramExitText(PlayExitEnd))
        line += "; " + outcome.message;
    for (const std::string& warning : outcome.warnings) line += "; warning: " + warning;
    return line;
}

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

int WritePlayReport(const PlayOptions& options, const nlohmann::json& files, int status) {
    if (!options.report) return status;
    const fs::path temp = TemporaryFor(*options.report);
    std::ofstream out(temp);
    // File names need not be UTF-8: a byte that is not becomes U+FFFD.
    out << nlohmann::json{{"files", files}, {"exitCode", status}}.dump(
               2, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
    out.close();
    std::error_code error;
    if (!out) {
        std::fprintf(stderr, "frostplay: cannot write the report %s\n", options.report->string().c_str());
        fs::remove(temp, error);
        return 1;
    }
    frost::host::PutInPlace(temp, *options.report, error);
    if (error) {
        std::fprintf(stderr, "frostplay: cannot write the report %s: %s\n", options.report->string().c_str(),
                     error.message().c_str());
        fs::remove(temp, error);
        return 1;
    }
    return status;
}

struct PlayStopSignals::Noted {
    StopSignals signals;
};

PlayStopSignals::PlayStopSignals() : noted_(std::make_unique<Noted>()) {}
PlayStopSignals::~PlayStopSignals() = default;

int PlayStopSignal() {
    return stopSignal;
}

int Player::run() {
    const StopSignals signals;
    bool allPlayed = true;
    nlohmann::json files = nlohmann::json::array();
    int stopCode = 0;
    const std::vector<std::string> names = OutputNames(options_.files);
    for (size_t i = 0; i < options_.files.size(); ++i) {
        FileOutcome outcome = playOne(options_.files[i], names[i]);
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
