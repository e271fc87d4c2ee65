// Runs the real frostmix executable headless and looks at what it leaves:
// exit code, standard error, the JSON report, PNG screenshots and the WAV.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/harness/png.h"
#include "machine/vga.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class Recorder : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) scratch_.keep();
    }

    // Runs frostmix with the arguments (and extra variables in front of the
    // command); the host's ULTRASND and BLASTER are cleared unless given.
    RunResult Frostmix(const std::vector<std::string>& args, const std::string& environment = "") {
        std::string command = "env -u ULTRASND -u BLASTER " + environment + " " + Quote(FROSTMIX_EXE);
        for (const std::string& a : args) command += " " + Quote(a);
        command += " >" + Quote((scratch_.path() / "stdout").string()) + " 2>" +
                   Quote((scratch_.path() / "stderr").string()) + " </dev/null";
        const int status = std::system(command.c_str());
        RunResult run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
        run.out = ReadFile(scratch_.path() / "stdout");
        run.err = ReadFile(scratch_.path() / "stderr");
        return run;
    }
    nlohmann::json Report(const std::string& name = "report.json") {
        return nlohmann::json::parse(ReadFile(scratch_.path() / name));
    }
    std::string Path(const std::string& name) const { return (scratch_.path() / name).string(); }

    frosttest::ScratchDirectory scratch_;
};

