// A test program image that needs more conventional memory than a PC has.
#include "dos/api.h"

namespace {

void Main() {
    WriteText("should never run\r\n");
}

}  // namespace

FROST_PROGRAM("huge", Main, 4096, 4096, 700000, 700000, false);
