// DOS EXEC of program images, the child's exit code and memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dos/api.h"
#include "dos/dos.h"
#include "dos/programs.h"
#include "helpers.h"

namespace frost {
namespace {

using test::DosDirectory;
using test::RunProgram;
using test::Settle;
using test::Type;

// Runs a lambda as a PC's first program through RunProgram and has it Exec image files from a
// DosDirectory made for that test. WithMode puts CHILDMODE and CHILDCODE into the DOS environment,
// which the child inherits and reads to choose its behaviour. Results come back in two stages:
// DosError and DosExitCode are read inside the lambda, while console text, program list and
// failed-exec list are read from the Pc after the run. Failure cases spoil the image file first,
// sometimes sealing it again with Resealed so that its check value is right and another check has
// to refuse it.
PcConfig WithMode(const DosDirectory& dir, const std::string& mode, const std::string& code = "") {
    PcConfig c = dir.config();
    c.environment["CHILDMODE"] = mode;
    // With no code given, CHILDCODE stays unset; the child converts it to a number in mode "halt"
    // and nowhere else.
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
    // Entry 0 is the lambda itself and entry 1 the child. The assertion has to stop the test on
    // any other count, because the lines below index both entries.
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[1].name, "dostest.001");
    EXPECT_EQ(programs[1].exit_code, 42);
    // The three times nest: the child starts strictly after its parent, and its end lies between
    // its own start and the parent's end, where ties are allowed.
    EXPECT_GT(programs[1].start_s, programs[0].start_s);
    EXPECT_GE(programs[1].end_s, programs[1].start_s);
    EXPECT_GE(programs[0].end_s, programs[1].end_s);
}

TEST(Exec, TheChildGetsTheCommandTailFromTheParameterBlock) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "tail"));
    RunProgram(pc, [] {
        // An empty tail still has its terminator: the length byte at PSP offset 80h is 0 and the
        // 0Dh follows at 81h. The tail " /x y" has length 5, not counting the 0Dh, which the child
        // then finds at 81h + 5 = 86h.
        Exec("DOSTEST.001", "");
        Exec("dostest.001", " /x y");
    });
    EXPECT_EQ(pc.dos().consoleText(), "tail=0,,0D\r\ntail=5, /x y,0D\r\n");
}

TEST(Exec, TheChildsEnvironmentEndsWithItsProgramPath) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "path"));
    RunProgram(pc, [] { Exec("dostest.001", ""); });
    // The child skips the environment strings, then reads the word 1 and the path behind them. The
    // path is complete and in upper case although Exec was given a bare lower-case name.
    EXPECT_EQ(pc.dos().consoleText(), "count=1 path=C:\\FROSTMIX\\DOSTEST.001\r\n");
}

TEST(Exec, DosTerminateEndsTheChildWithoutItsExitChain) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "terminate"));
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        // The child ends with AX = 4C21h, so AL = 21h is its exit code.
        EXPECT_EQ(DosExitCode(), 0x21);
    });
    // The child installs an exit procedure that writes a line, so an empty console shows that it
    // was skipped. It also shows that the DOS call did not return, as Main would then have gone on
    // to write "child".
    EXPECT_EQ(pc.dos().consoleText(), "");
}

TEST(Exec, EveryLoadStartsWithFreshData) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "runs"));
    // The child increments its counter before printing it. Data kept from the first load would
    // make the second line "runs=2".
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        Exec("dostest.001", "");
    });
    EXPECT_EQ(pc.dos().consoleText(), "runs=1\r\nruns=1\r\n");
}

TEST(Exec, ARunErrorInTheChildEndsOnlyTheChild) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "error"));
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             // The child asks for 60000 bytes again and again with a heap of at
                             // most 100000, so the second request at the latest fails (120000 in
                             // all) with run-time error 203.
                             Exec("dostest.001", "");
                             // EXEC itself succeeded, so the DOS error is 0; the run error reaches
                             // the parent as the child's exit code.
                             EXPECT_EQ(DosError(), 0);
                             EXPECT_EQ(DosExitCode(), 203);
                             WriteText("parent goes on\r\n");
                         }),
              0);
    EXPECT_EQ(pc.dos().consoleText(), "Runtime error 203 at 0000:0000.\r\nparent goes on\r\n");
    // The child's heap was its own: the parent's first program peak is untouched.
    EXPECT_EQ(pc.dos().heapPeakBytes(), 0u);
}

