#include "host/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace frost::host {

namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// CLI11 reports some errors over several lines; the first says what is wrong.
std::string FirstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Variables of the host environment that pass into the DOS environment.
constexpr const char* kPassedThrough[] = {"ULTRASND", "BLASTER"};

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv,
                             const std::filesystem::path& defaultDirectory) {
    ParseResult result;
    Options options;
    options.directory = defaultDirectory;

    CLI::App app{"frostmix: the intro on its stand-in PC, in a window or as a headless recorder", "frostmix"};
    app.set_help_flag("-h,--help", "Print this help and exit");

    std::string program;
    app.add_option("--program", program,
                   "Run FILE, a program image in the DOS directory, as the first program")
        ->type_name("FILE");
    app.add_flag("--headless", options.headless, "No window and no sound device: run as fast as possible");
    std::string directory;
    app.add_option("--dir", directory, "The DOS current directory (default: the folder holding frostmix)")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    std::vector<std::string> keyLists;
    app.add_option("--keys", keyLists,
                   "Key script, comma-separated: T=KEY types KEY at PC time T s; KEY or N*KEY is typed "
                   "1 s after the program next waits for a key")
        ->type_name("LIST")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    double seconds = 0;
    auto* secondsOption =
        app.add_option("--seconds", seconds, "End the run after N seconds of PC time (exit code 124)")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
    std::string wav;
    app.add_option("--wav", wav, "Write the host sound stream to FILE (16-bit stereo WAV)")
        ->type_name("FILE");
    app.add_option("--rate", options.rate, "Rate of the host sound stream in Hz")
        ->type_name("HZ")
        ->check(CLI::Range(8000, 192000))
        ->capture_default_str();
    std::vector<std::string> screenshots;
    app.add_option("--screenshot", screenshots, "PNG of the frame on screen at PC time T (repeatable)")
        ->type_name("T=FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string report;
    app.add_option("--report", report, "Write a JSON report to FILE when the run ends")->type_name("FILE");
    app.add_option("--ems", options.emsKilobytes, "Expanded memory in KB (0 installs no EMS manager)")
        ->type_name("KB")
        ->check(CLI::Range(0u, 32768u));
    std::vector<std::string> environment;
    app.add_option("--env", environment,
                   "Set a DOS environment variable (an empty VALUE removes it; repeatable)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--scale", options.scale,
                   "Window: integer scale of the picture (default: the largest that fits)")
        ->type_name("N")
        ->check(CLI::Range(1, 16));
    app.add_flag("--fullscreen", options.fullscreen, "Window: start in fullscreen (Alt+Enter toggles)");

    const auto fail = [&](const std::string& message) {
        result.exitCode = 2;
        result.error = "frostmix: " + message + " (see frostmix --help)";
        return result;
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.exitCode = 0;
        result.output = app.help();
        return result;
    } catch (const CLI::ParseError& e) {
        return fail(FirstLine(e.what()));
    }

    if (!program.empty()) options.program = program;
    if (!directory.empty()) options.directory = directory;
    for (const std::string& list : keyLists) {
        std::string error;
        const auto script = ParseKeyScript(list, error);
        if (!script) return fail("--keys: " + error);
        AppendKeyScript(options.keys, *script);
    }
    if (secondsOption->count() > 0) options.seconds = seconds;
    if (!wav.empty()) options.wav = wav;
    if (!report.empty()) options.report = report;
    for (const std::string& shot : screenshots) {
        const size_t eq = shot.find('=');
        if (eq == std::string::npos || eq + 1 == shot.size())
            return fail("--screenshot wants T=FILE, got '" + shot + "'");
        const std::string time = shot.substr(0, eq);
        const auto at = ParseSeconds(time);
        if (!at) return fail("--screenshot: '" + time + "' is not a time in seconds");
        options.screenshots.push_back({*at, shot.substr(eq + 1)});
    }
    std::stable_sort(options.screenshots.begin(), options.screenshots.end(),
                     [](const Screenshot& a, const Screenshot& b) { return a.seconds < b.seconds; });
    for (const std::string& setting : environment) {
        const size_t eq = setting.find('=');
        if (eq == std::string::npos || eq == 0) return fail("--env wants NAME=VALUE, got '" + setting + "'");
        options.environment.emplace_back(Upper(setting.substr(0, eq)), setting.substr(eq + 1));
    }

    result.options = std::move(options);
    return result;
}

HostEnvironment ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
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

    auto& env = config.environment;
    const auto set = [&env](const std::string& name, const std::string& value) {
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    };
    // 1. Defaults of the installed cards.
    if (config.soundBlaster) set("BLASTER", "A220 I7 D1 H5 T6");
    // 2. The host's own description of the cards.
    for (const char* name : kPassedThrough)
        if (const auto value = host(name)) set(name, *value);
    // 3. The command line.
    for (const auto& [name, value] : options.environment) set(name, value);
    return config;
}

}  // namespace frost::host
