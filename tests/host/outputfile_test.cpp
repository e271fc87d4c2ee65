// Output files that appear whole or not at all, and the outputs a run
// refuses before it starts.
#include "host/harness/outputfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/harness/options.h"
#include "host/harness/png.h"
#include "host/harness/report.h"
#include "host/harness/wav.h"
#include "tests/support/scratch_directory.h"

namespace frost::host {
namespace {

namespace fs = std::filesystem;

class Outputs : public ::testing::Test {
  protected:
    static std::string Text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Names in the folder, the hidden temporary ones included.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t Mode(const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_mode & 07777;
    }
    frosttest::ScratchDirectory scratch_;
};

TEST_F(Outputs, TheFileAppearsWhenCommittedAndNotBefore) {
    const fs::path file = scratch_.path() / "out.txt";
    std::ofstream(file) << "earlier";
    {
        OutputFile out(file);
        EXPECT_TRUE(out.staged());
        std::fputs("new text", out.stream());
        std::fflush(out.stream());
        EXPECT_EQ(Text(file), "earlier");
        // An unnamed file has no name in the folder; without one, the
        // hidden name beside the target.
        if (out.temporary().empty()) {
            EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
        } else {
            ASSERT_EQ(Names().size(), 2u);
            EXPECT_EQ(Names()[0].rfind(".out.txt.", 0), 0u) << Names()[0];
        }
        out.commit();
    }
    EXPECT_EQ(Text(file), "new text");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
}

// A writer killed outright (SIGKILL, the machine losing power) leaves
// nothing behind where the file system has unnamed files.
TEST_F(Outputs, AKilledWriterLeavesNoTemporary) {
    {
        OutputFile probe(scratch_.path() / "probe");
        if (!probe.temporary().empty()) GTEST_SKIP() << "no O_TMPFILE on " << scratch_.path();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutputFile out(scratch_.path() / "song.wav");
        const std::vector<char> megabyte(1 << 20, 'x');
        std::fwrite(megabyte.data(), 1, megabyte.size(), out.stream());
        std::fflush(out.stream());
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(Outputs, WithoutCommitTheEarlierFileStays) {
    const fs::path file = scratch_.path() / "out.txt";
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
    const fs::path target = scratch_.path() / "song.wav";
    const fs::path part = scratch_.path() / ".song.wav.part";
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
        OutputFile out(scratch_.path() / "new.txt");
        out.commit();
    }
    std::ofstream(scratch_.path() / "old.txt") << "x";
    fs::permissions(scratch_.path() / "old.txt", fs::perms(0640));
    {
        OutputFile out(scratch_.path() / "old.txt");
        out.commit();
    }
    ::umask(mask);
    EXPECT_EQ(Mode(scratch_.path() / "new.txt"), 0644u);
    EXPECT_EQ(Mode(scratch_.path() / "old.txt"), 0640u);
}

// A link keeps pointing where it did; the file it names is replaced.
TEST_F(Outputs, ALinkedFileIsReplacedAndTheLinkStays) {
    fs::create_directories(scratch_.path() / "real");
    std::ofstream(scratch_.path() / "real" / "target.txt") << "earlier";
    fs::create_symlink(scratch_.path() / "real" / "target.txt", scratch_.path() / "link.txt");
    OutputFile out(scratch_.path() / "link.txt");
    std::fputs("through the link", out.stream());
    out.commit();
    EXPECT_TRUE(fs::is_symlink(scratch_.path() / "link.txt"));
    EXPECT_EQ(Text(scratch_.path() / "real" / "target.txt"), "through the link");
}

// A device, a pipe, or a link to one, is written as it is: no file takes
// its place. The devices are private nodes made here (root only), never the
// system's own.
TEST_F(Outputs, DevicesAndPipesAreWrittenDirectly) {
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((scratch_.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod((scratch_.path() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        fs::create_symlink(scratch_.path() / "null", scratch_.path() / "link-to-null");
        for (const char* name : {"null", "link-to-null"}) {
            OutputFile out(scratch_.path() / name);
            EXPECT_FALSE(out.staged()) << name;
            std::fputs("gone", out.stream());
            EXPECT_NO_THROW(out.commit()) << name;
        }
        OutputFile full(scratch_.path() / "full");
        std::fputs("more than nothing", full.stream());
        try {
            full.commit();
            ADD_FAILURE() << "a full device took the bytes";
        } catch (const OutputError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot write " + (scratch_.path() / "full").string() + ": No space left on device");
        }
        struct stat st {};
        for (const char* name : {"null", "full"}) {
            ASSERT_EQ(::lstat((scratch_.path() / name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
        }
        EXPECT_TRUE(fs::is_symlink(scratch_.path() / "link-to-null"));
    }
    // A pipe's reader gets every byte; the pipe stays a pipe.
    const fs::path pipe = scratch_.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = Text(pipe); });
    {
        OutputFile out(pipe);
        EXPECT_FALSE(out.staged());
        std::fputs("through the pipe", out.stream());
        out.commit();
    }
    reader.join();
    EXPECT_EQ(read, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// /dev/stdout and /dev/fd/N name the process's own open files: the bytes go
// through that descriptor into the file the shell opened, which stays the
// same file; a link that leads there (as /dev/stdout does) is not replaced.
TEST_F(Outputs, AnOpenDescriptorIsWrittenThroughWhateverItIs) {
    const fs::path file = scratch_.path() / "song.wav";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ::fstat(fd, &before);
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), scratch_.path() / "stdout");
    for (const fs::path& name : {fs::path("/proc/self/fd/" + std::to_string(fd)),
                                 fs::path("/dev/fd/" + std::to_string(fd)), scratch_.path() / "stdout"}) {
        ::ftruncate(fd, 0);
        ::lseek(fd, 0, SEEK_SET);
        OutputFile out(name);
        EXPECT_FALSE(out.staged()) << name;
        std::fputs("written through", out.stream());
        out.commit();
        EXPECT_EQ(Text(file), "written through") << name;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 15) << name;  // the shell's descriptor moved on
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
    ::close(fd);
    EXPECT_TRUE(fs::is_symlink(scratch_.path() / "stdout"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"song.wav", "stdout"}));
}

// A pipe or device needs only to allow writing itself, whatever its folder
// allows (the folder of /dev/null may not be written by other users).
TEST_F(Outputs, ADeviceInAFolderOthersMayNotWriteIsFine) {
    fs::create_directories(scratch_.path() / "locked");
    ASSERT_EQ(::mkfifo((scratch_.path() / "locked" / "pipe").c_str(), 0666), 0);
    fs::permissions(scratch_.path() / "locked" / "pipe", fs::perms(0666));
    fs::permissions(scratch_.path(), fs::perms(0755));
    fs::permissions(scratch_.path() / "locked", fs::perms(0755));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root may write anywhere: the check runs as another user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const bool fine = OutputFileProblem("--wav", scratch_.path() / "locked" / "pipe").empty();
        const bool refused = !OutputFileProblem("--wav", scratch_.path() / "locked" / "new.wav").empty();
        ::_exit(fine && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Outputs, FailuresSayWhichFile) {
    struct Row {
        fs::path file;
        std::string message;
    };
    const std::vector<Row> rows = {
        {scratch_.path() / "no" / "x.wav",
         "cannot create " + (scratch_.path() / "no" / "x.wav").string() + ": No such file or directory"},
        {scratch_.path(), "cannot create " + scratch_.path().string() + ": it is a folder"},
    };
    for (const Row& row : rows) {
        try {
            OutputFile out(row.file);
            ADD_FAILURE() << row.file;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
}

// Each writer leaves an earlier file alone until it has written the new one
// in full, and a WAV dropped before its run began leaves it for good.
TEST_F(Outputs, WritersPutTheirFilesInPlaceWhole) {
    for (const char* name : {"a.wav", "a.png", "a.json"}) std::ofstream(scratch_.path() / name) << "earlier";
    {
        WavWriter wav(scratch_.path() / "a.wav", 8000);
        const int16_t s[] = {1, 2};
        wav.write(s, 1);
        EXPECT_EQ(Text(scratch_.path() / "a.wav"), "earlier");
        wav.discard();
    }
    EXPECT_EQ(Text(scratch_.path() / "a.wav"), "earlier");
    {
        WavWriter wav(scratch_.path() / "a.wav", 8000);
        wav.close();
    }
    EXPECT_EQ(Text(scratch_.path() / "a.wav").size(), 44u);
    const uint8_t pixel[3] = {1, 2, 3};
    WritePng(scratch_.path() / "a.png", 1, 1, pixel);
    EXPECT_EQ(ReadPng(scratch_.path() / "a.png").rgb, std::vector<uint8_t>(pixel, pixel + 3));
    RunFacts facts;
    facts.exitCode = 7;
    WriteReport(scratch_.path() / "a.json", facts);
    EXPECT_NE(Text(scratch_.path() / "a.json").find("\"exit_code\": 7"), std::string::npos);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.json", "a.png", "a.wav"}));
}

TEST_F(Outputs, SameFileSeesThroughSpellingsAndLinks) {
    std::ofstream(scratch_.path() / "a") << "a";
    fs::create_hard_link(scratch_.path() / "a", scratch_.path() / "hard");
    fs::create_symlink(scratch_.path() / "a", scratch_.path() / "soft");
    fs::create_directories(scratch_.path() / "sub");
    EXPECT_TRUE(SameFile(scratch_.path() / "a", scratch_.path() / "sub" / ".." / "a"));
    EXPECT_TRUE(SameFile(scratch_.path() / "a", scratch_.path() / "hard"));
    EXPECT_TRUE(SameFile(scratch_.path() / "soft", scratch_.path() / "a"));
    EXPECT_TRUE(SameFile(scratch_.path() / "new", scratch_.path() / "." / "new"));  // neither exists yet
    EXPECT_FALSE(SameFile(scratch_.path() / "a", scratch_.path() / "new"));
    EXPECT_FALSE(SameFile(scratch_.path() / "a", scratch_.path() / "A"));
}

// Two outputs of one name, or an output that is one of the run's inputs,
// are refused before the run.
TEST_F(Outputs, ClashesAreRefusedBeforeTheRun) {
    std::ofstream(scratch_.path() / "frostmix.004") << "module";
    std::ofstream(scratch_.path() / "Game.Exe") << "program";
    const std::vector<std::string> demo = {"frostmix.001", "frostmix.004"};
    struct Row {
        std::function<void(Options&)> set;
        std::string problem;  // empty: no clash
    };
    const std::string d = scratch_.path().string();
    const std::vector<Row> rows = {
        {[&](Options& o) {
             o.wav = scratch_.path() / "x.wav";
             o.report = scratch_.path() / "x.json";
         },
         ""},
        {[&](Options& o) {
             o.wav = scratch_.path() / "x";
             o.report = scratch_.path() / "sub" / ".." / "x";
         },
         "--report: " + d + "/sub/../x is also the --wav file; each output needs a file of its own"},
        {[&](Options& o) {
             o.screenshots = {{1, scratch_.path() / "s.png"}, {2, scratch_.path() / "s.png"}};
         },
         "--screenshot: " + d + "/s.png is also the --screenshot file; each output needs a file of its own"},
        {[&](Options& o) {
             o.report = scratch_.path() / "r";
             o.screenshots = {{1, scratch_.path() / "r"}};
         },
         "--screenshot: " + d + "/r is also the --report file; each output needs a file of its own"},
        {[&](Options& o) {
             o.wav = "/dev/null";
             o.report = "/dev/null";
         },
         ""},
        {[&](Options& o) { o.wav = scratch_.path() / "FROSTMIX.004"; },
         "--wav: " + d + "/FROSTMIX.004 is frostmix.004 in the DOS directory, which the run reads"},
        {[&](Options& o) { o.report = scratch_.path() / "frostmix.001"; },
         "--report: " + d + "/frostmix.001 is frostmix.001 in the DOS directory, which the run reads"},
        {[&](Options& o) {
             o.program = "C:\\GAME.EXE";
             o.wav = scratch_.path() / "Game.Exe";
         },
         "--wav: " + d + "/Game.Exe is C:\\GAME.EXE in the DOS directory, which the run reads"},
        {[&](Options& o) {
             o.program = "game.exe";
             o.wav = scratch_.path() / "frostmix.004";
         },
         ""},
        {[&](Options& o) { o.wav = scratch_.path() / "sub" / "frostmix.004"; }, ""},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Options options;
        options.directory = scratch_.path();
        rows[i].set(options);
        EXPECT_EQ(CheckOutputClashes(options, demo), rows[i].problem) << "row " << i;
    }
}

}  // namespace
}  // namespace frost::host
