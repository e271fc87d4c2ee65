// frostinfo: the facts it prints, the song length it measures, and how it
// treats bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

#include "dos/pc.h"
#include "player/player.h"
#include "tests/player/modwriter.h"
#include "tests/support/fresh_program.h"
#include "tools/songlength.h"

namespace {

namespace fs = std::filesystem;
using modwriter::Mod;
using modwriter::S3m;
using modwriter::S3mCommand;

class FrostInfo : public ::testing::Test {
  protected:
    fs::path Write(const std::string& name, const modwriter::Bytes& bytes) {
        modwriter::WriteFile(scratch_.path() / name, bytes);
        return scratch_.path() / name;
    }

    struct Result {
        int status = -1;
        std::string out;  // stdout and stderr together
    };

    static Result Tool(const std::string& arguments) {
        Result r;
        const std::string command = std::string(FROSTINFO_PATH) + " " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return r;
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    static bool Has(const std::string& text, const std::string& line) {
        return text.find(line + "\n") != std::string::npos;
    }
    // Each of `lines` is a whole line of `text`.
    static void ExpectLines(const std::string& text, std::initializer_list<const char*> lines) {
        for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << " in\n" << text;
    }

    frosttest::ScratchDirectory scratch_;
};

// One pattern at speed 6, tempo 125: 64 rows of 6 ticks of 20 ms.
Mod PlainMod() {
    Mod mod;
    mod.title = "plain song";
    mod.samples[0] = {.name = "one", .words = 100};
    mod.At(0, 0, 0) = {428, 1, 0, 0};
    return mod;
}

// Two orders; order 1 jumps back to order 0 from its row 10: 75 rows.
S3m JumpingS3m() {
    S3m s3m;
    s3m.title = "jumping";
    s3m.orders = {0, 1, 255};
    s3m.patterns.resize(2);
    s3m.instruments.push_back({.data = modwriter::Bytes(100, 0x80)});
    s3m.Add(0, {.row = 0, .channel = 2, .noteInstrument = {{0x40, 1}}});
    s3m.Add(1, {.row = 10, .channel = 0, .command = {{S3mCommand('B'), 0}}});
    return s3m;
}

TEST_F(FrostInfo, PrintsModFactsAndLength) {
    const auto file = Write("plain.mod", PlainMod().Build());
    const Result r = Tool(file.string());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectLines(r.out, {"format: MOD \"M.K.\"", "title: plain song", "channels: 4", "active channels: 4",
                        "instruments: 31", "song length: 1", "patterns: 1", "initial speed: 6",
                        "initial tempo: 125", "load status: 0 (loaded)", "length: 7.68 s"});
}

TEST_F(FrostInfo, PrintsS3mFactsAndLength) {
    const auto file = Write("jump.s3m", JumpingS3m().Build());
    const Result r = Tool(file.string());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectLines(r.out,
                {"format: S3M", "title: jumping", "channels: 4", "active channels: 3", "instruments: 1",
                 "song length: 2", "patterns: 2", "length: 9.00 s"});  // 75 rows * 6 ticks * 20 ms
}

TEST_F(FrostInfo, TimelineListsEveryRowOnce) {
    const auto file = Write("jump.s3m", JumpingS3m().Build());
    const Result r = Tool("--timeline " + file.string());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectLines(r.out, {"timeline: time order row pattern speed tempo", "0.00 0 0 0 6 125",
                        "0.12 0 1 0 6 125", "7.68 1 0 1 6 125", "8.88 1 10 1 6 125"});
    size_t rows = 0;
    for (size_t at = r.out.find(" 6 125\n"); at != std::string::npos; at = r.out.find(" 6 125\n", at + 1))
        ++rows;
    EXPECT_EQ(rows, 75u);
}

TEST_F(FrostInfo, SeveralFilesOneAfterAnother) {
    const auto a = Write("plain.mod", PlainMod().Build());
    const auto b = Write("jump.s3m", JumpingS3m().Build());
    const Result r = Tool(a.string() + " " + (scratch_.path() / "missing.mod").string() + " " + b.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "length: 7.68 s")) << r.out;
    EXPECT_TRUE(Has(r.out, "length: 9.00 s")) << r.out;
    EXPECT_NE(r.out.find("missing.mod: no such file"), std::string::npos) << r.out;
}

// A host file name is a host path as given: a colon or a backslash in it is
// part of the name, not a DOS drive or folder.
TEST_F(FrostInfo, HostNamesAreTakenAsGiven) {
    Write("b.mod", PlainMod().Build());
    Mod other = PlainMod();
    other.title = "the other song";
    for (const char* name : {"a:b.mod", "x\\b.mod", "C:\\b.mod"}) {
        const auto file = Write(name, other.Build());
        const Result r = Tool("'" + file.string() + "'");
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
        ExpectLines(r.out, {"title: the other song"});
    }
    // However long the name, the tool reads it.
    const auto longName = Write(std::string(120, 'n') + ".mod", other.Build());
    const Result r = Tool(longName.string());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectLines(r.out, {"title: the other song"});
}

struct BadInput {
    const char* name;
    modwriter::Bytes bytes;
    const char* message;
};

TEST_F(FrostInfo, BadInputGetsAMessageAndAFailingStatus) {
    Mod wide = PlainMod();
    wide.signature = "33CH";
    Mod cut = PlainMod();
    cut.truncate = 600;
    Mod badOrder = PlainMod();
    badOrder.orders[3] = 200;
    const std::vector<BadInput> cases = {
        {"short.mod", modwriter::Bytes(20, 1), "too short to be a module (20 bytes)"},
        {"header.mod", modwriter::Bytes(500, 0), "not loaded: the file could not be read"},
        {"wide.mod", wide.Build(), "not loaded: too many channels"},
        {"order.mod", badOrder.Build(), "order list names a pattern above 127"},
        {"cut.mod", cut.Build(), "the file ends early (read error, run-time error 100)"},
    };
    for (const auto& c : cases) {
        const auto file = Write(c.name, c.bytes);
        const Result r = Tool(file.string());
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("length:"), std::string::npos) << c.name;
    }
    const Result dir = Tool(scratch_.path().string());
    EXPECT_EQ(dir.status, 1);
    EXPECT_NE(dir.out.find("not a regular file"), std::string::npos) << dir.out;
}

