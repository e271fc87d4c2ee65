/*
 * Examines module files and writes one line of JSON for each to standard output. WriteJsonRecords
 * drives the work: for each name it has a record built, turned into text and written before it
 * goes on to the next file. A record holds either the facts of the module or an error object,
 * along with a flag that says whether the file counts as good. These flags add up to the exit
 * code, so a bad file changes the result but does not stop the run, while a failed write does.
 */
#include "tools/frostinfo_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace frostinfo {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The last return is reached only by a value outside the three cases.
const char* EndingName(Ending ending) {
    switch (ending) {
        case Ending::Repeats:
            return "repeats";
        case Ending::Frozen:
            return "frozen";
        case Ending::NoRepeat:
            return "no_repeat";
    }
    return "?";
}

// The error stays an object of its own beside the file name, so a reader can tell a failure by the
// presence of that one key.
JsonRecord Failure(const std::string& name, json error) {
    return {json{{"file", name}, {"error", std::move(error)}}, false};
}

// The number is there for programs to test, since strerror's wording can differ between systems
// and locales.
json HostError(const char* what, int number) {
    return {{"what", what}, {"errno", number}, {"host_error", std::strerror(number)}};
}

// The limit itself still fits: 64000 of 64000 gives true, 64001 gives false.
json Fit(uint64_t bytes, uint64_t of) {
    return {{"bytes", bytes}, {"of", of}, {"fits", bytes <= of}};
}

json Timeline(const std::vector<TimelineRow>& rows) {
    // Started as an array on purpose: a default json value is null, and an empty timeline would
    // then be printed as null instead of [].
    json out = json::array();
    for (const TimelineRow& r : rows)
        out.push_back({{"time", r.time},
                       {"order", r.order},
                       {"row", r.row},
                       {"pattern", r.pattern},
                       {"speed", r.speed},
                       {"tempo", r.tempo}});
    return out;
}

json Trace(const std::vector<TraceTick>& ticks) {
    json out = json::array();
    for (const TraceTick& t : ticks) {
        json voices = json::array();
        // The change bits stay a plain number here, unlike the hex of the text trace: volume and
        // start together, hex 11, appear as 17.
        for (const TraceVoice& v : t.voices)
            voices.push_back({{"voice", v.voice},
                              {"period", v.period},
                              {"volume", v.volume},
                              {"pan", v.pan},
                              {"instrument", v.instrument},
                              {"offset", v.sampleOffset},
                              {"flags", v.flags}});
        out.push_back({{"time", t.time},
                       {"order", t.order},
                       {"row", t.row},
                       {"tick", t.tick},
                       {"speed", t.speed},
                       {"tempo", t.tempo},
                       {"voices", std::move(voices)}});
    }
    return out;
}

}  // namespace

