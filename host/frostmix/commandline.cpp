/*
 * Turns the command line into run options, or into an exit code with text to print. CLI11 first
 * fills local strings, lists and flags; then each value is checked and moved into the options, and
 * the first problem found ends the work. Values left out keep the defaults that the options start
 * with. The order of the checks matters in places, because some read what an earlier one has
 * stored.
 */
#include "host/frostmix/commandline.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/frostmix/helptext.h"
#include "host/harness/film.h"

namespace frost::host {

ParseResult ParseCommandLine(int argc, const char* const* argv,
                             const std::filesystem::path& defaultDirectory) {
    ParseResult result;
    Options options;
    // Set before parsing, so that it holds unless --dir replaces it further down.
    options.directory = defaultDirectory;

    CLI::App app{"frostmix: the intro on its stand-in PC, in a window or as a headless recorder", "frostmix"};
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", VersionLine("frostmix"), "Print the version and exit");
    app.footer(HelpFooter());

    // CLI11 keeps references to the variables bound from here on and writes to them during the
    // parse. They must therefore outlive that call, and they hold nothing useful before it.
    std::string program;
    app.add_option("--program", program,
                   "Run FILE, a program image in the DOS directory, as the first program")
        ->type_name("FILE");
    app.add_flag("--headless", options.headless, "No window and no sound device: run as fast as possible");
    std::string directory;
    app.add_option("--dir", directory,
                   "The DOS current directory (default: the folder holding frostmix, or else the installed "
                   "data folder ../share/frostmix)")
        ->type_name("DIR");
    // For a list option, expected(1) makes each --keys take exactly one value, so it can't swallow
    // the arguments that follow, and TakeAll gathers the values of repeated uses. The other
    // repeatable options are set up the same way.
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

    // Fills the shared result and returns a copy of it, so that a check can report and leave in
    // one return statement.
    const auto fail = [&](const std::string& message) {
        const CommandLineAnswer answer = BadOption("frostmix", message);
        result.exitCode = answer.exitCode;
        result.error = answer.error;
        return result;
    };
    // Nothing bound above may be read before this call. An answer from it ends the work here, with
    // its exit code and both texts passed on as they are.
    if (const auto answer = ParseOrAnswer(app, argc, argv, "frostmix")) {
        result.exitCode = answer->exitCode;
        result.output = answer->output;
        result.error = answer->error;
        return result;
    }

    // Tested by content, not by count: an empty FILE is treated as if the option had not been
    // given. The same goes for --wav, --report and --video below.
    if (!program.empty()) options.program = program;
    if (app.count("--dir") > 0) {
        // The error_code overload reports a failed lookup as false instead of throwing, so an
        // unreadable path gets the same message as a missing one.
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error))
            return fail("--dir: no such folder: " + directory);
        options.directory = directory;
    }
    // The Take helpers return a message, empty when the value was accepted, and store the value
    // through their last arguments. Testing the count rather than the text sends an explicitly
    // empty value to the check, while an omitted option leaves the default alone.
    if (app.count("--seconds") > 0)
        if (const std::string problem = TakeSeconds(seconds, options.seconds); !problem.empty())
            return fail(problem);
    if (app.count("--rate") > 0)
        if (const std::string problem = TakeRate(rate, options.rate); !problem.empty()) return fail(problem);
    if (app.count("--ems") > 0)
        if (const std::string problem = TakeEms(ems, options.emsKilobytes); !problem.empty())
            return fail(problem);
    if (app.count("--scale") > 0)
        if (const std::string problem = TakeScale(scale, options.scale); !problem.empty())
            return fail(problem);
    if (app.count("--cards") > 0) {
        // The list replaces the default set rather than adding to it, so both cards are cleared
        // first: "--cards gus" leaves the PC without the Sound Blaster.
        options.ultrasound = false;
        options.soundBlaster = false;
        size_t from = 0;
        while (true) {
            // For "gus,sb16" the first comma is at 3, giving "gus"; the search resumes at 4, finds
            // no comma and takes the rest, "sb16". Naming a card twice changes nothing. An empty
            // name, as in "gus," or an empty list, matches neither card and is refused.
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
    if (const std::string problem = TakeKeyLists(keyLists, false, options.keys); !problem.empty())
        return fail(problem);
    if (!wav.empty()) options.wav = wav;
    if (!report.empty()) options.report = report;
    // Must come before the --video-size check, which is told whether a video was asked for.
    if (!video.empty()) options.video = video;
    if (app.count("--video-size") > 0)
        if (const std::string problem =
                TakeVideoSize(videoSize, options.video.has_value(), options.videoWidth, options.videoHeight);
            !problem.empty())
            return fail(problem);
    if (const std::string problem = TakeScreenshots(screenshots, options.screenshots); !problem.empty())
        return fail(problem);
    // Puts the screenshots in order of PC time, whatever order they were given in; the stable sort
    // keeps those with equal times in command-line order.
    std::stable_sort(options.screenshots.begin(), options.screenshots.end(),
                     [](const Screenshot& a, const Screenshot& b) { return a.seconds < b.seconds; });
    if (const std::string problem = TakeEnvironments(environment, options.environment); !problem.empty())
        return fail(problem);

    // The options reach the result only here, after every check has passed; a failed parse returns
    // just its exit code and text.
    result.options = std::move(options);
    return result;
}

}  // namespace frost::host