struct CommandLine {
    const char* arguments;
    const char* message;
};

TEST_F(FrostInfo, CommandLineErrorsGetOneLineAndStatusTwo) {
    const auto file = Write("plain.mod", PlainMod().Build());
    const std::string name = file.string();
    const std::vector<CommandLine> cases = {
        {"", "frostinfo: no module file given (see frostinfo --help)\n"},
        {"--timeline", "frostinfo: no module file given (see frostinfo --help)\n"},
        {"--bogus PLAIN",
         "frostinfo: The following argument was not expected: --bogus (see frostinfo --help)\n"},
        {"--tick-limit abc PLAIN",
         "frostinfo: --tick-limit: must be a whole number of ticks above 0, got 'abc' (see frostinfo "
         "--help)\n"},
        {"--tick-limit -1 PLAIN",
         "frostinfo: --tick-limit: must be a whole number of ticks above 0, got '-1' (see frostinfo "
         "--help)\n"},
        {"--tick-limit 0 PLAIN",
         "frostinfo: --tick-limit: must be a whole number of ticks above 0, got '0' (see frostinfo "
         "--help)\n"},
        {"--tick-limit 99999999999999999999 PLAIN",
         "frostinfo: --tick-limit: must be at most 18446744073709551615 ticks, got '99999999999999999999' "
         "(see "
         "frostinfo --help)\n"},
        {"PLAIN --tick-limit", "frostinfo: --tick-limit: 1 required N missing (see frostinfo --help)\n"},
    };
    for (const auto& c : cases) {
        std::string arguments = c.arguments;
        if (const size_t at = arguments.find("PLAIN"); at != std::string::npos)
            arguments.replace(at, 5, name);
        const Result r = Tool(arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.out, c.message) << c.arguments;
    }
    // The smallest tick limit is taken.
    const Result one = Tool("--tick-limit 1 " + name);
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_TRUE(Has(one.out, "length: 0.02 s (no repeat within 1 ticks)")) << one.out;
    // So is the largest the counter holds.
    const Result most = Tool("--tick-limit 18446744073709551615 " + name);
    EXPECT_EQ(most.status, 0) << most.out;
    EXPECT_TRUE(Has(most.out, "length: 7.68 s")) << most.out;
}

