// What frostinfo learns about one module file: the facts the player's loader
// puts in its song, and the song's playing time as this player plays it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace frostinfo {

// One row as the engine read it.
struct TimelineRow {
    double time = 0;  // seconds from the start of the song
    int order = 0;
    int row = 0;
    int pattern = 0;
    int speed = 0;  // after the row's own commands
    int tempo = 0;
};

enum class Ending {
    Repeats,   // playback reached a row it had already played in the same state
    Frozen,    // speed 0: the song stands still for ever
    NoRepeat,  // no repeat within the tick limit
};

// Where one instrument's sample data lies in the module file, as the loader
// read it from the headers.
struct SampleExtent {
    int instrument = 0;  // 1-based, as the player numbers them
    uint64_t position = 0;
    uint64_t length = 0;
};

struct ModuleFacts {
    // Outcome of the run on the PC: 0, or the run-time error that ended it.
    int runError = 0;
    int16_t loadStatus = 0;
    bool loaded = false;

    int moduleKind = 0;     // 1 MOD, 2 S3M
    std::string signature;  // the 4 MOD signature bytes as read
    int instrumentCount = 0;
    std::string title;
    int channelCount = 0;
    int activeChannels = 0;
    int songLength = 0;
    int patternCount = 0;
    int initialSpeed = 0;
    int initialTempo = 0;
    std::vector<SampleExtent> samples;  // instruments with sample data

    double length = 0;  // seconds
    Ending ending = Ending::Repeats;
    std::vector<TimelineRow> timeline;  // filled when asked for
};

struct Options {
    bool timeline = false;
    uint64_t tickLimit = 20'000'000;
    // Each bell of a run-time error lasts a microsecond instead of a quarter
    // of a second (for fuzzing, where only the outcome counts).
    bool shortBells = false;
};

// Loads `file` with the player on a fresh stand-in PC (no sound device, so
// no sample data is read) and plays it tick by tick.
ModuleFacts Examine(const std::filesystem::path& file, const Options& options);

}  // namespace frostinfo
