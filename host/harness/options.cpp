/*
 * Turns option texts into checked values, tests before a run whether its outputs can be written,
 * and builds the PC configuration. The Take functions and the checks share one convention: an
 * empty string means success, anything else is the line to show the user. The number readers
 * return nullopt instead and leave the wording to their callers. MakePcConfig comes after parsing,
 * and EnvironmentProblem measures the environment it has put together.
 */
#include "host/harness/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "host/film/video.h"
#include "host/harness/film.h"
#include "host/harness/outputfile.h"

namespace frost::host {

std::string FirstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::optional<long> WholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks, hence the test of the first character. Text without digits,
    // such as "abc", leaves end at its start, where *end is not the terminator.
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return value;
}

std::optional<double> Number(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" and turns "1e999" into infinity; isfinite refuses all three.
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string TakeRate(const std::string& text, int& rate) {
    const auto value = WholeNumber(text);
    // The range is tested while the value is still a long, so the cast to int below cannot cut it
    // short.
    if (!value || *value < 8000 || *value > 192000)
        return "--rate: must be a whole number of Hz from 8000 to 192000, got '" + text + "'";
    rate = static_cast<int>(*value);
    return {};
}

std::string TakeEms(const std::string& text, uint32_t& kilobytes) {
    const auto value = WholeNumber(text);
    if (!value || *value < 0 || *value > 32768)
        return "--ems: must be a whole number of KB from 0 to 32768, got '" + text + "'";
    kilobytes = static_cast<uint32_t>(*value);
    return {};
}

std::string TakeScale(const std::string& text, int& scale) {
    const auto value = WholeNumber(text);
    if (!value || *value < 1 || *value > 16)
        return "--scale: must be a whole number from 1 to 16, got '" + text + "'";
    scale = static_cast<int>(*value);
    return {};
}

std::string TakeVideoSize(const std::string& text, bool haveVideo, int& width, int& height) {
    const size_t x = text.find('x');
    // "640x480" splits into 640 and 480. Without an 'x' the height text is empty and so refused;
    // in "640x480x2" the height text is "480x2", which is no whole number.
    const auto w = WholeNumber(text.substr(0, x));
    const auto h = WholeNumber(x == std::string::npos ? std::string() : text.substr(x + 1));
    // yuv420p halves both ways, so both sides are even.
    const auto side = [](const std::optional<long>& n) { return n && *n >= 16 && *n <= 8192 && *n % 2 == 0; };
    if (!side(w) || !side(h))
        return "--video-size: must be WxH with even sides from 16 to 8192, got '" + text + "'";
    // Comes after the check of the text, so a malformed size is reported first. Width and height
    // are written once both tests have passed.
    if (!haveVideo) return "--video-size: there is no --video to size";
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return {};
}

std::string TakeEnvironment(const std::string& setting,
                            std::vector<std::pair<std::string, std::string>>& environment) {
    // The split is at the first '=', so "A=B=C" sets A to "B=C". An empty value is kept here, for
    // MakePcConfig to read as a removal.
    const size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) return "--env wants NAME=VALUE, got '" + setting + "'";
    environment.emplace_back(Upper(setting.substr(0, eq)), setting.substr(eq + 1));
    return {};
}

std::string TakeEnvironments(const std::vector<std::string>& settings,
                             std::vector<std::pair<std::string, std::string>>& environment) {
    // Stops at the first refused setting; those before it have already been added to environment.
    for (const std::string& setting : settings)
        if (std::string problem = TakeEnvironment(setting, environment); !problem.empty()) return problem;
    return {};
}

std::string TakeSeconds(const std::string& text, std::optional<double>& seconds) {
    const auto value = Number(text);
    if (!value || *value <= 0) return "--seconds: must be a number of seconds above 0, got '" + text + "'";
    if (*value > kLatestSeconds) return "--seconds: must be at most 1000000 s of PC time, got '" + text + "'";
    seconds = *value;
    return {};
}

std::string TakeScreenshots(const std::vector<std::string>& texts, std::vector<Screenshot>& screenshots) {
    for (const std::string& shot : texts) {
        const size_t eq = shot.find('=');
        // Refuses a missing '=' and an empty file name alike. The file name may itself contain
        // '=', since the first one ends the time.
        if (eq == std::string::npos || eq + 1 == shot.size())
            return "--screenshot wants T=FILE, got '" + shot + "'";
        const std::string time = shot.substr(0, eq);
        const auto at = ParseSeconds(time);
        if (!at) return "--screenshot: '" + time + "' is not a time in seconds from 0 to 1000000";
        screenshots.push_back({*at, shot.substr(eq + 1)});
    }
    return {};
}

std::string TakeKeyLists(const std::vector<std::string>& lists, bool timedOnly, KeyScript& keys) {
    for (const std::string& list : lists) {
        std::string error;
        const auto script = ParseKeyScript(list, error);
        if (!script) return "--keys: " + error;
        // Tested before the append, so keys does not receive any of the refused list, though
        // earlier lists stay in it.
        if (timedOnly && !script->onWait.empty()) return "--keys: give each key a time, T=KEY";
        if (!AppendKeyScript(keys, *script)) return "--keys: " + TooManyKeysError();
    }
    return {};
}

CommandLineAnswer BadOption(const std::string& program, const std::string& message) {
    return {2, {}, program + ": " + message + " (see " + program + " --help)"};
}