// The player reads no sample data on the tool's PC: what the instrument
// headers promise is checked against the file's size.
struct CutCase {
    const char* name;
    modwriter::Bytes bytes;
    int status;
    std::vector<std::string> warnings;
};

TEST_F(FrostInfo, SampleDataCutShortIsWarnedOf) {
    Mod whole = PlainMod();
    whole.samples[1] = {.name = "two", .words = 50};
    Mod cutMod = whole;
    cutMod.truncate = 30;  // inside sample 2
    Mod deepMod = whole;
    deepMod.truncate = 150;  // all of sample 2 and 50 bytes of sample 1
    S3m wholeS3m = JumpingS3m();
    // The sample data come last; with 600 bytes of it the file needs no
    // padding to its minimum size.
    wholeS3m.instruments[0].data = modwriter::Bytes(600, 0x80);
    S3m cutS3m = wholeS3m;
    cutS3m.truncate = 40;
    S3m promising = wholeS3m;  // the header asks for more than the data written
    promising.instruments[0].length = 1000;
    S3m wide = wholeS3m;  // 16-bit: 600 samples need 1200 bytes
    wide.instruments[0].flags = 0x04;
    S3m stereo = wholeS3m;  // stereo: 300 samples a side fill the 600 bytes
    stereo.instruments[0].flags = 0x02;
    stereo.instruments[0].length = 300;
    S3m many = cutS3m;
    many.insNum = 40000;  // a negative instrument count; records 1 to 99 still hold headers
    const std::string silence = "this player plays the missing bytes as silence";
    const std::string stops = "the player stops with run-time error 100 on this file";
    const std::vector<CutCase> cases = {
        {"whole.mod", whole.Build(), 0, {}},
        {"cut.mod", cutMod.Build(), 0, {"instrument 2 ends 30 bytes past the end of the file; " + silence}},
        {"deep.mod",
         deepMod.Build(),
         0,
         {"instrument 1 ends 50 bytes past the end of the file; " + silence,
          "instrument 2 ends 150 bytes past the end of the file; " + silence}},
        {"whole.s3m", wholeS3m.Build(), 0, {}},
        {"cut.s3m", cutS3m.Build(), 1, {"instrument 1 ends 40 bytes past the end of the file; " + stops}},
        {"promising.s3m",
         promising.Build(),
         1,
         {"instrument 1 ends 400 bytes past the end of the file; " + stops}},
        {"many.s3m", many.Build(), 1, {"instrument 1 ends 40 bytes past the end of the file; " + stops}},
        {"wide.s3m", wide.Build(), 1, {"instrument 1 ends 600 bytes past the end of the file; " + stops}},
        {"stereo.s3m", stereo.Build(), 0, {}},
    };
    for (const auto& c : cases) {
        const Result r = Tool(Write(c.name, c.bytes).string());
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "load status: 0 (loaded)")) << c.name << "\n" << r.out;
        std::string expected;
        for (const std::string& w : c.warnings) expected += "warning: sample data of " + w + "\n";
        const size_t at = r.out.find("warning:");
        const std::string got =
            at == std::string::npos ? "" : r.out.substr(at, r.out.find("\nlength:", at) + 1 - at);
        EXPECT_EQ(got, expected) << c.name << "\n" << r.out;
    }
}

TEST_F(FrostInfo, HelpExplainsTheOptions) {
    const Result r = Tool("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--timeline"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("files"), std::string::npos) << r.out;
    EXPECT_NE(Tool("").status, 0);
}

// ---------------------------------------------------------------------------
// The length rule, on the examination itself
// ---------------------------------------------------------------------------

// The song ends where it first comes back to an order, row and loop state
// it has played, whatever the speed and tempo are then.
struct LengthCase {
    const char* name;
    Mod mod;
    double seconds;
};

Mod TwoOrders() {
    Mod mod = PlainMod();
    mod.SetPatterns(2);
    mod.songLength = 2;
    mod.orders[1] = 1;
    return mod;
}

