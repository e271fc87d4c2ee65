// What frostmix tells after a run: each case provokes one thing the intro
// keeps silent about (a missing file, a card described wrongly, no expanded
// memory, a module too big or cut short) and looks for the host's line on
// standard error and in the report's warnings; the normal demo gets none.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/player/modwriter.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Runs the frostmix executable through the shell on a scratch DOS folder and compares its exit
// code, standard error and JSON report with what the case should provoke. The Diagnostics fixture
// fills the folder, a test then removes, replaces or spoils a file, and Frostmix builds the
// command line, runs it and collects the results in a RunResult. Two parameterised fixtures reuse
// this for whole tables of cases. Changes to the folder or to the host environment must come
// before the call to Frostmix, since the process reads them while it runs.
std::string Quote(const std::string& s) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The newline at the end of the text adds no empty line, so "a\nb\n" gives two lines and an empty
// text none. The tests that count lines rely on this.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The demo's whole key script: seven pages, ESC at the last, a key at the end.
const std::vector<std::string> kDemoKeys = {"--keys", "7*space,esc,enter"};

// A 32-channel MOD with more patterns than 64000 bytes of heap can hold
// (each pattern takes 64 rows x 32 cells x 5 bytes = 10240 bytes).
modwriter::Bytes TooBigModule() {
    modwriter::Mod mod;
    mod.signature = "32CH";
    mod.channels = 32;
    mod.songLength = 8;
    // Orders 0 to 7 name eight different patterns, which take 8 x 10240 = 81920 bytes; at most six
    // (61440 bytes) could fit into the 64000-byte heap.
    for (int i = 0; i < 8; ++i) mod.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    mod.SetPatterns(8);
    return mod.Build();
}

// A 4-channel MOD whose file ends in the middle of its second pattern.
modwriter::Bytes CutModule() {
    modwriter::Mod mod;
    mod.songLength = 2;
    mod.orders[1] = 1;
    mod.SetPatterns(2);
    // 64 rows x 4 channels x 4 bytes make up the 1024, so 600 falls inside the pattern and not on
    // its edge.
    mod.truncate = 600;  // the second pattern has 1024 bytes
    return mod.Build();
}

struct RunResult {
    // The process's own exit code, or a number outside 0 to 255 if the command did not end
    // normally.
    int exitCode = -1;
    std::string out;
    std::string err;
    // Stays null when the run left no report file.
    nlohmann::json report;
};

class Diagnostics : public ::testing::Test {
  protected:
    void SetUp() override {
        // The DOS files get a folder of their own, so the report and the captured output next to
        // it do not appear in the DOS directory.
        fs::create_directories(scratch_.path() / "dos");
        for (const char* name : {"frostmix.001", "frostmix.002", "frostmix.003", "frostmix.004"})
            fs::copy_file(fs::path(FROST_OUT_DIR) / name, scratch_.path() / "dos" / name);
    }
    void TearDown() override {
        // Keeps the folder of a failed test so that its files can be looked at.
        if (HasFailure()) scratch_.keep();
    }

    // The demo from the test's DOS folder, headless, with a report; the
    // host's ULTRASND and BLASTER are cleared.
    RunResult Frostmix(std::vector<std::string> args) {
        // Inserted at the front, so the caller's arguments follow these. Report and captured
        // output have fixed names, so a second call in the same test would overwrite the first
        // one's files.
        args.insert(args.begin(), {"--headless", "--dir", (scratch_.path() / "dos").string(), "--report",
                                   (scratch_.path() / "report.json").string()});
        // Card settings on the host could otherwise change the outcome; cases that need their own
        // pass them with --env.
        std::string command = "env -u ULTRASND -u BLASTER " + Quote(FROSTMIX_EXE);
        for (const std::string& a : args) command += " " + Quote(a);
        // Standard input is /dev/null, so the run cannot wait for, or take, input from the
        // terminal of whoever runs the tests.
        command += " >" + Quote((scratch_.path() / "stdout").string()) + " 2>" +
                   Quote((scratch_.path() / "stderr").string()) + " </dev/null";
        const int status = std::system(command.c_str());
        RunResult run;
        // system() returns a wait status, not an exit code. Adding 1000 to one that is no normal
        // exit keeps it from being mistaken for an expected code.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
        run.out = ReadFile(scratch_.path() / "stdout");
        run.err = ReadFile(scratch_.path() / "stderr");
        // A run that fails at the start may leave no report, and parsing an empty string would
        // throw.
        if (fs::exists(scratch_.path() / "report.json"))
            run.report = nlohmann::json::parse(ReadFile(scratch_.path() / "report.json"));
        return run;
    }

