// What a run of the PC is asked to do (the first program, keys, time limit,
// outputs, the PC it runs on), and the PC configuration that follows from it
// and from the host environment; each program's command line fills it in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos/pc.h"
#include "host/harness/keyscript.h"
#include "host/harness/version.h"

namespace CLI {
class App;
}

namespace frost::host {

struct Screenshot {
    double seconds = 0;  // PC time
    std::filesystem::path file;
};

struct Options {
    std::optional<std::string> program;  // --program FILE; built-in first program when empty
    bool headless = false;
    std::filesystem::path directory;  // --dir (default: folder of the executable)
    KeyScript keys;
    std::optional<double> seconds;             // --seconds N
    std::optional<std::filesystem::path> wav;  // "-": standard output
    int rate = 44100;
    uint32_t emsKilobytes = 4096;  // --ems KB: expanded memory; 0 installs none
    // --cards LIST: the sound cards the PC has.
    bool ultrasound = true;
    bool soundBlaster = true;
    std::vector<Screenshot> screenshots;
    std::optional<std::filesystem::path> report;
    // --video FILE (.mkv or .mp4) and --video-size WxH (0: the default).
    std::optional<std::filesystem::path> video;
    int videoWidth = 0;
    int videoHeight = 0;
    // FFmpeg's encoder for the picture (empty: the container's own); for
    // benchmarks, not on the command line.
    std::string videoEncoder;
    // --env NAME=VALUE in the order given (an empty value removes NAME).
    std::vector<std::pair<std::string, std::string>> environment;
    bool quiet = false;  // -q: no summary, no warnings (errors still print)
    // Window only.
    int scale = 0;  // 0 = the largest that fits the screen (at least 2)
    bool fullscreen = false;
};

// Reading option values, shared by the programs' command lines.
// CLI11 reports some errors over several lines; the first says what is wrong.
std::string FirstLine(const std::string& text);
// A whole decimal number and nothing else (no spaces).
std::optional<long> WholeNumber(const std::string& text);
// A finite decimal number and nothing else.
std::optional<double> Number(const std::string& text);
// Each of these takes the text of one option's value into its place and
// returns "" or, when the value is refused, the one-line reason.
std::string TakeRate(const std::string& text, int& rate);
std::string TakeEms(const std::string& text, uint32_t& kilobytes);
std::string TakeScale(const std::string& text, int& scale);
// WxH for an .mp4 film; `haveVideo` says whether --video was given.
std::string TakeVideoSize(const std::string& text, bool haveVideo, int& width, int& height);
// NAME=VALUE, the name in upper case as DOS keeps it.
std::string TakeEnvironment(const std::string& setting,
                            std::vector<std::pair<std::string, std::string>>& environment);
// Each NAME=VALUE of repeated --env options, in order.
std::string TakeEnvironments(const std::vector<std::string>& settings,
                             std::vector<std::pair<std::string, std::string>>& environment);
// --seconds N: a number of seconds above 0 and at most kLatestSeconds.
std::string TakeSeconds(const std::string& text, std::optional<double>& seconds);
// Each T=FILE of repeated --screenshot options, in the order given.
std::string TakeScreenshots(const std::vector<std::string>& texts, std::vector<Screenshot>& screenshots);
// Each LIST of repeated --keys options, appended in order; with
// `timedOnly` every key must have its time (T=KEY).
std::string TakeKeyLists(const std::vector<std::string>& lists, bool timedOnly, KeyScript& keys);

// What a program's command line ends in when it does not run: help or the
// version for standard output (exit code 0), or one line for standard
// error (exit code 2, "PROGRAM: what (see PROGRAM --help)").
struct CommandLineAnswer {
    int exitCode = 0;
    std::string output;
    std::string error;
};
// The one-line refusal of a bad option.
CommandLineAnswer BadOption(const std::string& program, const std::string& message);
// Parses the command line with `app`; returns the answer when the program
// is not to run (--help, --version, an option CLI11 refuses), else nullopt.
std::optional<CommandLineAnswer> ParseOrAnswer(CLI::App& app, int argc, const char* const* argv,
                                               const std::string& program);

// Why `file` cannot be written as the output of `option` ("--wav: cannot
// write FILE: it is a folder"), checked before a run; empty when it can.
std::string OutputFileProblem(const char* option, const std::filesystem::path& file);
// Checks before the run that each output file (--wav, --report, each
// --screenshot, --video) can be made: not a folder, in a folder that exists and may
// be written. Returns what is wrong in one line, or an empty string.
std::string CheckOutputFiles(const Options& options);
// Whether an output file name stands for standard output ("-").
bool IsStandardOutput(const std::filesystem::path& file);

// What the video writer is asked for: the sound's rate and the picture size.
struct VideoSettings;
VideoSettings VideoSettingsOf(const Options& options);

// An output as the command line named it, and a file the run reads.
struct NamedOutput {
    std::string option;  // "--wav"
    std::filesystem::path file;
};
struct RunInput {
    std::filesystem::path file;
    std::string words;        // what it is, after "FILE is "
    bool dosReadsIt = false;  // DOS opens it, ignoring case, in its folder
};
// The first output that names the same file as an earlier one (a device
// such as /dev/null aside) or as one of `inputs`, in one line ("" none).
// Linear in the number of outputs and inputs.
std::string FindOutputClash(const std::vector<NamedOutput>& outputs, const std::vector<RunInput>& inputs);

// Checks before the run that no two outputs name the same file (a device
// such as /dev/null aside) and that no output is one of the run's inputs:
// the --program image or, without it, `firstProgramFiles`, each a name in
// the DOS directory found as DOS finds it. Returns what is wrong in one
// line, or an empty string.
std::string CheckOutputClashes(const Options& options, const std::vector<std::string>& firstProgramFiles);

// Looks a variable up in the host environment (nullopt when unset).
using HostEnvironment = std::function<std::optional<std::string>(const std::string& name)>;
HostEnvironment ProcessEnvironment();

// The PC the options describe: DOS directory, host rate and the DOS
// environment. Layers, later ones winning: defaults of the installed cards,
// the host's ULTRASND and BLASTER, then --env. An empty value removes.
PcConfig MakePcConfig(const Options& options, const HostEnvironment& host);

// The most bytes the DOS environment's strings may take (each NAME=VALUE
// with its zero, and the zero that ends them): DOS copies at most this much
// into each program's environment, so a variable beyond it would vanish.
constexpr size_t kEnvironmentBytes = 32767;
// Why the environment of `config` does not fit, in one line ("" it does).
std::string EnvironmentProblem(const PcConfig& config);

}  // namespace frost::host