std::vector<LengthCase> LengthCases() {
    std::vector<LengthCase> cases;
    // Order 0 at speed 6 (7.68 s), order 1 at speed 3 (3.84 s), then back to
    // order 0 at speed 3: the song has ended.
    Mod slower = TwoOrders();
    slower.At(1, 0, 0) = {0, 0, 0xF, 3};
    slower.At(1, 63, 1) = {0, 0, 0xB, 0};
    cases.push_back({"SlowerSecondOrder", slower, 11.52});
    // The same, with order 0 setting speed 6 again on its first row.
    Mod again = slower;
    again.At(0, 0, 2) = {0, 0, 0xF, 6};
    cases.push_back({"SpeedSetAgainOnReturn", again, 11.52});
    // Speed 3 and tempo 150 from row 0 on: 64 rows of 3 ticks of 2.5 / 150 s.
    Mod faster = PlainMod();
    faster.At(0, 0, 1) = {0, 0, 0xF, 3};
    faster.At(0, 0, 2) = {0, 0, 0xF, 150};
    cases.push_back({"SpeedAndTempoOnTheFirstRow", faster, 64 * 3 * 2.5 / 150});
    // A jump past the song on order 1 row 10 ends it there: 75 rows.
    Mod ended = TwoOrders();
    ended.SetPatterns(3);
    ended.songLength = 3;
    ended.orders[2] = 2;
    ended.At(1, 10, 0) = {0, 0, 0xB, 0xFE};
    cases.push_back({"SongEndJump", ended, 75 * 6 * 0.02});
    return cases;
}

TEST_F(FrostInfo, LengthEndsAtTheFirstReturnToAPlayedRow) {
    for (const LengthCase& c : LengthCases()) {
        const auto facts = frostinfo::Examine(Write(std::string(c.name) + ".mod", c.mod.Build()), {});
        ASSERT_EQ(facts.runError, 0) << c.name;
        EXPECT_EQ(facts.ending, frostinfo::Ending::Repeats) << c.name;
        EXPECT_NEAR(facts.length, c.seconds, 1e-9) << c.name;
    }
    const Result r = Tool(Write("slower.mod", LengthCases()[0].mod.Build()).string());
    EXPECT_TRUE(Has(r.out, "length: 11.52 s")) << r.out;
}

// ---------------------------------------------------------------------------
// The trace
// ---------------------------------------------------------------------------

struct TracedVoice {
    int period = 0, volume = 0, pan = 0, instrument = 0, offset = 0, flags = 0;
};

struct TracedTick {
    double time = 0;
    int order = 0, row = 0, tick = 0, speed = 0, tempo = 0;
    std::map<int, TracedVoice> voices;
};

// The tick lines of frostinfo --trace output.
std::vector<TracedTick> TraceLines(const std::string& out) {
    std::vector<TracedTick> ticks;
    std::istringstream in(out);
    std::string line;
    bool inTrace = false;
    while (std::getline(in, line)) {
        if (line.rfind("trace:", 0) == 0) {
            inTrace = true;
            continue;
        }
        if (!inTrace) continue;
        if (line.rfind("length:", 0) == 0) break;
        std::istringstream fields(line);
        TracedTick t;
        fields >> t.time >> t.order >> t.row >> t.tick >> t.speed >> t.tempo;
        std::string bar;
        int voice = 0;
        TracedVoice v;
        while (fields >> bar >> voice >> v.period >> v.volume >> v.pan >> v.instrument >> v.offset >>
               std::hex >> v.flags >> std::dec)
            t.voices[voice] = v;
        ticks.push_back(t);
    }
    return ticks;
}

// Vibrato 448 on channel 0, volume slide A0F on channel 1, and on channel 2
// a tone portamento with speed 8 from C-4 (1712) to C#-4 (1616) on row 1.
Mod TracedMod() {
    Mod mod = PlainMod();
    mod.samples[0].words = 4000;
    mod.At(0, 0, 0) = {428, 1, 0x4, 0x48};
    mod.At(0, 0, 1) = {428, 1, 0xA, 0x0F};
    mod.At(0, 0, 2) = {428, 1, 0, 0};
    mod.At(0, 1, 2) = {404, 0, 0x3, 0x08};
    return mod;
}