std::optional<CommandLineAnswer> ParseOrAnswer(CLI::App& app, int argc, const char* const* argv,
                                               const std::string& program) {
    try {
        // CLI11 reports help and version requests as exceptions derived from ParseError, so their
        // handlers must stand before the general one or they would end as bad options with exit
        // code 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return CommandLineAnswer{0, app.help(), {}};
    } catch (const CLI::CallForVersion& e) {
        return CommandLineAnswer{0, std::string(e.what()) + "\n", {}};
    } catch (const CLI::ParseError& e) {
        return BadOption(program, FirstLine(e.what()));
    }
    return std::nullopt;
}

namespace {

// Variables of the host environment that pass into the DOS environment.
constexpr const char* kPassedThrough[] = {"ULTRASND", "BLASTER"};

}  // namespace

std::string OutputFileProblem(const char* option, const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // Passing an error_code keeps the filesystem calls from throwing; a lookup that fails just
    // counts as "no".
    std::error_code error;
    const std::string start = std::string(option) + ": cannot write " + file.string() + ": ";
    if (fs::is_directory(file, error)) return start + "it is a folder";
    // A name the system cannot look up at all says so before the run.
    if (struct stat st{}; ::stat(file.c_str(), &st) != 0 && (errno == ENAMETOOLONG || errno == ELOOP))
        return start + (errno == ELOOP ? "its path goes round a loop of symbolic links"
                                       : "its name, or a part of its path, is too long");
    // A pipe or device is written as it is: only it need allow writing.
    if (WrittenDirectly(file)) {
        if (::access(file.c_str(), W_OK) != 0) return start + std::strerror(errno);
        return {};
    }
    // A bare name such as "out.wav" has an empty parent path and goes into the current folder.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, error)) return start + "no folder " + folder.string();
    // Making a file in a folder needs both write and search permission on the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return start + "the folder may not be written";
    // A file that is already there must be writable itself, even where its folder is.
    if (fs::exists(file, error) && ::access(file.c_str(), W_OK) != 0)
        return start + "the file may not be written";
    return {};
}

// Reports the first problem found: once problem is set, the later tests are skipped.
std::string CheckOutputFiles(const Options& options) {
    std::string problem;
    if (options.wav && IsStandardOutput(*options.wav)) {
        // Raw sound data on a terminal would be unreadable, so "-" is accepted just for a pipe or
        // a file.
        if (::isatty(STDOUT_FILENO))
            problem = "--wav -: standard output is a terminal; send it into a pipe or a file";
    } else if (options.wav) {
        problem = OutputFileProblem("--wav", *options.wav);
    }
    if (problem.empty() && options.report) problem = OutputFileProblem("--report", *options.report);
    for (const Screenshot& shot : options.screenshots)
        if (problem.empty()) problem = OutputFileProblem("--screenshot", shot.file);
    if (problem.empty() && options.video) problem = OutputFileProblem("--video", *options.video);
    if (problem.empty() && options.video) {
        // Comes last because FilmProblem loads the video library; a run without a video, or with a
        // problem already found, does not pay for that.
        const std::string reason = FilmProblem(*options.video, VideoSettingsOf(options));
        if (!reason.empty()) problem = "--video: " + reason;
    }
    return problem;
}

bool IsStandardOutput(const std::filesystem::path& file) {
    // Compares the path as written, so "./-" still names an ordinary file called "-".
    return file == "-";
}

VideoSettings VideoSettingsOf(const Options& options) {
    VideoSettings settings;
    settings.audioRate = options.rate;
    settings.width = options.videoWidth;
    settings.height = options.videoHeight;
    settings.videoEncoder = options.videoEncoder;
    return settings;
}

std::string EnvironmentProblem(const PcConfig& config) {
    // Counts NAME, '=', VALUE and a zero for each variable. The default BLASTER takes 7+1+16+1 =
    // 25 bytes and the default ULTRASND 8+1+11+1 = 21, which with the final zero makes 47.
    size_t bytes = 1;  // the zero after the last string
    for (const auto& [name, value] : config.environment)
        if (!name.empty() && !value.empty()) bytes += name.size() + 1 + value.size() + 1;
    if (bytes <= kEnvironmentBytes) return {};
    return "--env: the DOS environment would take " + std::to_string(bytes) + " bytes, more than the " +
           std::to_string(kEnvironmentBytes) + " DOS gives a program; its later variables would vanish";
}

HostEnvironment ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        // Copied at once, because the storage getenv points to can change when the environment
        // does.
        return std::string(value);
    };
}

// The three layers must run in this order, since each set replaces or erases what an earlier one
// stored. With "--env BLASTER=" the last layer removes the variable, whether it came from the
// default or the host.
PcConfig MakePcConfig(const Options& options, const HostEnvironment& host) {
    PcConfig config;
    config.dosDirectory = options.directory;
    config.hostRate = options.rate;
    config.emsKilobytes = options.emsKilobytes;
    config.ultrasound = options.ultrasound;
    config.soundBlaster = options.soundBlaster;

    auto& env = config.environment;
    const auto set = [&env](const std::string& name, const std::string& value) {
        // An empty value erases the name, so a host variable that is set but empty removes the
        // default, while an unset one leaves it in place.
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    };
    // 1. Defaults of the installed cards.
    if (config.soundBlaster) set("BLASTER", "A220 I7 D1 H5 T6");
    if (config.ultrasound) set("ULTRASND", "240,3,3,5,5");
    // 2. The host's own description of the cards.
    for (const char* name : kPassedThrough)
        if (const auto value = host(name)) set(name, *value);
    // 3. The command line.
    for (const auto& [name, value] : options.environment) set(name, value);
    return config;
}

}  // namespace frost::host
