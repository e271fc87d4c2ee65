// The hardware half of the program-facing API: ports, the interrupt flag,
// software interrupts and conventional memory.
#include "dos/api.h"
#include "machine/machine.h"

using frost::Machine;

uint8_t PortIn(uint16_t port) {
    return Machine::get().portIn(port);
}
void PortOut(uint16_t port, uint8_t value) {
    Machine::get().portOut(port, value);
}
uint16_t PortInW(uint16_t port) {
    return Machine::get().portInWord(port);
}
void PortOutW(uint16_t port, uint16_t value) {
    Machine::get().portOutWord(port, value);
}

void DisableInterrupts() {
    Machine::get().setInterruptFlag(false);
}
void EnableInterrupts() {
    Machine::get().setInterruptFlag(true);
}

uint16_t SaveFlags() {
    // Of the CPU flags only the interrupt flag is real here. Bit 1 is set as well because it reads
    // as one on the x86.
    return static_cast<uint16_t>(0x0002 | (Machine::get().interruptFlag() ? FlagInterrupt : 0));
}

void RestoreFlags(uint16_t flags) {
    // Bits other than the interrupt flag are ignored. Paired with SaveFlags around
    // DisableInterrupts, this leaves interrupts off if they were off before, so such sections can
    // nest.
    Machine::get().setInterruptFlag((flags & FlagInterrupt) != 0);
}

uint8_t* FarPtr(uint16_t segment, uint16_t offset) {
    // The segment is widened before the multiplication, so FFFF:FFFF gives 0x10FFEF instead of
    // losing its top bits.
    return Machine::get().at(static_cast<uint32_t>(segment) * 16u + offset);
}

uint32_t LinearAddress(const void* pointer) {
    return Machine::get().linearOf(pointer);
}
uint16_t PtrSegment(const void* pointer) {
    // Together with PtrOffset this gives the normalized form, with an offset of 0 to 15: linear
    // 0x12345 becomes 1234:0005.
    return static_cast<uint16_t>(LinearAddress(pointer) >> 4);
}
uint16_t PtrOffset(const void* pointer) {
    return static_cast<uint16_t>(LinearAddress(pointer) & 15);
}

static uint32_t Linear(uint16_t segment, uint16_t offset) {
    return static_cast<uint32_t>(segment) * 16u + offset;
}

uint8_t PollByte(uint16_t segment, uint16_t offset) {
    // The last argument is the width in bytes, and the result is narrowed to match it.
    return static_cast<uint8_t>(Machine::get().pollMemory(Linear(segment, offset), 1));
}
uint16_t PollWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(Machine::get().pollMemory(Linear(segment, offset), 2));
}
uint32_t PollLong(uint16_t segment, uint16_t offset) {
    return Machine::get().pollMemory(Linear(segment, offset), 4);
}

void Intr(uint8_t number, Registers& regs) {
    Machine::get().softwareInterrupt(number, regs);
}
