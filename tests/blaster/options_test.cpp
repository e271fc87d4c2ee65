// The recorder's part of the Sound Blaster setup: --ems and the default
// BLASTER variable of the installed card.
#include <gtest/gtest.h>

#include "host/frostmix/commandline.h"

namespace {

using frost::host::HostEnvironment;
using frost::host::MakePcConfig;
using frost::host::ParseCommandLine;

// A host with no variables set: each lookup gives nullopt, so results rest on the command line and
// the built-in defaults, not on the machine running the tests.
const HostEnvironment kNoHost = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };

TEST(BlasterOptions, ExpandedMemorySize) {
    const char* none[] = {"frostmix"};
    auto r = ParseCommandLine(1, none, "/dos");
    ASSERT_TRUE(r.options);
    EXPECT_EQ(MakePcConfig(*r.options, kNoHost).emsKilobytes, 4096u);
    const char* zero[] = {"frostmix", "--ems", "0"};
    // The count is written by hand and must match the array, program name included: the option and
    // its value make it 3.
    r = ParseCommandLine(3, zero, "/dos");
    ASSERT_TRUE(r.options);
    // An explicit 0 has to survive as a size and not fall back to the default 4096.
    EXPECT_EQ(MakePcConfig(*r.options, kNoHost).emsKilobytes, 0u);
    const char* some[] = {"frostmix", "--ems", "1024"};
    r = ParseCommandLine(3, some, "/dos");
    ASSERT_TRUE(r.options);
    EXPECT_EQ(MakePcConfig(*r.options, kNoHost).emsKilobytes, 1024u);
    const char* bad[] = {"frostmix", "--ems", "lots"};
    r = ParseCommandLine(3, bad, "/dos");
    EXPECT_FALSE(r.options);
    EXPECT_NE(r.exitCode, 0);
}

TEST(BlasterOptions, DefaultBlasterUnlessTheHostOrEnvSaysOtherwise) {
    const char* plain[] = {"frostmix"};
    auto r = ParseCommandLine(1, plain, "/dos");
    ASSERT_TRUE(r.options);
    EXPECT_EQ(MakePcConfig(*r.options, kNoHost).environment.at("BLASTER"), "A220 I7 D1 H5 T6");

    const HostEnvironment host = [](const std::string& name) -> std::optional<std::string> {
        if (name == "BLASTER") return std::string("A240 I5 D3 T3");
        return std::nullopt;
    };
    EXPECT_EQ(MakePcConfig(*r.options, host).environment.at("BLASTER"), "A240 I5 D3 T3");

    // The host above still offers A240 I5 D3 T3, so this shows that --env wins over the host's
    // value.
    const char* env[] = {"frostmix", "--env", "BLASTER=A220 I7 D1 T1"};
    r = ParseCommandLine(3, env, "/dos");
    ASSERT_TRUE(r.options);
    EXPECT_EQ(MakePcConfig(*r.options, host).environment.at("BLASTER"), "A220 I7 D1 T1");

    // Nothing after the equals sign removes the variable: the count of 0 rules out both an empty
    // entry and a return of the default.
    const char* removed[] = {"frostmix", "--env", "BLASTER="};
    r = ParseCommandLine(3, removed, "/dos");
    ASSERT_TRUE(r.options);
    EXPECT_EQ(MakePcConfig(*r.options, kNoHost).environment.count("BLASTER"), 0u);
}

}  // namespace
