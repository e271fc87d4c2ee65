// frostplay --video: one film per module, with both streams, one frame per
// retrace the VGA scanned out, and nothing left behind for a file that did
// not play.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/frostplay/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/video/video_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the real frostplay executable in a scratch folder and judges it from outside: by exit code,
// error text, JSON report, the streams found in the films and the files left in the folder. SetUp
// provides two playable modules and one file that is no module. Run starts the program through the
// shell and leaves its error output in err.txt, which the next run overwrites, so a test must read
// it before running again.
class FrostplayVideo : public ::testing::Test {
  protected:
    void SetUp() override {
        modwriter::WriteFile(scratch_.path() / "good.mod", frosttest::SmallMod(4, 1));
        modwriter::WriteFile(scratch_.path() / "wide.s3m", frosttest::WideS3m(32, 10));
        // 200 equal bytes, which the player must turn down as a module.
        modwriter::WriteFile(scratch_.path() / "noise.mod", modwriter::Bytes(200, 0x5A));
    }

    int Run(const std::string& arguments) {
        // Changing into the folder first lets the tests use relative names, and the messages then
        // quote those same short names.
        const std::string command = "cd " + frosttest::Quote(scratch_.path().string()) +
                                    " && " FROSTPLAY_EXE " " + arguments + " > /dev/null 2> err.txt";
        // std::system returns a wait status, not an exit code, so it has to be unpacked. A shell
        // that did not exit normally gives -1.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    frosttest::ScratchDirectory scratch_;
};

TEST_F(FrostplayVideo, EachModuleGetsALosslessFilmWithItsSound) {
    // Exit code 1 comes from noise.mod alone. The module after it must still be played and filmed,
    // which the third report entry shows.
    ASSERT_EQ(Run("-q --headless --card sb16 --report r.json --video v.mkv good.mod noise.mod wide.s3m"), 1)
        << frosttest::ReadFile(scratch_.path() / "err.txt");
    std::ifstream in(scratch_.path() / "r.json");
    const nlohmann::json report = nlohmann::json::parse(in);
    ASSERT_EQ(report["files"].size(), 3u);
    const char* names[] = {"v-good.mkv", "v-noise.mkv", "v-wide.mkv"};
    // Entry 1 is noise.mod, which has no film to look at.
    for (size_t i : {size_t{0}, size_t{2}}) {
        const fs::path film = scratch_.path() / names[i];
        const nlohmann::json& entry = report["files"][i];
        ASSERT_TRUE(fs::exists(film)) << names[i];
        EXPECT_EQ(entry["video"], names[i]);
        // No size was asked for, so the film keeps 640 by 400. Probe gives one value per line.
        EXPECT_EQ(frosttest::Probe(film, "v", "stream=width,height"), "640\n400") << names[i];
        EXPECT_EQ(frosttest::Probe(film, "a", "stream=codec_name"), "flac") << names[i];
        const int frames = entry["run"]["frames_shown"].get<int>();
        // At about 70 frames a second this asks for more than one second of film.
        EXPECT_GT(frames, 70) << names[i];
        // One packet per frame shown: a dropped or doubled frame would make the counts differ.
        EXPECT_EQ(frosttest::VideoPacketTimes(film).size(), static_cast<size_t>(frames)) << names[i];
        const double duration = std::stod(frosttest::Probe(film, "", "format=duration"));
        // Film and PC time may differ by one frame at most.
        EXPECT_NEAR(duration, entry["pcSeconds"].get<double>(), 1.0 / 70) << names[i];
    }
    // The file that is no module left no film, and no temporary file either.
    for (const auto& e : fs::directory_iterator(scratch_.path())) {
        const std::string name = e.path().filename().string();
        // names[1] is left out on purpose: v-noise.mkv must not exist. Any name not listed here,
        // such as that of a temporary file, fails the test.
        EXPECT_TRUE(name == "good.mod" || name == "noise.mod" || name == "wide.s3m" || name == "r.json" ||
                    name == "err.txt" || name == names[0] || name == names[2])
            << name;
    }
}

TEST_F(FrostplayVideo, AnMp4OnTheUltrasoundHasBothStreamsAtTheAskedSize) {
    // With a single module the film takes exactly the name given, without the module's name added.
    ASSERT_EQ(Run("--headless --video song.mp4 --video-size 320x240 good.mod"), 0)
        << frosttest::ReadFile(scratch_.path() / "err.txt");
    const fs::path film = scratch_.path() / "song.mp4";
    EXPECT_EQ(frosttest::Probe(film, "v", "stream=codec_name,width,height"), "h264\n320\n240");
    EXPECT_EQ(frosttest::Probe(film, "a", "stream=codec_name"), "aac");
    // About 70.09 frames a second. The comparison is with the exact fraction, so a rate rounded to
    // 70 would fail; scaling the picture must not change it.
    EXPECT_EQ(frosttest::Probe(film, "v", "stream=avg_frame_rate"), "125875/1796");
    EXPECT_NE(frosttest::ReadFile(scratch_.path() / "err.txt").find("good.mod: played, filmed song.mp4"),
              std::string::npos)
        << frosttest::ReadFile(scratch_.path() / "err.txt");
}

TEST_F(FrostplayVideo, AVideoThatCannotBeWrittenStopsBeforeAnythingPlays) {
    struct Case {
        const char* option;
        const char* says;
    };
    const Case cases[] = {
        {"--video v.avi", "--video: cannot tell the kind of video"},
        {"--video nofolder/v.mkv", "--video: cannot write nofolder/v.mkv: no folder nofolder"},
    };
    for (const Case& c : cases) {
        // The sound file is asked for as well, to show that the bad video option is found before
        // any output is created.
        EXPECT_EQ(Run(std::string("--headless -o out.wav ") + c.option + " good.mod"), 1) << c.option;
        const std::string err = frosttest::ReadFile(scratch_.path() / "err.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // The messages name a module once it has been dealt with, so its absence means that the
        // run never got that far.
        EXPECT_EQ(err.find("good.mod"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(scratch_.path() / "out.wav")) << c.option;
    }
}

}  // namespace

namespace {

// A film into a FIFO reaches its reader as a playable Matroska stream, and
// the FIFO stays what it was.
TEST_F(FrostplayVideo, AFilmIntoAFifoReachesItsReader) {
    const fs::path fifo = scratch_.path() / "live.mkv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path copy = scratch_.path() / "copy.mkv";
    // Opening a FIFO blocks until its other end is open too, so the reader needs a thread of its
    // own, started before Run. Copying goes on until the writer closes the FIFO.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
    });
    const int code = Run("-q --headless --card sb16 --seconds 2 --video live.mkv good.mod");
    // Only after the join is the copy complete and closed, ready to be probed.
    reader.join();
    EXPECT_EQ(code, 0) << frosttest::ReadFile(scratch_.path() / "err.txt");
    // Moving a finished file over the name would have replaced the FIFO with a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(frosttest::Probe(copy, "v", "stream=codec_name"), "h264");
    EXPECT_EQ(frosttest::Probe(copy, "a", "stream=codec_name"), "flac");
}

// A film that cannot be written (a full disk: a private 2 MB tmpfs, root
// only) stops the run at the first failure, not at the end of the song:
// the report's PC time says where it stopped.
TEST_F(FrostplayVideo, AFullDiskStopsTheFilmAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path small = scratch_.path() / "small";
    fs::create_directory(small);
    // Root may still lack the right to mount, in a container for instance, so a refusal skips the
    // test.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const int code = Run("-q --headless --card sb16 --loops 50 --report r.json --video small/v.mkv good.mod");
    // Has to be read before the unmount; afterwards the path shows the plain folder underneath,
    // which is empty in any case.
    const bool empty = fs::is_empty(small);
    ::umount(small.c_str());
    EXPECT_EQ(code, 1);
    // Compares the whole error output, so the failure must be reported exactly once.
    EXPECT_EQ(frosttest::ReadFile(scratch_.path() / "err.txt"),
              "frostplay: good.mod: --video: cannot write small/v.mkv: No space left on device\n");
    EXPECT_TRUE(empty);
    const nlohmann::json report = nlohmann::json::parse(frosttest::ReadFile(scratch_.path() / "r.json"));
    // Fifty loops of 7.68 s would take 384 s of PC time; a run that noticed the full disk only at
    // the end would be far above 120.
    EXPECT_LT(report["files"][0]["pcSeconds"].get<double>(), 120.0);
}

// A film is written into an unnamed file where the file system has them:
// a run killed outright (SIGKILL) while filming leaves nothing in the folder.
TEST_F(FrostplayVideo, AKilledFilmLeavesNothingBehind) {
    // The script films in the background and looks every 0.05 s, for about 20 s at least, whether
    // the film has passed 100000 bytes; then it kills the run. It finds the film through the
    // process's open files, because an unnamed file does not appear in the folder. The final wait
    // makes the killed run's status the script's own.
    std::ofstream(scratch_.path() / "run.sh")
        << "cd " << frosttest::Quote(scratch_.path().string()) << "\n"
        << FROSTPLAY_EXE " -q --headless --card sb16 --loops 50 --video long.mkv good.mod"
        << " >stdout.txt 2>err.txt </dev/null &\npid=$!\n"
        // The largest file of the folder that frostplay holds open.
        << "held() { for f in /proc/$pid/fd/*; do case \"$(readlink $f)\" in "
        << frosttest::Quote(scratch_.path().string())
        << "/*) stat -L -c %s $f;; esac; done | sort -n | tail -1; }\n"
        << "for i in $(seq 1 400); do\n"
        << "  [ \"$(held 2>/dev/null)\" -gt 100000 ] 2>/dev/null && break\n"
        << "  sleep 0.05\ndone\nkill -KILL $pid\nwait $pid\n";
    const int status = std::system(("sh " + frosttest::Quote((scratch_.path() / "run.sh").string())).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A shell reports death by a signal as 128 plus its number. This proves that the run was
    // killed while filming and had not ended by itself, which the 50 loops make unlikely.
    EXPECT_EQ(WEXITSTATUS(status), 128 + 9);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // The three modules, the script and its two redirected outputs: neither long.mkv nor a partial
    // film may be among them.
    EXPECT_EQ(names, (std::vector<std::string>{"err.txt", "good.mod", "noise.mod", "run.sh", "stdout.txt",
                                               "wide.s3m"}));
}

}  // namespace
