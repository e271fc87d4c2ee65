// The headless recorder on the UltraSound: which card the demo plays
// through, by the report, for the card choices a user makes on the command
// line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fresh_program.h"

namespace {

// Starts the built executable through the shell once for each table row, has it write a JSON
// report into a scratch directory, and judges the run by its exit status and by what that report
// says of the sound card, the interrupt vectors, the timer and the loudness. The command's own
// output is thrown away. Paths and row arguments are quoted, so each reaches the program as one
// word.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct CardCase {
    const char* name;
    std::vector<std::string> args;
    const char* soundDevice;
    bool music;
};

class RecorderCards : public ::testing::TestWithParam<CardCase> {};

TEST_P(RecorderCards, TheReportNamesTheCardTheDemoPlayedThrough) {
    const CardCase& c = GetParam();
    frosttest::ScratchDirectory dir;
    const std::string report = (dir.path() / "report.json").string();
    // Both variables are removed from the inherited environment, so the host's own settings cannot
    // decide which card a row gets.
    std::string command = "env -u ULTRASND -u BLASTER " + Quote(FROSTMIX_EXE) +
                          " --headless --keys 7*space,esc,enter --report " + Quote(report);
    for (const std::string& a : c.args) command += " " + Quote(a);
    command += " >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    // The exit code can be taken from the status only if the command ended normally, so this is
    // asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    // Parsing empty text throws, so a run that left no report fails here.
    const nlohmann::json r = nlohmann::json::parse(text.str());
    EXPECT_EQ(r["sound_device"], c.soundDevice);
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_TRUE(r["vectors_changed"].empty());
    EXPECT_EQ(r["pit_divisor"], 65536);
    if (c.music) {
        EXPECT_GT(r["sound"]["rms"].get<double>(), 0.02);
    } else {
        // Silence has to be exactly zero, while music needs only to pass a threshold.
        EXPECT_EQ(r["sound"]["rms"].get<double>(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecorderCards,
    ::testing::Values(
        CardCase{"DefaultCards", {}, "gus", true},
        CardCase{"PitPacing", {"--env", "ULTRASND=240,3,3,5"}, "gus", true},
        CardCase{"UltrasoundAlone", {"--cards", "gus", "--env", "ULTRASND=240,1,1,7,7"}, "gus", true},
        CardCase{"UltrasndRemoved", {"--env", "ULTRASND="}, "sb16", true},
        // ULTRASND names a card the PC does not have: silence
        CardCase{"NoCardAtThePort", {"--cards", "sb16", "--env", "ULTRASND=240,3,3,5,5"}, "none", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
