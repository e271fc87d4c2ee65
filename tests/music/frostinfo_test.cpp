// The module files as the project's module tool reports them: they load
// without a problem and play at least 90 seconds before they loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

namespace {

// Runs the module tool on both music files and checks the report it prints. Output returns what
// the command wrote to standard output, or an empty string if the pipe cannot be opened, and the
// test then fails at its first pattern.
std::string Output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

class MusicFrostinfo : public ::testing::TestWithParam<const char*> {};

TEST_P(MusicFrostinfo, ReportsALoadedSongOfAtLeast90Seconds) {
    const std::string text =
        Output(std::string("'") + FROSTINFO_EXE + "' '" + FROSTMIX_OUT + "/" + GetParam() + "'");
    // The matches point into text, so text has to stay unchanged while m is in use.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(load status: (-?\d+))"))) << text;
    EXPECT_EQ(m[1], "0") << text;
    // The leading newline ties the match to the start of a line.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\nlength: ([0-9.]+) s)"))) << text;
    const double seconds = std::stod(m[1]);
    EXPECT_GE(seconds, 90.0) << text;
    EXPECT_NE(text.find("channels: 4"), std::string::npos) << text;
    RecordProperty("length", m[1]);
}

INSTANTIATE_TEST_SUITE_P(Files, MusicFrostinfo, ::testing::Values("frostmix.004", "frostmix.s3m"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // file names with their dots cannot be used.
                             return std::string(info.index == 0 ? "Mod" : "S3m");
                         });

}  // namespace
