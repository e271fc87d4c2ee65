// frostinfo: prints what the player makes of module files (format, title,
// channels, instruments, song length, patterns, initial speed and tempo,
// load status) and how long each song plays, as this player plays it,
// before it comes round to a row it has already played.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/harness/stdoutcheck.h"
#include "host/harness/version.h"
#include "tools/filelist.h"
#include "tools/frostinfo_json.h"
#include "tools/songlength.h"

namespace {

// Expects a code other than 0. Positive codes are the player's run-time errors; negative ones
// carry a DOS error with its sign turned, so -8 reads as DOS error 8.
std::string RunErrorWords(int code) {
    switch (code) {
        case 100:
            return "the file ends early (read error, run-time error 100)";
        case 203:
            return "out of memory while loading (heap overflow, run-time error 203)";
        default:
            if (code < 0)
                return "the stand-in PC could not run the player (DOS error " + std::to_string(-code) + ")";
            return "the player ended with run-time error " + std::to_string(code);
    }
}

// Any kind but 2 is shown as a MOD. The 15-instrument layout is tested before the signature is
// used, because it has none to print.
std::string Format(const frostinfo::ModuleFacts& f) {
    if (f.moduleKind == 2) return "S3M";
    if (f.instrumentCount == 15) return "MOD (15 instruments, no signature)";
    return "MOD \"" + frostinfo::Printable(f.signature) + "\"";
}

// Rounds to two decimals, so 83.456 becomes 83.46.
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

// An instrument whose sample data the file does not hold to the end.
struct CutSample {
    int instrument = 0;  // 1-based, as the player numbers them
    // Above 0 in every entry CutSamples makes.
    uint64_t bytesPast = 0;
};

// The player reads no sample data here (no sound device), so a file cut
// inside its samples loads: compare where the loader found each sample's
// data with the file's size.
std::vector<CutSample> CutSamples(uint64_t size, const frostinfo::ModuleFacts& f) {
    // A sample that ends exactly at the end of the file is whole. With a size of 1400, one at
    // position 1000 with length 500 ends at 1500 and is listed with 100 bytes past.
    std::vector<CutSample> cut;
    for (const frostinfo::SampleExtent& s : f.samples)
        if (s.position + s.length > size) cut.push_back({s.instrument, s.position + s.length - size});
    return cut;
}

// Whether the module fits the intro's main program: its heap on each card,
// and the UltraSound's sample memory.
void PrintFit(const frostinfo::DemoFit& fit) {
    // Filling the heap to the last byte still fits; only a larger need is marked.
    const auto heapLine = [](const char* card, uint32_t bytes) {
        std::cout << "demo heap (" << card << "): " << bytes << " of " << frostinfo::DemoHeapBytes << " bytes"
                  << (bytes > frostinfo::DemoHeapBytes ? " (does not fit)" : "") << "\n";
    };
    heapLine("UltraSound", fit.heapUltrasound);
    heapLine("Sound Blaster", fit.heapBlaster);
    std::cout << "ultrasound memory: " << fit.dram << " of " << frostinfo::UltrasoundMemoryBytes << " bytes"
              << (fit.dram > frostinfo::UltrasoundMemoryBytes ? " (does not fit)" : "") << "\n";
    // One warning covers both cards, even when the module is too big on each. The UltraSound
    // memory is judged separately below, so a module can get both warnings.
    if (fit.heapUltrasound > frostinfo::DemoHeapBytes || fit.heapBlaster > frostinfo::DemoHeapBytes)
        std::cout
            << "warning: frostmix will stop with run-time error 203 on this module; frostplay plays it\n";
    if (fit.dram > frostinfo::UltrasoundMemoryBytes)
        std::cout << "warning: the samples need more than the UltraSound's 1 MB; on that card frostmix plays "
                     "what lies past it wrongly\n";
}

// One line per tick: time, position and pacing, then for each voice that
// sounds (or got change bits) its number, period, volume, pan, instrument,
// sample offset and the change bits in hex.
void PrintTrace(const std::vector<frostinfo::TraceTick>& trace) {
    std::cout
        << "trace: time order row tick speed tempo | voice period volume pan instrument offset flags | ...\n";
    for (const auto& t : trace) {
        // The buffer is used first for the tick and then again for each voice. At their nominal
        // widths these pieces take 28 and 30 characters, and snprintf cuts anything longer to 63
        // instead of writing past the end.
        char line[64];
        std::snprintf(line, sizeof line, "%9.4f %3d %3d %2d %3d %3d", t.time, t.order, t.row, t.tick, t.speed,
                      t.tempo);
        std::cout << line;
        // The voices go on the same line, each led in by a bar, so a tick without voices prints
        // only its six leading columns.
        for (const auto& v : t.voices) {
            std::snprintf(line, sizeof line, " | %2d %5u %2d %2d %3d %5d %02X", v.voice, v.period, v.volume,
                          v.pan, v.instrument, v.sampleOffset, v.flags);
            std::cout << line;
        }
        std::cout << "\n";
    }
}

// Prints one file's facts; false when the file could not be examined.
bool Report(const std::string& name, const frostinfo::Options& options) {
    namespace fs = std::filesystem;
    // The overloads that take an error code report a file system error through it instead of
    // throwing, so such an error fails this one file and the run goes on.
    std::error_code ec;
    const fs::path path(name);
    if (!fs::exists(path, ec)) {
        std::cerr << "frostinfo: " << name << ": no such file\n";
        return false;
    }
    if (!fs::is_regular_file(path, ec)) {
        std::cerr << "frostinfo: " << name << ": not a regular file\n";
        return false;
    }
    const auto size = fs::file_size(path, ec);
    // A file of 47 bytes is refused and one of 48 goes on to the player. The size is used again
    // below to find cut samples.
    if (ec || size < 48) {
        std::cerr << "frostinfo: " << name << ": too short to be a module (" << size << " bytes)\n";
        return false;
    }

    // One call runs the player and gathers everything printed below. Until its two outcomes are
    // checked, nothing goes to standard output, so a file that fails here leaves only its line on
    // standard error.
    const frostinfo::ModuleFacts f = frostinfo::Examine(path, options);
    if (f.runError != 0) {
        std::cerr << "frostinfo: " << name << ": " << RunErrorWords(f.runError) << "\n";
        return false;
    }
    if (!f.loaded) {
        std::cerr << "frostinfo: " << name << ": not loaded: " << frostinfo::LoadStatusText(f.loadStatus)
                  << "\n";
        return false;
    }

    std::cout << "file: " << name << "\n"
              << "format: " << Format(f) << "\n"
              << "title: " << frostinfo::Printable(f.title) << "\n"
              << "channels: " << f.channelCount << "\n"
              << "active channels: " << f.activeChannels << "\n"
              << "instruments: " << f.instrumentCount << "\n"
              << "song length: " << f.songLength << "\n"
              << "patterns: " << f.patternCount << "\n"
              << "initial speed: " << f.initialSpeed << "\n"
              << "initial tempo: " << f.initialTempo << "\n"
              << "load status: " << f.loadStatus << " (" << frostinfo::LoadStatusText(f.loadStatus) << ")\n";
    PrintFit(f.fit);
    const std::vector<CutSample> cut = CutSamples(size, f);
    // The two formats part here: a cut S3M also makes the file count as failed at the end of this
    // function, while a cut MOD only gets the warning.
    for (const CutSample& c : cut) {
        std::cout << "warning: sample data of instrument " << c.instrument << " ends " << c.bytesPast
                  << " bytes past the end of the file; "
                  << (f.moduleKind == 2 ? "the player stops with run-time error 100 on this file"
                                        : "this player plays the missing bytes as silence")
                  << "\n";
    }
    // The trace and the timeline come before the length line, which closes the report of each
    // file.
    if (options.trace) PrintTrace(f.trace);
    if (options.timeline) {
        std::cout << "timeline: time order row pattern speed tempo\n";
        for (const auto& r : f.timeline) {
            std::cout << Seconds(r.time) << " " << r.order << " " << r.row << " " << r.pattern << " "
                      << r.speed << " " << r.tempo << "\n";
        }
    }
    std::cout << "length: " << Seconds(f.length) << " s";
    // A repeat is the ordinary ending and adds nothing. The other two say why the printed length
    // is not the time to a repeat.
    switch (f.ending) {
        case frostinfo::Ending::Repeats:
            break;
        case frostinfo::Ending::Frozen:
            std::cout << " (the song stops moving: speed 0)";
            break;
        case frostinfo::Ending::NoRepeat:
            std::cout << " (no repeat within " << options.tickLimit << " ticks)";
            break;
    }
    std::cout << "\n";
    // The demo cannot play an S3M whose samples are cut.
    return f.moduleKind != 2 || cut.empty();
}

// CLI11 reports some errors over several lines; the first says what is wrong.
std::string FirstLine(const std::string& text) {
    // A text without a line break is returned whole.
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// A whole number of up to 19 digits; 0 for anything else.
uint64_t WholeNumber(const std::string& text) {
    // The largest 19-digit number, 9999999999999999999, is below 2^64, so stoull cannot overflow.
    // The characters are taken as unsigned because isdigit is undefined for negative values.
    const bool digits =
        !text.empty() && text.size() <= 19 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    // 0 doubles as the sign of a refusal, so this suits only options for which 0 is not allowed
    // either.
    return digits ? std::stoull(text) : 0;
}

// Prints the message and hands back exit code 2, so that a caller can report and leave in one
// return statement.
int CommandLineError(const std::string& message) {
    std::cerr << "frostinfo: " << message << " (see frostinfo --help)\n";
    return 2;
}

// Parses the options, checks the numbers, adds the names from the lists and only then examines
// files. A bad option or an unreadable list therefore ends the run before any file has been
// reported.
int Run(int argc, char** argv) {
    CLI::App app{
        "frostinfo: what the frostmix player makes of MOD and S3M files.\n"
        "For each file: format, title, channels, instruments, song length, patterns,\n"
        "initial speed and tempo, load status; whether the intro's main program can\n"
        "load it (its heap on each card against the 64000 bytes it has, and the\n"
        "UltraSound memory the samples need against the card's 1 MB); and the length:\n"
        "the playing time until the song first comes back to a row it has already\n"
        "played from the same order, row and pattern-loop state (whatever the speed\n"
        "and tempo are then: they do not change which rows follow), or until speed 0\n"
        "stops it; one tick lasts 2.5 / tempo s."};
    app.name("frostinfo");
    app.set_version_flag("--version", frost::host::VersionLine("frostinfo"), "Print the version and exit");
    app.footer(
        "Exit codes: 0 every file examined; 1 a file missing, not a module the player loads, ending\n"
        "the load with a run-time error, or an S3M cut inside its sample data; 2 a bad option.\n"
        "More in the manual page: man frostinfo\n");
    std::vector<std::string> files;
    frostinfo::Options options;
    // Not marked as required, because the names may come from --files-from alone. The check for an
    // empty list has to wait until those lists are read.
    app.add_option("files", files, "module files, examined one after another")->type_name("FILE");
    app.add_flag("--timeline", options.timeline,
                 "also print one line per row played: time order row pattern speed tempo");
    app.add_flag("--trace", options.trace,
                 "also print one line per tick up to the end of the length: time, order, row, tick,\n"
                 "speed, tempo, then for each voice that sounds (or got change bits on the tick):\n"
                 "voice, period, volume, pan, instrument, sample offset and the change bits in hex\n"
                 "(01 volume, 02 pan, 04 sample jump, 10 start, 20 stop)");
    std::string traceTicks;
    app.add_option("--ticks", traceTicks, "with --trace: trace only the first N ticks")->type_name("N");
    // Taken as text and checked below, for a message of the tool's own.
    std::string tickLimit;
    app.add_option(
           "--tick-limit", tickLimit,
           "give up looking for a repeat after N ticks (default " + std::to_string(options.tickLimit) + ")")
        ->type_name("N");
    // Machine-readable output, and lists of files too long for a command line.
    bool json = false;
    app.add_flag("--json", json,
                 "print one JSON object per file instead (JSON Lines, in the order given, each line\n"
                 "written at once): its facts, length, fit and warnings, or an \"error\" saying why it\n"
                 "could not be read; --timeline and --trace add arrays to it");
    std::vector<std::string> lists;
    app.add_option("--files-from", lists,
                   "also examine the files named in LIST, one a line (- standard input)")
        ->type_name("LIST");
    try {
        // CLI11 signals help and version by exceptions derived from ParseError. Their handlers
        // must stand before the general one, or both would end as errors with code 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        return CommandLineError(FirstLine(e.what()));
    }
    // Counting the option tells an absent one, which keeps the default limit, from one given with
    // an empty text, which is refused.
    if (app.count("--tick-limit") > 0) {
        // from_chars stops at the first character that is no digit and would take "12x" as 12, so
        // the whole text is checked beforehand.
        const bool digits =
            !tickLimit.empty() && std::all_of(tickLimit.begin(), tickLimit.end(),
                                              [](unsigned char c) { return std::isdigit(c) != 0; });
        uint64_t value = 0;
        const auto [end, error] =
            digits ? std::from_chars(tickLimit.data(), tickLimit.data() + tickLimit.size(), value)
                   : std::from_chars_result{tickLimit.data(), std::errc::invalid_argument};
        // Unlike WholeNumber this allows the full 64-bit range: 18446744073709551615 is accepted,
        // and one more gets this message. It must come before the general test below, which would
        // call such a number no whole number.
        if (digits && error == std::errc::result_out_of_range)
            return CommandLineError("--tick-limit: must be at most " +
                                    std::to_string(std::numeric_limits<uint64_t>::max()) + " ticks, got '" +
                                    tickLimit + "'");
        // The value is tested too, because "0" parses without an error.
        if (error != std::errc{} || value < 1)
            return CommandLineError("--tick-limit: must be a whole number of ticks above 0, got '" +
                                    tickLimit + "'");
        options.tickLimit = value;
    }
    if (app.count("--ticks") > 0) {
        // "0", "-5", "abc" and a number of 20 digits all come back as 0 and share one message.
        const uint64_t value = WholeNumber(traceTicks);
        if (value < 1)
            return CommandLineError("--ticks: must be a whole number of ticks above 0, got '" + traceTicks +
                                    "'");
        // Checked after the number, so a bad number is reported first even when --trace is
        // missing.
        if (!options.trace) return CommandLineError("--ticks: needs --trace");
        options.traceTicks = value;
    }
    // Names from lists follow those given as arguments, list by list in the order of the options.
    // Duplicates are kept, and such a file is examined again.
    for (const std::string& list : lists) {
        frosttools::NameList names = frosttools::ReadNameListFrom(list);
        if (!names.error.empty()) return CommandLineError("--files-from: " + names.error);
        files.insert(files.end(), names.names.begin(), names.names.end());
    }
    if (files.empty()) return CommandLineError("no module file given");
    // From here the JSON writer does the whole run and its result is the exit code; Report is not
    // used.
    if (json) return frostinfo::WriteJsonRecords(files, options);

    bool allGood = true;
    for (size_t i = 0; i < files.size(); ++i) {
        // The blank line goes between reports, so there is none before the first or after the
        // last.
        if (i > 0) std::cout << "\n";
        // A file that fails is remembered, but the ones after it are still examined.
        if (!Report(files[i], options)) allGood = false;
    }
    return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int code = Run(argc, argv);
    // Buffered text may meet a full disk or a closed pipe only when it is written out. Flushing
    // first lets the stream's state, passed on in the next line, include such a failure.
    std::cout.flush();
    return frost::host::EndWithStandardOutput("frostinfo", code, !std::cout);
}
