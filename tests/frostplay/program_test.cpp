// The player program on the stand-in PC: its command tail, its pattern
// store in expanded memory, the end of the song, its keys and its screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "dos/dos.h"
#include "dos/ems.h"
#include "drivers/blaster/blaster.h"
#include "host/harness/pclink.h"
#include "playprog/playprog.h"
#include "tests/frostplay/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tools/songlength.h"

namespace fs = std::filesystem;

namespace {

// Runs the player program on a simulated PC and checks its exit codes, timing, memory use, keys
// and screen. The fixture's scratch folder serves as the DOS directory: Write puts modules there,
// Blaster describes the PC, and Run starts the program and returns when it has ended. Whatever
// must happen during play is therefore scheduled on the machine beforehand. The program's
// variables, such as PlayFileName and ElapsedMs, are read directly, either from such events or
// after Run; the next run sets them anew.
class PlayerProgram : public ::testing::Test {
  protected:
    // Returns the path on the host, for frostinfo::Examine; the program itself is given just the
    // name, which it finds in the DOS directory.
    fs::path Write(const std::string& name, const modwriter::Bytes& bytes) {
        modwriter::WriteFile(scratch_.path() / name, bytes);
        return scratch_.path() / name;
    }

    // The memory size is in kilobytes, and 0 gives a PC without expanded memory. Tests change the
    // returned copy when they need another PC.
    frost::PcConfig Blaster(uint32_t emsKilobytes = 4096) const {
        frost::PcConfig config;
        config.dosDirectory = scratch_.path();
        config.ultrasound = false;
        config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
        config.emsKilobytes = emsKilobytes;
        return config;
    }

    // Runs the player program with the command tail `text` on a fresh PC;
    // `before` may schedule events, `after` looks at the PC when it ended.
    int Run(const std::string& text, const frost::PcConfig& config,
            const std::function<void(frost::Machine&)>& before = {},
            const std::function<void(frost::Pc&)>& after = {}) {
        // Each call builds its own PC, so clock, memory and interrupt vectors start afresh.
        frost::Pc pc(config);
        frost::Machine& machine = pc.machine();
        // No test here plays for longer than this.
        machine.schedule(600 * frost::kNanosPerSecond, [] { throw frost::StopRun{124, "too long"}; });
        // Has to come before runProgram, which does not return until the program has ended. An
        // empty std::function tests false; calling it would throw.
        if (before) before(machine);
        // A DOS command tail is a length byte, the text and a carriage return that the length
        // leaves out: " a.mod" becomes 6, its six characters and 0x0D. The length is one byte, so
        // the text must not exceed 255 characters.
        std::vector<uint8_t> tail{static_cast<uint8_t>(text.size())};
        tail.insert(tail.end(), text.begin(), text.end());
        tail.push_back(0x0D);
        int code = 0;
        frost::Dos& dos = pc.dos();
        const int error = dos.runProgram(frost::LaunchOf(frost_program_image, "frostply"),
                                         dos.masterEnvironment(), tail.data(), code);
        // The PC is destroyed when Run returns, so this is the last chance to read its heap peak,
        // bells or vectors.
        if (after) after(pc);
        // A nonzero error from DOS comes back negated, which keeps it apart from the program's own
        // exit codes.
        return error ? -error : code;
    }

    frosttest::ScratchDirectory scratch_;
};

TEST(CommandTail, FileNameAndLoops) {
    struct Case {
        const char* text;
        const char* name;
        int loops;
    };
    // The first name wins, the switch may stand on either side of it, in either case and with or
    // without a colon, and tabs separate as spaces do. The count is held within 1 to 255: 0
    // becomes 1 and 999 becomes 255. The empty tail follows one that named a file, so the parser
    // must reset its results on each call.
    const Case cases[] = {
        {" song.mod", "song.mod", 1},
        {"  SONG.S3M /L3", "SONG.S3M", 3},
        {" /l:2 a.mod", "a.mod", 2},
        {" a.mod b.mod", "a.mod", 1},
        {"", "", 1},
        {" a.mod /L0", "a.mod", 1},
        {" a.mod /L999", "a.mod", 255},
        {"\ta.mod\t/L2", "a.mod", 2},
        {" /L", "", 1},
    };
    for (const Case& c : cases) {
        ParseCommandTail(c.text, static_cast<uint8_t>(std::strlen(c.text)));
        EXPECT_STREQ(PlayFileName, c.name) << "tail '" << c.text << "'";
        EXPECT_EQ(PlayLoops, c.loops) << "tail '" << c.text << "'";
    }
}

TEST_F(PlayerProgram, ReadsTheFileNameFromItsCommandTail) {
    EXPECT_EQ(Run(" missing.mod", Blaster()), PlayExitNotModule);
    // Checked before the next Run, whose empty tail clears the name.
    EXPECT_STREQ(PlayFileName, "missing.mod");
    EXPECT_EQ(Run("", Blaster()), PlayExitNoFile);
}

TEST_F(PlayerProgram, TheBlasterWithoutExpandedMemoryEndsWithCode1) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    EXPECT_EQ(Run(" song.mod", Blaster(0)), 1);
}

