// What frostinfo learns about one module file: the facts the player's loader
// puts in its song, and the song's playing time as this player plays it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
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
};

// The end-of-song rule, one row at a time, for any program that plays the
// song with the player's engine: call rowStarted() at the start of every row
// the engine reads while playing (from the pattern store's EnterPattern). It
// reads the engine's position and pattern-loop globals and says whether the
// song has come round to a row it already played in the same state.
class SongEndWatch {
  public:
    // Forgets every row played (a new pass, or a jump by the listener).
    void clear() { seen_.clear(); }
    // True when this row's state was played before: the song has ended.
    bool rowStarted();

  private:
    // The playback state at the start of a row: where, how fast, and the
    // pattern loop. From equal states the song plays on identically.
    using RowState = std::tuple<int, int, int, int, int, int, int>;
    std::set<RowState> seen_;
};

// Loads `file` with the player on a fresh stand-in PC (no sound device, so
// no sample data is read) and plays it tick by tick.
ModuleFacts Examine(const std::filesystem::path& file, const Options& options);

}  // namespace frostinfo
