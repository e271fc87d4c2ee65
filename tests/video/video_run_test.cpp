// The frostmix executable with --video: the whole demo filmed to .mkv and
// checked frame by frame against the VGA's retraces, the WAV and the
// screenshots of the same run; small programs filmed to both containers;
// and the errors that stop a run before it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/harness/pclink.h"
#include "machine/vga.h"
#include "video_support.h"

namespace {

using namespace frosttest;
using frost::Nanos;
using frost::Vga;
using nlohmann::json;

constexpr double kFrameSeconds = 449.0 * 800.0 / 25'175'000.0;

struct RunResult {
    int exitCode = -1;
    std::string err;
    json report;
};

// Runs frostmix headless with `arguments`, its report going to `report`.
RunResult Frostmix(const std::string& arguments, const fs::path& folder) {
    const fs::path report = folder / "report.json";
    const fs::path err = folder / "stderr.txt";
    const std::string command = std::string(FROSTMIX_EXE) + " --headless --dir " + Quote(FROST_OUT_DIR) +
                                " " + arguments + " --report " + Quote(report.string()) + " >/dev/null 2>" +
                                Quote(err.string());
    RunResult run;
    const int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(err);
    fs::remove(err);
    const std::string text = ReadFile(report);
    fs::remove(report);
    if (!text.empty()) run.report = json::parse(text, nullptr, false);
    return run;
}

// The number of the frame on screen at PC time `seconds` (frame 0 is the
// one scanned out at the first retrace).
int64_t FrameOnScreenAt(double seconds) {
    const Nanos scanned = frost::host::ScanOutOfFrameAt(static_cast<Nanos>(seconds * 1e9 + 0.5));
    return (Vga::lineAt(scanned) - Vga::kRetraceLine) / Vga::kLinesPerFrame;
}

// ---- The whole demo, once, to .mkv with its WAV and two screenshots.

// The title picture, and a page of the writer.
const std::vector<std::pair<std::string, double>> kShots = {{"title", 3.0}, {"writer", 40.0}};

// Records the whole demo into `folder` (made afresh): the film, the WAV,
// the screenshots, and the run's exit code, standard error and report.
RunResult RecordWholeDemo(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string arguments = "--keys 7*space,esc,enter --video " + Quote((folder / "demo.mkv").string()) +
                            " --wav " + Quote((folder / "demo.wav").string());
    for (const auto& [name, at] : kShots)
        arguments += " --screenshot " + std::to_string(at) + "=" + Quote((folder / (name + ".png")).string());
    const RunResult run = Frostmix(arguments, folder);
    std::ofstream(folder / "exit_code.txt") << run.exitCode << "\n";
    std::ofstream(folder / "stderr.txt") << run.err;
    if (!run.report.is_null()) std::ofstream(folder / "report.json") << run.report.dump();
    return run;
}

// A recording made by RecordWholeDemo, read back.
RunResult ReadRecording(const fs::path& folder) {
    RunResult run;
    std::ifstream(folder / "exit_code.txt") >> run.exitCode;
    run.err = ReadFile(folder / "stderr.txt");
    const std::string text = ReadFile(folder / "report.json");
    if (!text.empty()) run.report = json::parse(text, nullptr, false);
    return run;
}

// The demo is recorded once for the whole suite. Under CTest a fixture
// records it once for every test process (video_run_tests
// --record-whole-demo FOLDER) and FROST_WHOLE_DEMO names the folder; run
// by hand, the suite records it itself into a folder of its own.
class WholeDemo : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (const char* shared = std::getenv("FROST_WHOLE_DEMO")) {
            dir_ = shared;
            run_ = ReadRecording(dir_);
        } else {
            scratch_ = std::make_unique<frosttest::ScratchDirectory>();
            dir_ = scratch_->path();
            run_ = RecordWholeDemo(dir_);
        }
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static fs::path Film() { return dir_ / "demo.mkv"; }

    // The suite's own folder, unless FROST_WHOLE_DEMO names a recording made before.
    static inline std::unique_ptr<frosttest::ScratchDirectory> scratch_;
    static inline fs::path dir_;
    static inline RunResult run_;
};

TEST_F(WholeDemo, HoldsOneFramePerRetraceEachAtItsRetrace) {
    ASSERT_EQ(run_.exitCode, 0) << run_.err;
    ASSERT_FALSE(run_.report.is_null());
    const uint64_t shown = run_.report["frames_shown"];
    const std::vector<std::string> times = VideoPacketTimes(Film());
    ASSERT_EQ(times.size(), shown);
    // Matroska keeps milliseconds: each frame within half of one of its
    // retrace, from the first to the last (no drift, none dropped or doubled).
    for (size_t k = 0; k < times.size(); ++k) {
        const double retrace = static_cast<double>(Vga::retraceStart(static_cast<int64_t>(k))) / 1e9;
        ASSERT_NEAR(std::stod(times[k]), retrace, 0.0005 + 1e-9) << "frame " << k;
    }
}