// Pixel (x, y) of a screenshot.
std::array<int, 3> Pixel(const frost::host::PngImage& image, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

TEST_F(Recorder, TestProgramShowsItsChartBeepsAndTakesTheScriptedKey) {
    const RunResult run = Frostmix({"--headless", "--program", "testprog.exe", "--keys", "space", "--wav",
                                    Path("sound.wav"), "--report", Path("report.json")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("frostmix test program: key 20"), std::string::npos) << run.out;
    const auto report = Report();
    EXPECT_EQ(report["exit_code"], 0);
    EXPECT_EQ(report["video_mode"], 3);
    EXPECT_EQ(report["bells"], 1);
    EXPECT_NE(report["console_text"].get<std::string>().find("key 20"), std::string::npos);
    ASSERT_GE(report["programs"].size(), 1u);
    EXPECT_EQ(report["programs"][0]["exit_code"], 0);
    // The key came one second after the program began to wait for it, and
    // the program waited after 35 frames (0.5 s) and the bell (0.25 s).
    const double end = report["pc_seconds"];
    EXPECT_GT(end, 1.7);
    EXPECT_LT(end, 2.0);
    EXPECT_GT(report["sound"]["peak"].get<double>(), 0.05);
    EXPECT_GT(report["sound"]["first_sound_s"].get<double>(), 0.45);
    EXPECT_LT(report["sound"]["first_sound_s"].get<double>(), 0.65);
}

TEST_F(Recorder, ScreenshotShowsTheModeThirteenFrameThroughTheDac) {
    const RunResult run = Frostmix({"--headless", "--program", "testprog.exe", "--keys", "space",
                                    "--screenshot", "0.4=" + Path("chart.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto image = frost::host::ReadPng(Path("chart.png"));
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 200);
    // Block (column 1, row 0) is default colour 1, 00002Ah: blue AAh.
    EXPECT_EQ(Pixel(image, 30, 12), (std::array<int, 3>{0, 0, 0xAA}));
    // Block (2, 0) is colour 2, 002A00h.
    EXPECT_EQ(Pixel(image, 50, 12), (std::array<int, 3>{0, 0xAA, 0}));
    // The frame is colour 15, white; the grid lines colour 0, black.
    EXPECT_EQ(Pixel(image, 0, 100), (std::array<int, 3>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Pixel(image, 40, 100), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(Recorder, ScreenshotIsTheFrameOnScreenNotTheDacOfTheMoment) {
    // dacflip changes the colour of every pixel 5 ms after each retrace; a
    // change shows from the next retrace on.
    const double frame30 = static_cast<double>(frost::Vga::retraceStart(30)) / 1e9;
    const double frame31 = static_cast<double>(frost::Vga::retraceStart(31)) / 1e9;
    const auto at = [this](double seconds, const char* name) {
        char time[32];
        std::snprintf(time, sizeof time, "%.6f=", seconds);
        return time + Path(name);
    };
    const std::string before = at(frame30 + 0.002, "before.png");
    const std::string after = at(frame30 + 0.007, "after.png");
    const std::string next = at(frame31 + 0.002, "next.png");
    const RunResult run = Frostmix({"--headless", "--program", "dacflip.exe", "--screenshot", before,
                                    "--screenshot", after, "--screenshot", next});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto a = frost::host::ReadPng(Path("before.png"));
    const auto b = frost::host::ReadPng(Path("after.png"));
    const auto c = frost::host::ReadPng(Path("next.png"));
    EXPECT_EQ(Pixel(a, 100, 100), Pixel(b, 100, 100));
    EXPECT_NE(Pixel(b, 100, 100), Pixel(c, 100, 100));
    // Red or blue, whichever frame it is.
    for (const auto& image : {a, c}) {
        const auto p = Pixel(image, 100, 100);
        EXPECT_TRUE((p == std::array<int, 3>{0xFF, 0, 0}) || (p == std::array<int, 3>{0, 0, 0xFF}));
    }
}

TEST_F(Recorder, TwoRunsWithTheSameInputsGiveIdenticalFiles) {
    std::vector<std::string> shotsA, shotsB;
    for (int pass = 0; pass < 2; ++pass) {
        const std::string tag = pass == 0 ? "a" : "b";
        const RunResult run = Frostmix({"--headless", "--program", "beeper.exe", "--wav", Path(tag + ".wav"),
                                        "--screenshot", "0.7=" + Path(tag + "1.png"), "--screenshot",
                                        "1.9=" + Path(tag + "2.png"), "--report", Path(tag + ".json")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const std::string wavA = ReadFile(scratch_.path() / "a.wav");
    EXPECT_GT(wavA.size(), 44u + 4u * 44100u);  // more than two seconds of sound
    EXPECT_EQ(wavA, ReadFile(scratch_.path() / "b.wav"));
    EXPECT_EQ(ReadFile(scratch_.path() / "a1.png"), ReadFile(scratch_.path() / "b1.png"));
    EXPECT_EQ(ReadFile(scratch_.path() / "a2.png"), ReadFile(scratch_.path() / "b2.png"));
    // Not trivially equal: there is sound, and the picture moved.
    EXPECT_GT(Report("a.json")["sound"]["rms"].get<double>(), 0.01);
    EXPECT_NE(ReadFile(scratch_.path() / "a1.png"), ReadFile(scratch_.path() / "a2.png"));
}

TEST_F(Recorder, ReportShowsWhatTheProgramLeftInTheMachine) {
    const RunResult run = Frostmix({"--headless", "--program", "beeper.exe", "--report", Path("report.json"),
                                    "--rate", "22050", "--wav", Path("s.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto r = Report();
    EXPECT_EQ(r["video_mode"], 0x13);
    EXPECT_EQ(r["dac_all_black"], false);
    EXPECT_EQ(r["pit_divisor"], 1909);
    EXPECT_EQ(r["pic_masks"]["master"], 0xF8 & ~0x20);
    EXPECT_EQ(r["pic_masks"]["slave"], 0xFF);
    EXPECT_EQ(r["vectors_changed"], nlohmann::json::array({0x60}));
    EXPECT_GE(r["heap_peak_bytes"].get<int>(), 3000);
    EXPECT_EQ(r["bells"], 1);
    const double seconds = r["pc_seconds"];
    const double frames = r["frames_shown"];
    EXPECT_NEAR(frames, seconds * 70.086, 2.0);
    ASSERT_GE(r["programs"].size(), 1u);
    EXPECT_EQ(r["programs"][0]["exit_code"], 0);
    EXPECT_NEAR(r["programs"][0]["end_s"].get<double>(), seconds, 0.01);
    // The first tone starts at once.
    EXPECT_LT(r["sound"]["first_sound_s"].get<double>(), 0.05);
    const std::string wav = ReadFile(scratch_.path() / "s.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8, 22050);
    EXPECT_NEAR(static_cast<double>(wav.size() - 44) / 4 / 22050, seconds, 0.02);
}

TEST_F(Recorder, KeysAreTypedAtTheirTimesAndOneSecondAfterEachWait) {
    // a: 1 s after the first wait (t = 0); then b twice, each 1 s after the
    // next wait; esc at 5 s ends the program with its exit code 5.
    const RunResult run = Frostmix(
        {"--headless", "--program", "keylog.exe", "--keys", "a,2*b,5=esc", "--report", Path("report.json")});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const std::string text = Report()["console_text"];
    std::vector<std::pair<std::string, int>> keys;  // "61 00", tick
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        char code[8] = {}, scan[8] = {};
        int tick = 0;
        if (std::sscanf(line.c_str(), "key %2s %2s tick %d", code, scan, &tick) == 3)
            keys.emplace_back(std::string(code) + " " + scan, tick);
    }
    ASSERT_EQ(keys.size(), 4u) << text;
    EXPECT_EQ(keys[0].first, "61 00");
    EXPECT_EQ(keys[1].first, "62 00");
    EXPECT_EQ(keys[2].first, "62 00");
    EXPECT_EQ(keys[3].first, "1B 00");
    // BIOS ticks come at 18.2065 Hz: one second is 18 or 19 ticks, and the
    // first wait begins right after boot. Esc at 5 s: tick 91.
    EXPECT_GE(keys[0].second, 18);
    EXPECT_LE(keys[0].second, 19);
    EXPECT_GE(keys[1].second - keys[0].second, 18);
    EXPECT_LE(keys[1].second - keys[0].second, 19);
    EXPECT_GE(keys[2].second - keys[1].second, 18);
    EXPECT_LE(keys[2].second - keys[1].second, 19);
    EXPECT_EQ(keys[3].second, 91);
    EXPECT_EQ(Report()["exit_code"], 5);
}

TEST_F(Recorder, WaitingForAKeyWithTheScriptExhaustedEndsWithCodeThree) {
    const RunResult run = Frostmix(
        {"--headless", "-q", "--program", "keylog.exe", "--keys", "a", "--report", Path("report.json")});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("key script"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Report()["exit_code"], 3);
    EXPECT_NE(Report()["console_text"].get<std::string>().find("key 61"), std::string::npos);
    // Without any script the test program ends the same way.
    EXPECT_EQ(Frostmix({"--headless", "--program", "testprog.exe"}).exitCode, 3);
}

// A Sound Blaster on IRQ 1 has the driver take over the keyboard's
// interrupt: typed keys never reach the BIOS. The demo's key wait then ends
// the run once the script is used up, saying why. (--seconds is only a
// guard here: every row ends long before it.)
TEST_F(Recorder, KeysThatCannotReachTheBiosEndTheWaitWithCodeThree) {
    struct Row {
        const char* keys;
        const char* says;
    };
    for (const Row row : {Row{"7*space,esc,enter", "; the 9 keys typed while it waited never reached"},
                          Row{"40=space,41=esc", "; the 2 keys typed while it waited never reached"}}) {
        const RunResult run =
            Frostmix({"--headless", "-q", "--env", "ULTRASND=", "--env", "BLASTER=A220 I1 D1 T1", "--keys",
                      row.keys, "--seconds", "2000", "--report", Path("report.json")});
        EXPECT_EQ(run.exitCode, 3) << row.keys << "\n" << run.err;
        EXPECT_NE(run.err.find("and the key script has none left"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("(the keyboard interrupt, INT 09h, is no longer the BIOS's)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(Report()["pc_seconds"].get<double>(), 100.0);
    }
    // --seconds ends such a run all the same, before the wait.
    const RunResult limited = Frostmix({"--headless", "--env", "ULTRASND=", "--env", "BLASTER=A220 I1 D1 T1",
                                        "--keys", "7*space,esc,enter", "--seconds", "20"});
    EXPECT_EQ(limited.exitCode, 124) << limited.err;
}

TEST_F(Recorder, AKeyStillToComeAtItsTimeIsWaitedFor) {
    const RunResult run = Frostmix({"--headless", "--program", "keylog.exe", "--keys", "3=esc"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
}

TEST_F(Recorder, TimeLimitEndsTheRunWithCode124) {
    const RunResult run = Frostmix({"--headless", "--program", "keylog.exe", "--keys", "9=esc", "--seconds",
                                    "1.5", "--report", Path("r.json")});
    EXPECT_EQ(run.exitCode, 124) << run.err;
    const auto r = Report("r.json");
    EXPECT_EQ(r["exit_code"], 124);
    EXPECT_NEAR(r["pc_seconds"].get<double>(), 1.5, 0.001);
    EXPECT_TRUE(r["programs"][0]["end_s"].is_null());
}

// Stopping a long recording (SIGTERM here: a shell's background job does
// not get SIGINT) keeps what was recorded: the WAV says how much it holds
// and the report is written. --seconds ends the run should the signal be
// lost. While the run goes on, the WAV grows in a file frostmix holds open
// (unnamed, or under a hidden name beside long.wav). The run is long (hours of PC time, seconds of host time
// even in a fast build) so that the signal comes while it runs.
TEST_F(Recorder, ASignalEndsTheRunThroughItsOutputs) {
    const std::string wav = Path("long.wav");
    std::ofstream(scratch_.path() / "run.sh")
        << "env -u ULTRASND -u BLASTER " << Quote(FROSTMIX_EXE)
        << " --headless --program keylog.exe --keys 11999=esc --seconds 12000"
        << " --rate 8000 --wav " << Quote(wav) << " --report " << Quote(Path("r.json")) << " >/dev/null 2>"
        << Quote(Path("stderr")) << " </dev/null &\n"
        << "pid=$!\n"
        // The largest file of the folder that frostmix holds open.
        << "held() { for f in /proc/$pid/fd/*; do case \"$(readlink $f)\" in "
        << Quote(scratch_.path().string()) << "/*) stat -L -c %s $f;; esac; done | sort -n | tail -1; }\n"
        << "for i in $(seq 1 400); do\n"
        << "  [ \"$(held 2>/dev/null)\" -gt 100000 ] 2>/dev/null && break\n"
        << "  sleep 0.05\n"
        << "done\n"
        << "kill -TERM $pid\n"
        << "wait $pid\n";
    const int status = std::system(("sh " + Quote(Path("run.sh"))).c_str());
    const std::string err = ReadFile(scratch_.path() / "stderr");
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + 15) << err;
    EXPECT_NE(err.find("frostmix: stopped by signal SIGTERM\n"), std::string::npos) << err;
    ASSERT_TRUE(fs::exists(scratch_.path() / "r.json")) << err;
    EXPECT_EQ(Report("r.json")["exit_code"], 128 + 15);
    const std::string data = ReadFile(wav);
    ASSERT_GT(data.size(), 100000u);
    const auto le32 = [&data](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(data[at + i]);
        return value;
    };
    EXPECT_EQ(le32(4), data.size() - 8);    // the RIFF chunk's size
    EXPECT_EQ(le32(40), data.size() - 44);  // the data chunk's size
    // Nothing is left under a temporary name.
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(Recorder, CtrlBreakEndsAKeyReaderWithCode255) {
    const RunResult run = Frostmix(
        {"--headless", "--program", "keylog.exe", "--keys", "ctrl-break", "--report", Path("r.json")});
    EXPECT_EQ(run.exitCode, 255) << run.err;
    EXPECT_NE(Report("r.json")["console_text"].get<std::string>().find("^C"), std::string::npos);
}

TEST_F(Recorder, EnvironmentComesFromHostAndCommandLine) {
    const RunResult run = Frostmix({"--headless", "--program", "keylog.exe", "--keys", "esc", "--env",
                                    "frosttest=yes", "--env", "ULTRASND=", "--report", Path("r.json")},
                                   "BLASTER='A220 I5 D1' ULTRASND=240,1,1,5,5");
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const std::string text = Report("r.json")["console_text"];
    EXPECT_NE(text.find("FROSTTEST=yes\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("BLASTER=A220 I5 D1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ULTRASND=\r\n"), std::string::npos) << text;
}

// The DOS environment's strings may take 32767 bytes and reach the program
// whole, the last variable too; one byte more is refused before the run
// rather than losing variables. BIG=... comes first, ULTRASND last.
TEST_F(Recorder, AnEnvironmentThatDoesNotFitIsRefused) {
    // BIG=V and its zero, BLASTER (25 bytes), ULTRASND (21), the last zero.
    const size_t fits = 32767 - (4 + 1 + 25 + 21 + 1);
    const RunResult whole = Frostmix({"--headless", "--program", "keylog.exe", "--keys", "esc", "--env",
                                      "BIG=" + std::string(fits, 'x'), "--report", Path("r.json")});
    EXPECT_EQ(whole.exitCode, 5) << whole.err;
    const std::string text = Report("r.json")["console_text"];
    EXPECT_NE(text.find("ULTRASND=240,3,3,5,5\r\n"), std::string::npos);
    for (const size_t size : {fits + 1, size_t{40000}}) {
        const RunResult run =
            Frostmix({"--headless", "--program", "keylog.exe", "--env", "BIG=" + std::string(size, 'x')});
        EXPECT_EQ(run.exitCode, 2) << size;
        EXPECT_EQ(run.err,
                  "frostmix: --env: the DOS environment would take " + std::to_string(size + 52) +
                      " bytes, more than the 32767 DOS gives a program; its later variables would vanish\n");
    }
}

TEST_F(Recorder, CardsChooseTheBoardAndTheVariablesTheProgramSees) {
    struct Case {
        const char* cards;  // nullptr: the default
        const char* ultrasnd;
        const char* blaster;
        std::vector<std::string> installed;
    };
    const Case cases[] = {
        {nullptr, "240,3,3,5,5", "A220 I7 D1 H5 T6", {"gus", "sb16"}},
        {"sb16", "", "A220 I7 D1 H5 T6", {"sb16"}},
        {"gus", "240,3,3,5,5", "", {"gus"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--program", "keylog.exe",  "--keys",
                                         "esc",        "--report",  Path("r.json")};
        if (c.cards) args.insert(args.end(), {"--cards", c.cards});
        const RunResult run = Frostmix(args);
        EXPECT_EQ(run.exitCode, 5) << run.err;
        const nlohmann::json report = Report("r.json");
        const std::string text = report["console_text"];
        EXPECT_NE(text.find(std::string("ULTRASND=") + c.ultrasnd + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("BLASTER=") + c.blaster + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(report["cards"], nlohmann::json(c.installed));
        EXPECT_EQ(report["sound_device"], "none") << "keylog plays nothing";
    }
    const RunResult bad = Frostmix({"--headless", "--cards", "gus,sb"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err,
              "frostmix: --cards: unknown card 'sb' in 'gus,sb' (cards: gus, sb16) (see frostmix --help)\n");
}

TEST_F(Recorder, MissingProgramFileIsReported) {
    const RunResult run = Frostmix({"--headless", "--program", "nothere.exe", "--report", Path("r.json")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("file not found"), std::string::npos) << run.err;
    EXPECT_EQ(Report("r.json")["exit_code"], 1);
}

TEST_F(Recorder, ProgramNamesDosCannotOpenAreExplained) {
    fs::create_directories(scratch_.path() / "folder");
    struct Case {
        std::string program;
        std::string words;
    };
    for (const Case& c :
         {Case{"folder", "access denied (DOS error 5)"},
          Case{(scratch_.path() / "testprog.exe").string(),
               "path not found (DOS error 3): --program takes a file name in the DOS directory (--dir)"}}) {
        const RunResult run =
            Frostmix({"--headless", "--dir", scratch_.path().string(), "--program", c.program});
        EXPECT_EQ(run.exitCode, 1) << c.program;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// Output files that cannot be made are found before the run starts.
TEST_F(Recorder, AnOutputFileThatCannotBeMadeStopsBeforeTheRun) {
    fs::create_directories(scratch_.path() / "folder");
    const std::string missing = Path("nowhere/out");
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"--screenshot", "0.5=" + missing + ".png"},
          std::vector<std::string>{"--wav", missing + ".wav"},
          std::vector<std::string>{"--report", missing + ".json"},
          std::vector<std::string>{"--report", Path("folder")}}) {
        std::vector<std::string> args = {"--headless", "--program", "keylog.exe", "--keys", "1=esc"};
        args.insert(args.end(), output.begin(), output.end());
        const RunResult run = Frostmix(args);
        EXPECT_EQ(run.exitCode, 1) << output[1];
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("frostmix: " + output[0] + ": cannot write ", 0), 0) << run.err;
        EXPECT_TRUE(run.out.empty()) << "the program ran: " << run.out;
    }
}

// A run that never starts leaves an earlier recording as it was: the
// program cannot be found, the DOS environment does not fit in memory, or
// it leaves the program too little.
TEST_F(Recorder, ARunThatNeverStartsKeepsTheEarlierRecording) {
    const std::string big(100000, 'x');
    const auto environment = [&big](int count) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i)
            args.insert(args.end(), {"--env", "V" + std::to_string(i) + "=" + big});
        return args;
    };
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // An environment DOS cannot give a program is refused before the run.
    const std::vector<Row> rows = {
        {{"--program", "nothere.exe"}, 1, "cannot run nothere.exe: file not found (DOS error 2)"},
        {environment(7), 2,
         "--env: the DOS environment would take 700075 bytes, more than the 32767 DOS gives a program; its "
         "later variables would vanish"},
    };
    for (const Row& row : rows) {
        std::ofstream(scratch_.path() / "earlier.wav") << "an earlier recording";
        // The command goes through a script: a shell's own command line
        // would not take arguments this long.
        std::string command = "env -u ULTRASND -u BLASTER " + Quote(FROSTMIX_EXE) + " --headless --wav " +
                              Quote(Path("earlier.wav"));
        for (const std::string& a : row.args) command += " " + Quote(a);
        std::ofstream(scratch_.path() / "run.sh")
            << command << " >/dev/null 2>" << Quote(Path("stderr")) << " </dev/null\n";
        const int status = std::system(("sh " + Quote(Path("run.sh"))).c_str());
        const std::string err = ReadFile(scratch_.path() / "stderr");
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.exitCode) << err;
        EXPECT_EQ(err, "frostmix: " + row.says + "\n");
        EXPECT_EQ(ReadFile(scratch_.path() / "earlier.wav"), "an earlier recording") << row.says;
    }
}

// Outputs that would overwrite one another or what the run reads are
// refused before it starts, and nothing is written.
TEST_F(Recorder, OutputsThatClashAreRefusedBeforeTheRun) {
    std::ofstream(scratch_.path() / "frostmix.004") << "the module";
    std::ofstream(scratch_.path() / "both") << "earlier";
    struct Row {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Row> rows = {
        {{"--wav", Path("both"), "--report", Path("both")},
         "--report: " + Path("both") + " is also the --wav file; each output needs a file of its own"},
        {{"--wav", Path("FROSTMIX.004")},
         "--wav: " + Path("FROSTMIX.004") + " is frostmix.004 in the DOS directory, which the run reads"},
        {{"--program", "keylog.exe", "--screenshot",
          "1=" + (fs::path(FROST_OUT_DIR) / "keylog.exe").string()},
         "--screenshot: " + (fs::path(FROST_OUT_DIR) / "keylog.exe").string() +
             " is keylog.exe in the DOS directory, which the run reads"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--headless", "--keys", "1=esc"};
        if (row.args.front() != "--program") args.insert(args.end(), {"--dir", scratch_.path().string()});
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult run = Frostmix(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "frostmix: " + row.says + "\n");
        EXPECT_TRUE(run.out.empty()) << "the program ran: " << run.out;
    }
    EXPECT_EQ(ReadFile(scratch_.path() / "frostmix.004"), "the module");
    EXPECT_EQ(ReadFile(scratch_.path() / "both"), "earlier");
}

// /dev/full takes the file but fails every write: found only when written.
TEST_F(Recorder, AnOutputFileThatFailsWhenWrittenEndsWithCodeOne) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    for (const std::vector<std::string>& output : {std::vector<std::string>{"--screenshot", "0.5=/dev/full"},
                                                   std::vector<std::string>{"--report", "/dev/full"},
                                                   std::vector<std::string>{"--wav", "/dev/full"}}) {
        // The program's own exit code (5 after Esc) gives way to 1, and so
        // does the time limit's.
        for (const std::vector<std::string>& ending :
             {std::vector<std::string>{"--keys", "1=esc"},
              std::vector<std::string>{"--keys", "9=esc", "--seconds", "2"}}) {
            std::vector<std::string> args = {"--headless", "--program", "keylog.exe"};
            args.insert(args.end(), ending.begin(), ending.end());
            args.insert(args.end(), output.begin(), output.end());
            const RunResult run = Frostmix(args);
            EXPECT_EQ(run.exitCode, 1) << output[0] << " " << ending.back() << ": " << run.err;
            EXPECT_NE(run.err.find("/dev/full"), std::string::npos) << run.err;
        }
    }
}

// A WAV that cannot be written ends the run at the first failed write, with
// one line naming the file as given and nothing left of it, and the report
// says exit code 1. The disk is a private 2 MB tmpfs (root only), about
// 12 s of sound: the report's PC time shows the run stopped there, not at
// its --seconds.
TEST_F(Recorder, AFullDiskStopsTheRunAtTheFirstFailedWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path small = scratch_.path() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const RunResult run =
        Frostmix({"--headless", "-q", "--program", "keylog.exe", "--keys", "11999=esc", "--seconds", "12000",
                  "--wav", (small / "long.wav").string(), "--report", Path("r.json")});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename().string());
    ::umount(small.c_str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "frostmix: cannot write " + (small / "long.wav").string() + ": No space left on device\n");
    EXPECT_EQ(left, std::vector<std::string>{});
    const nlohmann::json report = Report("r.json");
    EXPECT_EQ(report["exit_code"], 1);
    EXPECT_LT(report["pc_seconds"].get<double>(), 30.0) << report.dump();
}

// The report's exit code is the process's: 1 when the WAV failed at its
// end, with the failure among its warnings. A private full device (root).
TEST_F(Recorder, TheReportSaysAFailedWav) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const RunResult run = Frostmix({"--headless", "--program", "keylog.exe", "--keys", "1=esc", "--wav",
                                    Path("full"), "--report", Path("r.json")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const nlohmann::json report = Report("r.json");
    EXPECT_EQ(report["exit_code"], 1);
    EXPECT_NE(report["warnings"].dump().find("cannot write " + Path("full")), std::string::npos)
        << report.dump();
}

TEST_F(Recorder, AScreenshotAfterTheEndIsNoWriteFailure) {
    const RunResult run = Frostmix({"--headless", "--program", "keylog.exe", "--keys", "1=esc",
                                    "--screenshot", "30=" + Path("late.png")});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_NE(run.err.find("no screenshot"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch_.path() / "late.png"));
}

TEST_F(Recorder, BadOptionsGiveOneLineAndExitCodeTwo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--headless", "--keys", "1=warp"},
                                                 std::vector<std::string>{"--frobnicate"}}) {
        const RunResult run = Frostmix(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
    const RunResult help = Frostmix({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--screenshot"), std::string::npos);
}

}  // namespace
