/*
 * Tests the way from the command line to a PC's configuration. ParseCommandLine turns the
 * arguments into Options, or into an exit code with a text for standard output or an error.
 * MakePcConfig then lays the host's variables and the --env settings over the defaults of the
 * cards, and CheckOutputFiles looks at the files a run is to write before it starts. Wrong input
 * is tested through tables, and the two later steps get Options built by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "host/frostmix/commandline.h"
#include "tests/support/scratch_directory.h"

namespace frost::host {
namespace {

// The last argument is the DOS directory used when --dir is absent; the name in front stands for
// argv[0].
ParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "frostmix");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), "/default/dir");
}

// Options left out stay empty where that means something, such as no time limit or no recording,
// while the rate and the directory have real defaults.
TEST(Options, DefaultsWithoutArguments) {
    const ParseResult r = Parse({});
    ASSERT_TRUE(r.options) << r.error;
    const Options& o = *r.options;
    EXPECT_FALSE(o.program);
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.directory, "/default/dir");
    EXPECT_TRUE(o.keys.empty());
    EXPECT_FALSE(o.seconds);
    EXPECT_FALSE(o.wav);
    EXPECT_EQ(o.rate, 44100);
    EXPECT_TRUE(o.screenshots.empty());
    EXPECT_FALSE(o.report);
    EXPECT_TRUE(o.environment.empty());
}

TEST(Options, EveryRecorderOptionIsTaken) {
    // --dir refuses a folder that does not exist, so the test needs a real one. It has to outlive
    // the call to Parse, which is given a pointer into its path.
    const frosttest::ScratchDirectory scratch;
    const auto& dir = scratch.path();
    const ParseResult r =
        Parse({"--program",    "frostmix.001",    "--headless",      "--dir",     dir.c_str(),
               "--keys",       "1=space,esc",     "--keys",          "2*enter",   "--seconds",
               "12.5",         "--wav",           "out.wav",         "--rate",    "22050",
               "--screenshot", "3=b.png",         "--screenshot",    "1.5=a.png", "--report",
               "r.json",       "--env",           "blaster=A220 I5", "--env",     "ULTRASND=",
               "--env",        "PATH=C:\\;D:\\=x"});
    ASSERT_TRUE(r.options) << r.error;
    const Options& o = *r.options;
    EXPECT_EQ(o.program, "frostmix.001");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.directory, dir);
    EXPECT_EQ(o.keys.timed, (std::vector<TimedKey>{{1.0, "space"}}));
    // Both --keys lists end up in one script: esc from the first, then enter twice from 2*enter.
    EXPECT_EQ(o.keys.onWait, (std::vector<std::string>{"esc", "enter", "enter"}));
    EXPECT_EQ(o.seconds, 12.5);
    EXPECT_EQ(o.wav, "out.wav");
    EXPECT_EQ(o.rate, 22050);
    ASSERT_EQ(o.screenshots.size(), 2u);
    // The command line gave 3=b.png first.
    EXPECT_EQ(o.screenshots[0].seconds, 1.5);  // in time order
    EXPECT_EQ(o.screenshots[0].file, "a.png");
    EXPECT_EQ(o.screenshots[1].seconds, 3.0);
    EXPECT_EQ(o.report, "r.json");
    using Setting = std::pair<std::string, std::string>;
    // Each setting is split at its first '=', so the value of PATH may contain another one, and
    // names are put in upper case. The settings stay a list in the order given, with the empty
    // ULTRASND kept; only MakePcConfig turns it into a removal.
    EXPECT_EQ(o.environment,
              (std::vector<Setting>{{"BLASTER", "A220 I5"}, {"ULTRASND", ""}, {"PATH", "C:\\;D:\\=x"}}));
}

TEST(Options, HelpGoesToStandardOutputWithExitZero) {
    const ParseResult r = Parse({"--help"});
    // Help and errors both come back without options; the exit code tells them apart.
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* name : {"--program", "--headless", "--dir", "--keys", "--seconds", "--wav", "--rate",
                             "--screenshot", "--report", "--env"})
        EXPECT_NE(r.output.find(name), std::string::npos) << name;
}

class OptionErrors : public ::testing::TestWithParam<std::vector<const char*>> {};

// An error leaves the output empty, so a caller that prints both texts sends nothing to standard
// output.
TEST_P(OptionErrors, OneLineErrorPointingToHelpAndExitCodeTwo) {
    const ParseResult r = Parse(GetParam());
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("--help"), std::string::npos) << r.error;
    EXPECT_TRUE(r.output.empty());
}

// Covers unknown options, stray words, missing values, and values that the option's own parser
// refuses, such as a bad key script.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    ::testing::Values(std::vector<const char*>{"--bogus"}, std::vector<const char*>{"stray"},
                      std::vector<const char*>{"--program"}, std::vector<const char*>{"--seconds", "soon"},
                      std::vector<const char*>{"--seconds", "0"}, std::vector<const char*>{"--seconds", "-3"},
                      std::vector<const char*>{"--rate", "fast"}, std::vector<const char*>{"--rate", "100"},
                      std::vector<const char*>{"--dir", "/no/such/folder/here"},
                      std::vector<const char*>{"--keys", "1=nokey"},
                      std::vector<const char*>{"--keys", "a,,b"},
                      std::vector<const char*>{"--screenshot", "shot.png"},
                      std::vector<const char*>{"--screenshot", "x=shot.png"},
                      std::vector<const char*>{"--screenshot", "2="},
                      std::vector<const char*>{"--env", "NOVALUE"}, std::vector<const char*>{"--env", "=x"},
                      std::vector<const char*>{"--rate"}));

// Several --keys together are bounded as one script.
TEST(Options, KeyScriptsTogetherHoldAtMost100000Keys) {
    // Builds six entries of 10000, 60000 keys. Given once they fit; given twice they make 120000,
    // though neither list is too long alone.
    std::string list = "10000*a";
    for (int i = 1; i < 6; ++i) list += ",10000*a";
    const ParseResult ok = Parse({"--keys", list.c_str()});
    ASSERT_TRUE(ok.options) << ok.error;
    const ParseResult r = Parse({"--keys", list.c_str(), "--keys", list.c_str()});
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.error,
              "frostmix: --keys: the key script holds more than 100000 keys in all (see frostmix --help)");
}

// Wrong numbers are told in words of the option, not as CLI11's ranges.
struct NumberCase {
    std::vector<const char*> args;
    // Only the middle of the message; the test adds the program name in front and the pointer to
    // --help behind.
    const char* message;
};

class NumberErrors : public ::testing::TestWithParam<NumberCase> {};

// The whole line is compared, so a change of wording or of a limit has to be made here too.
TEST_P(NumberErrors, SayWhatTheOptionTakes) {
    const ParseResult r = Parse(GetParam().args);
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.error, std::string("frostmix: ") + GetParam().message + " (see frostmix --help)");
}

// The value is quoted back as typed. For --seconds, 1e11 does count as a number and fails only at
// the upper limit, with a message of its own. A value too long for 64 bits still gets the ordinary
// range message, 44100.5 is refused rather than cut to 44100, and a leading space makes " 2" no
// number.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberErrors,
    ::testing::Values(
        NumberCase{{"--seconds", "-5"}, "--seconds: must be a number of seconds above 0, got '-5'"},
        NumberCase{{"--seconds", "0"}, "--seconds: must be a number of seconds above 0, got '0'"},
        NumberCase{{"--seconds", "abc"}, "--seconds: must be a number of seconds above 0, got 'abc'"},
        NumberCase{{"--seconds", "2s"}, "--seconds: must be a number of seconds above 0, got '2s'"},
        NumberCase{{"--seconds", "inf"}, "--seconds: must be a number of seconds above 0, got 'inf'"},
        NumberCase{{"--seconds", ""}, "--seconds: must be a number of seconds above 0, got ''"},
        NumberCase{{"--seconds", "1e11"}, "--seconds: must be at most 1000000 s of PC time, got '1e11'"},
        NumberCase{{"--screenshot", "99999999999=a.png"},
                   "--screenshot: '99999999999' is not a time in seconds from 0 to 1000000"},
        NumberCase{{"--rate", "7999"},
                   "--rate: must be a whole number of Hz from 8000 to 192000, got '7999'"},
        NumberCase{{"--rate", "192001"},
                   "--rate: must be a whole number of Hz from 8000 to 192000, got '192001'"},
        NumberCase{{"--rate", "44100.5"},
                   "--rate: must be a whole number of Hz from 8000 to 192000, got '44100.5'"},
        NumberCase{{"--ems", "-1"}, "--ems: must be a whole number of KB from 0 to 32768, got '-1'"},
        NumberCase{{"--ems", "32769"}, "--ems: must be a whole number of KB from 0 to 32768, got '32769'"},
        NumberCase{{"--ems", "99999999999999999999"},
                   "--ems: must be a whole number of KB from 0 to 32768, got '99999999999999999999'"},
        NumberCase{{"--scale", "0"}, "--scale: must be a whole number from 1 to 16, got '0'"},
        NumberCase{{"--scale", "17"}, "--scale: must be a whole number from 1 to 16, got '17'"},
        NumberCase{{"--scale", " 2"}, "--scale: must be a whole number from 1 to 16, got ' 2'"},
        NumberCase{{"--dir", "/no/such/folder"}, "--dir: no such folder: /no/such/folder"}));

// The ends themselves are allowed, just inside the values the error table refuses: 8000 against
// 7999 and 32768 against 32769. For --seconds there is no lowest value, only the rule that it is
// above 0, so 0.001 stands for a small one.
TEST(Options, NumbersAtTheEndsOfTheirRangesAreTaken) {
    const ParseResult low = Parse({"--seconds", "0.001", "--rate", "8000", "--ems", "0", "--scale", "1"});
    ASSERT_TRUE(low.options) << low.error;
    EXPECT_EQ(low.options->seconds, 0.001);
    EXPECT_EQ(low.options->rate, 8000);
    EXPECT_EQ(low.options->emsKilobytes, 0u);
    EXPECT_EQ(low.options->scale, 1);
    // Run length, screenshot times and key times share the limit of 1000000 seconds, so a key or
    // picture can be placed at the very end of the longest run.
    const ParseResult high = Parse({"--rate", "192000", "--ems", "32768", "--scale", "16", "--seconds",
                                    "1000000", "--screenshot", "1000000=a.png", "--keys", "1000000=a"});
    ASSERT_TRUE(high.options) << high.error;
    EXPECT_EQ(high.options->rate, 192000);
    EXPECT_EQ(high.options->emsKilobytes, 32768u);
    EXPECT_EQ(high.options->scale, 16);
    EXPECT_EQ(high.options->seconds, 1e6);
    EXPECT_EQ(high.options->screenshots.at(0).seconds, 1e6);
    EXPECT_EQ(high.options->keys.timed.at(0).seconds, 1e6);
}

TEST(Options, HelpNamesValuesPlainly) {
    const std::string help = Parse({"--help"}).output;
    // The space after each placeholder makes sure that nothing is attached to it, such as a type
    // or a range.
    for (const char* plain : {"--dir DIR ", "--seconds N ", "--rate HZ ", "--ems KB ", "--scale N "})
        EXPECT_NE(help.find(plain), std::string::npos) << plain << "\n" << help;
    for (const char* machine : {":DIR", ":POSITIVE", ":INT", ":UINT", " in ["})
        EXPECT_EQ(help.find(machine), std::string::npos) << machine << "\n" << help;
}

TEST(OutputFiles, EachMustBeMakeableBeforeTheRun) {
    namespace fs = std::filesystem;
    const frosttest::ScratchDirectory scratch;
    const fs::path& tmp = scratch.path();
    // A set of files that passes. The cases below copy it and spoil one entry, so the message can
    // only come from that one.
    Options fine;
    fine.wav = tmp / "a.wav";
    // A bare name has no folder part, which must not be taken for a missing folder.
    fine.report = "plain-name.json";  // in the current folder
    fine.screenshots = {{1.0, tmp / "a.png"}};
    EXPECT_EQ(CheckOutputFiles(fine), "");
    EXPECT_EQ(CheckOutputFiles(Options{}), "");

    Options shot = fine;
    // The first screenshot is still good, so the check has to go through the whole list to reach
    // this one.
    shot.screenshots.push_back({2.0, "/no/such/folder/b.png"});
    EXPECT_EQ(CheckOutputFiles(shot),
              "--screenshot: cannot write /no/such/folder/b.png: no folder /no/such/folder");
    Options report = fine;
    // The path exists, but as a folder, so having a valid parent is not enough.
    report.report = tmp;
    EXPECT_EQ(CheckOutputFiles(report), "--report: cannot write " + tmp.string() + ": it is a folder");
    Options wav = fine;
    wav.wav = "/no/such/folder/x.wav";
    EXPECT_EQ(CheckOutputFiles(wav), "--wav: cannot write /no/such/folder/x.wav: no folder /no/such/folder");
    // Names the system cannot look up: the reason in words, before the run.
    const std::string longPart(300, 'a');
    // The long part is tried once as the file's own name and once as a folder on the way to it.
    // 300 characters are more than the 255 that common file systems allow for one name.
    for (const fs::path& file : {tmp / (longPart + ".wav"), tmp / longPart / "x.wav"}) {
        wav.wav = file;
        EXPECT_EQ(CheckOutputFiles(wav),
                  "--wav: cannot write " + file.string() + ": its name, or a part of its path, is too long");
    }
    const fs::path loop = tmp / "loop";
    // The link points to itself, so looking up anything below it never arrives, and the system
    // reports a loop instead of a missing folder.
    fs::create_symlink(loop, loop);
    wav.wav = loop / "x.wav";
    EXPECT_EQ(CheckOutputFiles(wav), "--wav: cannot write " + (loop / "x.wav").string() +
                                         ": its path goes round a loop of symbolic links");
}

TEST(PcConfigFromOptions, LayersCardDefaultsHostThenCommandLine) {
    std::map<std::string, std::string> host = {
        {"ULTRASND", "240,1,1,5,5"}, {"BLASTER", ""}, {"HOME", "/root"}};
    // Holds the map by reference, so the map must outlive the lookup. A missing name gives
    // nullopt, which differs from the empty BLASTER.
    const HostEnvironment hostEnv = [&host](const std::string& name) -> std::optional<std::string> {
        auto it = host.find(name);
        if (it == host.end()) return std::nullopt;
        return it->second;
    };
    Options o;
    o.directory = "/dos";
    o.rate = 48000;
    // ULTRASND goes through all the layers: the card's default, the host's 240,1,1,5,5, removed by
    // the first --env, then set to 220,1,1,7,7 by the second. GONE is set and removed again, so a
    // removal also works on a name that came from --env itself.
    o.environment = {
        {"PROMPT", "$P$G"}, {"ULTRASND", ""}, {"ULTRASND", "220,1,1,7,7"}, {"GONE", "x"}, {"GONE", ""}};
    const PcConfig c = MakePcConfig(o, hostEnv);
    EXPECT_EQ(c.dosDirectory, "/dos");
    EXPECT_EQ(c.hostRate, 48000);
    // HOME is not passed through; an empty host BLASTER removes it; the
    // last --env for a name wins; an empty --env removes.
    EXPECT_EQ(c.environment,
              (std::map<std::string, std::string>{{"PROMPT", "$P$G"}, {"ULTRASND", "220,1,1,7,7"}}));

    // With no --env the host's ULTRASND stands, and its empty BLASTER still removes the card's
    // default.
    Options plain;
    const PcConfig fromHost = MakePcConfig(plain, hostEnv);
    EXPECT_EQ(fromHost.environment, (std::map<std::string, std::string>{{"ULTRASND", "240,1,1,5,5"}}));
}

}  // namespace
}  // namespace frost::host
