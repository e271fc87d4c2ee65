// Two cascaded 8259 interrupt controllers (master 20h/21h, slave A0h/A1h).
// Fixed priority with IRQ 0 highest; the slave's lines rank at IRQ 2's place.
// Lines are edge-triggered: a device raises a request once per event.
#pragma once

#include <array>
#include <cstdint>

#include "machine/machine.h"

namespace frost {

class Pic final : public BusDevice {
  public:
    explicit Pic(Machine& machine);
    const char* name() const override { return "8259 PIC"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;

    // A device signals an edge on line 0..15.
    void raise(int irq);

    // The highest-priority request that may be delivered now (unmasked and
    // not blocked by an in-service line of equal or higher priority), or -1.
    int deliverable() const;
    // Accepts that request: sets its in-service bits, clears its request,
    // returns its interrupt vector.
    uint8_t accept(int irq);

    uint8_t masterMask() const { return mask_[0]; }
    uint8_t slaveMask() const { return mask_[1]; }
    uint8_t masterInService() const { return inService_[0]; }
    uint8_t slaveInService() const { return inService_[1]; }
    uint16_t requests() const { return static_cast<uint16_t>(request_[0] | (request_[1] << 8)); }
    void setMasks(uint8_t master, uint8_t slave) {
        mask_[0] = master;
        mask_[1] = slave;
        requestsChanged();
    }

  private:
    void program(uint16_t port, uint8_t value);
    // Whether a request could be taken now, worked out whenever requests,
    // masks or in-service bits change: the machine looks at that flag
    // before every instruction-sized step instead of walking the priorities.
    void requestsChanged() { machine_.requestPending_ = deliverable() >= 0; }

    Machine& machine_;
    uint8_t mask_[2] = {0xF8, 0xFF};
    uint8_t request_[2] = {0, 0};
    uint8_t inService_[2] = {0, 0};
    uint8_t vectorBase_[2] = {0x08, 0x70};
    // Initialisation command word sequence state per controller.
    int icwStep_[2] = {0, 0};
    bool readInService_[2] = {false, false};
};

// One interrupt request line as the board wires it: the device that holds it
// raises a request without knowing which controller input it arrives at.
class IrqLine {
  public:
    IrqLine(Pic& pic, int input) : pic_(&pic), input_(input) {}
    void raise() const { pic_->raise(input_); }
    int input() const { return input_; }

  private:
    Pic* pic_;
    int input_;
};

// The bus's interrupt lines 0..15 and the controller input each one arrives
// at, for a card that chooses its line at run time.
class IrqBus {
  public:
    IrqBus(Pic& pic, const std::array<int, 16>& inputs) : pic_(&pic), inputs_(inputs) {}
    IrqLine line(int bus) const { return IrqLine(*pic_, inputs_[static_cast<size_t>(bus & 15)]); }

  private:
    Pic* pic_;
    std::array<int, 16> inputs_;
};

}  // namespace frost