    frosttest::ScratchDirectory scratch_;
};

TEST_F(Diagnostics, TheNormalDemoGetsOnlyItsSummary) {
    std::vector<std::string> args = kDemoKeys;
    const RunResult run = Frostmix(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.report["warnings"], nlohmann::json::array()) << run.err;
    const auto lines = LinesOf(run.err);
    // Exactly one line, the summary: a warning printed on a normal run would make it two.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("frostmix: ", 0), 0u);
    EXPECT_NE(lines[0].find(" s of PC time, exit code 0; wrote report to "), std::string::npos) << lines[0];
}

// Two files whose names differ only in case both answer DOS's name: the
// one spelt as asked, else the first in byte order, is taken, and the run
// says which. The demo asks for FROSTMIX.004.
TEST_F(Diagnostics, FilesDifferingOnlyInCaseAreNamedAndOneIsTaken) {
    // The rename and the copy leave two files that differ only in case, neither spelt as the demo
    // asks. This needs a host file system that tells case apart.
    fs::rename(scratch_.path() / "dos" / "frostmix.004", scratch_.path() / "dos" / "Frostmix.004");
    fs::copy_file(scratch_.path() / "dos" / "Frostmix.004", scratch_.path() / "dos" / "frostMIX.004");
    const RunResult run = Frostmix(kDemoKeys);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The first difference is "F" (46h) against "f" (66h), so Frostmix.004 comes first in byte
    // order and is the one taken.
    const std::string note = "FROSTMIX.004 matched Frostmix.004 and frostMIX.004; DOS took Frostmix.004";
    EXPECT_NE(run.err.find("frostmix: " + note + "\n"), std::string::npos) << run.err;
    // Compares the whole array, so a second warning would fail the test too.
    EXPECT_EQ(run.report["warnings"], nlohmann::json::array({note}));
}

// Each case: what is changed, the exit code, and a piece of the line that
// must come out for it (on standard error and in the report).
struct Case {
    const char* name;
    // Appended after the demo's key script.
    std::vector<std::string> args;
    // Null leaves the folder's files as SetUp copied them.
    const char* removeFile;        // from the DOS folder
    // Null keeps the demo's own module; otherwise the function is called when the test runs and
    // its bytes replace the file.
    modwriter::Bytes (*module)();  // replaces frostmix.004
    int exitCode;
    // Each piece has to turn up on standard error and in the report's warnings as well, so a
    // message that reaches just one of the two fails.
    std::vector<std::string> expected;
};

// Takes the folder and Frostmix from Diagnostics and adds the table row as parameter.
class Provoked : public Diagnostics, public ::testing::WithParamInterface<Case> {};

