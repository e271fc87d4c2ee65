// The two 8237 DMA controllers of the PC with their page registers.
//
// Channels 0-3 sit on the 8-bit controller (ports 00h-0Fh), channels 4-7 on
// the 16-bit one (C0h-DFh, registers on even ports); the page registers are
// at 80h-8Fh. A device moves one unit per request with transfer(): bytes on
// channels 0-3, words on 4-7 (word addressing, page bit 0 ignored), with
// the address wrapping inside its 64 KB or 128 KB page and the terminal
// count behaviour of the real controller.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/machine.h"

namespace frost {

class Dma final : public BusDevice {
  public:
    explicit Dma(Machine& machine);
    const char* name() const override { return "8237 DMA"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;

    // Called before every register access, so that a device that is moving
    // data renders everything up to now with the old settings and a read
    // sees the transfer as it stands now.
    void addAccessListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    // Moves one unit on `channel` from memory. Returns false (and moves
    // nothing) while the channel is masked.
    bool transfer(int channel, uint16_t& value);
    // Moves up to `units` units on `channel` at once, exactly as that many
    // transfer() calls would, into `out` (little-endian, one byte per unit
    // on channels 0-3, two on 4-7). Stops early when the channel is or
    // becomes masked; returns the units moved.
    size_t transferBlock(int channel, uint8_t* out, size_t units);

    struct Channel {
        uint16_t baseAddress = 0;
        uint16_t currentAddress = 0;
        uint16_t baseCount = 0;
        uint16_t currentCount = 0;
        uint8_t mode = 0;
        uint8_t page = 0;
        bool masked = true;
        bool terminalCount = false;  // reached since the status was last read
    };
    const Channel& channel(int c) const { return channels_[c & 7]; }
    bool masked(int c) const { return channels_[c & 7].masked; }
    // Physical byte address the next transfer on channel c reads.
    uint32_t physicalAddress(int c) const;

  private:
    static int pageChannel(uint16_t port);
    // The channel's registers after `units` units moved (at most the count
    // left plus one): the address moves on, and the unit that takes the
    // count from 0 to FFFFh reaches terminal count, which reloads an
    // auto-initialising channel from its base and masks any other.
    static void advance(Channel& ch, size_t units);
    void writeController(int controller, int reg, uint8_t value);
    uint8_t readController(int controller, int reg);

    Machine& machine_;
    Channel channels_[8];
    bool flipFlop_[2] = {false, false};
    uint8_t pageLatch_[16] = {};
    uint8_t command_[2] = {0, 0};
    // Runs the access listeners.
    void catchUp() {
        for (auto& listener : listeners_) listener();
    }
    std::vector<std::function<void()>> listeners_;
};

}  // namespace frost
