// frostplay run as a user runs it: bad input, exit codes, output files and
// the WAV on standard output.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/frostplay/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tools/songlength.h"

namespace fs = std::filesystem;

namespace {

// Runs the built frostplay executable through a shell and judges it from outside: its exit status,
// its standard error, the files it writes and the bytes it sends down a pipe. Each
// FrostplayCommand test fills a folder of its own with small generated modules, passes a command
// line to Run and checks the Result and the folder afterwards. Tests that need a pipe, a terminal
// or an X server build their own shell command in the same folder. Expected durations come from
// the fixtures' row arithmetic or from frostinfo::Examine. The last test uses no folder and looks
// at the libraries the executable is linked to.
struct Result {
    int exitCode = -1;
    std::string err;
};

class FrostplayCommand : public ::testing::Test {
  protected:
    fs::path Write(const std::string& name, const modwriter::Bytes& bytes) {
        modwriter::WriteFile(scratch_.path() / name, bytes);
        return scratch_.path() / name;
    }

    Result Run(const std::string& arguments) {
        const fs::path err = scratch_.path() / "stderr.txt";
        const std::string command = "cd '" + scratch_.path().string() + "' && " FROSTPLAY_EXE " " +
                                    arguments + " > '" + (scratch_.path() / "stdout.bin").string() +
                                    "' 2> '" + err.string() + "'";
        const int status = std::system(command.c_str());
        Result result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        result.err = text.str();
        return result;
    }

