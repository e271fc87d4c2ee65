// Key names of the key scripts and the set-1 scan-code bytes a keyboard
// sends for them: make code, then break code (make | 80h); extended keys
// (the grey cursor block) send each code with an E0h prefix.
//
// Names: space esc enter tab backspace a..z 0..9 f1..f12 up down left right
// home end pgup pgdn ins del ctrl-break. "ctrl-break" is Ctrl held while
// Break is pressed: 1Dh, E0h 46h E0h C6h, 9Dh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frost {

// The bytes for pressing and releasing `name` (upper or lower case); empty
// when the name is unknown.
std::vector<uint8_t> KeyBytes(std::string_view name);
// Every known name, in the order listed above.
const std::vector<std::string>& KeyNames();

}  // namespace frost
