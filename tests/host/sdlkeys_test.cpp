/*
 * Checks that PcScanCodes turns SDL key events into the bytes a PC keyboard sends. The first test
 * joins the press and release bytes of a key and compares them with KeyBytes, which serves key
 * scripts, so both ways of typing must agree. The others spell out exact bytes for keys whose
 * codes depend on Ctrl, on a prefix byte, or on the PC having the key at all. Whether Ctrl is held
 * goes in as the third argument.
 */
#include "host/window/sdlkeys.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include "machine/keys.h"

namespace frost::host {
namespace {

// Press bytes come first, then release bytes, the order KeyBytes uses for a whole keystroke. Ctrl
// counts as up in both calls.
std::vector<uint8_t> PressAndRelease(SDL_Scancode key) {
    std::vector<uint8_t> bytes = PcScanCodes(key, true, false);
    const std::vector<uint8_t> up = PcScanCodes(key, false, false);
    bytes.insert(bytes.end(), up.begin(), up.end());
    return bytes;
}

// A key typed in the window sends what the same key sends from a key script.
TEST(WindowKeys, EveryScriptKeyMatchesTheKeyboardTable) {
    const struct {
        const char* name;
        SDL_Scancode key;
    } table[] = {
        {"space", SDL_SCANCODE_SPACE},
        {"esc", SDL_SCANCODE_ESCAPE},
        {"enter", SDL_SCANCODE_RETURN},
        {"tab", SDL_SCANCODE_TAB},
        {"backspace", SDL_SCANCODE_BACKSPACE},
        {"up", SDL_SCANCODE_UP},
        {"down", SDL_SCANCODE_DOWN},
        {"left", SDL_SCANCODE_LEFT},
        {"right", SDL_SCANCODE_RIGHT},
        {"home", SDL_SCANCODE_HOME},
        {"end", SDL_SCANCODE_END},
        {"pgup", SDL_SCANCODE_PAGEUP},
        {"pgdn", SDL_SCANCODE_PAGEDOWN},
        {"ins", SDL_SCANCODE_INSERT},
        {"del", SDL_SCANCODE_DELETE},
    };
    for (const auto& entry : table) EXPECT_EQ(PressAndRelease(entry.key), KeyBytes(entry.name)) << entry.name;
    // Adding i works because SDL numbers A to Z without gaps.
    for (int i = 0; i < 26; ++i) {
        const std::string name(1, static_cast<char>('a' + i));
        EXPECT_EQ(PressAndRelease(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i)), KeyBytes(name)) << name;
    }
    // SDL numbers 1 to 9 before 0, so SDL_SCANCODE_0 + i would miss the digits; hence a table.
    const SDL_Scancode digits[10] = {SDL_SCANCODE_0, SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3,
                                     SDL_SCANCODE_4, SDL_SCANCODE_5, SDL_SCANCODE_6, SDL_SCANCODE_7,
                                     SDL_SCANCODE_8, SDL_SCANCODE_9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(PressAndRelease(digits[i]), KeyBytes(std::to_string(i))) << i;
    const SDL_Scancode functions[12] = {SDL_SCANCODE_F1,  SDL_SCANCODE_F2,  SDL_SCANCODE_F3,
                                        SDL_SCANCODE_F4,  SDL_SCANCODE_F5,  SDL_SCANCODE_F6,
                                        SDL_SCANCODE_F7,  SDL_SCANCODE_F8,  SDL_SCANCODE_F9,
                                        SDL_SCANCODE_F10, SDL_SCANCODE_F11, SDL_SCANCODE_F12};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(PressAndRelease(functions[i]), KeyBytes("f" + std::to_string(i + 1))) << "f" << i + 1;
}

TEST(WindowKeys, CtrlPauseIsCtrlBreakAndPauseAloneIsPause) {
    // The third argument follows the Ctrl key: true from its press, false again at its release.
    std::vector<uint8_t> bytes = PcScanCodes(SDL_SCANCODE_LCTRL, true, true);
    for (const uint8_t b : PcScanCodes(SDL_SCANCODE_PAUSE, true, true)) bytes.push_back(b);
    EXPECT_TRUE(PcScanCodes(SDL_SCANCODE_PAUSE, false, true).empty());
    for (const uint8_t b : PcScanCodes(SDL_SCANCODE_LCTRL, false, false)) bytes.push_back(b);
    EXPECT_EQ(bytes, KeyBytes("ctrl-break"));
    // The press alone sends make and break codes, 0x45 and then 0x45 | 0x80 = 0xC5, so the release
    // has nothing left to send.
    EXPECT_EQ(PcScanCodes(SDL_SCANCODE_PAUSE, true, false),
              (std::vector<uint8_t>{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
}

TEST(WindowKeys, GreyKeysCarryTheirPrefixAndKeysThePcLacksSendNothing) {
    EXPECT_EQ(PcScanCodes(SDL_SCANCODE_KP_ENTER, true, false), (std::vector<uint8_t>{0xE0, 0x1C}));
    // A release is the press code with bit 7 set, behind the same prefix: 0x1D | 0x80 = 0x9D.
    EXPECT_EQ(PcScanCodes(SDL_SCANCODE_RCTRL, false, false), (std::vector<uint8_t>{0xE0, 0x9D}));
    EXPECT_EQ(PcScanCodes(SDL_SCANCODE_KP_8, true, false), (std::vector<uint8_t>{0x48}));  // no prefix
    EXPECT_EQ(PcScanCodes(SDL_SCANCODE_LSHIFT, false, false), (std::vector<uint8_t>{0xAA}));
    EXPECT_TRUE(PcScanCodes(SDL_SCANCODE_F13, true, false).empty());
    EXPECT_TRUE(PcScanCodes(SDL_SCANCODE_AUDIOPLAY, true, false).empty());
}

}  // namespace
}  // namespace frost::host