    frosttest::ScratchDirectory scratch_;
};

TEST_F(FrostplayCommand, EachBadInputGetsOneLineAndTheNextFilePlays) {
    Write("good.mod", frosttest::SmallMod(4, 1));
    Write("noise.mod", modwriter::Bytes(200, 0x5A));
    modwriter::Mod wide;
    wide.signature = "33CH";
    wide.channels = 33;
    wide.SetPatterns(1);
    Write("wide.mod", wide.Build());
    modwriter::Bytes cut = frosttest::WideS3m(4, 2);
    cut.resize(cut.size() - 1000);
    Write("cut.s3m", cut);
    Write("big.s3m", frosttest::WideS3m(32, 100));
    fs::create_directory(scratch_.path() / "folder.mod");
    fs::create_directory(scratch_.path() / "out");

    struct Case {
        const char* file;
        const char* extra;  // more options
        const char* says;
    };
    const Case cases[] = {
        {"missing.mod", "", "missing.mod: no such file"},
        {"folder.mod", "", "folder.mod: is a folder, not a module"},
        {"noise.mod", "", "noise.mod: not a module the player can load (MOD or S3M)"},
        {"wide.mod", "", "wide.mod: not a module the player can load: too many channels"},
        {"cut.s3m", "", "cut.s3m: the file ends inside its sample data (run-time error 100)"},
        {"big.s3m", "--ems 512",
         "big.s3m: its patterns do not fit in the expanded memory (run-time error 203)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(scratch_.path() / "out");
        fs::create_directory(scratch_.path() / "out");
        const Result r = Run(std::string("--card sb16 -q ") + c.extra + " -o out " + c.file + " good.mod");
        EXPECT_EQ(r.exitCode, 1) << c.file;
        // One line, naming the file and what happened.
        EXPECT_EQ(r.err.rfind(std::string("frostplay: ") + c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fs::exists(scratch_.path() / "out" / "good.wav")) << c.file;
        EXPECT_FALSE(fs::exists(scratch_.path() / "out" / (fs::path(c.file).stem().string() + ".wav")))
            << c.file;
        // Nothing half-written is left anywhere in the folder.
        for (const auto& entry : fs::directory_iterator(scratch_.path() / "out"))
            EXPECT_EQ(entry.path().filename(), "good.wav") << c.file;
    }
}

TEST_F(FrostplayCommand, ExitCodes) {
    Write("good.mod", frosttest::SmallMod(4, 1));
    struct Case {
        const char* arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"--card sb16 -q --headless good.mod", 0},
        {"--card sb16 -q --headless good.mod good.mod", 0},
        {"--card sb16 -q --headless good.mod missing.mod", 1},
        {"--card awe32 --headless good.mod", 2},
        {"--loops 0 --headless good.mod", 2},
        {"--rate 5 --headless good.mod", 2},
        {"--headless", 2},
        {"--wav - good.mod good.mod", 2},
        {"--no-such-option good.mod", 2},
        {"--card sb16 -q -o nofolder/out.wav good.mod", 1},
        {"--card sb16 -q --headless --ems 0 good.mod", 1},
        {"--card sb16 -q --headless --report nofolder/r.json good.mod", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.arguments).exitCode, c.exitCode) << c.arguments;
}

// Every file plays on a fresh PC: a file after others sounds bit for bit as
// it does alone.
TEST_F(FrostplayCommand, ScreenshotsOfEachFileAndAWarningForOneTooLate) {
    Write("a.mod", frosttest::SmallMod(4, 1));
    Write("b.s3m", frosttest::WideS3m(4, 6));
    const Result r = Run("--card sb16 --headless --screenshot 2=shot.png a.mod b.s3m");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(scratch_.path() / "shot-a.png"));
    EXPECT_FALSE(fs::exists(scratch_.path() / "shot-b.png"));
    EXPECT_NE(
        r.err.find("b.s3m: played, 0:00.7 of music (song 0:00.7), Sound Blaster 16; warning: no screenshot "
                   "shot-b.png at 2.000 s: the file ended at 1."),
        std::string::npos)
        << r.err;
}

TEST_F(FrostplayCommand, AFileAfterOthersSoundsAsItDoesAlone) {
    Write("a.mod", frosttest::SmallMod(8, 1));
    Write("b.s3m", frosttest::WideS3m(16, 20));
    fs::create_directory(scratch_.path() / "list");
    ASSERT_EQ(Run("--card sbpro -q -o list a.mod b.s3m").exitCode, 0);
    ASSERT_EQ(Run("--card sbpro -q -o alone.wav b.s3m").exitCode, 0);
    const auto bytes = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string after = bytes(scratch_.path() / "list" / "b.wav");
    EXPECT_GT(after.size(), 44u + 4 * 44100);
    EXPECT_TRUE(after == bytes(scratch_.path() / "alone.wav"));
}

TEST_F(FrostplayCommand, OneWavPerModuleBesideTheOutputName) {
    Write("a.mod", frosttest::SmallMod(4, 1));
    Write("b.mod", frosttest::SmallMod(8, 1));
    ASSERT_EQ(Run("--card sb -q -o mix.wav a.mod b.mod").exitCode, 0);
    EXPECT_TRUE(fs::exists(scratch_.path() / "mix-a.wav"));
    EXPECT_TRUE(fs::exists(scratch_.path() / "mix-b.wav"));
    EXPECT_FALSE(fs::exists(scratch_.path() / "mix.wav"));
}

// Reads four bytes, lowest first, by starting at the highest: 22 56 00 00 (hex) goes through 0, 0,
// 0x56 and ends as 0x5622 = 22050. The cast to uint8_t stops a char above 0x7F from being
// sign-extended over the bytes already gathered. There is no range check, so the caller must know
// that at + 3 lies inside the string.
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

TEST_F(FrostplayCommand, WavToAPipeIsAValidWavAndNothingElse) {
    const fs::path file = Write("song.mod", frosttest::SmallMod(4, 1));
    const double length = frostinfo::Examine(file, {}).length;
    const std::string command = "cd '" + scratch_.path().string() +
                                "' && " FROSTPLAY_EXE
                                " --card sbpro --rate 22050 --wav - song.mod 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string bytes;
    std::array<char, 65536> block{};
    size_t n = 0;
    while ((n = std::fread(block.data(), 1, block.size(), pipe)) > 0) bytes.append(block.data(), n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(bytes, 24), 22050u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // Whole stereo frames, as long as the song and its start-up.
    const size_t data = bytes.size() - 44;
    EXPECT_EQ(data % 4, 0u);
    const double seconds = static_cast<double>(data) / 4 / 22050;
    EXPECT_GT(seconds, length);
    EXPECT_LT(seconds, length + 2);
}

// The build's own modules and fixtures of 8 to 32 channels play to their
// end on every card, as long as frostinfo says (within one row), and the
// sound written is as long as the PC played: the song and the start-up.
TEST_F(FrostplayCommand, TheReportAgreesWithFrostinfoOnEveryCard) {
    fs::copy_file(fs::path(FROSTMIX_OUT) / "frostmix.004", scratch_.path() / "frostmix.004");
    fs::copy_file(fs::path(FROSTMIX_OUT) / "frostmix.s3m", scratch_.path() / "frostmix.s3m");
    Write("eight.mod", frosttest::SmallMod(8, 2));
    Write("sixteen.s3m", frosttest::WideS3m(16, 40));
    Write("wide.s3m", frosttest::WideS3m(32, 100));
    Write("wide.mod", frosttest::SmallMod(32, 2));
    const std::vector<std::string> files = {"frostmix.004", "frostmix.s3m", "eight.mod",
                                            "sixteen.s3m",  "wide.s3m",     "wide.mod"};
    std::vector<double> lengths;
    std::string list;
    for (const std::string& f : files) {
        lengths.push_back(frostinfo::Examine(scratch_.path() / f, {}).length);
        list += " " + f;
    }
    for (const char* card : {"gus", "sb16", "sbpro", "sb"}) {
        ASSERT_EQ(Run(std::string("-q --card ") + card + " --report r.json -o out.wav" + list).exitCode, 0)
            << card;
        std::ifstream in(scratch_.path() / "r.json");
        const nlohmann::json report = nlohmann::json::parse(in);
        ASSERT_EQ(report["files"].size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const nlohmann::json& entry = report["files"][i];
            EXPECT_EQ(entry["programExitCode"], 0) << card << " " << files[i];
            EXPECT_NEAR(entry["totalSeconds"].get<double>(), lengths[i], 0.001) << card << " " << files[i];
            // A row lasts at most 0.2 s in these songs.
            EXPECT_NEAR(entry["songSeconds"].get<double>(), lengths[i], 0.2) << card << " " << files[i];
            // 16-bit stereo after a 44-byte header.
            const double wavSeconds =
                static_cast<double>(fs::file_size(scratch_.path() / entry["wav"].get<std::string>()) - 44) /
                (4 * 44100.0);
            EXPECT_NEAR(wavSeconds, entry["pcSeconds"].get<double>(), 0.01) << card << " " << files[i];
            // The PC boots and loads the module first (under half a second),
            // and stops at the song's end.
            EXPECT_GT(wavSeconds, lengths[i]) << card << " " << files[i];
            EXPECT_LT(wavSeconds, lengths[i] + 0.5) << card << " " << files[i];
        }
    }
}

TEST_F(FrostplayCommand, AModCutInsideItsSamplesPlaysWithAWarning) {
    modwriter::Bytes mod = frosttest::SmallMod(4, 1);
    mod.resize(mod.size() - 300);
    Write("cut.mod", mod);
    const Result r = Run("--card sb16 --headless cut.mod");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("cut.mod: played, 0:07.7 of music"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: the file lacks 300 bytes of the sample data"), std::string::npos) << r.err;
}

// A MOD cut inside its patterns ends with run-time error 100, and says
// where it was cut.
TEST_F(FrostplayCommand, AModCutInsideItsPatternsSaysSo) {
    modwriter::Bytes mod = frosttest::SmallMod(4, 2);
    mod.resize(1084 + 1024 + 500);  // into the second pattern
    Write("short.mod", mod);
    const Result r = Run("--card sb16 --headless short.mod");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "frostplay: short.mod: the file ends inside its patterns (run-time error 100)\n");
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// No output may be one of the modules, or another output: refused, before
// anything plays, with the module left as it was.
TEST_F(FrostplayCommand, AnOutputThatIsAModuleOrAnotherOutputIsRefused) {
    const fs::path song = Write("s.mod", frosttest::SmallMod(4, 1));
    Write("t.mod", frosttest::SmallMod(4, 1));
    const std::string before = ReadAll(song);
    fs::create_hard_link(song, scratch_.path() / "same.mod");
    struct Case {
        const char* arguments;
        const char* says;
    };
    const Case cases[] = {
        {"-o s.mod s.mod", "--wav: s.mod is the module s.mod, which frostplay plays"},
        {"--report s.mod s.mod", "--report: s.mod is the module s.mod, which frostplay plays"},
        {"--screenshot 1=s.mod s.mod", "--screenshot: s.mod is the module s.mod, which frostplay plays"},
        {"--report ./s.mod --headless s.mod", "--report: ./s.mod is the module s.mod, which frostplay plays"},
        {"-o same.mod s.mod", "--wav: same.mod is the module s.mod, which frostplay plays"},
        {"-o x.wav --report x.wav s.mod",
         "--report: x.wav is also the --wav file; each output needs a file of "
         "its own"},
        {"-o x.wav --screenshot 1=x.wav s.mod",
         "--screenshot: x.wav is also the --wav file; each output needs "
         "a file of its own"},
        // With several modules each output name is checked: x-t.mod is
        // t.mod's sound, and t.mod is a module.
        {"-o x.mod s.mod x-s.mod", "--wav: x-s.mod is the module x-s.mod, which frostplay plays"},
        {"--report t.mod s.mod t.mod", "--report: t.mod is the module t.mod, which frostplay plays"},
    };
    Write("x-s.mod", frosttest::SmallMod(4, 1));
    for (const Case& c : cases) {
        const Result r = Run(std::string("--card sb16 -q ") + c.arguments);
        EXPECT_EQ(r.exitCode, 1) << c.arguments;
        EXPECT_EQ(r.err, std::string("frostplay: ") + c.says + "\n") << c.arguments;
        EXPECT_EQ(ReadAll(song), before) << c.arguments;
        EXPECT_FALSE(fs::exists(scratch_.path() / "x.wav")) << c.arguments;
    }
}

// A pipe's reader gets the whole WAV while frostplay writes it; the pipe
// stays a pipe.
TEST_F(FrostplayCommand, WavIntoAFifoReachesItsReader) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    const fs::path fifo = scratch_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string bytes;
    std::thread reader([&] { bytes = ReadAll(fifo); });
    const Result r = Run("--card sb16 --rate 8000 --seconds 2 -o fifo song.mod");
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    ASSERT_EQ(bytes.size(), 44u + 2 * 8000 * 4);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(bytes, 24), 8000u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
}

// Devices are written, never replaced: private nodes made here (root only),
// a null device, a full one, and a link to the null one. A write that fails
// ends the run with one line naming the output.
TEST_F(FrostplayCommand, DevicesAreWrittenAndNeverReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    Write("song.mod", frosttest::SmallMod(4, 1));
    ASSERT_EQ(::mknod((scratch_.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((scratch_.path() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    fs::create_symlink(scratch_.path() / "null", scratch_.path() / "link");
    for (const char* output : {"null", "link"}) {
        const Result r =
            Run(std::string("--card sb16 -q --seconds 2 -o ") + output + " --report " + output + " song.mod");
        EXPECT_EQ(r.exitCode, 0) << output << ": " << r.err;
    }
    const Result full = Run("--card sb16 --seconds 100 -o full song.mod");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "frostplay: song.mod: cannot write full: No space left on device\n");
    struct stat st {};
    for (const char* name : {"null", "full"}) {
        ASSERT_EQ(::lstat((scratch_.path() / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
    }
    EXPECT_TRUE(fs::is_symlink(scratch_.path() / "link"));
}

// On a full disk the render stops at the first write that fails, rather
// than at the end of the song: a 2 MB file system holds about 12 s of sound,
// and the report's PC time says where the run stopped. The file system is
// a private tmpfs (root only), unmounted afterwards.
TEST_F(FrostplayCommand, AFullDiskStopsTheRunAtTheFirstFailedWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    Write("song.mod", frosttest::SmallMod(4, 1));
    const fs::path small = scratch_.path() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const Result r = Run("--card sb16 --loops 200 -o small/long.wav --report r.json song.mod");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename().string());
    ::umount(small.c_str());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "frostplay: song.mod: cannot write small/long.wav: No space left on device\n");
    EXPECT_EQ(left, std::vector<std::string>{});
    const nlohmann::json report = nlohmann::json::parse(ReadAll(scratch_.path() / "r.json"));
    EXPECT_EQ(report["exitCode"], 1);
    EXPECT_LT(report["files"][0]["pcSeconds"].get<double>(), 30.0);
}

// Stopping frostplay with a signal keeps what played until then as a
// complete WAV, as frostmix does, and the line says so.
TEST_F(FrostplayCommand, ASignalKeepsAValidPartialWav) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    std::ofstream(scratch_.path() / "run.sh")
        << "cd '" << scratch_.path().string() << "'\n"
        << FROSTPLAY_EXE " --card sb16 --rate 8000 --loops 255 -o long.wav song.mod "
        << ">stdout.txt 2>stderr.txt </dev/null &\npid=$!\n"
        // The largest file of the folder that frostplay holds open.
        << "held() { for f in /proc/$pid/fd/*; do case \"$(readlink $f)\" in '" << scratch_.path().string()
        << "'/*) stat -L -c %s $f;; esac; done | sort -n | tail -1; }\n"
        << "for i in $(seq 1 400); do\n"
        << "  [ \"$(held 2>/dev/null)\" -gt 100000 ] 2>/dev/null && break\n"
        << "  sleep 0.05\ndone\nkill -TERM $pid\nwait $pid\n";
    const int status = std::system(("sh '" + (scratch_.path() / "run.sh").string() + "'").c_str());
    const std::string err = ReadAll(scratch_.path() / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + 15) << err;
    EXPECT_EQ(err,
              "frostplay: song.mod: stopped by signal SIGTERM; kept what played until then in long.wav\n");
    const std::string bytes = ReadAll(scratch_.path() / "long.wav");
    ASSERT_GT(bytes.size(), 100000u);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
}

// Module names DOS cannot take as they stand (spaces, longer than the
// player's 79 characters) play under a DOS name of their own; a path that
// cannot be looked up says why.
TEST_F(FrostplayCommand, AnyHostNameOfAModulePlays) {
    Write("my song.mod", frosttest::SmallMod(4, 1));
    const std::string longName = std::string(100, 'n') + ".mod";
    Write(longName, frosttest::SmallMod(4, 1));
    fs::create_symlink("loop-b", scratch_.path() / "loop-a");
    fs::create_symlink("loop-a", scratch_.path() / "loop-b");
    const std::string tooLong = std::string(300, 'x') + ".mod";
    struct Case {
        std::string file;
        std::string says;  // after "frostplay: FILE: "
    };
    const std::vector<Case> cases = {
        {"'my song.mod'", "played, 0:07.7 of music"},
        {longName, "played, 0:07.7 of music"},
        {"loop-a", "its path goes round a loop of symbolic links"},
        {tooLong, "its name, or a part of its path, is too long"},
    };
    for (const Case& c : cases) {
        const Result r = Run("--card sb16 --headless " + c.file);
        std::string shown = c.file;
        shown.erase(std::remove(shown.begin(), shown.end(), '\''), shown.end());
        EXPECT_EQ(r.err.rfind("frostplay: " + shown + ": " + c.says, 0), 0u) << r.err;
    }
}

// An environment larger than DOS gives a program is refused before anything
// plays (variables after it would vanish, and with them the card).
TEST_F(FrostplayCommand, AnEnvironmentThatDoesNotFitIsRefused) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    const Result r = Run("--card sb16 --headless --env BIG=" + std::string(32750, 'x') + " song.mod");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(
        r.err.rfind("frostplay: --env: the DOS environment would take 32781 bytes, more than the 32767", 0),
        0u)
        << r.err;
}

// The module played is the file given, even beside another whose name
// differs only in case.
TEST_F(FrostplayCommand, TheFileGivenPlaysBesideAnotherCaseOfItsName) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    Write("SONG.MOD", frosttest::SmallMod(4, 2));
    for (const auto& [file, length] : {std::pair{"song.mod", "0:07.7"}, std::pair{"SONG.MOD", "0:15.4"}}) {
        const Result r = Run(std::string("--card sb16 --headless ") + file);
        EXPECT_EQ(r.err.rfind(std::string("frostplay: ") + file + ": played, " + length + " of music", 0), 0u)
            << r.err;
    }
}

// Standard error on a terminal gets the progress line, cleared again before
// the file's summary; -q keeps both away.
TEST_F(FrostplayCommand, ProgressLineOnATerminalOnly) {
    Write("song.mod", frosttest::SmallMod(4, 2));
    const auto onTerminal = [&](const std::string& options) {
        const fs::path typed = scratch_.path() / "typescript";
        const std::string command = "cd '" + scratch_.path().string() +
                                    "' && script -qec '" FROSTPLAY_EXE " " + options +
                                    " song.mod 1>/dev/null' '" + typed.string() + "' > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << options;
        std::ifstream in(typed);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string shown = onTerminal("--card sb16 -o song.wav");
    const size_t progress = shown.find("\r\033[Ksong.mod  ");
    ASSERT_NE(progress, std::string::npos) << shown;
    EXPECT_NE(shown.find("/ 0:15.4  order ", progress), std::string::npos) << shown;
    const size_t cleared = shown.find("\r\033[K", progress + 1);
    const size_t summary = shown.find("frostplay: song.mod: wrote song.wav, 0:15.4 of music");
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_LT(cleared, summary);
    const std::string quiet = onTerminal("--card sb16 -q -o song.wav");
    EXPECT_EQ(quiet.find("\033[K"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("frostplay: "), std::string::npos) << quiet;
}

// In a window (a virtual X server, SDL's disk audio) the files play in real
// time one after the other, and N moves on to the next.
TEST_F(FrostplayCommand, InAWindowNGoesToTheNextFile) {
#ifndef FROST_WITH_WINDOW
    GTEST_SKIP() << "this build has no window";
#endif
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    Write("long.mod", frosttest::SmallMod(4, 2));
    Write("short.s3m", frosttest::WideS3m(4, 6));
    const std::string command = "cd '" + scratch_.path().string() +
                                "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null '" ON_XVFB "' '" +
                                (scratch_.path() / "Xauthority").string() +
                                "' 1024x768x24 " FROSTPLAY_EXE
                                " --card sb16 --keys 1.5=n --report r.json long.mod short.s3m 2> err.txt";
    const int status = std::system(command.c_str());
    std::ifstream errIn(scratch_.path() / "err.txt");
    std::stringstream err;
    err << errIn.rdbuf();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << err.str();
    EXPECT_NE(err.str().find("long.mod: played, 0:01."), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("skipped by the listener (N)"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("short.s3m: played, 0:00.7 of music"), std::string::npos) << err.str();
    std::ifstream in(scratch_.path() / "r.json");
    const nlohmann::json report = nlohmann::json::parse(in);
    EXPECT_EQ(report["files"][0]["programExitCode"], 5);
    EXPECT_EQ(report["files"][1]["programExitCode"], 0);
}

// The default card is the UltraSound: the summary names it, and the WAV
// holds the song's sound, not silence.
TEST_F(FrostplayCommand, PlaysOnTheUltrasound) {
    Write("song.mod", frosttest::SmallMod(4, 1));
    const Result r = Run("--headless -o song.wav song.mod");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("song.mod: wrote song.wav, 0:07.7 of music (song 0:07.7), Gravis UltraSound"),
              std::string::npos)
        << r.err;
    std::ifstream in(scratch_.path() / "song.wav", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 44u + 4u * 44100u * 7u);
    int peak = 0;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        const int sample =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(peak, 1000);
}

}  // namespace

namespace {

// FFmpeg's libraries take longer to load than a short module takes to
// render: frostplay loads them only for --video, never at start.
TEST(FrostplayStart, LoadsNoVideoLibraryUntilAFilmIsAsked) {
    std::FILE* pipe = ::popen("ldd " FROSTPLAY_EXE, "r");
    ASSERT_NE(pipe, nullptr);
    std::string libraries;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) libraries.append(buffer, got);
    // If ldd failed, its list would be empty and the checks for missing names would pass for
    // nothing. The exit status and the search for libfrostpc.so rule that out.
    ASSERT_EQ(::pclose(pipe), 0) << libraries;
    EXPECT_NE(libraries.find("libfrostpc.so"), std::string::npos) << libraries;
    // ldd shows what the loader brings in at start, including the libraries of libraries. One
    // opened later by the program itself does not appear, so these names must be absent.
    for (const char* name : {"libfrostvideo", "libavcodec", "libavformat", "libswscale"})
        EXPECT_EQ(libraries.find(name), std::string::npos) << name << " in\n" << libraries;
}

}  // namespace
