// The window on a virtual X server (Xvfb) with SDL's disk audio driver:
// a screenshot of the real window (ImageMagick's import) while the title
// picture shows, closing the window, scripted keys, no display at all (or
// one naming no server), no window library, signals, a scale too large, and
// fullscreen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/harness/png.h"
#include "tests/support/scratch_directory.h"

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

// Under the sanitizers leak checking is off where SDL starts: its X11,
// D-Bus and Mesa libraries keep allocations past exit (the headless runs
// check ours).
const char* const kNoLeakCheck = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"";

class Window : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) scratch_.keep();
    }
    // Runs `script` (sh) on a fresh virtual X server (ON_XVFB, xvfb-run's
    // work without its wait for a signal that can come too early); $FROSTMIX,
    // $CLOSE and $DIR are set for it. Returns the exit code of the script.
    // The X authority file lives in the test's folder.
    // ImageMagick's import holds the X server while it reads a picture, and
    // has been seen to hang there with the window stuck behind it: in the
    // script a shot that takes over 10 s is given up, as a failed one.
    int UnderXvfb(const std::string& script, const std::string& screen = "1280x1024x24") {
        std::ofstream(scratch_.path() / "run.sh") << "import() { timeout 10 import \"$@\"; }\n"
                                                  << script << "\n";
        const std::string command =
            "cd '" + scratch_.path().string() +
            "' && env -u ULTRASND -u BLASTER SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null" + " " +
            kNoLeakCheck + " FROSTMIX='" + FROSTMIX_EXE + "' CLOSE='" + CLOSEWINDOW_EXE + "' DIR='" +
            scratch_.path().string() + "' '" + ON_XVFB + "' '" + (scratch_.path() / "Xauthority").string() +
            "' " + screen + " sh run.sh >out.txt 2>err.txt";
        return Status(std::system(command.c_str()));
    }
    std::string Err() { return ReadFile(scratch_.path() / "err.txt"); }
    frosttest::ScratchDirectory scratch_;
};

#ifdef FROST_DEMO_LINKED
const char* const kFirstProgram = "";  // the demo itself
#else
const char* const kFirstProgram = "--program testprog.exe";
#endif

// A script fragment that shoots `what` (an `import -window` argument) into
// `file` every quarter second, for up to 20 s, until the shot shows a
// picture rather than black: a slow start (a sanitizer build, a loaded
// machine) can put the window a second or more behind.
std::string ShootOncePictureShows(const std::string& what, const std::string& file) {
    return "for i in $(seq 1 80); do\n"
           "  sleep 0.25\n"
           "  import -window " +
           what + " " + file + " 2>/dev/null || continue\n" + "  [ \"$(convert " + file +
           " -colorspace gray -format '%[fx:mean>0.06]' info:)\" = 1 ] && break\n"
           "done\n";
}

// Mean difference per channel between a machine frame and the picture box
// (x, y, width, height) of a shot of the window: machine pixel (px, py)
// shows at the middle of its cell in the box.
double MeanDifference(const frost::host::PngImage& frame, const frost::host::PngImage& shot, int x, int y,
                      int width, int height) {
    double sum = 0;
    for (int py = 0; py < frame.height; ++py) {
        for (int px = 0; px < frame.width; ++px) {
            const int wx = x + px * width / frame.width + width / (2 * frame.width);
            const int wy = y + py * height / frame.height + height / (2 * frame.height);
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(frame.rgb[(py * frame.width + px) * 3 + c]) -
                                int(shot.rgb[(static_cast<size_t>(wy) * shot.width + wx) * 3 + c]));
        }
    }
    return sum / (frame.width * frame.height * 3.0);
}