TEST_F(FrostInfo, TraceShowsWhatTheEngineComputedOnEveryTick) {
    const auto file = Write("traced.mod", TracedMod().Build());
    const Result r = Tool("--trace --ticks 12 " + file.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<TracedTick> ticks = TraceLines(r.out);
    ASSERT_EQ(ticks.size(), 12u) << r.out;
    for (size_t t = 0; t < ticks.size(); ++t) {
        EXPECT_NEAR(ticks[t].time, 0.02 * static_cast<double>(t), 1e-4) << t;
        EXPECT_EQ(ticks[t].row, static_cast<int>(t / 6)) << t;
        EXPECT_EQ(ticks[t].tick, static_cast<int>(t % 6) + 1) << t;
        EXPECT_EQ(ticks[t].speed, 6);
        EXPECT_EQ(ticks[t].tempo, 125);
        ASSERT_EQ(ticks[t].voices.size(), 3u) << t;  // channel 3 never sounds
    }
    // Vibrato: sine positions 0, 4, 8, ... at depth 8 (delta depth * sine / 16).
    const int vibrato[6] = {1712, 1712 + 12, 1712 + 22, 1712 + 29, 1712 + 32, 1712 + 29};
    // Volume slide A0F: 15 down on ticks 2 to 6, stopping at 0.
    const int volume[6] = {64, 49, 34, 19, 4, 0};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(ticks[t].voices.at(0).period, vibrato[t]) << t;
        EXPECT_EQ(ticks[t].voices.at(1).volume, volume[t]) << t;
    }
    EXPECT_EQ(ticks[0].voices.at(0).flags & 0x10, 0x10);  // the note starts
    EXPECT_EQ(ticks[0].voices.at(0).instrument, 1);
    EXPECT_EQ(ticks[1].voices.at(1).flags, 0x01);  // the slide changes the volume
    // Tone portamento: from the row's second tick, 32 per tick, to the target.
    const int porta[6] = {1712, 1680, 1648, 1616, 1616, 1616};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(ticks[6 + t].voices.at(2).period, porta[t]) << t;
    EXPECT_EQ(ticks[6].voices.at(2).flags & 0x10, 0);  // no restart

    // Without --ticks the trace runs to the end of the length.
    const Result whole = Tool("--trace " + file.string());
    EXPECT_EQ(TraceLines(whole.out).size(), 64u * 6) << whole.out.substr(0, 2000);
    EXPECT_TRUE(Has(whole.out, "length: 7.68 s"));
}

TEST_F(FrostInfo, TicksNeedsTraceAndACount) {
    const std::string name = Write("plain.mod", PlainMod().Build()).string();
    const std::vector<CommandLine> cases = {
        {"--ticks 5", "frostinfo: --ticks: needs --trace (see frostinfo --help)\n"},
        {"--trace --ticks 0",
         "frostinfo: --ticks: must be a whole number of ticks above 0, got '0' (see frostinfo "
         "--help)\n"},
        {"--trace --ticks x",
         "frostinfo: --ticks: must be a whole number of ticks above 0, got 'x' (see frostinfo "
         "--help)\n"},
    };
    for (const auto& c : cases) {
        const Result r = Tool(std::string(c.arguments) + " " + name);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.out, c.message) << c.arguments;
    }
}

// ---------------------------------------------------------------------------
// Whether the demo can load the module
// ---------------------------------------------------------------------------

// An 8-channel song of `patterns` patterns (2560 bytes each on the heap).
Mod EightChannels(int patterns) {
    Mod mod;
    mod.signature = "8CHN";
    mod.channels = 8;
    mod.SetPatterns(patterns);
    mod.songLength = static_cast<uint8_t>(patterns);
    for (int i = 0; i < patterns; ++i) mod.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    mod.samples[0] = {.name = "one", .words = 100};
    mod.At(0, 0, 0) = {428, 1, 0, 0};
    return mod;
}