// The image file of a program of this build, as the build wrote it.
std::string ImageFile(const char* name) {
    std::ifstream in(std::filesystem::path(FROST_IMAGE_DIR) / name, std::ios::binary);
    // A file that cannot be opened gives an empty string here, not an exception.
    return {std::istreambuf_iterator<char>(in), {}};
}

// An image file with its check value made right again after a change.
std::string Resealed(std::string file) {
    // The check value covers bytes 0 to 43 and is stored in bytes 44 to 47, low byte first:
    // 11223344h becomes 44 33 22 11. A file shorter than 48 bytes must not be passed in.
    const auto crc = Crc32({reinterpret_cast<const uint8_t*>(file.data()), 44});
    for (int i = 0; i < 4; ++i) file[static_cast<size_t>(44 + i)] = static_cast<char>(crc >> (8 * i));
    return file;
}

struct Failure {
    // Serves as failure message and as source of the test's name, so two rows must still differ
    // once their punctuation has become underscores.
    const char* what;
    const char* name;
    int16_t error;
    // Changes the directory before the PC is made; null when the files already there are enough.
    void (*prepare)(const DosDirectory& dir);
};

class ExecFailure : public ::testing::TestWithParam<Failure> {};

// Compares DOS memory, PC time and exit code around one refused Exec. The child's mode is "halt"
// with code 5, so a child that ran after all would leave 5 and not 0.
TEST_P(ExecFailure, FailsWithTheDosErrorAndNothingElseHappens) {
    DosDirectory dir;
    dir.write("notanimage.bin", "this is text, not a program image");
    dir.write("noentry.so", "");
    const Failure& f = GetParam();
    if (f.prepare) f.prepare(dir);
    Pc pc(WithMode(dir, "halt", "5"));
    RunProgram(pc, [&] {
        // Copies 256 KB from the start of the arena while the calling program is resident. A block
        // that the refused load allocated and did not give back would show up as a difference in
        // the second copy.
        const std::vector<uint8_t> arena(FarPtr(kArenaStart, 0), FarPtr(kArenaStart, 0) + 0x40000);
        const Nanos before = Machine::get().now();
        Exec(f.name, "");
        EXPECT_EQ(DosError(), f.error) << f.what;
        // The refusal may take less than one millisecond of PC time.
        EXPECT_LT(Machine::get().now() - before, 1'000'000) << f.what;
        const std::vector<uint8_t> after(FarPtr(kArenaStart, 0), FarPtr(kArenaStart, 0) + 0x40000);
        EXPECT_TRUE(arena == after) << f.what << ": DOS memory changed";
        EXPECT_EQ(DosExitCode(), 0) << f.what;
    });
    // The one entry is the calling program; a refused file goes into the failed-exec list instead.
    EXPECT_EQ(pc.dos().programs().size(), 1u);
    EXPECT_EQ(pc.dos().consoleText(), "");
    ASSERT_EQ(pc.dos().failedExecs().size(), 1u);
    EXPECT_EQ(pc.dos().failedExecs()[0].error, f.error);
}