TEST_F(PlayerProgram, WithoutACardItSaysSo) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    frost::PcConfig config = Blaster();
    // Only the variable goes; the rest of the configuration stays. The program thus depends on
    // BLASTER to find the card.
    config.environment.erase("BLASTER");
    EXPECT_EQ(Run(" song.mod", config), PlayExitNoCard);
}

// 100 patterns of 32 channels take 1 024 000 bytes: more than the whole
// conventional memory, so only expanded memory holds them.
TEST_F(PlayerProgram, PatternsLargerThanConventionalMemoryPlayFromEms) {
    const fs::path file = Write("wide.s3m", frosttest::WideS3m(32, 100));
    // These facts come from examining the file on the host, so the length compared below does not
    // stem from the program under test.
    const frostinfo::ModuleFacts facts = frostinfo::Examine(file, {});
    ASSERT_TRUE(facts.loaded);
    ASSERT_EQ(facts.channelCount, 32);
    ASSERT_EQ(facts.patternCount, 100);
    uint32_t heapPeak = 0;
    uint16_t pagesWhilePlaying = 0;
    EXPECT_EQ(Run(
                  " wide.s3m", Blaster(),
                  [&](frost::Machine& machine) {
                      // Read one second into the run, while the store still holds its pages; at
                      // the end it gives its handle back.
                      machine.schedule(frost::kNanosPerSecond,
                                       [&] { pagesWhilePlaying = PatternPagesOwned; });
                  },
                  [&](frost::Pc& pc) { heapPeak = pc.dos().heapPeakBytes(); }),
              PlayExitEnd);
    EXPECT_EQ(PatternBytes, 32 * 320);
    // 1 024 000 bytes are 62.5 pages of 16 384 bytes. Adding 16383 before the division rounds that
    // up to 63.
    EXPECT_EQ(pagesWhilePlaying, (100 * 32 * 320 + 16383) / 16384);
    EXPECT_LT(heapPeak, 64000u) << "the patterns went to the heap";
    EXPECT_NEAR(ElapsedMs / 1000.0, facts.length, 0.121);
    EXPECT_FALSE(PatternHandleHeld) << "the store's handle is given back at the end";
}

TEST_F(PlayerProgram, PatternsThatDoNotFitTheEmsEndWithError203) {
    Write("wide.s3m", frosttest::WideS3m(32, 100));
    // 512 KB are 32 pages, about half of the 63 that these patterns need.
    EXPECT_EQ(Run(" wide.s3m", Blaster(512)), 203);
}

// A run-time error while loading closes the card as a normal end does: the
// vector is back, and no bells hold up the next file.
TEST_F(PlayerProgram, AnEarlyEndClosesTheCardWithoutBells) {
    modwriter::Bytes cut = frosttest::WideS3m(4, 2);
    cut.resize(cut.size() - 1000);
    Write("cut.s3m", cut);
    // Starts at a value that no run reports, so the check for 0 also fails if the callback was
    // never called.
    int bells = -1;
    std::vector<int> changed;
    EXPECT_EQ(Run(" cut.s3m", Blaster(), {},
                  [&](frost::Pc& pc) {
                      bells = pc.dos().bells();
                      changed = pc.dos().vectorsChanged();
                  }),
              100);
    EXPECT_EQ(bells, 0);
    // Hardware interrupts 0 to 7 use vectors 8 to 15, hence 0x0F for IRQ 7.
    EXPECT_EQ(std::count(changed.begin(), changed.end(), 0x0F), 0)
        << "the Blaster's IRQ 7 vector stays hooked";
    EXPECT_FALSE(PatternHandleHeld);
}

