/*
 * Translates SDL key events into the bytes a PC keyboard would send. PcScanCodes handles Pause
 * itself, since its sequence fits no single code, and looks up the rest through SetOneCode. That
 * lookup packs the E0h prefix and the make code into one int, which PcScanCodes unpacks into one
 * or two bytes, setting the top bit for a release. No state is kept between calls, so a held key
 * repeats simply by being passed in again as down.
 */
#include "host/window/sdlkeys.h"

#include <SDL2/SDL_scancode.h>

namespace frost::host {

namespace {

// Set-1 make code of an SDL key, with 0x100 marking the E0h prefix; 0 for
// keys the PC keyboard does not have.
int SetOneCode(SDL_Scancode key) {
    // SDL numbers the letters alphabetically while set 1 follows the keyboard's rows, so letters
    // need a table, indexed from A: Q is entry 16, giving 0x10.
    if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
        static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                            0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                            0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
        return letters[key - SDL_SCANCODE_A];
    }
    // SDL places 0 after 9, as the keyboard's top row does, so one offset covers all ten digits: 1
    // gives 0x02 and 0 gives 0x0B.
    if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) return 0x02 + (key - SDL_SCANCODE_1);
    // The run ends at F10 (0x44); F11 and F12 do not continue it and have their own cases below.
    if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) return 0x3B + (key - SDL_SCANCODE_F1);
    switch (key) {
        case SDL_SCANCODE_ESCAPE:
            return 0x01;
        case SDL_SCANCODE_MINUS:
            return 0x0C;
        case SDL_SCANCODE_EQUALS:
            return 0x0D;
        case SDL_SCANCODE_BACKSPACE:
            return 0x0E;
        case SDL_SCANCODE_TAB:
            return 0x0F;
        case SDL_SCANCODE_LEFTBRACKET:
            return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET:
            return 0x1B;
        case SDL_SCANCODE_RETURN:
            return 0x1C;
        case SDL_SCANCODE_LCTRL:
            return 0x1D;
        case SDL_SCANCODE_SEMICOLON:
            return 0x27;
        case SDL_SCANCODE_APOSTROPHE:
            return 0x28;
        case SDL_SCANCODE_GRAVE:
            return 0x29;
        case SDL_SCANCODE_LSHIFT:
            return 0x2A;
        case SDL_SCANCODE_BACKSLASH:
            return 0x2B;
        case SDL_SCANCODE_COMMA:
            return 0x33;
        case SDL_SCANCODE_PERIOD:
            return 0x34;
        case SDL_SCANCODE_SLASH:
            return 0x35;
        case SDL_SCANCODE_RSHIFT:
            return 0x36;
        case SDL_SCANCODE_KP_MULTIPLY:
            return 0x37;
        case SDL_SCANCODE_LALT:
            return 0x38;
        case SDL_SCANCODE_SPACE:
            return 0x39;
        case SDL_SCANCODE_CAPSLOCK:
            return 0x3A;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return 0x45;
        case SDL_SCANCODE_SCROLLLOCK:
            return 0x46;
        // The keypad digits share their low byte with the grey navigation keys further down; only
        // the 0x100 mark tells keypad 7 (0x47) from Home (0x147).
        case SDL_SCANCODE_KP_7:
            return 0x47;
        case SDL_SCANCODE_KP_8:
            return 0x48;
        case SDL_SCANCODE_KP_9:
            return 0x49;
        case SDL_SCANCODE_KP_MINUS:
            return 0x4A;
        case SDL_SCANCODE_KP_4:
            return 0x4B;
        case SDL_SCANCODE_KP_5:
            return 0x4C;
        case SDL_SCANCODE_KP_6:
            return 0x4D;
        case SDL_SCANCODE_KP_PLUS:
            return 0x4E;
        case SDL_SCANCODE_KP_1:
            return 0x4F;
        case SDL_SCANCODE_KP_2:
            return 0x50;
        case SDL_SCANCODE_KP_3:
            return 0x51;
        case SDL_SCANCODE_KP_0:
            return 0x52;
        case SDL_SCANCODE_KP_PERIOD:
            return 0x53;
        case SDL_SCANCODE_NONUSBACKSLASH:
            return 0x56;
        case SDL_SCANCODE_F11:
            return 0x57;
        case SDL_SCANCODE_F12:
            return 0x58;
        case SDL_SCANCODE_KP_ENTER:
            return 0x11C;
        case SDL_SCANCODE_RCTRL:
            return 0x11D;
        case SDL_SCANCODE_KP_DIVIDE:
            return 0x135;
        case SDL_SCANCODE_RALT:
            return 0x138;
        case SDL_SCANCODE_HOME:
            return 0x147;
        case SDL_SCANCODE_UP:
            return 0x148;
        case SDL_SCANCODE_PAGEUP:
            return 0x149;
        case SDL_SCANCODE_LEFT:
            return 0x14B;
        case SDL_SCANCODE_RIGHT:
            return 0x14D;
        case SDL_SCANCODE_END:
            return 0x14F;
        case SDL_SCANCODE_DOWN:
            return 0x150;
        case SDL_SCANCODE_PAGEDOWN:
            return 0x151;
        case SDL_SCANCODE_INSERT:
            return 0x152;
        case SDL_SCANCODE_DELETE:
            return 0x153;
        case SDL_SCANCODE_LGUI:
            return 0x15B;
        case SDL_SCANCODE_RGUI:
            return 0x15C;
        case SDL_SCANCODE_APPLICATION:
            return 0x15D;
        // Zero is free to mean "no such key" because no key above maps to it.
        default:
            return 0;
    }
}

}  // namespace

std::vector<uint8_t> PcScanCodes(int sdlScancode, bool down, bool ctrl) {
    const auto key = static_cast<SDL_Scancode>(sdlScancode);
    // This must come before the lookup, which has no entry for Pause and would drop it.
    if (key == SDL_SCANCODE_PAUSE) {
        if (!down) return {};
        if (ctrl) return {0xE0, 0x46, 0xE0, 0xC6};  // Ctrl itself is already down
        // Makes and breaks go out together on the press: 1D 45, then the same codes with the top
        // bit set, 9D C5, each pair led by E1h.
        return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    }
    const int code = SetOneCode(key);
    if (code == 0) return {};
    std::vector<uint8_t> bytes;
    if (code & 0x100) bytes.push_back(0xE0);
    // The mask drops the prefix mark and leaves the top bit free for the release flag. Releasing
    // Up (0x148) gives 0x48 | 0x80 = 0xC8, sent after E0h.
    bytes.push_back(static_cast<uint8_t>((code & 0x7F) | (down ? 0 : 0x80)));
    return bytes;
}

}  // namespace frost::host