// The DOS errors are 2 file not found, 3 path not found, 5 access denied, 8 not enough memory and
// 11 bad format. The rows with error 11 go from files that are no image at all to images with a
// single thing wrong.
INSTANTIATE_TEST_SUITE_P(
    Errors, ExecFailure,
    ::testing::Values(
        Failure{"missing", "frostmix.009", 2, nullptr},
        Failure{"not an image", "notanimage.bin", 11, nullptr},
        Failure{"empty file", "noentry.so", 11, nullptr},
        Failure{"a shared object of someone else's", "dostest.004", 11, nullptr},
        Failure{"too big for memory", "dostest.003", 8, nullptr},
        Failure{"path not found", "nofolder\\dostest.001", 3, nullptr},
        Failure{"a folder under the name", "folder.001", 5,
                [](const DosDirectory& d) { std::filesystem::create_directory(d.path() / "folder.001"); }},
        Failure{
            "image cut short by a byte", "dostest.001", 11,
            [](const DosDirectory& d) { d.write("dostest.001", ImageFile("dostest.001").substr(0, 47)); }},
        Failure{
            "image cut inside its header", "dostest.001", 11,
            [](const DosDirectory& d) { d.write("dostest.001", ImageFile("dostest.001").substr(0, 16)); }},
        Failure{"image with a byte more", "dostest.001", 11,
                [](const DosDirectory& d) { d.write("dostest.001", ImageFile("dostest.001") + '\0'); }},
        Failure{"image with a flipped byte", "dostest.001", 11,
                [](const DosDirectory& d) {
                    std::string file = ImageFile("dostest.001");
                    // Byte 33 lies in the identity field. The file is not resealed, so its check
                    // value no longer fits.
                    file[33] = static_cast<char>(file[33] ^ 0xFF);
                    d.write("dostest.001", file);
                }},
        Failure{"a valid image under another image's name", "dostest.001", 11,
                [](const DosDirectory& d) { d.write("dostest.001", ImageFile("dostest.002")); }},
        Failure{"an identity this build does not have", "dostest.001", 11,
                [](const DosDirectory& d) {
                    std::string file = ImageFile("dostest.001");
                    // Changes the lowest bit of the identity and then reseals the file, so the
                    // check value is right and the unknown identity has to be the reason for the
                    // refusal.
                    file[32] = static_cast<char>(file[32] ^ 1);
                    d.write("dostest.001", Resealed(file));
                }},
        Failure{"an image length that is not the program's", "dostest.001", 11,
                [](const DosDirectory& d) {
                    std::string file = ImageFile("dostest.001");
                    // Byte 13 is the second byte of the length stored low byte first at 12, so
                    // adding 1 adds 256: a length of 4096 would turn into 4352.
                    file[13] = static_cast<char>(file[13] + 1);
                    d.write("dostest.001", Resealed(file));
                }},
        Failure{"a shared object under the name of a program of this build", "dostest.001", 11,
                [](const DosDirectory& d) {
                    // DosDirectory has already put an image under this name, and copy_file fails
                    // on an existing target unless told to overwrite it.
                    std::filesystem::copy_file(FROST_FOREIGN_OBJECT, d.path() / "dostest.001",
                                               std::filesystem::copy_options::overwrite_existing);
                }}),
    [](const ::testing::TestParamInfo<Failure>& info) {
        // GoogleTest accepts letters, digits and underscores in a test name, so "image cut short
        // by a byte" becomes "image_cut_short_by_a_byte".
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A flip in the first 44 bytes changes the computed check value and one in the last four the
// stored value, so the two differ in each of the 48 x 8 = 384 cases.
TEST(Exec, EveryFlippedBitOfAnImageFileIsRefused) {
    DosDirectory dir;
    const std::string good = ImageFile("dostest.001");
    ASSERT_EQ(good.size(), kImageFileBytes);
    Pc pc(WithMode(dir, "halt", "7"));
    RunProgram(pc, [&] {
        for (size_t i = 0; i < good.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                // Starts from the good file each time, so exactly one bit is wrong.
                std::string bad = good;
                bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
                dir.write("dostest.001", bad);
                Exec("dostest.001", "");
                EXPECT_EQ(DosError(), 11) << "byte " << i << " bit " << bit;
            }
        }
        // The same PC must still run the good file after all those refusals, which shows that they
        // left nothing behind that blocks a load.
        dir.write("dostest.001", good);
        Exec("dostest.001", "");
        EXPECT_EQ(DosError(), 0);
        EXPECT_EQ(DosExitCode(), 7);
    });
    EXPECT_EQ(pc.dos().programs().size(), 2u);
}

TEST(Exec, ASharedObjectUnderAnImageNameIsNeverLoaded) {
    DosDirectory dir;
    // The marker lies in this test's own scratch directory, so no other test can have left it
    // there.
    const std::filesystem::path marker = dir.path() / "marker";
    ::setenv("FROST_FOREIGN_MARKER", marker.c_str(), 1);
    std::filesystem::copy_file(FROST_FOREIGN_OBJECT, dir.path() / "dostest.001",
                               std::filesystem::copy_options::overwrite_existing);
    Pc pc(dir.config());
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        EXPECT_EQ(DosError(), 11);
        Exec("dostest.004", "");
        EXPECT_EQ(DosError(), 11);
    });
    // runFile hands back a DOS error as a negative number, which keeps it apart from exit codes.
    EXPECT_EQ(pc.runFile("dostest.004"), -11);
    // Has to come before the dlopen below, which creates the marker.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "its constructor ran";
    // The object does leave its marker when something does load it.
    void* loaded = ::dlopen(FROST_FOREIGN_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loaded, nullptr) << ::dlerror();
    ::dlclose(loaded);
    // The constructor runs inside dlopen, so the file is there even though the object is closed
    // again.
    EXPECT_TRUE(std::filesystem::exists(marker));
    ::unsetenv("FROST_FOREIGN_MARKER");
}

