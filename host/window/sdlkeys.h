// SDL key events as a PC keyboard sends them: set-1 scan codes, make on
// press and break (make | 80h) on release, E0h before the grey keys.
#pragma once

#include <cstdint>
#include <vector>

namespace frost::host {

// The bytes for an SDL scancode going down or up; `ctrl` says whether a
// Ctrl key is held. Pause sends its whole sequence on the press and nothing
// on the release; with Ctrl held it is Break (E0h 46h E0h C6h). Keys the PC
// keyboard does not have give nothing.
std::vector<uint8_t> PcScanCodes(int sdlScancode, bool down, bool ctrl);

}  // namespace frost::host