// Loads the module the way the demo does, in a heap of the main program's
// 64000 bytes: on the demo's Sound Blaster 16 (mixer open, samples in
// expanded memory), or with no card, which takes the heap the UltraSound
// path takes (its driver keeps nothing on the heap). Gives the exit code.
int DemoLoad(const fs::path& file, bool blaster) {
    frosttest::ResetDeviceGlobals();
    frost::PcConfig config;
    config.dosDirectory = file.parent_path();
    config.soundBlaster = blaster;
    if (blaster) config.environment = {{"BLASTER", "A220 I5 D1 H5 T6"}};
    const std::string name = file.filename().string();
    const int code = frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            if (blaster) {
                const int16_t kind = DetectDevice(0);
                if (kind != DeviceBlaster16) Halt(90);
                ConfigureDevice(kind);
            }
            OpenDevice();
            LoadModule(name.c_str());
            if (!ModuleLoaded) Halt(91);
            FreeModule();
            CloseDevice();
        },
        frostinfo::DemoHeapBytes, config);
    frosttest::ResetDeviceGlobals();
    return code;
}

struct FitCase {
    int patterns;
    bool ultrasoundFits;
    bool blasterFits;
};

TEST_F(FrostInfo, FitWarningAgreesWithTheDemosOwnLoad) {
    const std::string warning =
        "warning: frostmix will stop with run-time error 203 on this module; frostplay plays it";
    // Both fit; one pattern more and the Sound Blaster's mixer blocks no
    // longer leave room; far more and neither card does.
    for (const FitCase& c : {FitCase{8, true, true}, FitCase{9, true, false}, FitCase{18, false, false}}) {
        const std::string name = "fit" + std::to_string(c.patterns) + ".mod";
        const auto file = Write(name, EightChannels(c.patterns).Build());
        const Result r = Tool(file.string());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string heap = std::to_string(18432 + 2560 * c.patterns);
        const std::string mixed = std::to_string(18432 + 2560 * c.patterns + 18448 + 4096 + 1040);
        ExpectLines(r.out, {("demo heap (UltraSound): " + heap + " of 64000 bytes" +
                             (c.ultrasoundFits ? "" : " (does not fit)"))
                                .c_str(),
                            ("demo heap (Sound Blaster): " + mixed + " of 64000 bytes" +
                             (c.blasterFits ? "" : " (does not fit)"))
                                .c_str()});
        EXPECT_EQ(Has(r.out, warning), !c.blasterFits) << r.out;
        EXPECT_EQ(DemoLoad(file, true), c.blasterFits ? 0 : 203) << name;
        EXPECT_EQ(DemoLoad(file, false), c.ultrasoundFits ? 0 : 203) << name;
    }
}

// An S3M stores only the patterns its order list plays: 32-channel
// patterns take 10240 bytes each, and ten more in the file take nothing.
TEST_F(FrostInfo, FitCountsTheS3mPatternsThatAreStored) {
    for (const FitCase& c : {FitCase{2, true, true}, FitCase{3, true, false}}) {
        S3m s3m;
        for (int ch = 0; ch < 32; ++ch)
            s3m.channelSettings[static_cast<size_t>(ch)] = static_cast<uint8_t>(ch % 16);
        s3m.patterns.resize(static_cast<size_t>(c.patterns + 10));
        s3m.orders.clear();
        for (int p = 0; p < c.patterns; ++p) s3m.orders.push_back(static_cast<uint8_t>(p));
        s3m.orders.push_back(255);
        const std::string name = "fit" + std::to_string(c.patterns) + ".s3m";
        const auto file = Write(name, s3m.Build());
        const Result r = Tool(file.string());
        EXPECT_TRUE(Has(r.out, "demo heap (UltraSound): " + std::to_string(18432 + 10240 * c.patterns) +
                                   " of 64000 bytes"))
            << r.out;
        EXPECT_EQ(r.out.find("(does not fit)") == std::string::npos, c.blasterFits) << r.out;
        EXPECT_EQ(DemoLoad(file, true), c.blasterFits ? 0 : 203) << name;
        EXPECT_EQ(DemoLoad(file, false), c.ultrasoundFits ? 0 : 203) << name;
    }
}

TEST_F(FrostInfo, UltrasoundMemoryOfTheSamples) {
    // From address 16: instrument 0 (empty, 2 bytes), the 200-byte sample and
    // its two bytes, 30 more empty instruments; the last writes a third zero.
    const Result small = Tool(Write("small.mod", PlainMod().Build()).string());
    EXPECT_TRUE(Has(small.out, "ultrasound memory: 281 of 1048576 bytes")) << small.out;
    // An S3M sample of a megabyte does not fit beside the first 16 bytes.
    S3m big;
    big.instruments.push_back({.data = modwriter::Bytes(1048576, 0x80)});
    const Result r = Tool(Write("big.s3m", big.Build()).string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "ultrasound memory: 1048595 of 1048576 bytes (does not fit)")) << r.out;
    EXPECT_NE(r.out.find("warning: the samples need more than the UltraSound's 1 MB"), std::string::npos)
        << r.out;
    EXPECT_EQ(small.out.find("warning:"), std::string::npos) << small.out;
}

