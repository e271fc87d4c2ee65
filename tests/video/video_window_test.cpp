// frostmix --video in the window, on a virtual X server (Xvfb) with
// SDL's disk audio driver: the film has every frame the window was shown
// and the sound the WAV of the same run holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "video_support.h"

namespace {

using namespace frosttest;

class WindowFilm : public Scratch {};

TEST_F(WindowFilm, HoldsEveryFrameAndTheSoundOfTheRun) {
    if (Capture("command -v xvfb-run").exitCode != 0) GTEST_SKIP() << "needs xvfb-run";
    const fs::path film = dir_ / "window.mkv";
    const std::string command =
        // Under the sanitizers leak checking is off where SDL starts: its
        // X11 and D-Bus libraries keep allocations past exit.
        "cd " + Quote(dir_.string()) + " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
        "env -u ULTRASND -u BLASTER SDL_AUDIODRIVER=disk " + "SDL_DISKAUDIOFILE=/dev/null " + Quote(ON_XVFB) +
        " " + Quote((dir_ / "Xauthority").string()) + " 1280x1024x24 " + Quote(FROSTMIX_EXE) + " --dir " +
        Quote(FROST_OUT_DIR) +
        " --program testprog.exe --keys 1=a --video window.mkv --wav window.wav --report report.json" +
        " >out.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_ / "out.txt");
    const auto report = nlohmann::json::parse(ReadFile(dir_ / "report.json"));
    const uint64_t shown = report["frames_shown"];
    EXPECT_GT(shown, 60u);
    EXPECT_EQ(VideoPacketTimes(film).size(), shown);
    const std::string wav = ReadFile(dir_ / "window.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_TRUE(DecodeSound(film) == wav.substr(44));
}

}  // namespace
