// Test program "beeper.exe": draws a picture that moves with each frame in
// mode 13h and plays tones on the PC speaker for two seconds, then leaves
// traces in the machine for the report: interrupt vector 60h set, the timer
// at divisor 1909, IRQ 5 unmasked, a heap block taken and given back, one
// bell. Ends with exit code 0, still in mode 13h.
#include "dos/api.h"
#include "vga/vga.h"

namespace {

void UserHandler() {}

void SpeakerTone(uint16_t divisor) {
    PortOut(0x43, 0xB6);
    PortOut(0x42, static_cast<uint8_t>(divisor));
    PortOut(0x42, static_cast<uint8_t>(divisor >> 8));
    PortOut(0x61, static_cast<uint8_t>(PortIn(0x61) | 0x03));
}

void SpeakerOff() {
    PortOut(0x61, static_cast<uint8_t>(PortIn(0x61) & 0xFC));
}

void DrawFrame(uint16_t frame) {
    uint8_t* screen = FarPtr(0xA000, 0);
    for (uint16_t y = 0; y < 200; ++y)
        for (uint16_t x = 0; x < 320; ++x) screen[y * 320 + x] = static_cast<uint8_t>(x + y + frame);
}

void BeeperMain() {
    Registers regs;
    regs.AX = 0x0013;
    Intr(0x10, regs);
    void* block = GetMem(3000);
    const uint16_t tones[] = {2711, 1355, 1809, 0};
    uint16_t frame = 0;
    for (const uint16_t divisor : tones) {
        if (divisor != 0) {
            SpeakerTone(divisor);
        } else {
            SpeakerOff();
        }
        for (int i = 0; i < 35; ++i) {
            DrawFrame(frame++);
            WaitRetrace();
        }
    }
    FreeMem(block, 3000);
    WriteChar('\x07');
    SetIntVec(0x60, UserHandler);
    PortOut(0x43, 0x36);
    PortOut(0x40, static_cast<uint8_t>(1909 & 0xFF));
    PortOut(0x40, static_cast<uint8_t>(1909 >> 8));
    PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~0x20));
    WaitRetrace();
    WaitRetrace();
}

}  // namespace

FROST_PROGRAM("beeper", BeeperMain, 2048, 2048, 0, 8192, false);
