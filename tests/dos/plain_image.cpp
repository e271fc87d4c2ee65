// A test program image without the key reader: it asks the BIOS for one key
// and ends with the key's ASCII code as exit code.
#include "dos/api.h"

namespace {

void Main() {
    Registers r;
    r.AX = 0x0000;
    Intr(0x16, r);
    Halt(r.AL());
}

}  // namespace

FROST_PROGRAM("plain", Main, 1024, 1024, 0, 0, false);