TEST_F(FrostInfo, LoopsAndDelaysCountTheirTime) {
    Mod mod = PlainMod();
    mod.At(0, 4, 0) = {0, 0, 0xE, 0x60};
    mod.At(0, 7, 0) = {0, 0, 0xE, 0x62};  // rows 4..7 three times: 8 rows more
    mod.At(0, 9, 1) = {0, 0, 0xE, 0xE3};  // row 9 lasts 4 rows
    const auto file = Write("loop.mod", mod.Build());
    frostinfo::Options options;
    options.timeline = true;
    const auto facts = frostinfo::Examine(file, options);
    ASSERT_EQ(facts.runError, 0);
    EXPECT_NEAR(facts.length, (64 + 8 + 3) * 6 * 0.02, 1e-9);
    EXPECT_EQ(facts.timeline.size(), 64u + 8);
}

TEST_F(FrostInfo, SpeedZeroIsReportedAsFrozen) {
    Mod mod = PlainMod();
    mod.At(0, 2, 0) = {0, 0, 0xF, 0};
    const auto facts = frostinfo::Examine(Write("frozen.mod", mod.Build()), {});
    EXPECT_EQ(facts.ending, frostinfo::Ending::Frozen);
    EXPECT_NEAR(facts.length, (2 * 6 + 1) * 0.02, 1e-9);
}

TEST_F(FrostInfo, LargeModulesFit) {
    Mod mod;
    mod.signature = "32CH";
    mod.channels = 32;
    mod.SetPatterns(100);
    mod.songLength = 100;
    for (int i = 0; i < 100; ++i) mod.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const auto facts = frostinfo::Examine(Write("big.mod", mod.Build()), {});
    ASSERT_EQ(facts.runError, 0);
    EXPECT_TRUE(facts.loaded);
    EXPECT_NEAR(facts.length, 100 * 64 * 6 * 0.02, 1e-6);
}

}  // namespace

namespace {

// Damaged files: random bytes under a valid signature. Each must end as a
// load refusal, a read error or a played song, never as a crash.
TEST(FrostInfoRobustness, DamagedModulesNeverCrash) {
    const frosttest::ScratchDirectory scratch;
    const fs::path& dir = scratch.path();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    frostinfo::Options options;
    options.tickLimit = 20000;
    int loaded = 0;
    for (int n = 0; n < 60; ++n) {
        const bool s3m = n % 2 == 1;
        modwriter::Bytes bytes(static_cast<size_t>(600 + (n * 997) % 12000));
        for (auto& b : bytes) b = next();
        if (s3m) {
            std::memcpy(bytes.data() + 0x2C, "SCRM", 4);
            if (n % 4 == 1) {  // small counts, so that some get as far as playing
                bytes[0x20] = static_cast<uint8_t>(next() % 16);
                bytes[0x21] = 0;
                bytes[0x22] = static_cast<uint8_t>(next() % 8);
                bytes[0x23] = 0;
                bytes[0x24] = static_cast<uint8_t>(next() % 8);
                bytes[0x25] = 0;
            }
        } else if (bytes.size() > 1084) {
            std::memcpy(bytes.data() + 1080, "M.K.", 4);
            for (int i = 952; i < 1080; ++i) bytes[static_cast<size_t>(i)] &= 0x01;  // orders 0 and 1
        }
        const fs::path file = dir / ("d" + std::to_string(n) + (s3m ? ".s3m" : ".mod"));
        modwriter::WriteFile(file, bytes);
        const auto facts = frostinfo::Examine(file, options);
        EXPECT_TRUE(facts.runError == 0 || facts.runError == 100) << file << " " << facts.runError;
        loaded += facts.loaded;
    }
    EXPECT_GT(loaded, 5);
}

}  // namespace
