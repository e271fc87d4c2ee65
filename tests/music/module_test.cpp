// "frostmix.004" and "frostmix.s3m" as the player sees them: loaded the way
// the demo loads the music (64000-byte heap, Sound Blaster 16 opened first so
// the mixer's buffers are already taken, samples into EMS), the cells read
// back through the pattern store, and the song played tick by tick to find
// how long it runs before it loops.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dos/pc.h"
#include "player/player.h"

namespace {

const std::filesystem::path kOut = FROSTMIX_OUT;

struct LoadedSong {
    int exitCode = -1;
    int16_t soundDevice = 0;
    int16_t outputMode = 0;
    int16_t loadStatus = -1;
    uint8_t loaded = 0;
    int16_t moduleKind = 0;
    int16_t activeChannels = 0;
    uint16_t songLength = 0;
    std::vector<uint8_t> orders;
    std::vector<std::vector<PatternCell>> patterns;  // empty where nothing is stored
    uint32_t heapBeforeOpen = 0, heapAfterOpen = 0, heapAfterLoad = 0;
    uint32_t instrumentsWithSample = 0;
};

// The demo's order of calls: unit start, detection and configuration from
// BLASTER, open (the mixer allocates its tables and buffers, EMS is taken),
// then the load.
LoadedSong LoadLikeTheDemo(const std::string& name) {
    LoadedSong s;
    frost::PcConfig config;
    config.dosDirectory = kOut;
    config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
    s.exitCode = frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            ConfigureDevice(DetectDevice(0));
            s.heapBeforeOpen = MemAvail();
            OpenDevice();
            s.heapAfterOpen = MemAvail();
            LoadModule(name.c_str());
            s.heapAfterLoad = MemAvail();
            s.soundDevice = SoundDevice;
            s.outputMode = OutputMode;
            s.loadStatus = LoadStatus;
            s.loaded = ModuleLoaded;
            s.moduleKind = ModuleKind;
            s.activeChannels = ActiveChannels;
            s.songLength = SongLength;
            s.orders.assign(Orders, Orders + 256);
            for (uint16_t p = 0; p < PatternCount; ++p) {
                const PatternCell* cells = PatternStore.GetPattern(p);
                s.patterns.emplace_back();
                if (cells != nullptr) s.patterns.back().assign(cells, cells + ChannelCount * RowsPerPattern);
            }
            for (int i = 1; i < InstrumentSlots; ++i) s.instrumentsWithSample += Instruments[i].Kind == 1;
            FreeModule();
            CloseDevice();
        },
        64000, config);
    return s;
}

const LoadedSong& Mod() {
    static const LoadedSong s = LoadLikeTheDemo("frostmix.004");
    return s;
}
const LoadedSong& S3m() {
    static const LoadedSong s = LoadLikeTheDemo("frostmix.s3m");
    return s;
}

// Plays the song on a PC without a sound device, tick by tick, until it comes
// back to order 0, row 0; returns the seconds that took (a tick lasts
// 2.5 / tempo seconds) and where the song was just before it came back.
struct PlayRun {
    int exitCode = -1;
    double seconds = 0;
    int lastOrder = -1, lastRow = -1;
    bool lastRowJumps = false;
};

PlayRun PlayThrough(const std::string& name) {
    PlayRun r;
    frost::PcConfig config;
    config.dosDirectory = kOut;
    r.exitCode = frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            OpenDevice();
            LoadModule(name.c_str());
            StartPlaying();
            int order = -1, row = -1;
            for (long tick = 0; tick < 2000000; ++tick) {
                const double length = 2.5 / Tempo;
                PlayerTick();
                if (TickCounter == 1 && PatternDelay == 0) {
                    if (tick > 0 && CurrentOrder == 0 && CurrentRow == 0) {
                        r.lastOrder = order;
                        r.lastRow = row;
                        break;
                    }
                    order = CurrentOrder;
                    row = CurrentRow;
                }
                r.seconds += length;
                if (TickCounter == 1) r.lastRowJumps = JumpPending && NextOrder == 0 && NextRow == 0;
            }
            StopPlaying();
            FreeModule();
            CloseDevice();
        },
        64000, config);
    return r;
}

