// The Sound Blaster's check on its own: which port writes and which lines
// and channels nobody owns make it speak, and what it says.
#include "host/harness/diagnostics.h"

#include <gtest/gtest.h>

#include <utility>

namespace frost::host {
namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

const BlasterResources kCard{0x220, 7, 1, 5};

struct Case {
    const char* name;
    std::optional<BlasterResources> card;
    Writes writes;
    BusUse unowned;
    bool programmed;
    std::vector<std::string> lines;  // each finding must start with one of these, in order
};

TEST(BlasterCheck, SpeaksOfWhatTheCardDoesNotHave) {
    const std::vector<Case> cases = {
        {"reset at its own port", kCard, {{0x226, 1}, {0x226, 0}}, {}, true, {}},
        {"reset at 240h",
         kCard,
         {{0x246, 1}, {0x246, 0}},
         {},
         false,
         {"Sound Blaster: the program reset a DSP at 240h, where no card sits (the Sound Blaster is at "
          "220h)"}},
        {"reset with no card in the PC",
         std::nullopt,
         {{0x226, 1}},
         {},
         false,
         {"Sound Blaster: the program reset a DSP at 220h, where no card sits (the PC has no Sound "
          "Blaster)"}},
        // Writing 0 alone is no reset pulse; 2x6h outside 210h..260h is no DSP.
        {"no pulse, no DSP port", kCard, {{0x246, 0}, {0x286, 1}, {0x206, 1}}, {}, false, {}},
        {"a line nobody owns",
         kCard,
         {{0x22C, 0xD1}},
         {0x0020, 0},
         true,
         {"Sound Blaster: the program unmasked IRQ 5 for it, but the card is on IRQ 7"}},
        {"two lines and a channel",
         kCard,
         {{0x22C, 0xD1}},
         {0x0420, 0x08},
         true,
         {"Sound Blaster: the program unmasked IRQs 5 and 10 for it",
          "Sound Blaster: the program set up DMA channel 3 for it, but the card is on DMA 1 and 5"}},
        // Lines and channels taken while the card was never written to are
        // someone else's business.
        {"unprogrammed card keeps quiet", kCard, {{0x246, 0}}, {0x0020, 0x08}, false, {}},
    };
    for (const Case& c : cases) {
        const auto check = MakeBlasterCheck(c.card);
        for (const auto& [port, value] : c.writes) check->portWritten(port, value);
        EXPECT_EQ(check->programmed(), c.programmed) << c.name;
        std::vector<Diagnostic> found;
        check->findings(c.unowned, found);
        ASSERT_EQ(found.size(), c.lines.size()) << c.name << (found.empty() ? "" : ": " + found[0].text);
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].text.rfind(c.lines[i], 0), 0u) << c.name << ": " << found[i].text;
            EXPECT_FALSE(found[i].error) << c.name;
        }
    }
}

TEST(BlasterCheck, OwnsTheCardsLineAndChannels) {
    const auto check = MakeBlasterCheck(kCard);
    EXPECT_EQ(check->linesOwned(), 1u << 7);
    EXPECT_EQ(check->channelsOwned(), (1u << 1) | (1u << 5));
    EXPECT_EQ(MakeBlasterCheck(std::nullopt)->linesOwned(), 0u);
}

TEST(RunErrors, EveryCodeTheRunTimeGivesHasWords) {
    for (const int code :
         {2, 3, 4, 5, 6, 12, 100, 101, 102, 103, 104, 105, 106, 200, 201, 202, 203, 204, 205, 206, 207})
        EXPECT_FALSE(RunErrorMeaning(code).empty()) << code;
    EXPECT_EQ(RunErrorMeaning(203), "heap overflow");
    EXPECT_EQ(RunErrorMeaning(100), "disk read error");
    EXPECT_EQ(RunErrorMeaning(1), "");
}

}  // namespace
}  // namespace frost::host
