/*
 * Keeps the register state of eight DMA channels and hands memory data to the devices that ask for
 * it. Programs reach it through read() and write(), which sort ports into page registers and the
 * two controllers' register sets, while devices pull data with transfer() or transferBlock(). Both
 * sides share the channel records, and every transfer goes through advance(), which moves address
 * and count and handles the end of a block. Register accesses run the listeners first, so a device
 * can take its data under the old settings.
 */
#include "machine/dma.h"

#include <algorithm>
#include <cstring>

namespace frost {

Dma::Dma(Machine& machine) : machine_(machine) {
    machine.mapPorts(0x00, 0x0F, *this);
    machine.mapPorts(0x80, 0x8F, *this);
    machine.mapPorts(0xC0, 0xDF, *this);
}

// Channel whose page register sits at a port of 80h-8Fh, or -1 for the
// spare latches.
int Dma::pageChannel(uint16_t port) {
    // The page registers do not follow channel order, so a table is needed: 83h belongs to channel
    // 1, but 82h to channel 3.
    switch (port) {
        case 0x87:
            return 0;
        case 0x83:
            return 1;
        case 0x81:
            return 2;
        case 0x82:
            return 3;
        case 0x8F:
            return 4;
        case 0x8B:
            return 5;
        case 0x89:
            return 6;
        case 0x8A:
            return 7;
        default:
            return -1;
    }
}

uint32_t Dma::physicalAddress(int c) const {
    const Channel& ch = channels_[c & 7];
    if (c < 4) return (static_cast<uint32_t>(ch.page) << 16) | ch.currentAddress;
    // Word channels count in 16-bit units: the address shifts left by one, and its top bit takes
    // the place of page bit 0. Page 03h with address 8000h gives 20000h + 10000h = 30000h.
    return (static_cast<uint32_t>(ch.page & 0xFE) << 16) | (static_cast<uint32_t>(ch.currentAddress) << 1);
}

bool Dma::transfer(int c, uint16_t& value) {
    Channel& ch = channels_[c & 7];
    if (ch.masked) return false;
    const uint32_t physical = physicalAddress(c);
    // A mode other than memory to device still uses up the unit; the caller then gets zero.
    value = 0;
    if (((ch.mode >> 2) & 3) == 2) {  // memory to device
        if (c < 4)
            value = *machine_.at(physical);
        else
            value = static_cast<uint16_t>(*machine_.at(physical) | (*machine_.at(physical + 1) << 8));
    }
    advance(ch, 1);
    return true;
}

void Dma::advance(Channel& ch, size_t units) {
    if (ch.mode & 0x20)
        ch.currentAddress = static_cast<uint16_t>(ch.currentAddress - units);
    else
        ch.currentAddress = static_cast<uint16_t>(ch.currentAddress + units);
    // The count register holds one less than the units left, so a count of 3 ends with the fourth
    // unit. Callers must not pass more than count + 1 units, since only the exact match reaches
    // terminal count.
    if (units == static_cast<size_t>(ch.currentCount) + 1) {
        ch.terminalCount = true;
        if (ch.mode & 0x10) {
            ch.currentAddress = ch.baseAddress;
            ch.currentCount = ch.baseCount;
        } else {
            ch.currentCount = 0xFFFF;
            ch.masked = true;
        }
    } else {
        ch.currentCount = static_cast<uint16_t>(ch.currentCount - units);
    }
}

size_t Dma::transferBlock(int c, uint8_t* out, size_t units) {
    Channel& ch = channels_[c & 7];
    const size_t unitBytes = c < 4 ? 1 : 2;
    const bool toDevice = ((ch.mode >> 2) & 3) == 2;
    const bool down = (ch.mode & 0x20) != 0;
    size_t moved = 0;
    while (moved < units && !ch.masked) {
        // A run that neither reaches the terminal count before its last
        // unit nor wraps the address inside its page: one copy.
        size_t run = std::min<size_t>(units - moved, static_cast<size_t>(ch.currentCount) + 1);
        // Going up from address FFF0h with count 1Fh and 32 units wanted, the first run is 16
        // units; advance() wraps the address to 0 and leaves count 0Fh, and the second run of 16
        // reaches terminal count.
        run = std::min<size_t>(run, down ? static_cast<size_t>(ch.currentAddress) + 1
                                         : 0x10000u - static_cast<size_t>(ch.currentAddress));
        uint8_t* to = out + moved * unitBytes;
        if (!toDevice) {
            std::memset(to, 0, run * unitBytes);
        } else if (down) {
            for (size_t i = 0; i < run; ++i) {
                // Units come in falling address order, but the two bytes of a word keep theirs,
                // low byte first.
                const uint32_t physical = physicalAddress(c) - static_cast<uint32_t>(i * unitBytes);
                for (size_t b = 0; b < unitBytes; ++b)
                    to[i * unitBytes + b] = *machine_.at(physical + static_cast<uint32_t>(b));
            }
        } else {
            // Conventional memory wraps at its end as machine_.at() does.
            uint32_t physical = physicalAddress(c) % kConventionalBytes;
            size_t bytes = run * unitBytes;
            while (bytes > 0) {
                const size_t piece = std::min<size_t>(bytes, kConventionalBytes - physical);
                std::memcpy(to, machine_.at(physical), piece);
                to += piece;
                bytes -= piece;
                physical = 0;
            }
        }
        moved += run;
        advance(ch, run);
    }
    return moved;
}

uint8_t Dma::read(uint16_t port, Nanos& /*stableUntil*/) {
    // No promise: addresses, counts and status move with every unit
    // transferred.
    catchUp();
    if (port >= 0x80 && port <= 0x8F) {
        const int c = pageChannel(port);
        return c >= 0 ? channels_[c].page : pageLatch_[port - 0x80];
    }
    if (port <= 0x0F) return readController(0, port);
    if (port & 1) return 0xFF;  // the 16-bit controller decodes even ports only
    // Registers here sit two ports apart, so D4h becomes register 10, the number that port 0Ah has
    // on the first controller.
    return readController(1, (port - 0xC0) >> 1);
}

uint8_t Dma::readController(int controller, int reg) {
    const int first = controller * 4;
    if (reg < 8) {
        Channel& ch = channels_[first + (reg >> 1)];
        const uint16_t v = (reg & 1) ? ch.currentCount : ch.currentAddress;
        const bool high = flipFlop_[controller];
        // One flip-flop serves all four channels of a controller, and reads and writes both turn
        // it, so an unpaired access swaps low and high for whatever comes next.
        flipFlop_[controller] = !high;
        return static_cast<uint8_t>(high ? v >> 8 : v);
    }
    if (reg == 8) {  // status: terminal count bits 0-3, cleared by the read
        uint8_t status = 0;
        for (int i = 0; i < 4; ++i) {
            if (channels_[first + i].terminalCount) status |= static_cast<uint8_t>(1 << i);
            channels_[first + i].terminalCount = false;
        }
        return status;
    }
    if (reg == 15) {  // mask bits (readable on later controllers)
        uint8_t mask = 0;
        for (int i = 0; i < 4; ++i)
            if (channels_[first + i].masked) mask |= static_cast<uint8_t>(1 << i);
        return mask;
    }
    return 0xFF;
}

void Dma::write(uint16_t port, uint8_t value) {
    catchUp();
    if (port >= 0x80 && port <= 0x8F) {
        const int c = pageChannel(port);
        if (c >= 0)
            channels_[c].page = value;
        else
            pageLatch_[port - 0x80] = value;
        return;
    }
    if (port <= 0x0F) return writeController(0, port, value);
    if (port & 1) return;
    writeController(1, (port - 0xC0) >> 1, value);
}

void Dma::writeController(int controller, int reg, uint8_t value) {
    const int first = controller * 4;
    if (reg < 8) {
        // Address and count: low byte then high byte through the flip-flop;
        // each write loads both the base and the current register.
        Channel& ch = channels_[first + (reg >> 1)];
        uint16_t& base = (reg & 1) ? ch.baseCount : ch.baseAddress;
        uint16_t& current = (reg & 1) ? ch.currentCount : ch.currentAddress;
        const bool high = flipFlop_[controller];
        flipFlop_[controller] = !high;
        // Just one byte of the base changes, yet the current register takes the whole base each
        // time: with base 1234h, writing 78h and then 56h gives 1278h, then 5678h.
        if (high)
            base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
        else
            base = static_cast<uint16_t>((base & 0xFF00) | value);
        current = base;
        return;
    }
    switch (reg) {
        case 8:
            command_[controller] = value;
            break;
        case 9:
            break;  // software request: not used by any device here
        case 10:
            // Bits 0-1 pick the channel and bit 2 is its new mask state: 05h masks this
            // controller's channel 1, 01h frees it.
            channels_[first + (value & 3)].masked = (value & 4) != 0;
            break;
        case 11:
            channels_[first + (value & 3)].mode = value;
            break;
        case 12:
            flipFlop_[controller] = false;
            break;
        case 13:  // master clear
            flipFlop_[controller] = false;
            command_[controller] = 0;
            // Addresses, counts, modes and pages survive a master clear; the channels stay masked
            // until a program frees them.
            for (int i = 0; i < 4; ++i) {
                channels_[first + i].masked = true;
                channels_[first + i].terminalCount = false;
            }
            break;
        case 14:
            for (int i = 0; i < 4; ++i) channels_[first + i].masked = false;
            break;
        case 15:
            for (int i = 0; i < 4; ++i) channels_[first + i].masked = (value >> i) & 1;
            break;
        default:
            break;
    }
}

}  // namespace frost