std::string Printable(const std::string& bytes) {
    std::string out;
    // Taken as unsigned, because a negative char would be widened and printed with leading FF
    // digits. Byte 0x81 becomes the four characters \x81, and the result is pure ASCII whatever
    // the module holds.
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

const char* LoadStatusText(int status) {
    switch (status) {
        case 0:
            return "loaded";
        case 1:
            return "too many channels (or none)";
        case 2:
            return "the file could not be read, or its order list names a pattern above 127";
        default:
            return "rejected by the pattern store";
    }
}

// The checks on the host's side come first, so the player is run only on a regular file that can
// be opened and is long enough. Each check that fails returns its own error record.
JsonRecord JsonRecordOf(const std::string& name, const Options& options) {
    const fs::path path(name);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        // A missing file may show as an error code or only as the status type. ENOENT is filled in
        // for the second case, so both give the same record.
        const int number = ec ? ec.value() : ENOENT;
        return Failure(name,
                       HostError(number == ENOENT ? "no such file" : "cannot look at the file", number));
    }
    if (!fs::is_regular_file(status)) return Failure(name, {{"what", "not a regular file"}});
    // The player would find an unreadable file only as a load that failed;
    // the host says why.
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
        return Failure(name, HostError("cannot open the file", errno));
    } else {
        ::close(fd);
    }
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return Failure(name, HostError("cannot look at the file", ec.value()));
    if (size < 48) return Failure(name, {{"what", "too short to be a module"}, {"bytes", size}});

    const ModuleFacts f = Examine(path, options);
    // The sign separates DOS errors from the player's own, as in the text report: -8 is written as
    // dos_error 8. The tests for 100 and 203 must precede the general one, which would otherwise
    // take them.
    if (f.runError < 0)
        return Failure(name,
                       {{"what", "the stand-in PC could not run the player"}, {"dos_error", -f.runError}});
    if (f.runError == 100)
        return Failure(name, {{"what", "the file ends early (read error)"}, {"run_error", 100}});
    if (f.runError == 203)
        return Failure(name, {{"what", "out of memory while loading (heap overflow)"}, {"run_error", 203}});
    if (f.runError != 0)
        return Failure(name, {{"what", "the player ended with a run-time error"}, {"run_error", f.runError}});
    if (!f.loaded)
        return Failure(name, {{"what", std::string("not loaded: ") + LoadStatusText(f.loadStatus)},
                              {"load_status", f.loadStatus}});

    // The json type keeps its keys in the order they are added, so the order of these statements
    // is the order in the output.
    json record;
    record["file"] = name;
    record["bytes"] = size;
    record["format"] = f.moduleKind == 2 ? "S3M" : "MOD";
    // The MOD signature as read; null for an S3M and for the 15-instrument
    // layout, which has none.
    record["signature"] =
        f.moduleKind == 1 && f.instrumentCount == 31 ? json(Printable(f.signature)) : json();
    record["title"] = Printable(f.title);
    record["channels"] = f.channelCount;
    record["active_channels"] = f.activeChannels;
    record["orders"] = f.songLength;
    record["patterns"] = f.patternCount;
    record["instruments"] = f.instrumentCount;
    record["initial_speed"] = f.initialSpeed;
    record["initial_tempo"] = f.initialTempo;
    record["load_status"] = f.loadStatus;
    record["load_status_text"] = LoadStatusText(f.loadStatus);
    // Without a measured length these keys are left out, not set to null. The tick limit is added
    // only when it is what ended the search.
    if (options.measureLength) {
        record["length_seconds"] = f.length;
        record["ending"] = EndingName(f.ending);
        if (f.ending == Ending::NoRepeat) record["tick_limit"] = options.tickLimit;
    }

    // The heap must suffice on both cards. It alone decides demo_plays, since too little
    // UltraSound memory spoils the sound but does not stop the program.
    const bool heapFits = f.fit.heapUltrasound <= DemoHeapBytes && f.fit.heapBlaster <= DemoHeapBytes;
    const bool memoryFits = f.fit.dram <= UltrasoundMemoryBytes;
    record["fit"] = {{"demo_heap",
                      {{"ultrasound", Fit(f.fit.heapUltrasound, DemoHeapBytes)},
                       {"sound_blaster", Fit(f.fit.heapBlaster, DemoHeapBytes)}}},
                     {"ultrasound_memory", Fit(f.fit.dram, UltrasoundMemoryBytes)},
                     {"demo_plays", heapFits}};

    json warnings = json::array();
    if (!heapFits)
        warnings.push_back("frostmix will stop with run-time error 203 on this module; frostplay plays it");
    if (!memoryFits)
        warnings.push_back(
            "the samples need more than the UltraSound's 1 MB; on that card frostmix plays what lies past it "
            "wrongly");
    json cut = json::array();
    for (const SampleExtent& s : f.samples) {
        // Whole samples are skipped before the subtraction, which is unsigned and would wrap for
        // them. With a size of 5200, a sample at 5000 of length 300 gives 100 bytes past.
        if (s.position + s.length <= size) continue;
        const uint64_t past = s.position + s.length - size;
        cut.push_back({{"instrument", s.instrument}, {"bytes_past", past}});
        warnings.push_back("sample data of instrument " + std::to_string(s.instrument) + " ends " +
                           std::to_string(past) + " bytes past the end of the file; " +
                           (f.moduleKind == 2 ? "the player stops with run-time error 100 on this file"
                                              : "this player plays the missing bytes as silence"));
    }
    // Copied and not moved, because the return below still asks whether the list is empty.
    record["cut_samples"] = cut;
    record["warnings"] = std::move(warnings);
    if (options.timeline) record["timeline"] = Timeline(f.timeline);
    if (options.trace) record["trace"] = Trace(f.trace);
    // The demo cannot play an S3M whose samples are cut.
    return {std::move(record), f.moduleKind != 2 || cut.empty()};
}

// The indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
// each record is exactly one line. A file name need not be valid UTF-8; the replace handler puts a
// substitute character for bad bytes where the default would throw.
std::string JsonLine(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// write() may take only part of the data, above all on a pipe, so the loop goes on from what is
// done. A call interrupted by a signal is repeated; any other error returns false and leaves its
// reason in errno.
bool WriteWhole(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int WriteJsonRecords(const std::vector<std::string>& files, const Options& options) {
    bool allGood = true;
    for (const std::string& file : files) {
        const JsonRecord record = JsonRecordOf(file, options);
        if (!record.good) allGood = false;
        // Written straight to the descriptor without a stream's buffer, so a reader gets each
        // record before the next file is examined.
        if (!WriteWhole(STDOUT_FILENO, JsonLine(record.object))) {
            std::fprintf(stderr, "frostinfo: cannot write the output: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return allGood ? 0 : 1;
}

}  // namespace frostinfo
