/*
 * Turns the command line into checked options, tests the output files before a run, and derives
 * the PC configuration and video settings from those options. CLI11 splits the arguments, leaving
 * most values as text; the Take helpers and the key script parser then check and store them one
 * option at a time. The first refusal ends parsing with an error line and no options.
 * CheckOutputFiles, VideoSettingsOf and MakePcConfig expect options that came through this
 * parsing, since they repeat none of its range checks.
 */
#include "host/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/film.h"
#include "host/helptext.h"
#include "host/video.h"

namespace frost::host {

std::string Upper(std::string s) {
    // Goes through unsigned char because toupper is undefined for a negative char, which a byte
    // above 127 can be. Bytes are converted one by one, so the length never changes.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string FirstLine(const std::string& text) {
    // Text without a newline comes back whole; otherwise the newline itself is dropped too, which
    // keeps ParseResult's error to one line.
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::optional<long> WholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtol reports overflow only through errno, returning a clamped value, and it never resets
    // errno on success. Without this line an error left by an earlier call would refuse a good
    // number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks, so these are refused by hand; trailing ones stop the parse and
    // show up at end. For "12k" end points at "k", and for "abc" it stays on "a", so both are
    // refused. A sign is accepted, which leaves it to the callers to reject negative values.
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return value;
}

std::optional<double> Number(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Overflow needs no errno check here: strtod then returns infinity, which isfinite refuses
    // along with the spelled-out "inf" and "nan". Exponents pass, so "1e3" is 1000.
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string TakeRate(const std::string& text, int& rate) {
    const auto value = WholeNumber(text);
    // The range is tested on the long, before the cast, so a huge value cannot wrap into an
    // acceptable int. The caller's rate stays as it was on refusal.
    if (!value || *value < 8000 || *value > 192000)
        return "--rate: must be a whole number of Hz from 8000 to 192000, got '" + text + "'";
    rate = static_cast<int>(*value);
    return {};
}

std::string TakeEms(const std::string& text, uint32_t& kilobytes) {
    const auto value = WholeNumber(text);
    // Zero is a valid answer here, unlike in the other two range checks, because it asks for no
    // EMS manager. Refusing negatives also keeps the cast to unsigned from turning -1 into a huge
    // size.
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
    // Splits at the first "x". "1600x1200" gives 1600 and 1200; "1600x1200x2" leaves "1200x2" for
    // the height, which WholeNumber refuses. With no "x" the height is read from an empty string
    // and is refused as well.
    const size_t x = text.find('x');
    const auto w = WholeNumber(text.substr(0, x));
    const auto h = WholeNumber(x == std::string::npos ? std::string() : text.substr(x + 1));
    // yuv420p halves both ways, so both sides are even.
    const auto side = [](const std::optional<long>& n) { return n && *n >= 16 && *n <= 8192 && *n % 2 == 0; };
    if (!side(w) || !side(h))
        return "--video-size: must be WxH with even sides from 16 to 8192, got '" + text + "'";
    // Tested after the shape, so a malformed size is reported as such even when --video is also
    // absent. Width and height are written only once both tests pass, never one without the other.
    if (!haveVideo) return "--video-size: there is no --video to size";
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return {};
}

std::string TakeEnvironment(const std::string& setting,
                            std::vector<std::pair<std::string, std::string>>& environment) {
    // Only the first "=" separates, so a value may hold more of them: "path=A=B" becomes PATH with
    // the value "A=B". An empty name is refused, while an empty value is kept, as MakePcConfig
    // reads it as a removal.
    const size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) return "--env wants NAME=VALUE, got '" + setting + "'";
    // Repeated names are all kept in order; MakePcConfig applies them one after another, so the
    // last one wins.
    environment.emplace_back(Upper(setting.substr(0, eq)), setting.substr(eq + 1));
    return {};
}

namespace {

// Variables of the host environment that pass into the DOS environment.
constexpr const char* kPassedThrough[] = {"ULTRASND", "BLASTER"};

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv,
                             const std::filesystem::path& defaultDirectory) {
    ParseResult result;
    Options options;
    // Set before parsing so that it stands unless --dir replaces it below.
    options.directory = defaultDirectory;

    CLI::App app{"frostmix: the intro on its stand-in PC, in a window or as a headless recorder", "frostmix"};
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", VersionLine("frostmix"), "Print the version and exit");
    app.footer(HelpFooter());

    std::string program;
    app.add_option("--program", program,
                   "Run FILE, a program image in the DOS directory, as the first program")
        ->type_name("FILE");
    // A flag has no value to check, so CLI11 writes it straight into options. The valued options
    // go into local strings first, and these locals must outlive app.parse because CLI11 holds
    // references to them.
    app.add_flag("--headless", options.headless, "No window and no sound device: run as fast as possible");
    std::string directory;
    app.add_option("--dir", directory,
                   "The DOS current directory (default: the folder holding frostmix, or else the installed "
                   "data folder ../share/frostmix)")
        ->type_name("DIR");
    // A vector option would otherwise take several values in a row; expected(1) limits each use to
    // one, and TakeAll gathers the values of repeated uses in the order given.
    std::vector<std::string> keyLists;
    app.add_option("--keys", keyLists,
                   "Key script, comma-separated: T=KEY types KEY at PC time T s; KEY or N*KEY is typed "
                   "1 s after the program next waits for a key")
        ->type_name("LIST")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The numbers are taken as text and checked below, so that a wrong one
    // gets a message of its own rather than CLI11's range of doubles.
    std::string seconds;
    app.add_option("--seconds", seconds, "End the run after N seconds of PC time (exit code 124)")
        ->type_name("N");
    std::string wav;
    app.add_option("--wav", wav,
                   "Write the host sound stream to FILE (16-bit stereo WAV; - is standard output, and the "
                   "console text then goes to standard error)")
        ->type_name("FILE");
    std::string rate;
    app.add_option("--rate", rate, "Rate of the host sound stream in Hz, 8000 to 192000 (default 44100)")
        ->type_name("HZ");
    std::vector<std::string> screenshots;
    app.add_option("--screenshot", screenshots, "PNG of the frame on screen at PC time T (repeatable)")
        ->type_name("T=FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string report;
    app.add_option("--report", report, "Write a JSON report to FILE when the run ends")->type_name("FILE");
    std::string video;
    app.add_option("--video", video,
                   "Film of the run with its sound: FILE.mkv lossless 640x400 and FLAC, FILE.mp4 "
                   "H.264 1600x1200 and AAC")
        ->type_name("FILE");
    std::string videoSize;
    app.add_option("--video-size", videoSize, "Picture size of an .mp4 video (default 1600x1200)")
        ->type_name("WxH");
    std::string ems;
    app.add_option("--ems", ems,
                   "Expanded memory in KB, 0 to 32768 (default 4096; 0 installs no EMS manager)")
        ->type_name("KB");
    std::vector<std::string> environment;
    app.add_option("--env", environment,
                   "Set a DOS environment variable (an empty VALUE removes it; repeatable)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string cards;
    app.add_option("--cards", cards,
                   "Sound cards the PC has, comma-separated: gus (UltraSound at 240h), sb16 (Sound "
                   "Blaster 16 at 220h) (default gus,sb16)")
        ->type_name("LIST");
    std::string scale;
    app.add_option("--scale", scale,
                   "Window: whole scale of the picture, 1 to 16 (default: the largest that fits)")
        ->type_name("N");
    app.add_flag("--fullscreen", options.fullscreen, "Window: start in fullscreen (Alt+Enter toggles)");
    app.add_flag("-q,--quiet", options.quiet,
                 "No summary line and no warnings after the run (errors still print)");

    // Fills the shared result and returns a copy of it. Since result.options is set only at the
    // very end, a failed result never carries options, which is what the caller tests for.
    const auto fail = [&](const std::string& message) {
        result.exitCode = 2;
        result.error = "frostmix: " + message + " (see frostmix --help)";
        return result;
    };

    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must come before the general one, or --help would end as an error with code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.exitCode = 0;
        result.output = app.help();
        return result;
    } catch (const CLI::CallForVersion& e) {
        result.exitCode = 0;
        result.output = std::string(e.what()) + "\n";
        return result;
    } catch (const CLI::ParseError& e) {
        return fail(FirstLine(e.what()));
    }

    // For the program and the output files an empty text counts as not given. The numeric options
    // ask app.count instead, so an empty value reaches its check and is refused.
    if (!program.empty()) options.program = program;
    if (app.count("--dir") > 0) {
        std::error_code error;
        // The error_code overload returns false instead of throwing, so a path that cannot be
        // examined gets the same message as a missing one.
        if (!std::filesystem::is_directory(directory, error))
            return fail("--dir: no such folder: " + directory);
        options.directory = directory;
    }
    if (app.count("--seconds") > 0) {
        const auto value = Number(seconds);
        if (!value || *value <= 0)
            return fail("--seconds: must be a number of seconds above 0, got '" + seconds + "'");
        if (*value > kLatestSeconds)
            return fail("--seconds: must be at most 1000000 s of PC time, got '" + seconds + "'");
        options.seconds = *value;
    }
    if (app.count("--rate") > 0)
        if (const std::string problem = TakeRate(rate, options.rate); !problem.empty()) return fail(problem);
    if (app.count("--ems") > 0)
        if (const std::string problem = TakeEms(ems, options.emsKilobytes); !problem.empty())
            return fail(problem);
    if (app.count("--scale") > 0)
        if (const std::string problem = TakeScale(scale, options.scale); !problem.empty())
            return fail(problem);
    if (app.count("--cards") > 0) {
        // A given list replaces the default pair rather than adding to it, so both cards start out
        // absent: "gus" alone leaves the PC without a Sound Blaster.
        options.ultrasound = false;
        options.soundBlaster = false;
        size_t from = 0;
        while (true) {
            // Takes one name per pass. For "gus,sb16" the comma is at 3, so the first name is
            // characters 0 to 2 and the next search starts at 4. A trailing comma yields one more,
            // empty name, which is refused as unknown; a repeated name changes nothing.
            const size_t comma = cards.find(',', from);
            const std::string name =
                cards.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (name == "gus")
                options.ultrasound = true;
            else if (name == "sb16")
                options.soundBlaster = true;
            else
                return fail("--cards: unknown card '" + name + "' in '" + cards + "' (cards: gus, sb16)");
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    // Each --keys list is parsed by itself and then appended, so the key limit holds for all lists
    // together and not just for each one.
    for (const std::string& list : keyLists) {
        std::string error;
        const auto script = ParseKeyScript(list, error);
        if (!script) return fail("--keys: " + error);
        if (!AppendKeyScript(options.keys, *script)) return fail("--keys: " + TooManyKeysError());
    }
    if (!wav.empty()) options.wav = wav;
    if (!report.empty()) options.report = report;
    // Must come before the --video-size check, which asks options.video whether there is a film to
    // size.
    if (!video.empty()) options.video = video;
    if (app.count("--video-size") > 0)
        if (const std::string problem =
                TakeVideoSize(videoSize, options.video.has_value(), options.videoWidth, options.videoHeight);
            !problem.empty())
            return fail(problem);
    for (const std::string& shot : screenshots) {
        // Splits at the first "=", so the file name may contain others: "2.5=a=b.png" is time 2.5
        // and file "a=b.png". An empty file name is refused here.
        const size_t eq = shot.find('=');
        if (eq == std::string::npos || eq + 1 == shot.size())
            return fail("--screenshot wants T=FILE, got '" + shot + "'");
        const std::string time = shot.substr(0, eq);
        const auto at = ParseSeconds(time);
        if (!at) return fail("--screenshot: '" + time + "' is not a time in seconds from 0 to 1000000");
        options.screenshots.push_back({*at, shot.substr(eq + 1)});
    }
    // Puts the shots in time order whatever their order on the command line; being stable, the
    // sort keeps shots of the same time in the order given.
    std::stable_sort(options.screenshots.begin(), options.screenshots.end(),
                     [](const Screenshot& a, const Screenshot& b) { return a.seconds < b.seconds; });
    for (const std::string& setting : environment)
        if (const std::string problem = TakeEnvironment(setting, options.environment); !problem.empty())
            return fail(problem);

    result.options = std::move(options);
    return result;
}

std::string OutputFileProblem(const char* option, const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string start = std::string(option) + ": cannot write " + file.string() + ": ";
    if (fs::is_directory(file, error)) return start + "it is a folder";
    // A bare name such as "out.wav" has an empty parent path, which is_directory would not accept,
    // so the current folder stands in for it.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, error)) return start + "no folder " + folder.string();
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return start + "the folder may not be written";
    // A file that does not exist yet is no problem; only an existing one needs write permission of
    // its own.
    if (fs::exists(file, error) && ::access(file.c_str(), W_OK) != 0)
        return start + "the file may not be written";
    return {};
}

std::string CheckOutputFiles(const Options& options) {
    // Holds the first problem found; each later check runs only while it is empty, so the user
    // sees one line, in the order --wav, --report, --screenshot, --video.
    std::string problem;
    // "-" is not a path, so it skips the folder checks. It is refused only on a terminal, where
    // binary sound data would land on the screen.
    if (options.wav && IsStandardOutput(*options.wav)) {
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
        // Asked only after the path itself has passed, with the same settings the options yield
        // for the film.
        const std::string reason = FilmProblem(*options.video, VideoSettingsOf(options));
        if (!reason.empty()) problem = "--video: " + reason;
    }
    return problem;
}

bool IsStandardOutput(const std::filesystem::path& file) {
    // Only the exact name "-" matches; "./-" still names an ordinary file called "-".
    return file == "-";
}

VideoSettings VideoSettingsOf(const Options& options) {
    VideoSettings settings;
    settings.audioRate = options.rate;
    // Without --video-size both sides are still 0 here, which stands for the default size.
    settings.width = options.videoWidth;
    settings.height = options.videoHeight;
    settings.videoEncoder = options.videoEncoder;
    return settings;
}

HostEnvironment ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        // getenv returns null for an unset variable but an empty string for one set to nothing.
        // The two must stay apart, because MakePcConfig keeps the card's default in the first case
        // and removes it in the second.
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

PcConfig MakePcConfig(const Options& options, const HostEnvironment& host) {
    PcConfig config;
    config.dosDirectory = options.directory;
    config.hostRate = options.rate;
    config.emsKilobytes = options.emsKilobytes;
    config.ultrasound = options.ultrasound;
    config.soundBlaster = options.soundBlaster;

    auto& env = config.environment;
    // Every layer goes through this one helper, so an empty value means removal in each of them;
    // erasing a name that is not there does nothing.
    const auto set = [&env](const std::string& name, const std::string& value) {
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
