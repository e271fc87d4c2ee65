// What frostinfo learns about one module file: the facts the player's loader
// puts in its song, the song's playing time (up to the end player/songend.h
// defines), a per-tick trace, and whether the module fits the intro's main
// program.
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

// Loads `file` with the player on a fresh stand-in PC (no sound device, so
// no sample data is read) and plays it tick by tick.
ModuleFacts Examine(const std::filesystem::path& file, const Options& options);

}  // namespace frostinfo