// Calls the pattern store directly, without the player program. The store and the mixer share the
// four physical pages of the EMS frame, so reading a pattern in the middle of mixing must leave
// the mixer's mapping as it was.
TEST_F(PlayerProgram, StoredPatternsReadBackAndTheMixersPagesSurviveARow) {
    uint16_t mixerHandle = 0;
    int mapped[4] = {-1, -1, -1, -1};
    uint16_t handles[4] = {};
    bool same = false;
    const int code = frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            InstallEmsPatternStore();
            // The mixer's samples: pages 5..8 of a handle of its own, at physical 0..3.
            mixerHandle = EmsAllocate(9);
            for (uint8_t p = 0; p < 4; ++p) EmsMap(mixerHandle, static_cast<uint16_t>(5 + p), p);
            PatternCell pattern[64 * 32];
            EmsInitPatterns(3, sizeof pattern);
            for (uint16_t index = 0; index < 3; ++index) {
                // Every cell tells its pattern and its place: the note is the pattern, instrument
                // and param are the low and high byte of the index. Cell 300 gets instrument 44
                // and param 1, so a swapped or shifted page cannot go unnoticed.
                for (size_t i = 0; i < 64 * 32; ++i)
                    pattern[i] = {static_cast<uint8_t>(index), static_cast<uint8_t>(i), 0, 0,
                                  static_cast<uint8_t>(i >> 8)};
                EmsAllocPattern(index);
                EmsPutPattern(index, pattern);
            }
            // The puts moved the frame; the mixer maps its pages again.
            for (uint8_t p = 0; p < 4; ++p) EmsMap(mixerHandle, static_cast<uint16_t>(5 + p), p);
            // Pattern 1 lies across a page boundary (bytes 10240..20479).
            EmsExpectPattern(1);
            // The cells are read between enter and leave, as a row of a song would be. After the
            // leave, the frame must show the mixer's pages again.
            EmsEnterPattern(1);
            const PatternCell* cells = EmsGetPattern(1);
            same = true;
            for (size_t i = 0; i < 64 * 32; ++i)
                same = same && cells[i].Note == 1 && cells[i].Instrument == static_cast<uint8_t>(i) &&
                       cells[i].Param == static_cast<uint8_t>(i >> 8);
            EmsLeavePattern(1);
            // Asks the EMS manager itself for the mapping. This has to happen before the patterns
            // are freed and while the PC still runs.
            const auto& ems = *frost::Machine::get().find<frost::EmsManager>();
            for (int p = 0; p < 4; ++p) mapped[p] = ems.mappedLogical(p, &handles[p]);
            EmsFreeAllPatterns();
        },
        64000, Blaster());
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(same) << "pattern 1 did not read back as stored";
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(mapped[p], 5 + p) << "physical page " << p;
        EXPECT_EQ(handles[p], mixerHandle) << "physical page " << p;
    }
}

TEST_F(PlayerProgram, StopsAtTheEndOfTheSongAfterEachPass) {
    const fs::path file = Write("song.mod", frosttest::SmallMod(8, 2));
    const double length = frostinfo::Examine(file, {}).length;
    // A row lasts 0.12 s at speed 6 and tempo 125, so 64 rows take 7.68 s and the two patterns
    // 15.36 s.
    ASSERT_NEAR(length, 2 * 7.68, 0.01);
    for (int loops : {1, 2, 3}) {
        const std::string tail = " song.mod /L" + std::to_string(loops);
        EXPECT_EQ(Run(tail, Blaster()), PlayExitEnd) << loops;
        EXPECT_EQ(PlayPass, loops);
        // TotalMs stays the length of one pass, while ElapsedMs grows with the loops: three passes
        // take about 46.08 s.
        EXPECT_NEAR(TotalMs / 1000.0, length, 0.001);
        // Each pass within one row (0.12 s) of frostinfo's length.
        EXPECT_NEAR(ElapsedMs / 1000.0, loops * length, 0.121 * loops) << loops;
    }
}

