// The keyboard controller: port 60h data, 64h status (bit 0 = a byte is
// waiting at 60h; bits 2 and 4, system flag and keyboard enabled, always
// set). Bytes from the keyboard queue up; each one reaches port 60h when the
// previous one has been read, but no sooner than one byte time (1 ms, the
// serial link) after it, and raises its line (IRQ 1) as it arrives. Reading 60h takes
// the byte; reading it again gives the same byte. Commands written to 60h
// and 64h are accepted and ignored.
#pragma once

#include <cstdint>
#include <deque>

#include "machine/machine.h"
#include "machine/pic.h"

namespace frost {

class KeyboardController final : public BusDevice {
  public:
    static constexpr Nanos kByteTime = 1'000'000;

    // Each byte's arrival raises `irq`.
    KeyboardController(Machine& machine, IrqLine irq);

    const char* name() const override { return "keyboard controller"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;

    // Queues a scan-code byte from the keyboard.
    void send(uint8_t byte);
    // Bytes not yet taken from port 60h (the one waiting there included).
    size_t pending() const { return queue_.size() + (full_ ? 1 : 0); }

  private:
    void scheduleDelivery();
    void deliver();

    Machine& machine_;
    IrqLine irq_;
    std::deque<uint8_t> queue_;
    uint8_t data_ = 0;
    bool full_ = false;
    TimerHandle delivery_;
    Nanos lastArrival_ = INT64_MIN / 2;
};

}  // namespace frost