TEST_F(WholeDemo, LastsAsLongAsThePcRan) {
    ASSERT_FALSE(run_.report.is_null());
    const double pcSeconds = run_.report["pc_seconds"];
    EXPECT_NEAR(std::stod(Probe(Film(), "", "format=duration")), pcSeconds, kFrameSeconds);
}

TEST_F(WholeDemo, SoundIsTheWavOfTheSameRun) {
    const std::string wav = ReadFile(dir_ / "demo.wav");
    ASSERT_GT(wav.size(), 44u + 44100u * 4u * 60u);
    const std::string sound = DecodeSound(Film());
    ASSERT_EQ(sound.size(), wav.size() - 44);
    EXPECT_TRUE(sound == wav.substr(44)) << "the FLAC differs from the WAV";
}

TEST_F(WholeDemo, FramesAtChosenTimesAreTheScreenshotsDoubledAndShownAtFourToThree) {
    EXPECT_EQ(Probe(Film(), "v", "stream=width"), "640");
    EXPECT_EQ(Probe(Film(), "v", "stream=height"), "400");
    EXPECT_EQ(Probe(Film(), "v", "stream=display_aspect_ratio"), "4:3");
    EXPECT_EQ(Probe(Film(), "a", "stream=codec_name"), "flac");
    for (const auto& [name, at] : kShots) {
        const frost::host::PngImage shot = frost::host::ReadPng(dir_ / (name + ".png"));
        ASSERT_EQ(shot.width, 320) << name;
        const std::vector<uint8_t> frame = DecodeFrame(Film(), FrameOnScreenAt(at));
        EXPECT_TRUE(frame == Scaled(shot, 640, 400)) << name << " at " << at << " s";
    }
}

// ---- Small programs filmed to both containers, their frames compared with
// screenshots of the same run.

struct PictureCase {
    const char* name;
    const char* program;  // in the build's output folder
    const char* keys;
    double shotAt;
    const char* file;  // film name: its extension picks the container
    const char* extra;
    int width, height;
    // Mean difference per component (0: exact). H.264 and its halved
    // colour leave about 1.3 on the chart's edges, 0.7 on a flat colour.
    double allowed;
};

class Filmed : public Scratch, public testing::WithParamInterface<PictureCase> {};

TEST_P(Filmed, FrameEqualsTheScreenshotScaledToTheFilm) {
    const PictureCase& c = GetParam();
    const fs::path film = dir_ / c.file;
    const fs::path png = dir_ / "shot.png";
    const RunResult run = Frostmix(std::string("--program ") + c.program + " --keys " + c.keys + " --video " +
                                       Quote(film.string()) + " " + c.extra + " --screenshot " +
                                       std::to_string(c.shotAt) + "=" + Quote(png.string()),
                                   dir_);
    ASSERT_FALSE(run.report.is_null()) << run.err;
    EXPECT_EQ(Files().size(), 2u) << "the film and the screenshot only";
    EXPECT_EQ(Probe(film, "v", "stream=width"), std::to_string(c.width));
    EXPECT_EQ(Probe(film, "v", "stream=height"), std::to_string(c.height));
    EXPECT_EQ(Probe(film, "v", "stream=display_aspect_ratio"), "4:3");
    const uint64_t shown = run.report["frames_shown"];
    EXPECT_EQ(Probe(film, "v", "stream=nb_read_packets -count_packets"), std::to_string(shown));

    const std::vector<uint8_t> frame = DecodeFrame(film, FrameOnScreenAt(c.shotAt));
    const std::vector<uint8_t> expected = Scaled(frost::host::ReadPng(png), c.width, c.height);
    if (c.allowed == 0) {
        EXPECT_TRUE(frame == expected);
    } else {
        EXPECT_LT(MeanDifference(frame, expected), c.allowed);
    }
}

