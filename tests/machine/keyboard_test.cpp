// The keyboard controller's bytes and IRQ 1, and the key names' scan codes.
#include "machine/keyboard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "machine/keys.h"

namespace frost::test {
namespace {

// Sends scan codes through the keyboard controller and checks what arrives at ports 60h and 64h,
// then checks the table that turns key names into bytes. KeyHandler, installed by SetUp, stores
// bytes and times in arrivals, which the first test examines once runUntil has let the interrupts
// happen. The other controller tests mask IRQ 1 or install their own handler and read the ports
// themselves. The Keys tests need no board and call KeyBytes and KeyNames directly.
struct Arrival {
    uint8_t byte;
    Nanos time;
};
std::vector<Arrival> arrivals;

void KeyHandler() {
    // Braces evaluate left to right, so the time is taken after the read and includes the cost of
    // that port access.
    arrivals.push_back({PortIn(0x60), Machine::get().now()});
    // End of interrupt: without it the PIC keeps IRQ 1 in service and delivers no further byte.
    PortOut(0x20, 0x20);
}

class KeyboardTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        // The list is a global and would otherwise carry bytes over from an earlier test.
        arrivals.clear();
        m().setVector(0x09, KeyHandler);
        m().pic().setMasks(0xFD, 0xFF);  // IRQ 1 only
    }
    KeyboardController& keyboard() { return device<KeyboardController>(); }
};

TEST_F(KeyboardTest, EachByteRaisesIrq1AndArrivesAtPort60InOrder) {
    m().runUntil(3 * kMs);
    const Nanos sent = m().now();
    for (uint8_t b : KeyBytes("up")) keyboard().send(b);
    m().runUntil(20 * kMs);
    ASSERT_EQ(arrivals.size(), 4u);
    const uint8_t expected[] = {0xE0, 0x48, 0xE0, 0xC8};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(arrivals[i].byte, expected[i]);
        if (i > 0) {
            EXPECT_GE(arrivals[i].time - arrivals[i - 1].time, KeyboardController::kByteTime);
        }
    }
    EXPECT_LE(arrivals[0].time, sent + kPortAccessCost);
    EXPECT_EQ(keyboard().pending(), 0u);
}

TEST_F(KeyboardTest, StatusShowsAWaitingByteAndTheNextOneWaitsUntilItIsRead) {
    // With every line masked no handler empties the buffer, so the test decides when each byte is
    // read.
    m().pic().setMasks(0xFF, 0xFF);
    keyboard().send(0x1E);
    keyboard().send(0x9E);
    EXPECT_EQ(PortIn(0x64) & 0x01, 0x01);
    m().runUntil(50 * kMs);
    EXPECT_EQ(m().pic().requests() & 0x02, 0x02);
    // The count includes the byte already waiting at port 60h as well as the one held back behind
    // it.
    EXPECT_EQ(keyboard().pending(), 2u);
    EXPECT_EQ(PortIn(0x60), 0x1E);
    // The keyboard held the second byte back; it follows the read at once.
    EXPECT_EQ(PortIn(0x64) & 0x01, 0x01);
    EXPECT_EQ(PortIn(0x60), 0x9E);
    EXPECT_EQ(PortIn(0x64) & 0x01, 0x00);
    EXPECT_EQ(PortIn(0x60), 0x9E) << "an empty buffer reads the last byte again";
    EXPECT_EQ(keyboard().pending(), 0u);
}

TEST_F(KeyboardTest, AHandlerThatDoesNotReadGetsNoFurtherInterrupts) {
    int calls = 0;
    // A static can be used in the lambda without a capture, which lets the lambda serve as a plain
    // function like KeyHandler.
    static int* counter = nullptr;
    counter = &calls;
    m().setVector(0x09, [] {
        ++*counter;
        PortOut(0x20, 0x20);
    });
    keyboard().send(0x02);
    keyboard().send(0x82);
    m().runUntil(30 * kMs);
    EXPECT_EQ(calls, 1);
    // This read frees the buffer, so 0x82 moves in and raises the second interrupt.
    PortIn(0x60);
    m().runUntil(40 * kMs);
    EXPECT_EQ(calls, 2);
}

struct KeyCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

TEST(Keys, NamesGiveSetOneMakeAndBreakCodes) {
    const KeyCase cases[] = {
        {"space", {0x39, 0xB9}},
        {"esc", {0x01, 0x81}},
        {"enter", {0x1C, 0x9C}},
        {"tab", {0x0F, 0x8F}},
        {"backspace", {0x0E, 0x8E}},
        {"a", {0x1E, 0x9E}},
        {"q", {0x10, 0x90}},
        {"z", {0x2C, 0xAC}},
        {"m", {0x32, 0xB2}},
        {"1", {0x02, 0x82}},
        {"9", {0x0A, 0x8A}},
        {"0", {0x0B, 0x8B}},
        {"f1", {0x3B, 0xBB}},
        {"f10", {0x44, 0xC4}},
        {"f11", {0x57, 0xD7}},
        {"f12", {0x58, 0xD8}},
        {"up", {0xE0, 0x48, 0xE0, 0xC8}},
        {"down", {0xE0, 0x50, 0xE0, 0xD0}},
        {"left", {0xE0, 0x4B, 0xE0, 0xCB}},
        {"right", {0xE0, 0x4D, 0xE0, 0xCD}},
        {"home", {0xE0, 0x47, 0xE0, 0xC7}},
        {"end", {0xE0, 0x4F, 0xE0, 0xCF}},
        {"pgup", {0xE0, 0x49, 0xE0, 0xC9}},
        {"pgdn", {0xE0, 0x51, 0xE0, 0xD1}},
        {"ins", {0xE0, 0x52, 0xE0, 0xD2}},
        {"del", {0xE0, 0x53, 0xE0, 0xD3}},
        {"ctrl-break", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
        {"ESC", {0x01, 0x81}},
        {"escape", {}},
        {"", {}},
        {"f13", {}},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(KeyBytes(c.name), c.bytes) << c.name;
}

TEST(Keys, EveryNameIsKnownWithItsOwnMakeCode) {
    const auto& names = KeyNames();
    // Five named keys such as space and esc, the letters, the digits, f1 to f12, ten keys with an
    // E0 prefix, and ctrl-break: 64 names.
    EXPECT_EQ(names.size(), 5u + 26 + 10 + 12 + 10 + 1);
    std::set<std::string> makes;
    for (const std::string& name : names) {
        const std::vector<uint8_t> bytes = KeyBytes(name);
        ASSERT_FALSE(bytes.empty()) << name;
        // Its bytes nest one key inside Ctrl (1D, E0 46, E0 C6, 9D), so the second half does not
        // mirror the first.
        if (name == "ctrl-break") continue;
        const size_t half = bytes.size() / 2;
        std::string make;
        for (size_t i = 0; i < half; ++i) {
            make.push_back(static_cast<char>(bytes[i]));
            // The prefix repeats unchanged and the code gains bit 7: E0 48 becomes E0 C8.
            EXPECT_EQ(bytes[half + i], bytes[i] == 0xE0 ? 0xE0 : (bytes[i] | 0x80)) << name;
        }
        EXPECT_TRUE(makes.insert(make).second) << name;
    }
}

}  // namespace
}  // namespace frost::test
