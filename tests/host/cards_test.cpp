// The sound cards of the PC from the host's side: --cards, the DOS
// environment each installed card brings, and how the report names the
// card a program played through.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/api.h"
#include "dos/pc.h"
#include "host/frostmix/commandline.h"
#include "host/harness/pclink.h"
#include "host/harness/report.h"
#include "machine/board.h"
#include "machine/gf1.h"
#include "machine/machine.h"
#include "machine/sbdsp.h"

namespace frost::host {
namespace {

// Puts the program name in front, as argv[0], so that the cases list only what a user types after
// it. The vector is taken by value, and the insert leaves the case table alone.
ParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "frostmix");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), "/default/dir");
}

TEST(CardsOption, NamesTheCardsInstalled) {
    struct Case {
        std::vector<const char*> args;
        bool ultrasound;
        bool soundBlaster;
    };
    const Case cases[] = {
        {{}, true, true},
        {{"--cards", "gus"}, true, false},
        {{"--cards", "sb16"}, false, true},
        {{"--cards", "sb16,gus"}, true, true},
        {{"--cards", "gus,gus"}, true, false},
    };
    for (const Case& c : cases) {
        const ParseResult r = Parse(c.args);
        ASSERT_TRUE(r.options) << r.error;
        // The lookup answers nullopt for every name, so variables set on the machine that runs the
        // tests cannot reach the result.
        const PcConfig config = MakePcConfig(*r.options, [](const std::string&) { return std::nullopt; });
        EXPECT_EQ(config.ultrasound, c.ultrasound) << (c.args.empty() ? "default" : c.args[1]);
        EXPECT_EQ(config.soundBlaster, c.soundBlaster) << (c.args.empty() ? "default" : c.args[1]);
    }
}

// The message quotes both the name that failed and the whole list. A comma at the end leaves an
// empty last name, so "gus," is refused with '' in 'gus,', and names are matched with their case,
// so "GUS" is unknown.
TEST(CardsOption, UnknownNamesAreOneLineErrorsWithExitCodeTwo) {
    struct Case {
        const char* list;
        const char* name;
    };
    const Case cases[] = {{"sb", "sb"}, {"gus,awe32", "awe32"}, {"gus,", ""}, {"", ""}, {"GUS", "GUS"}};
    for (const Case& c : cases) {
        const ParseResult r = Parse({"--cards", c.list});
        EXPECT_FALSE(r.options) << c.list;
        EXPECT_EQ(r.exitCode, 2) << c.list;
        EXPECT_EQ(r.error, std::string("frostmix: --cards: unknown card '") + c.name + "' in '" + c.list +
                               "' (cards: gus, sb16) (see frostmix --help)");
    }
    EXPECT_NE(Parse({"--help"}).output.find("--cards"), std::string::npos);
}

