// Output files that appear whole or not at all, and the outputs a run
// refuses before it starts.
#include "host/harness/outputfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/harness/options.h"
#include "host/harness/png.h"
#include "host/harness/report.h"
#include "host/harness/wav.h"

namespace frost::host {
namespace {

namespace fs = std::filesystem;

class Outputs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("frost_out_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Names in the folder, the hidden temporary ones included.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t Mode(const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path dir_;
};

TEST_F(Outputs, TheFileAppearsWhenCommittedAndNotBefore) {
    const fs::path file = dir_ / "out.txt";
    std::ofstream(file) << "earlier";
    {
        OutputFile out(file);
        std::fputs("new text", out.stream());
        std::fflush(out.stream());
        EXPECT_EQ(Text(file), "earlier");
        ASSERT_EQ(Names().size(), 2u);  // the temporary file beside it
        EXPECT_EQ(Names()[0].rfind(".out.txt.", 0), 0u) << Names()[0];
        out.commit();
    }
    EXPECT_EQ(Text(file), "new text");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
}

TEST_F(Outputs, WithoutCommitTheEarlierFileStays) {
    const fs::path file = dir_ / "out.txt";
    std::ofstream(file) << "earlier";
    {
        OutputFile out(file);
        std::fputs("half", out.stream());
    }
    {
        OutputFile out(file);
        std::fputs("half", out.stream());
        out.discard();
        EXPECT_NO_THROW(out.commit());  // nothing left to put in place
    }
    EXPECT_EQ(Text(file), "earlier");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
}

TEST_F(Outputs, PutInPlaceReplacesAFileOrLeavesItWhenItCannot) {
    const fs::path target = dir_ / "song.wav";
    const fs::path part = dir_ / ".song.wav.part";
    std::error_code error;
    // Onto nothing, onto an earlier file (moved aside and removed), and from
    // a source that is not there (the earlier file stays).
    std::ofstream(part) << "first";
    PutInPlace(part, target, error);
    EXPECT_FALSE(error);
    std::ofstream(part) << "second";
    PutInPlace(part, target, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(Text(target), "second");
    EXPECT_EQ(Names(), std::vector<std::string>{"song.wav"});
    PutInPlace(part, target, error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(Text(target), "second");
    EXPECT_EQ(Names(), std::vector<std::string>{"song.wav"});
}

TEST_F(Outputs, ANewFileGetsTheUsualModeAndAReplacedOneKeepsItsOwn) {
    const mode_t mask = ::umask(022);
    {
        OutputFile out(dir_ / "new.txt");
        out.commit();
    }
    std::ofstream(dir_ / "old.txt") << "x";
    fs::permissions(dir_ / "old.txt", fs::perms(0640));
    {
        OutputFile out(dir_ / "old.txt");
        out.commit();
    }
    ::umask(mask);
    EXPECT_EQ(Mode(dir_ / "new.txt"), 0644u);
    EXPECT_EQ(Mode(dir_ / "old.txt"), 0640u);
}

// A link keeps pointing where it did; the file it names is replaced.
TEST_F(Outputs, ALinkedFileIsReplacedAndTheLinkStays) {
    fs::create_directories(dir_ / "real");
    std::ofstream(dir_ / "real" / "target.txt") << "earlier";
    fs::create_symlink(dir_ / "real" / "target.txt", dir_ / "link.txt");
    OutputFile out(dir_ / "link.txt");
    std::fputs("through the link", out.stream());
    out.commit();
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    EXPECT_EQ(Text(dir_ / "real" / "target.txt"), "through the link");
}

// A device or a pipe is written as it is: no file takes its place.
TEST_F(Outputs, ADeviceIsWrittenDirectly) {
    OutputFile out("/dev/null");
    EXPECT_FALSE(out.plainFile());
    std::fputs("gone", out.stream());
    out.commit();
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(Outputs, FailuresSayWhichFile) {
    struct Row {
        fs::path file;
        std::string message;
    };
    const std::vector<Row> rows = {
        {dir_ / "no" / "x.wav",
         "cannot create " + (dir_ / "no" / "x.wav").string() + ": No such file or directory"},
        {dir_, "cannot create " + dir_.string() + ": it is a folder"},
    };
    for (const Row& row : rows) {
        try {
            OutputFile out(row.file);
            ADD_FAILURE() << row.file;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
    if (fs::exists("/dev/full")) {
        OutputFile full("/dev/full");
        std::fputs("more than nothing", full.stream());
        EXPECT_THROW(full.commit(), std::runtime_error);
    }
}

// Each writer leaves an earlier file alone until it has written the new one
// in full, and a WAV dropped before its run began leaves it for good.
TEST_F(Outputs, WritersPutTheirFilesInPlaceWhole) {
    for (const char* name : {"a.wav", "a.png", "a.json"}) std::ofstream(dir_ / name) << "earlier";
    {
        WavWriter wav(dir_ / "a.wav", 8000);
        const int16_t s[] = {1, 2};
        wav.write(s, 1);
        EXPECT_EQ(Text(dir_ / "a.wav"), "earlier");
        wav.discard();
    }
    EXPECT_EQ(Text(dir_ / "a.wav"), "earlier");
    {
        WavWriter wav(dir_ / "a.wav", 8000);
        wav.close();
    }
    EXPECT_EQ(Text(dir_ / "a.wav").size(), 44u);
    const uint8_t pixel[3] = {1, 2, 3};
    WritePng(dir_ / "a.png", 1, 1, pixel);
    EXPECT_EQ(ReadPng(dir_ / "a.png").rgb, std::vector<uint8_t>(pixel, pixel + 3));
    RunFacts facts;
    facts.exitCode = 7;
    WriteReport(dir_ / "a.json", facts);
    EXPECT_NE(Text(dir_ / "a.json").find("\"exit_code\": 7"), std::string::npos);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.json", "a.png", "a.wav"}));
}

TEST_F(Outputs, SameFileSeesThroughSpellingsAndLinks) {
    std::ofstream(dir_ / "a") << "a";
    fs::create_hard_link(dir_ / "a", dir_ / "hard");
    fs::create_symlink(dir_ / "a", dir_ / "soft");
    fs::create_directories(dir_ / "sub");
    EXPECT_TRUE(SameFile(dir_ / "a", dir_ / "sub" / ".." / "a"));
    EXPECT_TRUE(SameFile(dir_ / "a", dir_ / "hard"));
    EXPECT_TRUE(SameFile(dir_ / "soft", dir_ / "a"));
    EXPECT_TRUE(SameFile(dir_ / "new", dir_ / "." / "new"));  // neither exists yet
    EXPECT_FALSE(SameFile(dir_ / "a", dir_ / "new"));
    EXPECT_FALSE(SameFile(dir_ / "a", dir_ / "A"));
}

// Two outputs of one name, or an output that is one of the run's inputs,
// are refused before the run.
TEST_F(Outputs, ClashesAreRefusedBeforeTheRun) {
    std::ofstream(dir_ / "frostmix.004") << "module";
    std::ofstream(dir_ / "Game.Exe") << "program";
    const std::vector<std::string> demo = {"frostmix.001", "frostmix.004"};
    struct Row {
        std::function<void(Options&)> set;
        std::string problem;  // empty: no clash
    };
    const std::string d = dir_.string();
    const std::vector<Row> rows = {
        {[&](Options& o) {
             o.wav = dir_ / "x.wav";
             o.report = dir_ / "x.json";
         },
         ""},
        {[&](Options& o) {
             o.wav = dir_ / "x";
             o.report = dir_ / "sub" / ".." / "x";
         },
         "--report: " + d + "/sub/../x is also the --wav file; each output needs a file of its own"},
        {[&](Options& o) {
             o.screenshots = {{1, dir_ / "s.png"}, {2, dir_ / "s.png"}};
         },
         "--screenshot: " + d + "/s.png is also the --screenshot file; each output needs a file of its own"},
        {[&](Options& o) {
             o.report = dir_ / "r";
             o.screenshots = {{1, dir_ / "r"}};
         },
         "--screenshot: " + d + "/r is also the --report file; each output needs a file of its own"},
        {[&](Options& o) {
             o.wav = "/dev/null";
             o.report = "/dev/null";
         },
         ""},
        {[&](Options& o) { o.wav = dir_ / "FROSTMIX.004"; },
         "--wav: " + d + "/FROSTMIX.004 is frostmix.004 in the DOS directory, which the run reads"},
        {[&](Options& o) { o.report = dir_ / "frostmix.001"; },
         "--report: " + d + "/frostmix.001 is frostmix.001 in the DOS directory, which the run reads"},
        {[&](Options& o) {
             o.program = "C:\\GAME.EXE";
             o.wav = dir_ / "Game.Exe";
         },
         "--wav: " + d + "/Game.Exe is C:\\GAME.EXE in the DOS directory, which the run reads"},
        {[&](Options& o) {
             o.program = "game.exe";
             o.wav = dir_ / "frostmix.004";
         },
         ""},
        {[&](Options& o) { o.wav = dir_ / "sub" / "frostmix.004"; }, ""},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Options options;
        options.directory = dir_;
        rows[i].set(options);
        EXPECT_EQ(CheckOutputClashes(options, demo), rows[i].problem) << "row " << i;
    }
}

}  // namespace
}  // namespace frost::host