TEST_P(Provoked, RunSaysWhatHappened) {
    const Case& c = GetParam();
    if (c.removeFile) fs::remove(scratch_.path() / "dos" / c.removeFile);
    if (c.module) modwriter::WriteFile(scratch_.path() / "dos" / "frostmix.004", c.module());
    std::vector<std::string> args = kDemoKeys;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Frostmix(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // The report is const here, and operator[] on a const JSON object requires the key to exist,
    // so a run without warnings or without a report must stop at this point.
    ASSERT_TRUE(run.report.contains("warnings")) << run.err;
    std::string warnings;
    // The newline between warnings keeps a piece from matching across the end of one and the start
    // of the next.
    for (const auto& w : run.report["warnings"]) warnings += w.get<std::string>() + "\n";
    for (const std::string& piece : c.expected) {
        EXPECT_NE(run.err.find(piece), std::string::npos) << "wanted: " << piece << "\n" << run.err;
        EXPECT_NE(warnings.find(piece), std::string::npos) << "wanted: " << piece << "\n" << warnings;
    }
    // One line each, all in the program's name, the summary last.
    const auto lines = LinesOf(run.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("frostmix: ", 0), 0u) << line;
    // The comma before and the semicolon after the number make it an exact match: exit code 1 is
    // not found in a line that says 100.
    EXPECT_NE(lines.back().find(", exit code " + std::to_string(c.exitCode) + "; "), std::string::npos)
        << lines.back();
}

// Exit code 0 marks the rows where the demo carries on despite the problem; 1, 203 and 100 are
// those where it gives up. In the card rows the environment describes a port, IRQ or DMA channel
// that differs from the emulated card's, such as I5 for a card on IRQ 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, Provoked,
    ::testing::Values(
        Case{"MissingModule",
             {},
             "frostmix.004",
             nullptr,
             0,
             {"frostmix could not open frostmix.004: file not found (DOS error 2); the demo plays without "
              "music",
              "no sound during the run"}},
        Case{"MissingPartProgram",
             {},
             "frostmix.002",
             nullptr,
             0,
             {"frostmix could not run frostmix.002: file not found (DOS error 2)"}},
        Case{"BlasterAt240h",
             {"--env", "ULTRASND=", "--env", "BLASTER=A240 I7 D1 H5 T6"},
             nullptr,
             nullptr,
             0,
             {"Sound Blaster: the program reset a DSP at 240h, where no card sits (the Sound Blaster is at "
              "220h)",
              "no sound during the run"}},
        Case{"BlasterOnIrq5",
             {"--env", "ULTRASND=", "--env", "BLASTER=A220 I5 D1 H5 T6"},
             nullptr,
             nullptr,
             0,
             {"Sound Blaster: the program unmasked IRQ 5 for it, but the card is on IRQ 7"}},
        Case{"BlasterOnDma3",
             {"--env", "ULTRASND=", "--env", "BLASTER=A220 I7 D3 T1"},
             nullptr,
             nullptr,
             0,
             {"Sound Blaster: the program set up DMA channel 3 for it, but the card is on DMA 1 and 5"}},
        Case{"NoBlaster",
             {"--env", "ULTRASND=", "--env", "BLASTER="},
             nullptr,
             nullptr,
             0,
             {"no sound card was programmed: neither ULTRASND nor BLASTER is set in the DOS environment"}},
        Case{"UltrasoundWhereNoneSits",
             {"--cards", "sb16", "--env", "ULTRASND=240,3,3,5,5"},
             nullptr,
             nullptr,
             0,
             {"UltraSound: the program looked for a card at 240h, where none sits (the PC has no UltraSound)",
              "no sound during the run"}},
        Case{"UltrasoundLatchedElsewhere",
             {"--env", "ULTRASND=240,3,3,9,9"},
             nullptr,
             nullptr,
             0,
             {"UltraSound: the program unmasked IRQ 9 for it, but the card's IRQ latch sends them to IRQ ",
              "no sound during the run"}},
        Case{"NoExpandedMemory",
             {"--env", "ULTRASND=", "--ems", "0"},
             nullptr,
             nullptr,
             1,
             {"an expanded-memory request (INT 67h function 41h) failed: no expanded memory is installed "
              "(--ems 0)",
              "the program rang the bell 30 times: the player's exit handler"}},
        Case{"ModuleTooBigForTheHeap",
             {},
             nullptr,
             &TooBigModule,
             203,
             {"frostmix ended with run-time error 203 (heap overflow): a request for 10240 bytes while "
              "loading "
              "frostmix.004 did not fit: the largest free block of its 64000-byte heap was ",
              "(frostplay plays such modules)", "the program rang the bell 30 times"}},
        Case{"ModuleCutInsideAPattern",
             {},
             nullptr,
             &CutModule,
             100,
             {"frostmix ended with run-time error 100 (disk read error): frostmix.004 ended early",
              "the program rang the bell 30 times"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A title program file that is no image of this build: EXEC refuses it
// with one line, nothing of it runs, and the demo goes on with the writer
// and the end picture.
struct BadTitle {
    const char* name;
    // Gets the path of the good frostmix.001 in the test's folder and spoils or replaces that file
    // in place.
    void (*make)(const fs::path& file);
};

class BadTitleProgram : public Diagnostics, public ::testing::WithParamInterface<BadTitle> {};

// Looks at the refusal from three sides: the line on standard error, the list of programs that
// ran, and a marker file that a shared object's constructor would write if it were loaded.
TEST_P(BadTitleProgram, IsRefusedWithOneLineAndTheDemoGoesOn) {
    const fs::path title = scratch_.path() / "dos" / "frostmix.001";
    GetParam().make(title);
    // The path travels in the host environment, which the process started by system() inherits.
    // Just the shared object row could create the file; for the others its absence proves nothing.
    const fs::path marker = scratch_.path() / "marker";
    std::vector<std::string> args = kDemoKeys;
    ::setenv("FROST_FOREIGN_MARKER", marker.c_str(), 1);
    const RunResult run = Frostmix(args);
    ::unsetenv("FROST_FOREIGN_MARKER");
    EXPECT_FALSE(fs::exists(marker)) << "code from the DOS folder ran";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto lines = LinesOf(run.err);
    // One line for the refusal and one for the summary.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(
        lines[0],
        "frostmix: frostmix could not run frostmix.001: not a program image (DOS error 11); the demo goes on "
        "without that part");
    EXPECT_NE(lines[1].find(", exit code 0; "), std::string::npos) << lines[1];
    std::vector<std::string> ran;
    for (const auto& program : run.report["programs"]) {
        ran.push_back(program["name"].get<std::string>());
        // Applies to the demo itself as well as to its parts, so a refused part must not change
        // the demo's own exit code.
        EXPECT_EQ(program["exit_code"], 0) << program.dump();
    }
    // The list is in starting order and has no frostmix.001: the refused part is left out, not
    // listed with an error.
    EXPECT_EQ(ran, (std::vector<std::string>{"frostmix", "frostmix.002", "frostmix.003"}));
}

// The rows spoil the length, a single bit, the kind of file and the match between name and
// content. The last is a valid image, so it must be refused for its name alone.
INSTANTIATE_TEST_SUITE_P(
    Files, BadTitleProgram,
    ::testing::Values(BadTitle{"Truncated",
                               [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 5); }},
                      BadTitle{"FlippedByte",
                               [](const fs::path& file) {
                                   std::string bytes = ReadFile(file);
                                   // Byte 20 is the fifth character of the name field that starts
                                   // at byte 16. Where that holds "T" (54h), the flip makes it "P"
                                   // (50h). The check value is not renewed, so it no longer fits
                                   // either.
                                   bytes[20] = static_cast<char>(bytes[20] ^ 0x04);
                                   // The temporary stream closes at the end of this statement, so
                                   // the bytes are on disk before frostmix starts.
                                   std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
                               }},
                      BadTitle{"SharedObjectWithAConstructor",
                               [](const fs::path& file) {
                                   // SetUp has already copied the real title here, and without the
                                   // overwrite option the copy would fail.
                                   fs::copy_file(FROST_FOREIGN_OBJECT, file,
                                                 fs::copy_options::overwrite_existing);
                               }},
                      BadTitle{"TheWritersImageUnderTheTitlesName",
                               [](const fs::path& file) {
                                   fs::copy_file(file.parent_path() / "frostmix.002", file,
                                                 fs::copy_options::overwrite_existing);
                               }}),
    [](const ::testing::TestParamInfo<BadTitle>& info) { return std::string(info.param.name); });

// Covers the other way to load a file: as first program from the command line, where no parent
// program is there to carry on.
TEST_F(Diagnostics, AProgramFileThatIsNoImageIsNotRunAsTheFirstProgram) {
    fs::copy_file(FROST_FOREIGN_OBJECT, scratch_.path() / "dos" / "foreign.exe");
    const fs::path marker = scratch_.path() / "marker";
    ::setenv("FROST_FOREIGN_MARKER", marker.c_str(), 1);
    // No key script is passed, since no program gets far enough to read a key.
    const RunResult run = Frostmix({"--program", "foreign.exe"});
    ::unsetenv("FROST_FOREIGN_MARKER");
    EXPECT_FALSE(fs::exists(marker)) << "code from the DOS folder ran";
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Compares the whole text: with nothing run, no summary line may follow the error.
    EXPECT_EQ(run.err, "frostmix: cannot run foreign.exe: not a program image (DOS error 11)\n");
}

TEST_F(Diagnostics, QuietKeepsTheErrorsOnly) {
    // This module provokes a run error as well as further warnings, so the test can tell which of
    // them -q holds back.
    modwriter::WriteFile(scratch_.path() / "dos" / "frostmix.004", TooBigModule());
    std::vector<std::string> args = kDemoKeys;
    args.push_back("-q");
    const RunResult run = Frostmix(args);
    EXPECT_EQ(run.exitCode, 203);
    const auto lines = LinesOf(run.err);
    // The run error is the one line left; the summary and the other warnings are gone.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("frostmix: frostmix ended with run-time error 203", 0), 0u) << lines[0];
    // The report keeps them all.
    EXPECT_GE(run.report["warnings"].size(), 2u);
}

}  // namespace