TEST_F(Window, RealWindowShowsTheTitlePictureAtFourToThree) {
    if (!Have("xvfb-run") || !Have("import")) GTEST_SKIP() << "needs xvfb-run and ImageMagick's import";
    // The title picture holds still from about 1.8 s to 4.6 s of PC time.
    // The window is shot as soon as it shows a picture, and compared with
    // the machine's frames from the whole still stretch.
    const int status = UnderXvfb(std::string("\"$FROSTMIX\" ") + kFirstProgram +
                                 " --scale 3 --seconds 5 --keys 6=esc --report report.json"
                                 " --screenshot 2.0=m1.png --screenshot 2.6=m2.png --screenshot 3.2=m3.png"
                                 " --screenshot 3.8=m4.png --screenshot 4.4=m5.png &\n"
                                 "pid=$!\n" +
                                 ShootOncePictureShows("frostmix", "window.png") + "wait $pid");
    ASSERT_EQ(status, 124) << Err();
    const auto shot = frost::host::ReadPng(scratch_.path() / "window.png");
    // The window is the 4:3 box at scale 3: 320x200 shown as 960x720.
    EXPECT_EQ(shot.width, 960);
    EXPECT_EQ(shot.height, 720);
    ASSERT_EQ(shot.width * 3, shot.height * 4);
    // Each machine pixel (x, y) appears at (3x, 3.6y) in the window.
    double best = 1e9;
    for (const char* name : {"m1.png", "m2.png", "m3.png", "m4.png", "m5.png"}) {
        const auto frame = frost::host::ReadPng(scratch_.path() / name);
        ASSERT_EQ(frame.width, 320);
        ASSERT_EQ(frame.height, 200);
        best = std::min(best, MeanDifference(frame, shot, 0, 0, shot.width, shot.height));
    }
    EXPECT_LT(best, 2.0) << "mean difference per channel between window and machine frame";
    // And the picture is not black: the title is there.
    double level = 0;
    for (const uint8_t v : shot.rgb) level += v;
    EXPECT_GT(level / static_cast<double>(shot.rgb.size()), 20.0);
    const auto report = nlohmann::json::parse(ReadFile(scratch_.path() / "report.json"));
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
    const auto report = nlohmann::json::parse(ReadFile(scratch_.path() / "report.json"));
    EXPECT_EQ(report["exit_code"], 130);
    EXPECT_NE(Err().find("window was closed"), std::string::npos) << Err();
}

