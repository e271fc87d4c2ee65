// A small DOS program in the system's own style: globals, procedures and
// the program-facing API only.
#include "tests/e2e/testprogram.h"

namespace {

constexpr uint16_t StatusPort = 0x3DA;
constexpr uint8_t RetraceBit = 0x08;

void SetVideoMode(uint8_t mode) {
    Registers regs;
    regs.AX = mode;
    Intr(0x10, regs);
}

void WaitRetrace() {
    while (PortIn(StatusPort) & RetraceBit) {
    }
    while (!(PortIn(StatusPort) & RetraceBit)) {
    }
}

// Sixteen columns by eight rows of colour blocks: entries 0..127 of the
// default palette, with a white frame around the chart.
void DrawChart() {
    uint8_t* screen = FarPtr(0xA000, 0);
    for (uint16_t y = 0; y < 200; ++y) {
        for (uint16_t x = 0; x < 320; ++x) {
            uint8_t colour = static_cast<uint8_t>((y / 25) * 16 + x / 20);
            if (x % 20 == 0 || y % 25 == 0) colour = 0;
            if (x < 2 || x >= 318 || y < 2 || y >= 198) colour = 15;
            screen[y * 320 + x] = colour;
        }
    }
}

const char HexDigits[] = "0123456789ABCDEF";

void WriteHexByte(uint8_t value) {
    WriteChar(HexDigits[value >> 4]);
    WriteChar(HexDigits[value & 15]);
}

}  // namespace

void TestProgramMain() {
    SetVideoMode(0x13);
    DrawChart();
    for (int frame = 0; frame < 35; ++frame) WaitRetrace();
    WriteChar('\x07');
    char key = ReadKey();
    uint8_t scan = 0;
    if (key == 0) scan = static_cast<uint8_t>(ReadKey());
    SetVideoMode(0x03);
    WriteText("frostmix test program: key ");
    if (key == 0) {
        WriteText("00 ");
        WriteHexByte(scan);
    } else {
        WriteHexByte(static_cast<uint8_t>(key));
    }
    WriteText("\r\n");
}
