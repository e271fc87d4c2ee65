// frostplay's options: the PC each card gives, and the output names of
// several modules.
#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"
#include "tools/frostplay/playoptions.h"

namespace {

// Turns frostplay command lines into options, a PC configuration and output paths, and checks them
// without playing a module. ParsePlayCommandLine comes first: its result carries options when
// there is something to play, or else an exit code with error or output text. MakePlayPcConfig
// then builds the PC from those options. Output paths take two steps of their own: OutputNames
// finds a distinct name for each module, and OutputFor joins that name to the output the user
// gave.
TEST(PlayOptions, EachCardGivesOnlyItsOwnVariableAndDevice) {
    struct Case {
        const char* card;
        const char* name;
        const char* value;
        bool ultrasound;
    };
    // The three Blaster rows differ only in the T number, so a mix-up among them shows up in the
    // value alone.
    const Case cases[] = {
        {"gus", "ULTRASND", "240,3,3,5,5", true},
        {"sb16", "BLASTER", "A220 I7 D1 H5 T6", false},
        {"sbpro", "BLASTER", "A220 I7 D1 H5 T3", false},
        {"sb", "BLASTER", "A220 I7 D1 H5 T1", false},
    };
    for (const Case& c : cases) {
        const char* argv[] = {"frostplay", "--card", c.card, "--env", "PATH=C:\\", "x.mod"};
        const auto parsed = frostplay::ParsePlayCommandLine(6, argv);
        ASSERT_TRUE(parsed.options) << parsed.error;
        const frost::PcConfig config = frostplay::MakePlayPcConfig(*parsed.options, "/tmp");
        // One entry is the card's variable, the other is PATH from --env. A variable of another
        // card left behind would make three.
        EXPECT_EQ(config.environment.size(), 2u) << c.card;
        EXPECT_EQ(config.environment.at(c.name), c.value) << c.card;
        EXPECT_EQ(config.environment.at("PATH"), "C:\\") << c.card;
        EXPECT_EQ(config.ultrasound, c.ultrasound) << c.card;
        EXPECT_EQ(config.soundBlaster, !c.ultrasound) << c.card;
    }
}

TEST(PlayOptions, AnEmptyEnvValueRemovesTheCardsVariable) {
    const char* argv[] = {"frostplay", "--card", "sb16", "--env", "BLASTER=", "x.mod"};
    const auto parsed = frostplay::ParsePlayCommandLine(6, argv);
    ASSERT_TRUE(parsed.options);
    // Without --env, sb16 would set BLASTER. The empty value has to erase the entry, not store an
    // empty string, or the map would still hold one element.
    EXPECT_TRUE(frostplay::MakePlayPcConfig(*parsed.options, "/tmp").environment.empty());
}

TEST(PlayOptions, OutputNamesTellModulesApart) {
    struct Case {
        std::vector<std::filesystem::path> modules;
        std::vector<std::string> names;
    };
    // A name grows only as far as it must. The stem is enough while it is unique; equal stems keep
    // their extension, as frostmix.004 and frostmix.s3m do while other.mod stays "other"; equal
    // file names are numbered from the second on. The same path given twice counts as two modules.
    const Case cases[] = {
        {{"a.mod", "b.s3m"}, {"a", "b"}},
        {{"x/frostmix.004", "x/frostmix.s3m", "y/other.mod"}, {"frostmix.004", "frostmix.s3m", "other"}},
        {{"a/song.mod", "b/song.mod", "c/song.mod"}, {"song.mod", "song.mod-2", "song.mod-3"}},
        {{"song.mod", "song.mod"}, {"song.mod", "song.mod-2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(frostplay::OutputNames(c.modules), c.names);
}

TEST(PlayOptions, SeveralModulesGetNamesBesideTheOneGiven) {
    const frosttest::ScratchDirectory scratch;
    const auto& folder = scratch.path();
    EXPECT_EQ(frostplay::OutputFor("out/mix.wav", "song", 1, ".wav"), "out/mix.wav");
    // The third argument is the number of modules. With more than one, the name goes between stem
    // and extension; a folder takes the name as a file inside it, and "-" stays as it is.
    EXPECT_EQ(frostplay::OutputFor("out/mix.wav", "song", 2, ".wav"), "out/mix-song.wav");
    EXPECT_EQ(frostplay::OutputFor(folder, "song", 2, ".wav"), folder / "song.wav");
    EXPECT_EQ(frostplay::OutputFor("-", "song", 2, ".wav"), "-");
}

}  // namespace

namespace {

// Adds the program name, so that callers list only the arguments. The vector is a copy, which
// leaves the caller's list unchanged, but its pointers must stay valid during the call. No null
// pointer ends the array: the parser has to go by the count.
frostplay::PlayParse Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "frostplay");
    return frostplay::ParsePlayCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(PlayOptions, VersionAndHelpGoToStandardOutput) {
    const auto version = Parse({"--version"});
    // An exit code of 0 does not mean that there is something to play; the empty options say that
    // the run ends here.
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string("frostplay (frostmix) ") + FROST_VERSION + "\n");
    const auto help = Parse({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"Exit codes: 0 every file played", "130 the window was closed", "Esc or Q ends",
                             "man frostplay", "--video", "--version"})
        EXPECT_NE(help.output.find(text), std::string::npos) << text;
}

TEST(PlayOptions, VideoSizeWantsEvenSidesAndAVideo) {
    struct Case {
        const char* video;  // null: no --video
        const char* size;   // null: no --video-size
        int width;          // 0 and 0 with a size: refused with exit code 2
        int height;
    };
    // 321 is odd, "320" lacks a height, and 8x8 is refused although both sides are even. A size
    // without a video is refused too, while a video without a size is accepted and leaves both
    // sides 0.
    const Case cases[] = {
        {"a.mp4", "320x240", 320, 240}, {"a.mp4", "321x240", 0, 0}, {"a.mp4", "320", 0, 0},
        {"a.mp4", "8x8", 0, 0},         {nullptr, "320x240", 0, 0}, {"a.mkv", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args;
        if (c.video) args.insert(args.end(), {"--video", c.video});
        if (c.size) args.insert(args.end(), {"--video-size", c.size});
        args.push_back("x.mod");
        const auto parsed = Parse(args);
        const std::string shown = c.size ? c.size : "no size";
        // Width 0 means a refusal only when a size was given, so the a.mkv row goes on to the
        // checks below. The row with a null video ends here, before a path would be built from the
        // null pointer.
        if (c.size && c.width == 0) {
            EXPECT_EQ(parsed.exitCode, 2) << shown;
            EXPECT_NE(parsed.error.find("--video-size"), std::string::npos) << parsed.error;
            continue;
        }
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->videoWidth, c.width) << shown;
        EXPECT_EQ(parsed.options->videoHeight, c.height) << shown;
        EXPECT_EQ(parsed.options->video, std::filesystem::path(c.video)) << shown;
    }
}

}  // namespace

namespace {

// The key script is bounded as a whole, across every --keys, as frostmix's is.
TEST(PlayOptions, TheKeyScriptIsBoundedAsAWhole) {
    // Each list holds 40000 keys, "1=n,2=n" and so on. Three lists make 120000 and are refused;
    // two make 80000 and are taken, so no single list is what breaks the bound.
    std::vector<std::string> lists(3);
    for (int i = 0; i < 40000; ++i)
        for (auto& list : lists) list += (list.empty() ? "" : ",") + std::to_string(i + 1) + "=n";
    std::vector<const char*> args;
    // The pointers lead into the strings of lists, which must not change from here on.
    for (const auto& list : lists) args.insert(args.end(), {"--keys", list.c_str()});
    args.push_back("x.mod");
    const auto refused = Parse(args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.error.find("--keys: "), std::string::npos) << refused.error;
    // Drops the first "--keys" and its list. Parse put the program name into its own copy, so the
    // pair still stands at the front.
    args.erase(args.begin(), args.begin() + 2);
    const auto taken = Parse(args);
    ASSERT_TRUE(taken.options) << taken.error;
}

}  // namespace