TEST_F(Window, ScriptedKeysWorkInTheWindow) {
    if (!Have("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    const int status = UnderXvfb("\"$FROSTMIX\" --program testprog.exe --keys space --report report.json");
    EXPECT_EQ(status, 0) << Err();
    const auto report = nlohmann::json::parse(ReadFile(scratch_.path() / "report.json"));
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
    const auto report = nlohmann::json::parse(ReadFile(scratch_.path() / "report.json"));
    EXPECT_FALSE(report["window"]["sound_device"].get<bool>());
    EXPECT_NEAR(report["window"]["wall_seconds"].get<double>(), report["pc_seconds"].get<double>(), 0.3);
}

TEST_F(Window, PrintScreenSavesTheFrameBesideEarlierShots) {
    if (!Have("xvfb-run") || !Have("import") || !Have("xdotool"))
        GTEST_SKIP() << "needs xvfb-run, ImageMagick's import and xdotool";
    std::ofstream(scratch_.path() / "frostmix-001.png") << "a shot of an earlier run";
    // PrintScreen, held for a second (the X server repeats it), once the
    // window shows the test program's chart; a key ends the program once
    // the shot is there.
    const int status = UnderXvfb(
        "\"$FROSTMIX\" --program testprog.exe --seconds 60 2>frostmix.txt &\n"
        "pid=$!\n" +
        ShootOncePictureShows("frostmix", "window.png") +
        "xdotool search --name frostmix windowfocus --sync keydown Print sleep 1 keyup Print\n"
        "for i in $(seq 1 80); do [ -s frostmix-002.png ] && break; sleep 0.25; done\n"
        "xdotool search --name frostmix windowfocus --sync key a\n"
        "wait $pid");
    const std::string err = ReadFile(scratch_.path() / "frostmix.txt");
    ASSERT_EQ(status, 0) << err;
    EXPECT_TRUE(ReadFile(scratch_.path() / "frostmix-001.png") == "a shot of an earlier run")
        << "the earlier shot is lost";
    EXPECT_NE(err.find("saved frostmix-002.png\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(scratch_.path() / "frostmix-003.png")) << "one press, one shot: " << err;
    const auto shot = frost::host::ReadPng(scratch_.path() / "frostmix-002.png");
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 200);
}

// Xlib and ALSA print their own complaints while SDL tries the display and
// the sound card; the user still gets one line that says what is wrong.
TEST_F(Window, WhatLibrariesSayWhileTryingTheDeviceStaysInTheOneLine) {
    if (!Have("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    std::ofstream(scratch_.path() / "empty.conf").flush();  // an ALSA without any device
    const int status = UnderXvfb(
        "XAUTHORITY=/dev/null \"$FROSTMIX\" --program testprog.exe --seconds 1 2>refused.txt\n"
        "echo $? >refused.code\n"
        "ALSA_CONFIG_PATH=\"$DIR/empty.conf\" SDL_AUDIODRIVER=alsa \"$FROSTMIX\" --program testprog.exe "
        "--keys space 2>silent.txt");
    EXPECT_EQ(status, 0) << ReadFile(scratch_.path() / "silent.txt");
    EXPECT_EQ(ReadFile(scratch_.path() / "refused.code"), "2\n");
    const std::string refused = ReadFile(scratch_.path() / "refused.txt");
    EXPECT_EQ(refused.rfind("frostmix: cannot open a window", 0), 0) << refused;
    EXPECT_NE(refused.find("Authorization required"), std::string::npos) << refused;
    EXPECT_NE(refused.find("run with --headless\n"), std::string::npos) << refused;
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;
    const std::string silent = ReadFile(scratch_.path() / "silent.txt");
    EXPECT_EQ(silent.rfind("frostmix: no sound device (", 0), 0) << silent;
    EXPECT_NE(silent.find("Unknown PCM default"), std::string::npos) << silent;
    EXPECT_EQ(std::count(silent.begin(), silent.end(), '\n'), 1) << silent;
}

TEST_F(Window, WithoutADisplayItSaysToUseHeadless) {
    // No display variable, or one naming no server: SDL must not fall back
    // to a driver that shows nothing.
    for (const char* display : {"", "DISPLAY=:4242", "DISPLAY=:4242 WAYLAND_DISPLAY=frost-no-such-server",
                                "WAYLAND_DISPLAY=frost-no-such-server"}) {
        const std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR='" +
            scratch_.path().string() + "' SDL_AUDIODRIVER=dummy " + kNoLeakCheck + " " + display +
            " timeout 20 '" + std::string(FROSTMIX_EXE) + "' --program testprog.exe --seconds 2 >'" +
            (scratch_.path() / "out.txt").string() + "' 2>'" + (scratch_.path() / "err.txt").string() + "'";
        EXPECT_EQ(Status(std::system(command.c_str())), 2) << display;
        const std::string err = Err();
        EXPECT_NE(err.find("--headless"), std::string::npos) << display << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << display << ": " << err;
    }
}

TEST_F(Window, WithoutTheWindowLibraryOnlyTheWindowIsRefused) {
    // Each program alone with the PC library, so the window library is
    // nowhere it looks: asked for a window it says so in one line; headless
    // it runs, as it never loads that library.
    fs::copy_file(fs::path(FROSTMIX_EXE).parent_path() / "libfrostpc.so", scratch_.path() / "libfrostpc.so");
    const std::string out = fs::path(FROSTMIX_EXE).parent_path().string();
    const struct {
        const char* exe;
        std::string args;
        int headlessStatus;
    } programs[] = {
        {FROSTMIX_EXE, "--dir '" + out + "' --program testprog.exe --seconds 0.5", 124},
        {FROSTPLAY_EXE, "--seconds 0.5 '" + out + "/frostmix.004'", 0},
    };
    for (const auto& program : programs) {
        const fs::path alone = scratch_.path() / fs::path(program.exe).filename();
        fs::copy_file(program.exe, alone);
        const std::string name = alone.filename().string();
        const auto run = [&](const std::string& more) {
            const std::string command = "cd '" + scratch_.path().string() +
                                        "' && env -u WAYLAND_DISPLAY -u ULTRASND -u BLASTER DISPLAY=:4242 '" +
                                        alone.string() + "' " + program.args + more + " >out.txt 2>err.txt";
            return Status(std::system(command.c_str()));
        };
        EXPECT_EQ(run(""), 2) << name << ": " << Err();
        const std::string err = Err();
        EXPECT_EQ(err.rfind(name + ": cannot load the window library (", 0), 0) << err;
        EXPECT_NE(err.find("libfrostwindow.so"), std::string::npos) << err;
        EXPECT_NE(err.find("; run with --headless\n"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

        EXPECT_EQ(run(" --headless -q --wav x.wav"), program.headlessStatus) << name << ": " << Err();
        EXPECT_GT(ReadFile(scratch_.path() / "x.wav").size(), 44u) << name;
        fs::remove(scratch_.path() / "x.wav");
    }
}

TEST_F(Window, AVideoDriverAskedForByNameIsTaken) {
    const std::string command =
        "env -u WAYLAND_DISPLAY DISPLAY=:4242 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " +
        std::string(kNoLeakCheck) + " '" + std::string(FROSTMIX_EXE) +
        "' --program testprog.exe --seconds 0.5 >'" + (scratch_.path() / "out.txt").string() + "' 2>'" +
        (scratch_.path() / "err.txt").string() + "'";
    EXPECT_EQ(Status(std::system(command.c_str())), 124) << Err();
}

TEST_F(Window, ASignalEndsTheRunAndSaysSo) {
    if (!Have("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    const int status = UnderXvfb(
        "\"$FROSTMIX\" --program testprog.exe --report report.json &\npid=$!\nsleep 1.5\n"
        "kill -TERM $pid\nwait $pid\nexit $?");
    EXPECT_EQ(status, 128 + 15) << Err();
    const std::string err = Err();
    EXPECT_NE(err.find("frostmix: stopped by signal SIGTERM\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("window was closed"), std::string::npos) << err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(scratch_.path() / "report.json"))["exit_code"], 128 + 15);
}

TEST_F(Window, AScaleLargerThanTheScreenFallsBackToOneThatFits) {
    if (!Have("xvfb-run") || !Have("import")) GTEST_SKIP() << "needs xvfb-run and ImageMagick's import";
    // 5 x 320x240 is 1600x1200; the 1280x1024 screen takes 4 x 320x240.
    const int status = UnderXvfb(
        "\"$FROSTMIX\" --program testprog.exe --scale 5 --seconds 3 &\nsleep 1.5\n"
        "import -window frostmix window.png\nwait $!");
    EXPECT_EQ(status, 124) << Err();
    const auto shot = frost::host::ReadPng(scratch_.path() / "window.png");
    EXPECT_EQ(shot.width, 1280);
    EXPECT_EQ(shot.height, 960);
    const std::string err = Err();
    EXPECT_NE(err.find("using --scale 4\n"), std::string::npos) << err;
}

// The default scale is the largest whose window, with room for a title
// bar and borders, fits the screen: 4 (1280x960) on a screen of 1920x1050
// (a 1080-line screen less a panel), 3 on 1280x1024.
TEST_F(Window, TheDefaultScaleIsTheLargestThatFits) {
    if (!Have("xvfb-run") || !Have("import")) GTEST_SKIP() << "needs xvfb-run and ImageMagick's import";
    for (const char* screen : {"1920x1050x24", "1280x1024x24"}) {
        const int status = UnderXvfb(
            "\"$FROSTMIX\" --program testprog.exe --seconds 30 &\n"
            "pid=$!\n"
            "for i in $(seq 1 80); do sleep 0.25; import -window frostmix window.png 2>/dev/null && break; "
            "done\n"
            "kill -TERM $pid\nwait $pid\nexit 0",
            screen);
        ASSERT_EQ(status, 0) << Err();
        const auto shot = frost::host::ReadPng(scratch_.path() / "window.png");
        const int scale = std::string(screen) == "1920x1050x24" ? 4 : 3;
        EXPECT_EQ(shot.width, 320 * scale) << screen;
        EXPECT_EQ(shot.height, 240 * scale) << screen;
        std::filesystem::remove(scratch_.path() / "window.png");
    }
}

// Without a window manager (bare Xvfb) nobody resizes the window for
// fullscreen; the picture must still show whole, 4:3, in each mode.
TEST_F(Window, FullscreenShowsTheWholePictureInEachMode) {
    if (!Have("xvfb-run") || !Have("import") || !Have("xdotool"))
        GTEST_SKIP() << "needs xvfb-run, ImageMagick's import and xdotool";
    // The test program's colour chart stands still from 0.5 s of PC time on.
    // The screen is shot once the chart shows, then a few times after each
    // switch (a loaded machine can take a while to redraw), and each mode
    // is judged by the shot that matches best.
    const int status = UnderXvfb(
        "\"$FROSTMIX\" --program testprog.exe --fullscreen --seconds 11 --screenshot 1=m1.png &\n"
        "pid=$!\n" +
        ShootOncePictureShows("root", "full1_0.png") +
        "sleep 0.5\nimport -window root full1_1.png\n"
        "for mode in windowed full2; do\n"
        "  xdotool search --name frostmix windowfocus --sync key alt+Return\n"
        "  for shot in 0 1 2; do sleep 0.6; import -window root ${mode}_$shot.png; done\n"
        "done\n"
        "wait $pid");
    ASSERT_EQ(status, 124) << Err();
    const auto frame = frost::host::ReadPng(scratch_.path() / "m1.png");
    struct Mode {
        std::string name;
        int shots;
        int x, y, width, height;  // where the picture box must be on the screen
    };
    // Fullscreen: scale 4, 1280x960 centred on 1280x1024. Windowed: the
    // default scale 3, a 960x720 window centred.
    for (const Mode& m : {Mode{"full1", 2, 0, 32, 1280, 960}, Mode{"windowed", 3, 160, 152, 960, 720},
                          Mode{"full2", 3, 0, 32, 1280, 960}}) {
        double best = 1e9;
        for (int i = 0; i < m.shots; ++i) {
            const auto screen =
                frost::host::ReadPng(scratch_.path() / (m.name + "_" + std::to_string(i) + ".png"));
            ASSERT_EQ(screen.width, 1280);
            ASSERT_EQ(screen.height, 1024);
            best = std::min(best, MeanDifference(frame, screen, m.x, m.y, m.width, m.height));
        }
        EXPECT_LT(best, 2.0) << m.name;
    }
}

}  // namespace
