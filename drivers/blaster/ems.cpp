// The expanded-memory services: one INT 67h call each, AH kept in EmsStatus.
#include "drivers/blaster/blaster.h"

// Every service goes through EmsCall, which overwrites EmsStatus, so test it before the next call.
uint16_t EmsHandle = 0;
uint16_t EmsFrame = 0;
uint8_t EmsStatus = 0;

static Registers EmsCall(uint16_t Ax, uint16_t Bx, uint16_t Dx) {
    Registers Regs;
    Regs.AX = Ax;
    Regs.BX = Bx;
    Regs.DX = Dx;
    Intr(0x67, Regs);
    EmsStatus = Regs.AH();
    return Regs;
}

uint16_t EmsPageFrame() {
    return EmsCall(0x4100, 0, 0).BX;
}

uint16_t EmsAllocate(uint16_t Pages) {
    return EmsCall(0x4300, Pages, 0).DX;
}

// AL carries the physical page: page 2 makes AX 4402h.
void EmsMap(uint16_t Handle, uint16_t LogicalPage, uint8_t PhysicalPage) {
    EmsCall(static_cast<uint16_t>(0x4400 | PhysicalPage), LogicalPage, Handle);
}

void EmsFree(uint16_t Handle) {
    EmsCall(0x4500, 0, Handle);
}

// MixHalf pairs this with EmsRestoreMap, so the code it interrupted finds its own page mapping
// again.
void EmsSaveMap(uint16_t Handle) {
    EmsCall(0x4700, 0, Handle);
}

void EmsRestoreMap(uint16_t Handle) {
    EmsCall(0x4800, 0, Handle);
}

// BX is the handle's resulting page count, not necessarily Pages.
uint16_t EmsReallocate(uint16_t Handle, uint16_t Pages) {
    return EmsCall(0x5100, Pages, Handle).BX;
}
