// frostmix --help ends with what a user looks for after the options.
#include <gtest/gtest.h>

#include "host/frostmix/commandline.h"
#include "machine/keys.h"

namespace frost::host {
namespace {

TEST(Help, NamesTheExitCodesEveryKeyAndTheManualPage) {
    const char* argv[] = {"frostmix", "--help"};
    const ParseResult parsed = ParseCommandLine(2, argv, ".");
    ASSERT_EQ(parsed.exitCode, 0);
    const std::string& help = parsed.output;
    const size_t codes = help.find("Exit codes:");
    ASSERT_NE(codes, std::string::npos) << help;
    // The line break and the two spaces before a code, and the space after it, keep "1" from being
    // found inside 124 or 130. The search starts at the heading, so numbers among the options do
    // not count.
    for (const char* code : {"\n  1 ", "\n  2 ", "\n  3 ", "\n  124 ", "\n  130 ", "\n  128+N "})
        EXPECT_NE(help.find(code, codes), std::string::npos) << code;
    const size_t keys = help.find("Key names for --keys:");
    ASSERT_NE(keys, std::string::npos);
    // The names come from the keyboard's own table, so a key added there has to turn up in the
    // help too.
    for (const std::string& name : KeyNames())
        EXPECT_NE(help.find(" " + name, keys), std::string::npos) << name;
    EXPECT_NE(help.find("man frostmix"), std::string::npos);
    // Every line fits a terminal of 80 columns.
    size_t start = codes;
    while (start < help.size()) {
        const size_t end = help.find('\n', start);
        // A last line without a line break is measured up to the end of the text, and start then
        // moves there to end the loop.
        const size_t length = (end == std::string::npos ? help.size() : end) - start;
        EXPECT_LE(length, 79u) << help.substr(start, length);
        start = end == std::string::npos ? help.size() : end + 1;
    }
}

TEST(Help, VersionGoesToStandardOutput) {
    const char* argv[] = {"frostmix", "--version"};
    const ParseResult parsed = ParseCommandLine(2, argv, ".");
    EXPECT_EQ(parsed.exitCode, 0);
    // There is nothing to run after --version, so no options come back although the exit code is
    // 0.
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.output, "frostmix " FROST_VERSION "\n");
    EXPECT_EQ(parsed.error, "");
}

}  // namespace
}  // namespace frost::host
