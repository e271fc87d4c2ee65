#include "machine/pic.h"

namespace frost {

Pic::Pic(Machine& machine) : machine_(machine) {
    machine.mapPorts(0x20, 0x21, *this);
    machine.mapPorts(0xA0, 0xA1, *this);
}

// Highest-priority line of one controller whose request is unmasked and not
// held back by an in-service line of equal or higher priority; -1 if none.
static int bestLine(uint8_t requests, uint8_t mask, uint8_t inService) {
    for (int line = 0; line < 8; ++line) {
        const uint8_t bit = static_cast<uint8_t>(1 << line);
        if (inService & bit) return -1;  // this and everything below waits
        if ((requests & bit) && !(mask & bit)) return line;
    }
    return -1;
}

int Pic::deliverable() const {
    // The slave presents its best request to the master on line 2.
    const int slaveLine = bestLine(request_[1], mask_[1], inService_[1]);
    uint8_t masterRequests = request_[0];
    if (slaveLine >= 0) masterRequests |= 0x04;
    const int line = bestLine(masterRequests, mask_[0], inService_[0]);
    if (line < 0) return -1;
    if (line == 2) return slaveLine >= 0 ? 8 + slaveLine : -1;
    return line;
}

uint8_t Pic::accept(int irq) {
    const int chip = irq >> 3;
    const uint8_t bit = static_cast<uint8_t>(1 << (irq & 7));
    request_[chip] = static_cast<uint8_t>(request_[chip] & ~bit);
    inService_[chip] |= bit;
    if (chip == 1) {
        inService_[0] |= 0x04;
        request_[0] = static_cast<uint8_t>(request_[0] & ~0x04);
    }
    requestsChanged();
    return static_cast<uint8_t>(vectorBase_[chip] + (irq & 7));
}

void Pic::raise(int irq) {
    if (irq < 0 || irq > 15) return;
    request_[irq >> 3] |= static_cast<uint8_t>(1 << (irq & 7));
    requestsChanged();
}

uint8_t Pic::read(uint16_t port, Nanos& stableUntil) {
    const int chip = port >= 0xA0 ? 1 : 0;
    // The mask is a plain register: no promise, so a counted loop of reads
    // (an I/O delay) lasts as long as on a PC. Requests and in-service bits
    // change only through events and interrupt delivery.
    if (port & 1) return mask_[chip];
    stableUntil = machine_.nextEventTime();
    return readInService_[chip] ? inService_[chip] : request_[chip];
}

void Pic::write(uint16_t port, uint8_t value) {
    program(port, value);
    requestsChanged();
}

void Pic::program(uint16_t port, uint8_t value) {
    const int chip = port >= 0xA0 ? 1 : 0;
    if (port & 1) {
        if (icwStep_[chip] == 1) {  // ICW2: vector base
            vectorBase_[chip] = static_cast<uint8_t>(value & 0xF8);
            icwStep_[chip] = 2;
        } else if (icwStep_[chip] == 2) {  // ICW3
            icwStep_[chip] = 3;
        } else if (icwStep_[chip] == 3) {  // ICW4
            icwStep_[chip] = 0;
        } else {
            mask_[chip] = value;  // OCW1
        }
        return;
    }
    if (value & 0x10) {  // ICW1: start initialisation
        icwStep_[chip] = 1;
        mask_[chip] = 0;
        inService_[chip] = 0;
        request_[chip] = 0;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) readInService_[chip] = (value & 0x01) != 0;
        return;
    }
    // OCW2
    const int command = value >> 5;
    if (command == 1) {  // non-specific EOI: clear the highest-priority in-service bit
        for (int line = 0; line < 8; ++line) {
            if (inService_[chip] & (1 << line)) {
                inService_[chip] = static_cast<uint8_t>(inService_[chip] & ~(1 << line));
                break;
            }
        }
    } else if (command == 3) {  // specific EOI
        inService_[chip] = static_cast<uint8_t>(inService_[chip] & ~(1 << (value & 7)));
    }
}

}  // namespace frost