const PictureCase kPictures[] = {
    {"ChartArchive", "testprog.exe", "1=a", 0.5, "chart.mkv", "", 640, 400, 0},
    {"TextArchive", "keylog.exe", "0.5=a,1=b,1.5=esc", 1.2, "text.mkv", "", 640, 400, 0},
    {"ChartShared", "testprog.exe", "1=a", 0.5, "chart.mp4", "", 1600, 1200, 2.5},
    {"TextShared", "keylog.exe", "0.5=a,1=b,1.5=esc", 1.2, "text.mp4", "", 1600, 1200, 0.2},
    {"ChartSharedSmaller", "testprog.exe", "1=a", 0.5, "small.mp4", "--video-size 640x480", 640, 480, 3},
    // A colour that changes at every retrace: the frame must be the very one.
    {"EveryFrameDiffersArchive", "dacflip.exe", "9=a", 0.3, "flip.mkv", "", 640, 400, 0},
    {"EveryFrameDiffersShared", "dacflip.exe", "9=a", 0.3, "flip.mp4", "", 1600, 1200, 2},
};
INSTANTIATE_TEST_SUITE_P(Programs, Filmed, testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

class SharedFilm : public Scratch {};

TEST_F(SharedFilm, HasH264AndAacAtTheVgaFrameRate) {
    const fs::path film = dir_ / "film.mp4";
    const RunResult run = Frostmix("--program testprog.exe --keys 1=a --video " + Quote(film.string()), dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Probe(film, "v", "stream=codec_name"), "h264");
    EXPECT_EQ(Probe(film, "v", "stream=pix_fmt"), "yuv420p");
    EXPECT_EQ(Probe(film, "v", "stream=r_frame_rate"), "125875/1796");
    EXPECT_EQ(Probe(film, "a", "stream=codec_name"), "aac");
    EXPECT_EQ(Probe(film, "a", "stream=sample_rate"), "44100");
    EXPECT_EQ(Probe(film, "a", "stream=channels"), "2");
}

TEST_F(SharedFilm, TwoRunsGiveTheSameFilesInBothContainers) {
    for (const char* name : {"a.mkv", "b.mkv", "a.mp4", "b.mp4"})
        ASSERT_EQ(Frostmix(std::string("--program testprog.exe --keys 1=a --video ") +
                               Quote((dir_ / name).string()),
                           dir_)
                      .exitCode,
                  0);
    EXPECT_TRUE(ReadFile(dir_ / "a.mkv") == ReadFile(dir_ / "b.mkv"));
    EXPECT_TRUE(ReadFile(dir_ / "a.mp4") == ReadFile(dir_ / "b.mp4"));
}

// On a terminal a headless capture shows how far it has come, on one line
// it rewrites; its last figures are the frames of the whole run. Elsewhere
// it says nothing.
TEST_F(SharedFilm, ShowsItsProgressOnATerminalOnly) {
    if (Capture("command -v script").exitCode != 0) GTEST_SKIP() << "needs script (util-linux)";
    const std::string frostmix = std::string(FROSTMIX_EXE) + " --headless --dir " + Quote(FROST_OUT_DIR) +
                                 " --program testprog.exe --keys 1=a --report " +
                                 Quote((dir_ / "report.json").string()) + " --video ";
    const std::string onTerminal =
        Capture("script -qec " + Quote(frostmix + Quote((dir_ / "a.mkv").string())) + " /dev/null").out;
    const auto report = json::parse(ReadFile(dir_ / "report.json"));
    char last[96];
    std::snprintf(last, sizeof last, "\rfrostmix: video: %.1f s of PC time, %llu frames\r\n",
                  report["pc_seconds"].get<double>(),
                  static_cast<unsigned long long>(report["frames_shown"].get<uint64_t>()));
    EXPECT_NE(onTerminal.find(last), std::string::npos) << onTerminal;
    const std::string elsewhere = Capture(frostmix + Quote((dir_ / "b.mkv").string()) + " 2>&1").out;
    EXPECT_EQ(elsewhere.find("frostmix: video:"), std::string::npos) << elsewhere;
}

// ---- Errors: one line, exit code 1, before the run, nothing left behind.

struct ErrorCase {
    const char* name;
    const char* film;  // in the test's folder
    const char* extra;
    const char* says;
};

class RefusedFilm : public Scratch, public testing::WithParamInterface<ErrorCase> {};

TEST_P(RefusedFilm, EndsWithOneLineAndLeavesNothing) {
    const ErrorCase& c = GetParam();
    fs::create_directories(dir_ / "folder.mkv");
    const std::vector<std::string> before = Files();
    const RunResult run =
        Frostmix(std::string("--program testprog.exe --keys 1=a --video ") + Quote((dir_ / c.film).string()) +
                     " --wav " + Quote((dir_ / "x.wav").string()) + " " + c.extra,
                 dir_);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(run.report.is_null()) << "the run started";
    EXPECT_EQ(Files(), before);
}

const ErrorCase kErrors[] = {
    {"UnknownExtension", "film.avi", "", "--video: cannot tell the kind of video"},
    {"NoFolder", "nothing/film.mkv", "", "--video: cannot write"},
    {"FolderAsFile", "folder.mkv", "", "it is a folder"},
    {"SizeForTheArchive", "film.mkv", "--video-size 800x600", "640x400"},
    {"RateTheAacEncoderLacks", "film.mp4", "--rate 192000", "does not take 192000 Hz"},
};
INSTANTIATE_TEST_SUITE_P(Cases, RefusedFilm, testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// With --record-whole-demo FOLDER: records the demo for the WholeDemo suite
// of later processes (the CTest fixture) and fails unless the run ended
// normally. Otherwise: the tests.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--record-whole-demo") {
        const RunResult run = RecordWholeDemo(argv[2]);
        if (run.exitCode == 0 && !run.report.is_null()) return 0;
        std::fprintf(stderr, "the demo's run ended with %d:\n%s", run.exitCode, run.err.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
