// DOS EXEC of program images, the child's exit code and memory.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "dos/api.h"
#include "dos/dos.h"
#include "helpers.h"

namespace frost {
namespace {

using test::DosDirectory;
using test::RunProgram;
using test::Settle;
using test::Type;

// The mode and code reach the child through the DOS environment, so both have to be in the
// configuration before the Pc is built from it. Without a code, CHILDCODE stays unset instead of
// being set to an empty string.
PcConfig WithMode(const DosDirectory& dir, const std::string& mode, const std::string& code = "") {
    PcConfig c = dir.config();
    c.environment["CHILDMODE"] = mode;
    if (!code.empty()) c.environment["CHILDCODE"] = code;
    return c;
}

TEST(Exec, RunsAnImageAndHandsBackItsExitCodeOnce) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "halt", "42"));
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        EXPECT_EQ(DosError(), 0);
        EXPECT_EQ(DosExitCode(), 42);
        EXPECT_EQ(DosExitCode(), 0);  // read once
    });
    const auto& programs = pc.dos().programs();
    // The test body is program 0 and the child program 1; the assert stops the test before an
    // index past the end.
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[1].name, "dostest.001");
    EXPECT_EQ(programs[1].exit_code, 42);
    EXPECT_GT(programs[1].start_s, programs[0].start_s);
    EXPECT_GE(programs[1].end_s, programs[1].start_s);
    // The parent outlives its child, so its end time can't come before the child's.
    EXPECT_GE(programs[0].end_s, programs[1].end_s);
}

TEST(Exec, TheChildGetsTheCommandTailFromTheParameterBlock) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "tail"));
    RunProgram(pc, [] {
        // Both spellings of the name have to find the same file. The output shows the tail's count
        // byte, its text and the 0Dh after it: " /x y" counts 5 with its leading blank.
        Exec("DOSTEST.001", "");
        Exec("dostest.001", " /x y");
    });
    EXPECT_EQ(pc.dos().consoleText(), "tail=0,,0D\r\ntail=5, /x y,0D\r\n");
}

TEST(Exec, TheChildsEnvironmentEndsWithItsProgramPath) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "path"));
    RunProgram(pc, [] { Exec("dostest.001", ""); });
    // The path is the full DOS path in upper case, although Exec got a bare lower-case name. The
    // count is that of the strings that follow the variables.
    EXPECT_EQ(pc.dos().consoleText(), "count=1 path=C:\\FROSTMIX\\DOSTEST.001\r\n");
}

TEST(Exec, DosTerminateEndsTheChildWithoutItsExitChain) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "terminate"));
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        // 21h is the code the child passes to DOS when it ends itself that way; the parent reads
        // it just like one from Halt.
        EXPECT_EQ(DosExitCode(), 0x21);
    });
    EXPECT_EQ(pc.dos().consoleText(), "");
}

TEST(Exec, EveryLoadStartsWithFreshData) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "runs"));
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        Exec("dostest.001", "");
    });
    // Data kept from the first load would make the second line read runs=2.
    EXPECT_EQ(pc.dos().consoleText(), "runs=1\r\nruns=1\r\n");
}

TEST(Exec, ARunErrorInTheChildEndsOnlyTheChild) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "error"));
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             Exec("dostest.001", "");
                             // Loading and running are reported apart: DosError stays 0 because
                             // the child did start, and its run error 203 comes back as its exit
                             // code.
                             EXPECT_EQ(DosError(), 0);
                             EXPECT_EQ(DosExitCode(), 203);
                             WriteText("parent goes on\r\n");
                         }),
              0);
    EXPECT_EQ(pc.dos().consoleText(), "Runtime error 203 at 0000:0000.\r\nparent goes on\r\n");
    // The child's heap was its own: the parent's first program peak is untouched.
    EXPECT_EQ(pc.dos().heapPeakBytes(), 0u);
}

// One way for Exec to fail. The text in what labels the failed checks and also becomes the test's
// name, so it must stay distinct between rows after the replacement below.
struct Failure {
    const char* what;
    const char* name;
    int16_t error;
};

class ExecFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ExecFailure, FailsWithTheDosErrorAndNothingElseHappens) {
    DosDirectory dir;
    dir.write("notanimage.bin", "this is text, not a program image");
    dir.write("noentry.so", "");
    Pc pc(WithMode(dir, "halt", "5"));
    const Failure& f = GetParam();
    RunProgram(pc, [&] {
        // A byte-for-byte copy of 40000h bytes (256 KB) from the arena's start, to prove that a
        // failed Exec leaves no block, header or loaded data behind.
        const std::vector<uint8_t> arena(FarPtr(kArenaStart, 0), FarPtr(kArenaStart, 0) + 0x40000);
        const Nanos before = Machine::get().now();
        Exec(f.name, "");
        EXPECT_EQ(DosError(), f.error) << f.what;
        // The clock is the machine's, in nanoseconds, so the failure may cost less than one
        // simulated millisecond, however slow the host is.
        EXPECT_LT(Machine::get().now() - before, 1'000'000) << f.what;
        const std::vector<uint8_t> after(FarPtr(kArenaStart, 0), FarPtr(kArenaStart, 0) + 0x40000);
        EXPECT_TRUE(arena == after) << f.what << ": DOS memory changed";
        // No child ran, so there is no code to fetch; the 5 set in CHILDCODE would show up here if
        // one had.
        EXPECT_EQ(DosExitCode(), 0) << f.what;
    });
    EXPECT_EQ(pc.dos().programs().size(), 1u);
    EXPECT_EQ(pc.dos().consoleText(), "");
}

// The numbers are DOS error codes: 2 file not found, 8 not enough memory, 11 bad format. Three
// different kinds of bad file share code 11, so the label tells them apart.
INSTANTIATE_TEST_SUITE_P(Errors, ExecFailure,
                         ::testing::Values(Failure{"missing", "frostmix.009", 2},
                                           Failure{"not an image", "notanimage.bin", 11},
                                           Failure{"empty file", "noentry.so", 11},
                                           Failure{"loadable but no program image", "dostest.004", 11},
                                           Failure{"too big for memory", "dostest.003", 8}),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                             // GoogleTest accepts just letters, digits and underscores in a
                             // parameter name, so "not an image" becomes "not_an_image".
                             std::string name;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for negative values, which a plain char can hold.
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Exec, CtrlBreakInAChildWithTheKeyReaderEndsOnlyTheChild) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "key"));
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             Machine& m = Machine::get();
                             // Exec doesn't return until the child ends, so the key has to be
                             // scheduled beforehand; one second on, the child is waiting for a
                             // key.
                             m.schedule(m.now() + kNanosPerSecond, [] { Type("ctrl-break"); });
                             Exec("dostest.001", "");
                             EXPECT_EQ(DosExitCode(), 255);
                             Type("z");
                             EXPECT_EQ(ReadKey(), 'z');  // the parent's flag was never set
                         }),
              0);
    EXPECT_EQ(pc.dos().consoleText(), "^C\r\n");
    // Parent and child each had the key reader; both must have put their vectors back by now.
    EXPECT_TRUE(pc.dos().vectorsChanged().empty());
}

TEST(Exec, CtrlBreakInAChildWithoutTheKeyReaderReachesTheParentsHook) {
    DosDirectory dir;
    Pc pc(dir.config());
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             Machine& m = Machine::get();
                             m.schedule(m.now() + kNanosPerSecond, [] { Type("ctrl-break"); });
                             Exec("dostest.002", "");
                             EXPECT_EQ(DosExitCode(), 0);  // the child read the 0000h word
                             // The break has already reached the parent's hook here, but it takes
                             // effect at the next key read. That is why "back" comes before "^C"
                             // on the console.
                             WriteText("back\r\n");
                             ReadKey();
                         }),
              255);
    EXPECT_EQ(pc.dos().consoleText(), "back\r\n^C\r\n");
}

TEST(Exec, RunFileLoadsTheFirstProgramFromTheDosDirectory) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "halt", "17"));
    EXPECT_EQ(pc.runFile("dostest.001"), 17);
    // A failed load comes back as the negated DOS error, here 2 for file not found, and adds no
    // entry to the program list checked next.
    EXPECT_EQ(pc.runFile("missing.001"), -2);
    ASSERT_EQ(pc.dos().programs().size(), 1u);
    EXPECT_EQ(pc.dos().programs()[0].name, "dostest.001");
    // The run time's Ctrl-Break hook is gone again.
    EXPECT_TRUE(pc.dos().vectorsChanged().empty());
}

}  // namespace
}  // namespace frost
