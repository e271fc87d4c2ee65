// The window on a virtual X server (xvfb-run) with SDL's disk audio driver:
// a screenshot of the real window (ImageMagick's import) while the title
// picture shows, closing the window, scripted keys, and no display at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "host/png.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

int Status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + raw;
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("frost_window_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    // Runs `script` (sh) on a fresh virtual X server; $FROSTMIX, $CLOSE and
    // $DIR are set for it. Returns the exit code of the script. Under the
    // sanitizers leak checking is off here: SDL's X11, D-Bus and Mesa
    // libraries keep allocations past exit (the headless runs check ours).
    int UnderXvfb(const std::string& script) {
        std::ofstream(dir_ / "run.sh") << script << "\n";
        const std::string command =
            "cd '" + dir_.string() +
            "' && env -u ULTRASND -u BLASTER SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null" +
            " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"" + " FROSTMIX='" + FROSTMIX_EXE +
            "' CLOSE='" + CLOSEWINDOW_EXE + "' DIR='" + dir_.string() +
            "' xvfb-run -a -s '-screen 0 1280x1024x24' sh run.sh >out.txt 2>err.txt";
        return Status(std::system(command.c_str()));
    }
    std::string Err() { return ReadFile(dir_ / "err.txt"); }
    fs::path dir_;
};

#ifdef FROST_DEMO_LINKED
const char* const kFirstProgram = "";  // the demo itself
#else
const char* const kFirstProgram = "--program testprog.exe";
#endif

TEST_F(Window, RealWindowShowsTheTitlePictureAtFourToThree) {
    if (!Have("xvfb-run") || !Have("import")) GTEST_SKIP() << "needs xvfb-run and ImageMagick's import";
    // The title picture holds still from about 1.5 s to 4 s of PC time; the
    // window follows the wall clock, so a shot of it after 3 s shows the
    // picture the machine had on screen around then.
    const int status = UnderXvfb(std::string("\"$FROSTMIX\" ") + kFirstProgram +
                                 " --scale 3 --seconds 6 --keys 9=esc --report report.json"
                                 " --screenshot 2.6=m1.png --screenshot 3.0=m2.png --screenshot 3.4=m3.png"
                                 " --screenshot 3.8=m4.png &\n"
                                 "sleep 3.1\nimport -window frostmix window.png\nwait $!");
    ASSERT_EQ(status, 124) << Err();
    const auto shot = frost::host::ReadPng(dir_ / "window.png");
    // The window is the 4:3 box at scale 3: 320x200 shown as 960x720.
    EXPECT_EQ(shot.width, 960);
    EXPECT_EQ(shot.height, 720);
    ASSERT_EQ(shot.width * 3, shot.height * 4);
    // Each machine pixel (x, y) appears at (3x, 3.6y) in the window.
    double best = 1e9;
    for (const char* name : {"m1.png", "m2.png", "m3.png", "m4.png"}) {
        const auto frame = frost::host::ReadPng(dir_ / name);
        ASSERT_EQ(frame.width, 320);
        ASSERT_EQ(frame.height, 200);
        double sum = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                const int wx = x * shot.width / 320 + shot.width / 640;
                const int wy = y * shot.height / 200 + shot.height / 400;
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(int(frame.rgb[(y * 320 + x) * 3 + c]) -
                                    int(shot.rgb[(static_cast<size_t>(wy) * shot.width + wx) * 3 + c]));
            }
        }
        best = std::min(best, sum / (320.0 * 200 * 3));
    }
    EXPECT_LT(best, 2.0) << "mean difference per channel between window and machine frame";
    // And the picture is not black: the title is there.
    double level = 0;
    for (const uint8_t v : shot.rgb) level += v;
    EXPECT_GT(level / static_cast<double>(shot.rgb.size()), 20.0);
    const auto report = nlohmann::json::parse(ReadFile(dir_ / "report.json"));
    EXPECT_EQ(report["exit_code"], 124);
    EXPECT_TRUE(report["window"]["sound_device"].get<bool>());
}

TEST_F(Window, ClosingTheWindowEndsTheRunAtOnceWithCode130) {
    if (!Have("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    // The test program waits for a key for ever: only the close ends it.
    const auto start = std::chrono::steady_clock::now();
    const int status = UnderXvfb(
        "\"$FROSTMIX\" --program testprog.exe --report report.json &\npid=$!\nsleep 1.5\n"
        "\"$CLOSE\" frostmix || echo 'no window' >&2\nwait $pid\nexit $?");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 130) << Err();
    EXPECT_LT(seconds, 30.0);
    const auto report = nlohmann::json::parse(ReadFile(dir_ / "report.json"));
    EXPECT_EQ(report["exit_code"], 130);
    EXPECT_NE(Err().find("window was closed"), std::string::npos) << Err();
}

TEST_F(Window, ScriptedKeysWorkInTheWindow) {
    if (!Have("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    const int status = UnderXvfb("\"$FROSTMIX\" --program testprog.exe --keys space --report report.json");
    EXPECT_EQ(status, 0) << Err();
    const auto report = nlohmann::json::parse(ReadFile(dir_ / "report.json"));
    EXPECT_NE(report["console_text"].get<std::string>().find("key 20"), std::string::npos);
    // Real time: the run took about as long on the wall clock as on the PC.
    EXPECT_NEAR(report["window"]["wall_seconds"].get<double>(), report["pc_seconds"].get<double>(), 0.3);
}

TEST_F(Window, WithoutASoundDeviceItRunsOnTheWallClockWithAWarning) {
    if (!Have("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    const int status = UnderXvfb(
        "SDL_AUDIODRIVER=no-such-driver \"$FROSTMIX\" --program testprog.exe --keys space --report "
        "report.json");
    EXPECT_EQ(status, 0) << Err();
    const std::string err = Err();
    EXPECT_NE(err.find("no sound device"), std::string::npos) << err;
    const auto report = nlohmann::json::parse(ReadFile(dir_ / "report.json"));
    EXPECT_FALSE(report["window"]["sound_device"].get<bool>());
    EXPECT_NEAR(report["window"]["wall_seconds"].get<double>(), report["pc_seconds"].get<double>(), 0.3);
}

TEST_F(Window, WithoutADisplayItSaysToUseHeadless) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(FROSTMIX_EXE) +
                                "' --program testprog.exe >'" + (dir_ / "out.txt").string() + "' 2>'" +
                                (dir_ / "err.txt").string() + "'";
    EXPECT_EQ(Status(std::system(command.c_str())), 2);
    const std::string err = Err();
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