TEST(FrostmixModule, LoadsLikeTheDemoWithoutRunningOutOfHeap) {
    for (const LoadedSong* s : {&Mod(), &S3m()}) {
        EXPECT_EQ(s->exitCode, 0);  // a heap overflow ends the program with 203
        EXPECT_EQ(s->soundDevice, DeviceBlaster16);
        EXPECT_EQ(s->outputMode, OutputSoftwareMixing);
        // The mixer's tables and buffers are taken before the load, as in the demo.
        EXPECT_GE(s->heapBeforeOpen - s->heapAfterOpen, 23000u);
        EXPECT_EQ(s->loadStatus, 0);
        EXPECT_EQ(s->loaded, 1);
        EXPECT_EQ(s->instrumentsWithSample, 11u);
        EXPECT_EQ(s->activeChannels, 4);
        EXPECT_LE(s->patterns.size(), 16u);
        // What is left once the music is in: the patterns have not eaten the heap.
        EXPECT_GT(s->heapAfterLoad, 4000u) << "free heap after the load";
        const std::string kind = s == &Mod() ? "mod" : "s3m";
        RecordProperty("heap_after_open_" + kind, std::to_string(s->heapAfterOpen));
        RecordProperty("heap_after_load_" + kind, std::to_string(s->heapAfterLoad));
    }
    EXPECT_EQ(Mod().moduleKind, 1);
    EXPECT_EQ(S3m().moduleKind, 2);
}

TEST(FrostmixModule, EveryPlayedPatternIsStored) {
    for (const LoadedSong* s : {&Mod(), &S3m()}) {
        ASSERT_GT(s->songLength, 0);
        for (uint16_t i = 0; i < s->songLength; ++i) {
            const uint8_t p = s->orders[i];
            ASSERT_LT(p, s->patterns.size());
            EXPECT_EQ(s->patterns[p].size(), 4u * RowsPerPattern) << "order " << i;
        }
    }
}

// The two files hold the same piece: cell by cell the same notes and
// instruments, and commands that the engine treats alike.
TEST(FrostmixModule, S3mPlaysTheSameCellsAsTheMod) {
    const LoadedSong& m = Mod();
    const LoadedSong& s = S3m();
    ASSERT_EQ(m.songLength, s.songLength);
    for (uint16_t i = 0; i < m.songLength; ++i) EXPECT_EQ(m.orders[i], s.orders[i]);
    ASSERT_EQ(m.patterns.size(), s.patterns.size());
    for (size_t p = 0; p < m.patterns.size(); ++p) {
        ASSERT_EQ(m.patterns[p].size(), s.patterns[p].size());
        for (size_t k = 0; k < m.patterns[p].size(); ++k) {
            const PatternCell& a = m.patterns[p][k];
            const PatternCell& b = s.patterns[p][k];
            const std::string at = "pattern " + std::to_string(p) + " cell " + std::to_string(k);
            EXPECT_EQ(a.Note, b.Note) << at;
            EXPECT_EQ(a.Instrument, b.Instrument) << at;
            const int hi = a.Param >> 4, lo = a.Param & 15;
            switch (a.Command) {
                case 12:  // set volume: the S3M volume column
                    EXPECT_EQ(b.Command, NoCommand) << at;
                    EXPECT_EQ(b.Volume, a.Param) << at;
                    break;
                case 1:  // portamentos: the S3M slide forms
                case 2:
                    EXPECT_EQ(b.Command, a.Command == 1 ? 18 : 17) << at;
                    EXPECT_EQ(b.Param, a.Param) << at;
                    break;
                case 10:  // volume slide: the S3M plain slide in the same direction
                    EXPECT_EQ(b.Command, 21) << at;
                    EXPECT_EQ(b.Param, lo ? lo : hi << 4) << at;
                    break;
                case 15:  // speed (A) or tempo (T)
                    EXPECT_EQ(b.Command, a.Param <= 31 ? 16 : 15) << at;
                    EXPECT_EQ(b.Param, a.Param) << at;
                    break;
                default:
                    EXPECT_EQ(b.Command, a.Command) << at;
                    EXPECT_EQ(b.Param, a.Param) << at;
                    EXPECT_EQ(b.Volume, NoVolume) << at;
            }
        }
    }
}

// Each effect the piece is asked to use occurs in the cells of played patterns.
struct EffectCase {
    const char* name;
    std::function<bool(const PatternCell&)> inMod;
    std::function<bool(const PatternCell&)> inS3m;
};