TEST_F(PlayerProgram, KeysEndTheProgramOrMoveThroughTheOrders) {
    Write("song.mod", frosttest::SmallMod(4, 4));
    struct Case {
        std::vector<std::string> keys;
        int exitCode;
        int orderAfter;  // CurrentOrder 0.5 s after the last key, -1: not looked at
    };
    // Keys are typed from 3 s on, half a second apart, and the first order lasts 7.68 s. Any
    // change of order seen here thus comes from the keys: right, right, left goes 0, 1, 2, 1. Left
    // in the first order stays at 0.
    const Case cases[] = {
        {{"q"}, PlayExitQuit, -1},
        {{"esc"}, PlayExitQuit, -1},
        {{"n"}, PlayExitNext, -1},
        {{"right"}, PlayExitEnd, 1},
        {{"right", "right"}, PlayExitEnd, 2},
        {{"right", "right", "left"}, PlayExitEnd, 1},
        {{"left"}, PlayExitEnd, 0},
    };
    for (const Case& c : cases) {
        int order = -1;
        const int code = Run(" song.mod", Blaster(), [&](frost::Machine& machine) {
            double at = 3;
            for (const std::string& key : c.keys) {
                // The key is captured by value, because the event fires long after this loop has
                // ended.
                machine.schedule(static_cast<frost::Nanos>(at * 1e9),
                                 [&machine, key] { frost::host::TypeKey(machine, key); });
                at += 0.5;
            }
            machine.schedule(static_cast<frost::Nanos>(at * 1e9), [&order] { order = CurrentOrder; });
        });
        const std::string what = c.keys.front() + " x" + std::to_string(c.keys.size());
        EXPECT_EQ(code, c.exitCode) << what;
        if (c.orderAfter >= 0) {
            EXPECT_EQ(order, c.orderAfter) << what;
        }
        // The key came at 3 s, so an end before 4 s shows that the program obeyed it and did not
        // play the song out.
        if (c.exitCode != PlayExitEnd) {
            EXPECT_LT(ElapsedMs, 4000u) << what;
        }
    }
}

std::string TextLine(int line) {
    std::string text;
    const uint8_t* cells = FarPtr(TextSegment, static_cast<uint16_t>(line * 160));
    for (int c = 0; c < 80; ++c) text += static_cast<char>(cells[2 * c]);
    return text;
}

TEST_F(PlayerProgram, TheScreenShowsTheSongTheCardThePlaceAndEveryChannel) {
    Write("song.mod", frosttest::SmallMod(8, 2));
    std::vector<std::string> lines;
    const int code = Run(" song.mod", Blaster(), [&](frost::Machine& machine) {
        // The lines are copied before Q is typed in the same event, so the snapshot shows the
        // player and not what follows its end.
        machine.schedule(static_cast<frost::Nanos>(3.5e9), [&] {
            for (int l = 0; l < 25; ++l) lines.push_back(TextLine(l));
            frost::host::TypeKey(machine, "q");
        });
    });
    ASSERT_EQ(code, PlayExitQuit);
    // Stops the test here if the snapshot is incomplete, since the checks below index the lines
    // without testing.
    ASSERT_EQ(lines.size(), 25u);
    const auto has = [&](int line, const std::string& text) {
        EXPECT_NE(lines[static_cast<size_t>(line)].find(text), std::string::npos)
            << "line " << line << " '" << lines[static_cast<size_t>(line)] << "' lacks '" << text << "'";
    };
    has(0, "frostplay");
    has(0, "song.mod");
    has(1, "fixture mod");
    has(1, "MOD 8CHN");
    has(1, " 8 channels");
    has(2, "Sound Blaster 16");
    has(2, "220h");
    has(2, "IRQ  7");
    // Orders count from 0, so a song of two orders ends at 001.
    has(3, "Order   000/001");
    has(3, "Speed   6");
    has(3, "Tempo 125");
    has(4, "0:03 /  0:15");
    // One line per channel: note, instrument and a bar of volume / 4 cells.
    for (int c = 0; c < 8; ++c) {
        const std::string& line = lines[static_cast<size_t>(7 + c)];
        // The fixture's volumes repeat every four channels: 64, 32, 16, 8.
        const int volume = 64 >> (c % 4);
        EXPECT_EQ(line.substr(0, 11), (c + 1 < 10 ? "  " : " ") + std::to_string(c + 1) + "  C-4 01")
            << "channel " << c;
        // 0xDB is the full block of the PC character set. Only the left 40 columns count, which
        // hold the channel's bar.
        const auto lit = std::count(line.begin(), line.begin() + 40, static_cast<char>(0xDB));
        // The bar rounds up: volume 64 lights 16 cells and volume 8 lights 2.
        EXPECT_EQ(lit, (volume + 3) / 4) << "channel " << c;
    }
    // Channels past the song's stay blank.
    EXPECT_EQ(lines[15].substr(0, 40), std::string(40, ' '));
}

}  // namespace