TEST(Exec, TheImageFileIsFoundInAnyCaseAndAnswersToItsNameOnly) {
    DosDirectory dir;
    // Neither spelling used below equals this host name, so an exact match on a case-sensitive
    // file system would find nothing.
    std::filesystem::rename(dir.path() / "dostest.001", dir.path() / "DosTest.001");
    Pc pc(WithMode(dir, "halt", "3"));
    RunProgram(pc, [] {
        Exec("dostest.001", "");
        EXPECT_EQ(DosError(), 0);
        EXPECT_EQ(DosExitCode(), 3);
        Exec("C:\\DOSTEST.001", "");
        EXPECT_EQ(DosError(), 0);
        EXPECT_EQ(DosExitCode(), 3);
    });
}

TEST(Exec, CtrlBreakInAChildWithTheKeyReaderEndsOnlyTheChild) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "key"));
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             Machine& m = Machine::get();
                             // Scheduled before Exec, which does not return until the child has
                             // ended. After one second the child is waiting in ReadKey.
                             m.schedule(m.now() + kNanosPerSecond, [] { Type("ctrl-break"); });
                             Exec("dostest.001", "");
                             EXPECT_EQ(DosExitCode(), 255);
                             Type("z");
                             EXPECT_EQ(ReadKey(), 'z');  // the parent's flag was never set
                         }),
              0);
    EXPECT_EQ(pc.dos().consoleText(), "^C\r\n");
    // No interrupt vector is left changed after child and parent have both ended.
    EXPECT_TRUE(pc.dos().vectorsChanged().empty());
}

TEST(Exec, CtrlBreakInAChildWithoutTheKeyReaderReachesTheParentsHook) {
    DosDirectory dir;
    Pc pc(dir.config());
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             Machine& m = Machine::get();
                             m.schedule(m.now() + kNanosPerSecond, [] { Type("ctrl-break"); });
                             // This child waits in INT 16h and ends with AL as its exit code, so
                             // the break reaches it as an ordinary key word.
                             Exec("dostest.002", "");
                             EXPECT_EQ(DosExitCode(), 0);  // the child read the 0000h word
                             WriteText("back\r\n");
                             // The parent's hook noted the break while the child was running; it
                             // takes effect here, so "back" comes out before "^C" and the parent
                             // ends with 255.
                             ReadKey();
                         }),
              255);
    EXPECT_EQ(pc.dos().consoleText(), "back\r\n^C\r\n");
}

TEST(Exec, RunFileLoadsTheFirstProgramFromTheDosDirectory) {
    DosDirectory dir;
    Pc pc(WithMode(dir, "halt", "17"));
    EXPECT_EQ(pc.runFile("dostest.001"), 17);
    EXPECT_EQ(pc.runFile("missing.001"), -2);
    // Checked after both calls: the missing file added no entry, and the image is the first
    // program, with no parent before it.
    ASSERT_EQ(pc.dos().programs().size(), 1u);
    EXPECT_EQ(pc.dos().programs()[0].name, "dostest.001");
    // The run time's Ctrl-Break hook is gone again.
    EXPECT_TRUE(pc.dos().vectorsChanged().empty());
}

}  // namespace
}  // namespace frost