// Three layers decide a variable: the installed card's default, then the host's value, then --env.
// A later layer replaces an earlier one, and an empty value takes the variable away. With the
// host's ULTRASND empty and --env ULTRASND=240,3,3,5, the host removes the default and the command
// line sets the variable again.
TEST(CardsOption, EachInstalledCardBringsItsVariableUnlessHostOrEnvSaysOtherwise) {
    using Env = std::map<std::string, std::string>;
    const std::string gus = "240,3,3,5,5";
    const std::string sb = "A220 I7 D1 H5 T6";
    struct Case {
        std::vector<const char*> args;
        Env host;
        Env dos;
    };
    const Case cases[] = {
        {{}, {}, {{"ULTRASND", gus}, {"BLASTER", sb}}},
        {{"--cards", "sb16"}, {}, {{"BLASTER", sb}}},
        {{"--cards", "gus"}, {}, {{"ULTRASND", gus}}},
        // An empty --env removes the variable: the demo then takes the Sound Blaster.
        {{"--env", "ULTRASND="}, {}, {{"BLASTER", sb}}},
        {{}, {{"ULTRASND", "220,1,1,7,7"}}, {{"ULTRASND", "220,1,1,7,7"}, {"BLASTER", sb}}},
        {{"--env", "ULTRASND=240,3,3,5"}, {{"ULTRASND", ""}}, {{"ULTRASND", "240,3,3,5"}, {"BLASTER", sb}}},
        {{}, {{"ULTRASND", ""}}, {{"BLASTER", sb}}},
        // A variable may describe a card that is not there.
        {{"--cards", "sb16", "--env", "ultrasnd=240,3,3,5,5"}, {}, {{"ULTRASND", gus}, {"BLASTER", sb}}},
    };
    for (const Case& c : cases) {
        const ParseResult r = Parse(c.args);
        ASSERT_TRUE(r.options) << r.error;
        const Env host = c.host;
        const PcConfig config =
            MakePcConfig(*r.options, [&host](const std::string& name) -> std::optional<std::string> {
                const auto it = host.find(name);
                // Not set and set to nothing are different answers: nullopt keeps the card's
                // default, while an empty string removes the variable.
                if (it == host.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(config.environment, c.dos);
    }
}

// ---- Which card the program played through

constexpr uint16_t kGus = 0x240;
constexpr uint16_t kSb = 0x220;

// Writes one 8-bit GF1 register: its number goes to the select port first, then the value to the
// data port. The selection stays in the card, so swapping the two writes would put the value into
// whichever register was chosen before.
void GusSet8(uint8_t reg, uint8_t value) {
    PortOut(kGus + 0x103, reg);
    PortOut(kGus + 0x105, value);
}
// The reset and initialisation a driver does while it detects and
// configures the card: out of reset, DAC and interrupts on, every voice
// told to stop.
void GusConfigure() {
    GusSet8(0x4C, 0);
    GusSet8(0x4C, 7);
    for (int v = 0; v < 32; ++v) {
        // Register 00h exists once per voice, so the voice must be selected before the write.
        PortOut(kGus + 0x102, static_cast<uint8_t>(v));
        GusSet8(0x00, 2);
    }
}
// Voice 0 was left stopped by GusConfigure; writing 0 to its control register clears the stop bit.
void GusStartVoice() {
    PortOut(kGus + 0x102, 0);
    GusSet8(0x00, 0);
}
// Loads the timer's count and enables its interrupt before ports 248h and 249h start it. The
// machine then has to run on, since no timer can expire while its clock stands still.
void GusRunTimer() {
    GusSet8(0x46, 236);
    GusSet8(0x45, 4);
    PortOut(kGus + 8, 4);
    PortOut(kGus + 9, 1);
    Machine::get().runUntil(Machine::get().now() + 2'000'000);
}
// Commands and their parameters share one port, so only the order of the bytes tells them apart.
void Dsp(std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) PortOut(kSb + 0x0C, b);
}

// Setting a card up must not count as playing through it; only started output does, or for the GF1
// a timer put to work as well. The Sound Blaster cases all run on the same installed card, and the
// name follows the command that started the transfer: 14h gives "sb", 91h "sbpro" and B0h "sb16".
TEST(SoundDevice, IsTheCardWhoseOutputTheProgramStarted) {
    struct Case {
        const char* what;
        void (*program)();
        const char* device;
    };
    const Case cases[] = {
        {"nothing", [] {}, "none"},
        {"GF1 configured only", [] { GusConfigure(); }, "none"},
        {"GF1 voice",
         [] {
             GusConfigure();
             GusStartVoice();
         },
         "gus"},
        {"GF1 timer",
         [] {
             GusConfigure();
             GusRunTimer();
         },
         "gus"},
        {"GF1 voice without DAC",
         [] {
             GusConfigure();
             // Overwrites the 7 from GusConfigure: the card stays out of reset, but its DAC is
             // off, so the running voice cannot be heard.
             GusSet8(0x4C, 1);
             GusStartVoice();
         },
         "none"},
        {"DSP rate only",
         [] {
             // 40h sets the rate from the byte after it: 211 means 1000000 / (256 - 211), about
             // 22222 Hz. No transfer is started.
             Dsp({0xD1, 0x40, 211});
         },
         "none"},
        {"DSP 14h",
         [] {
             // The length follows the command low byte first and is one less than the count: FFh
             // 03h is 3FFh, for 1024 bytes.
             Dsp({0x40, 211, 0x14, 0xFF, 0x03});
         },
         "sb"},
        {"DSP 48h 91h",
         [] {
             // 91h takes no length of its own; it uses the block size that 48h set, so 48h has to
             // come first.
             Dsp({0x40, 211, 0x48, 0xFF, 0x03, 0x91});
         },
         "sbpro"},
        {"DSP B0h",
         [] {
             Dsp({0x40, 211, 0xB0, 0x00, 0xFF, 0x03});
         },
         "sb16"},
    };
    for (const Case& c : cases) {
        // A new machine for each case keeps registers and started voices of the last one out of
        // the answer. It must exist with its cards installed before the program runs, because the
        // programs take no argument and work through PortOut and Machine::get().
        Machine machine;
        InstallBoard(machine, PcConfig{});
        c.program();
        EXPECT_EQ(SoundDeviceUsed(machine), c.device) << c.what;
    }
}

TEST(SoundDevice, TheReportNamesTheCardsAndTheDevice) {
    struct Case {
        bool ultrasound;
        bool soundBlaster;
        std::vector<std::string> cards;
    };
    const Case cases[] = {
        {true, true, {"gus", "sb16"}}, {true, false, {"gus"}}, {false, true, {"sb16"}}, {false, false, {}}};
    for (const Case& c : cases) {
        PcConfig config;
        config.ultrasound = c.ultrasound;
        config.soundBlaster = c.soundBlaster;
        Pc pc(config);
        // With the GF1 absent nothing is started, so the device must be "none" even when a Sound
        // Blaster is installed.
        if (c.ultrasound) {
            GusConfigure();
            GusStartVoice();
        }
        RunFacts facts;
        GatherMachineFacts(pc.machine(), facts);
        const nlohmann::json report = ReportJson(facts);
        // With no cards the expected value is an empty array, so the key has to be there and must
        // not be null.
        EXPECT_EQ(report["cards"], nlohmann::json(c.cards));
        EXPECT_EQ(report["sound_device"], c.ultrasound ? "gus" : "none");
    }
}

}  // namespace
}  // namespace frost::host
