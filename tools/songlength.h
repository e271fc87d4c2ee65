// The end of a song as this player plays it, and what frostinfo learns about
// one module file: the facts the player's loader puts in its song, the
// song's playing time, a per-tick trace, and whether the module fits the
// intro's main program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace songlength {

// The length rule. Which rows a song plays next depends only on where it is
// (order position and row) and on the pattern-loop state (LoopStartRow,
// LoopActive, LoopCount); speed and tempo change how long rows last, never
// which row follows. So once the song reads a row in a state it has read a
// row in before, it repeats for ever from there: the song has ended, and its
// length is the time up to the start of that row. frostinfo's length and the
// player's end of song both use this rule through RowHistory.
//
// A song whose speed drops to 0 stands still instead; callers end it there
// too (the engine reads no more rows).

// The engine's state as a row is about to be read.
struct RowState {
    uint8_t order = 0;
    uint8_t row = 0;
    uint16_t loopStartRow = 0;
    uint16_t loopActive = 0;
    uint16_t loopCount = 0;
    bool operator==(const RowState&) const = default;
};

// The state from the engine's globals (CurrentOrder, CurrentRow and the loop
// state). Valid where the engine is about to read a row: inside the pattern
// store's EnterPattern, which PlayerTick calls right before the row's notes
// and commands (and only for rows it reads, not for the held rows of a
// pattern delay).
RowState CurrentRowState();

// The rows a song has read so far. Use: Clear() at StartPlaying, then, for
// every row the engine reads, Visit(CurrentRowState()); the first Visit that
// returns false marks the end of the song (that row starts its repeat).
class RowHistory {
  public:
    // Records the state; false when it was recorded before.
    bool Visit(const RowState& state);
    void Clear() { seen_.clear(); }
    size_t Rows() const { return seen_.size(); }

  private:
    std::unordered_set<uint64_t> seen_;
};

}  // namespace songlength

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

// One voice after a tick, as a driver would find it in VoiceState.
struct TraceVoice {
    int voice = 0;
    uint32_t period = 0;
    int volume = 0;
    int pan = 0;
    int instrument = 0;
    int sampleOffset = 0;
    int flags = 0;  // the change bits the engine set during this tick
};

// One tick: the position and pacing after it, and the voices that sound
// (started and not stopped since) or that the tick gave change bits.
struct TraceTick {
    double time = 0;  // start of the tick, seconds from the start of the song
    int order = 0;
    int row = 0;
    int tick = 0;  // TickCounter: 1 on the tick that reads the row
    int speed = 0;
    int tempo = 0;
    std::vector<TraceVoice> voices;
};

// What the intro's main program would take to load the module.
struct DemoFit {
    // Heap blocks the load takes on each card (rounded to the heap's 8-byte
    // granule): the loader's two work buffers, the stored patterns, and on
    // the Sound Blaster the mixer's blocks taken before the load.
    uint32_t heapUltrasound = 0;
    uint32_t heapBlaster = 0;
    // UltraSound sample memory the load writes up to (bytes from address 0).
    uint64_t dram = 0;
};

// The main program's heap, and the UltraSound's sample memory.
constexpr uint32_t DemoHeapBytes = 64000;
constexpr uint64_t UltrasoundMemoryBytes = 1048576;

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

    DemoFit fit;

    double length = 0;  // seconds
    Ending ending = Ending::Repeats;
    std::vector<TimelineRow> timeline;  // filled when asked for
    std::vector<TraceTick> trace;       // filled when asked for
};

struct Options {
    bool timeline = false;
    bool trace = false;
    uint64_t traceTicks = 0;  // ticks to trace; 0 = up to the end of the length
    uint64_t tickLimit = 20'000'000;
    // Each bell of a run-time error lasts a microsecond instead of a quarter
    // of a second (for fuzzing, where only the outcome counts).
    bool shortBells = false;
    // Play the song through to its end for its length (and timeline or
    // trace); off, only what loading tells is found.
    bool measureLength = true;
};

// The end-of-song rule, one row at a time, for any program that plays the
// song with the player's engine: call rowStarted() at the start of every row
// the engine reads while playing (from the pattern store's EnterPattern). It
// reads the engine's position and pattern-loop globals and says whether the
// song has come round to a row it already played in the same state.
class SongEndWatch {
  public:
    // Forgets every row played (a new pass, or a jump by the listener).
    void clear() { history_.Clear(); }
    // True when this row's state was played before: the song has ended.
    bool rowStarted();

  private:
    songlength::RowHistory history_;
};

// Loads `file` with the player on a fresh stand-in PC (no sound device, so
// no sample data is read) and plays it tick by tick.
ModuleFacts Examine(const std::filesystem::path& file, const Options& options);

}  // namespace frostinfo
