/*
 * Turns the command line into checked PlayOptions and derives from them what a run needs: the PC's
 * configuration, the film's settings and the path of each output. Parsing comes first and stops at
 * the first problem; the output checks then work on the finished options before anything plays.
 * Output paths come from two steps used together: OutputNames gives each module a name, in the
 * order of the files, and OutputFor joins that name to the path the user gave. The clash check and
 * the worker pool both go through these steps, so they agree on which file belongs to which
 * module.
 */
#include "tools/frostplay/playoptions.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "dos/dos.h"
#include "host/harness/film.h"
#include "host/harness/version.h"
#include "tools/filelist.h"

namespace frostplay {

using frost::Upper;
using frost::host::WholeNumber;

const char* CardName(Card card) {
    switch (card) {
        case Card::Ultrasound:
            return "Gravis UltraSound";
        case Card::Blaster16:
            return "Sound Blaster 16";
        case Card::BlasterPro:
            return "Sound Blaster Pro";
        case Card::Blaster:
            return "Sound Blaster";
    }
    // Reached only by a value that is none of the enumerators, as each case returns.
    return "?";
}

namespace {

// More workers than this are a typing error rather than a machine.
constexpr long kMostJobs = 1024;

}  // namespace

// The options are built in a local and moved into the result as the last step. A result without
// options therefore tells the caller to print the texts and end with exitCode, which covers help,
// version and errors alike.
PlayParse ParsePlayCommandLine(int argc, const char* const* argv) {
    PlayParse result;
    PlayOptions options;
    CLI::App app{
        "frostplay: plays modules (MOD, S3M) through the intro's player on its stand-in PC, in a "
        "window or as fast as the host allows",
        "frostplay"};
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", frost::host::VersionLine("frostplay"), "Print the version and exit");

    // CLI11 keeps references to the variables bound here and fills them during the parse, so they
    // must live until ParseOrAnswer has returned. Most values are taken as strings, so that the
    // checks below can word their own messages and quote what was typed.
    std::vector<std::string> files;
    app.add_option("FILE", files, "Module files, played in turn")->type_name("FILE");
    std::string card = "gus";
    app.add_option("--card", card, "The PC's sound card: gus, sb16, sbpro or sb (default gus)")
        ->type_name("CARD");
    app.add_flag("--headless", options.headless, "No window and no sound device: render as fast as possible");
    std::string wav;
    app.add_option("-o,--wav", wav,
                   "Write the sound to FILE (16-bit stereo WAV; - for standard output); implies --headless")
        ->type_name("FILE");
    std::string loops;
    app.add_option("--loops", loops, "Play each song N times (1 to 255, default 1)")->type_name("N");
    std::string seconds;
    app.add_option("--seconds", seconds, "Stop each file after N seconds of PC time")->type_name("N");
    std::string rate;
    app.add_option("--rate", rate, "Rate of the sound in Hz, 8000 to 192000 (default 44100)")
        ->type_name("HZ");
    std::vector<std::string> screenshots;
    // Each --screenshot takes exactly one value, and repeats are gathered. Without the limit a
    // vector option would also swallow the words after it: in "--screenshot 5=a.png song.mod" the
    // module would be taken for a second screenshot. --env and --keys are set up the same way.
    app.add_option("--screenshot", screenshots, "PNG of the screen at PC time T (repeatable)")
        ->type_name("T=FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string report;
    app.add_option("--report", report, "Write a JSON report of the files played to FILE")->type_name("FILE");
    std::string video;
    app.add_option("--video", video,
                   "Film of each file with its sound: FILE.mkv lossless 640x400 and FLAC, FILE.mp4 "
                   "H.264 1600x1200 and AAC")
        ->type_name("FILE");
    std::string videoSize;
    app.add_option("--video-size", videoSize, "Picture size of an .mp4 video (default 1600x1200)")
        ->type_name("WxH");
    std::vector<std::string> environment;
    app.add_option("--env", environment, "Set a DOS environment variable (an empty VALUE removes it)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string ems;
    app.add_option("--ems", ems, "Expanded memory in KB, 0 to 32768 (default 4096)")->type_name("KB");
    std::vector<std::string> keyLists;
    app.add_option("--keys", keyLists,
                   "Keys typed to each file's player: T=KEY at PC time T s (comma-separated)")
        ->type_name("LIST")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("-q,--quiet", options.quiet, "No progress line and no summary; errors are still reported");
    std::string scale;
    app.add_option("--scale", scale, "Window: whole scale of the picture, 1 to 16")->type_name("N");
    app.add_flag("--fullscreen", options.fullscreen, "Window: start in fullscreen (Alt+Enter toggles)");

    // Whole archives: a list of files, worker processes, files already done.
    std::vector<std::string> lists;
    app.add_option("--files-from", lists, "Also play the files named in LIST, one a line (- standard input)")
        ->type_name("LIST");
    std::string jobs;
    app.add_option("--jobs", jobs,
                   "Play N files at once, each in a worker process of its own (0: one per core; default 1); "
                   "renders headless")
        ->type_name("N");
    app.add_flag("--skip-existing", options.skipExisting,
                 "Leave out a file whose WAV (-o) and film (--video) exist already; renders headless");

    app.footer(
        "Keys while a file plays: Esc or Q ends, N goes to the next file, Left and Right move one order back "
        "or "
        "on.\nExit codes: 0 every file played; 1 a file did not play or an output could not be written; 2 a "
        "bad "
        "option or no display; 130 the window was closed; 128 + N stopped by signal N.\n"
        "More in the manual page: man frostplay");

    // Fills the shared result and returns a copy of it, with its options still unset, so "return
    // fail(...)" is enough to end the parse at any check below.
    const auto fail = [&](const std::string& message) {
        const frost::host::CommandLineAnswer answer = frost::host::BadOption("frostplay", message);
        result.exitCode = answer.exitCode;
        result.error = answer.error;
        return result;
    };
    if (const auto answer = frost::host::ParseOrAnswer(app, argc, argv, "frostplay")) {
        result.exitCode = answer->exitCode;
        result.output = answer->output;
        result.error = answer->error;
        return result;
    }

    // Runs after the parse, so listed files follow those named as arguments wherever the option
    // stood: "--files-from l.txt a.mod" plays a.mod first. The first list that cannot be read ends
    // the parse.
    for (const std::string& list : lists) {
        frosttools::NameList names = frosttools::ReadNameListFrom(list);
        if (!names.error.empty()) return fail("--files-from: " + names.error);
        files.insert(files.end(), names.names.begin(), names.names.end());
    }
    // Tested after the lists are read, so a list alone is enough, while an empty list with no FILE
    // is an error.
    if (files.empty()) return fail("no module file given");
    for (const auto& f : files) options.files.emplace_back(f);
    // The match is exact and in lower case: "GUS" is refused.
    if (card == "gus") {
        options.card = Card::Ultrasound;
    } else if (card == "sb16") {
        options.card = Card::Blaster16;
    } else if (card == "sbpro") {
        options.card = Card::BlasterPro;
    } else if (card == "sb") {
        options.card = Card::Blaster;
    } else {
        return fail("--card: must be gus, sb16, sbpro or sb, got '" + card + "'");
    }
    // The count tells a given option from an absent one, so a bad value is reported even if it is
    // empty, and an absent option leaves the default in PlayOptions. The numeric options below
    // follow the same pattern.
    if (app.count("--loops") > 0) {
        const auto value = WholeNumber(loops);
        if (!value || *value < 1 || *value > 255)
            return fail("--loops: must be a whole number from 1 to 255, got '" + loops + "'");
        options.loops = static_cast<int>(*value);
    }
    if (app.count("--seconds") > 0)
        if (const std::string problem = frost::host::TakeSeconds(seconds, options.seconds); !problem.empty())
            return fail(problem);
    if (app.count("--rate") > 0)
        if (const std::string problem = frost::host::TakeRate(rate, options.rate); !problem.empty())
            return fail(problem);
    if (app.count("--ems") > 0)
        if (const std::string problem = frost::host::TakeEms(ems, options.emsKilobytes); !problem.empty())
            return fail(problem);
    if (app.count("--scale") > 0)
        if (const std::string problem = frost::host::TakeScale(scale, options.scale); !problem.empty())
            return fail(problem);
    if (const std::string problem = frost::host::TakeKeyLists(keyLists, true, options.keys); !problem.empty())
        return fail(problem);
    if (const std::string problem = frost::host::TakeScreenshots(screenshots, options.screenshots);
        !problem.empty())
        return fail(problem);
    if (const std::string problem = frost::host::TakeEnvironments(environment, options.environment);
        !problem.empty())
        return fail(problem);
    // The file count includes the names from the lists, so this must come after they are added.
    // Several sounds on one standard output would run together in one stream.
    if (!wav.empty()) {
        options.wav = wav;
        options.headless = true;
        if (wav == "-" && options.files.size() > 1)
            return fail("--wav -: standard output takes the sound of one file only");
    }
    if (!report.empty()) options.report = report;
    if (!video.empty()) options.video = video;
    // Needs options.video set already, since the size is checked against whether there is a video
    // at all.
    if (app.count("--video-size") > 0)
        if (const std::string problem = frost::host::TakeVideoSize(videoSize, options.video.has_value(),
                                                                   options.videoWidth, options.videoHeight);
            !problem.empty())
            return fail(problem);
    // 0 is kept as it is here; the pool replaces it with the number of cores when it runs.
    if (app.count("--jobs") > 0) {
        const auto value = WholeNumber(jobs);
        if (!value || *value < 0 || *value > kMostJobs)
            return fail("--jobs: must be a whole number from 0 (one per core) to " +
                        std::to_string(kMostJobs) + ", got '" + jobs + "'");
        options.jobs = static_cast<int>(*value);
    }
    // Without such an output the pool's test for a finished file would have no paths to look at:
    // its loop would find nothing missing and it would then take the front of an empty list. "-o
    // -" does not count, as standard output leaves no file to find.
    if (options.skipExisting && !(options.wav && *options.wav != "-") && !options.video)
        return fail("--skip-existing: needs -o FILE or --video FILE, the outputs that show a file is done");
    // The same condition sends the run to the worker pool, whose players get no window. "--jobs 1"
    // alone stays an ordinary run and may open one.
    if (options.jobs != 1 || options.skipExisting) options.headless = true;
    result.options = std::move(options);
    return result;
}

using frost::host::OutputFileProblem;

// Returns the first problem found, or an empty string; each later check is skipped once there is
// one. The paths are tested as given, before module names are added. A directory is accepted for
// --wav because, with several modules, OutputFor puts one .wav per module in it. The error_code
// overload keeps a path that cannot be examined from throwing.
std::string CheckPlayOutputs(const PlayOptions& options) {
    std::string problem;
    std::error_code error;
    if (options.wav && *options.wav != "-" && !std::filesystem::is_directory(*options.wav, error))
        problem = OutputFileProblem("--wav", *options.wav);
    if (problem.empty() && options.report) problem = OutputFileProblem("--report", *options.report);
    for (const frost::host::Screenshot& shot : options.screenshots)
        if (problem.empty()) problem = OutputFileProblem("--screenshot", shot.file);
    if (problem.empty() && options.video) problem = OutputFileProblem("--video", *options.video);
    if (problem.empty() && options.video) {
        const std::string reason = frost::host::FilmProblem(*options.video, VideoSettingsOf(options));
        if (!reason.empty()) problem = "--video: " + reason;
    }
    if (problem.empty()) problem = CheckPlayClashes(options);
    return problem;
}

// Lists the files the run would write, to be compared with one another and with the modules it
// reads. The paths must be built just as the run builds them, or the check would look at the wrong
// ones. Modules a.mod and b.mod with "-o out.wav" give out-a.wav and out-b.wav; the report is one
// file for the whole run, so it is added once, outside the loop. Standard output is left out, as
// it is no file.
std::string CheckPlayClashes(const PlayOptions& options) {
    using frost::host::NamedOutput;
    std::vector<NamedOutput> outputs;
    const std::vector<std::string> names = OutputNames(options.files);
    const size_t count = options.files.size();
    for (const std::string& name : names) {
        if (options.wav && *options.wav != "-")
            outputs.push_back({"--wav", OutputFor(*options.wav, name, count, ".wav")});
        for (const frost::host::Screenshot& shot : options.screenshots)
            outputs.push_back({"--screenshot", OutputFor(shot.file, name, count, ".png")});
        if (options.video)
            outputs.push_back({"--video", OutputFor(*options.video, name, count,
                                                    options.video->extension().string().c_str())});
    }
    if (options.report) outputs.push_back({"--report", *options.report});
    std::vector<frost::host::RunInput> inputs;
    for (const std::filesystem::path& file : options.files)
        inputs.push_back({file, "the module " + file.string() + ", which frostplay plays"});
    return frost::host::FindOutputClash(outputs, inputs);
}

frost::host::VideoSettings VideoSettingsOf(const PlayOptions& options) {
    frost::host::VideoSettings settings;
    // The same rate goes to the PC as hostRate, so the film's sound track and the sound made for
    // it agree.
    settings.audioRate = options.rate;
    settings.width = options.videoWidth;
    settings.height = options.videoHeight;
    return settings;
}

frost::PcConfig MakePlayPcConfig(const PlayOptions& options, const std::filesystem::path& dosDirectory) {
    frost::PcConfig config;
    config.dosDirectory = dosDirectory;
    config.hostRate = options.rate;
    config.emsKilobytes = options.emsKilobytes;
    config.ultrasound = options.card == Card::Ultrasound;
    // The PC gets one kind of card or the other, never both.
    config.soundBlaster = !config.ultrasound;

    auto& env = config.environment;
    const auto set = [&env](const std::string& name, const std::string& value) {
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    };
    // The card the PC has, and only that one.
    switch (options.card) {
        case Card::Ultrasound:
            set("ULTRASND", "240,3,3,5,5");
            break;
        // The three Sound Blasters share one flag in the configuration and differ here only in the
        // T value of this variable: 6, 3 or 1.
        case Card::Blaster16:
            set("BLASTER", "A220 I7 D1 H5 T6");
            break;
        case Card::BlasterPro:
            set("BLASTER", "A220 I7 D1 H5 T3");
            break;
        case Card::Blaster:
            set("BLASTER", "A220 I7 D1 H5 T1");
            break;
    }
    // Applied after the card's own variable, so the user's settings win: "--env BLASTER=..."
    // replaces the value set above, and an empty value removes it.
    for (const auto& [name, value] : options.environment) set(name, value);
    return config;
}

std::vector<std::string> OutputNames(const std::vector<std::filesystem::path>& modules) {
    std::vector<std::string> names;
    for (const auto& m : modules) names.push_back(m.stem().string());
    const auto countOf = [&names](const std::string& n) { return std::count(names.begin(), names.end(), n); };
    // The copy keeps the counts steady while names changes. Counting in names itself, the first of
    // two "a" stems would become a.mod and the second, now alone, would stay "a".
    std::vector<std::string> stems = names;
    for (size_t i = 0; i < names.size(); ++i)
        if (std::count(stems.begin(), stems.end(), stems[i]) > 1) names[i] = modules[i].filename().string();
    // File names that are still equal, from different directories, are numbered from the second
    // on: three a.mod become a.mod, a.mod-2 and a.mod-3. The renamed ones no longer match the
    // base, so a later pass does not number them again for it.
    for (size_t i = 0; i < names.size(); ++i) {
        if (countOf(names[i]) < 2) continue;
        const std::string base = names[i];
        int n = 1;
        for (size_t j = i + 1; j < names.size(); ++j)
            if (names[j] == base) names[j] = base + "-" + std::to_string(++n);
    }
    return names;
}

// The extension argument counts only when the given path is a directory; otherwise the path's own
// extension is kept. For module "a" among several, "out.wav" becomes out-a.wav and directory "d"
// gives d/a.wav. A single module uses the path unchanged.
std::filesystem::path OutputFor(const std::filesystem::path& given, const std::string& name,
                                size_t moduleCount, const char* extension) {
    if (moduleCount <= 1 || given == "-") return given;
    std::error_code error;
    // The extension is appended as text, so a name that is a full file name keeps its own: a.mod
    // becomes a.mod.wav, still distinct from a.s3m.wav.
    if (std::filesystem::is_directory(given, error)) return given / (name + extension);
    std::filesystem::path out = given;
    out.replace_filename(given.stem().string() + "-" + name + given.extension().string());
    return out;
}

}  // namespace frostplay
