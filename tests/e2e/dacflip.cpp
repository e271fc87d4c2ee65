// Test program "dacflip.exe": mode 13h with every pixel colour 1; for 60
// frames it waits for the start of a vertical retrace, idles 5 ms (5000
// reads of a port nothing answers, 1 us each) and then sets DAC entry 1 to
// red or blue in turn. What the monitor shows changes only at retraces.
#include "dos/api.h"
#include "vga/vga.h"

namespace {

void DacFlipMain() {
    Registers regs;
    regs.AX = 0x0013;
    Intr(0x10, regs);
    uint8_t* screen = FarPtr(0xA000, 0);
    for (uint16_t i = 0; i < 64000; ++i) screen[i] = 1;
    for (int frame = 0; frame < 60; ++frame) {
        WaitRetrace();
        for (int i = 0; i < 5000; ++i) PortIn(0x2F8);
        PortOut(0x3C8, 1);
        PortOut(0x3C9, (frame & 1) ? 63 : 0);
        PortOut(0x3C9, 0);
        PortOut(0x3C9, (frame & 1) ? 0 : 63);
    }
}

}  // namespace

FROST_PROGRAM("dacflip", DacFlipMain, 1024, 1024, 0, 0, false);