void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name;
}

bool Extended(const PatternCell& c, int sub) {
    return c.Command == 14 && (c.Param >> 4) == sub;
}

class FrostmixEffects : public ::testing::TestWithParam<EffectCase> {};

bool Occurs(const LoadedSong& s, const std::function<bool(const PatternCell&)>& test) {
    for (uint16_t i = 0; i < s.songLength; ++i)
        for (const PatternCell& c : s.patterns.at(s.orders[i]))
            if (test(c)) return true;
    return false;
}

TEST_P(FrostmixEffects, OccursInThePlayedPatterns) {
    EXPECT_TRUE(Occurs(Mod(), GetParam().inMod)) << GetParam().name << " in frostmix.004";
    EXPECT_TRUE(Occurs(S3m(), GetParam().inS3m)) << GetParam().name << " in frostmix.s3m";
}

auto Command(int number) {
    return [number](const PatternCell& c) { return c.Command == number; };
}

INSTANTIATE_TEST_SUITE_P(
    Piece, FrostmixEffects,
    ::testing::Values(
        EffectCase{"arpeggio", [](const PatternCell& c) { return c.Command == 0 && c.Param != 0; },
                   [](const PatternCell& c) { return c.Command == 0 && c.Param != 0; }},
        EffectCase{"portamento up", Command(1),
                   [](const PatternCell& c) { return c.Command == 18 && c.Param < 0xE0; }},
        EffectCase{"portamento down", Command(2),
                   [](const PatternCell& c) { return c.Command == 17 && c.Param < 0xE0; }},
        EffectCase{"tone portamento", Command(3), Command(3)}, EffectCase{"vibrato", Command(4), Command(4)},
        EffectCase{"volume slide", Command(10), Command(21)},
        EffectCase{"vibrato and volume slide", Command(6), Command(6)},
        EffectCase{"set volume", Command(12), [](const PatternCell& c) { return c.Volume <= 64; }},
        EffectCase{"sample offset", Command(9), Command(9)},
        EffectCase{"pattern break", Command(13), Command(13)},
        EffectCase{"position jump", Command(11), Command(11)},
        EffectCase{"set speed", [](const PatternCell& c) { return c.Command == 15 && c.Param <= 31; },
                   Command(16)},
        EffectCase{"set tempo", [](const PatternCell& c) { return c.Command == 15 && c.Param > 31; },
                   [](const PatternCell& c) { return c.Command == 15 && c.Param > 31; }},
        EffectCase{"note cut", [](const PatternCell& c) { return Extended(c, 12); },
                   [](const PatternCell& c) { return Extended(c, 12); }},
        EffectCase{"note delay", [](const PatternCell& c) { return Extended(c, 13) && (c.Param & 15) > 0; },
                   [](const PatternCell& c) { return Extended(c, 13) && (c.Param & 15) > 0; }},
        EffectCase{"pattern loop start",
                   [](const PatternCell& c) { return c.Command == 14 && c.Param == 0x60; },
                   [](const PatternCell& c) { return c.Command == 14 && c.Param == 0x60; }},
        EffectCase{"pattern loop", [](const PatternCell& c) { return Extended(c, 6) && (c.Param & 15) > 0; },
                   [](const PatternCell& c) { return Extended(c, 6) && (c.Param & 15) > 0; }}),
    [](const ::testing::TestParamInfo<EffectCase>& info) {
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            if (*p != ' ') n += *p;
        return n;
    });

// At least 90 seconds as this player plays it, then back to the start through
// the position jump on the last row of the last order.
TEST(FrostmixModule, PlaysAtLeast90SecondsThenJumpsBackToTheStart) {
    for (const char* name : {"frostmix.004", "frostmix.s3m"}) {
        const PlayRun r = PlayThrough(name);
        EXPECT_EQ(r.exitCode, 0) << name;
        EXPECT_GE(r.seconds, 90.0) << name;
        EXPECT_LT(r.seconds, 300.0) << name;
        EXPECT_EQ(r.lastOrder, Mod().songLength - 1) << name;
        EXPECT_EQ(r.lastRow, 63) << name;
        EXPECT_TRUE(r.lastRowJumps) << name;
        RecordProperty(std::string("seconds_") + name, std::to_string(r.seconds));
    }
}

}  // namespace
