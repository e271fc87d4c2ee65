/*
 * Bytes pass from send() through a queue to a one-byte latch, with a single timer between them
 * that send() and a read of the full latch both try to arm.
 */
#include "machine/keyboard.h"

#include <algorithm>

namespace frost {

KeyboardController::KeyboardController(Machine& machine, IrqLine irq)
    : machine_(machine), irq_(irq), delivery_(machine) {
    machine.mapPorts(0x60, 0x60, *this);
    machine.mapPorts(0x64, 0x64, *this);
}

void KeyboardController::send(uint8_t byte) {
    queue_.push_back(byte);
    scheduleDelivery();
}

void KeyboardController::scheduleDelivery() {
    if (full_ || delivery_.pending() || queue_.empty()) return;
    // The halved minimum start value keeps this sum from overflowing and makes the first byte due
    // now. After an arrival at 5,000,000 ns, a read at 5,200,000 sets the next for 6,000,000.
    delivery_.schedule(std::max(machine_.now(), lastArrival_ + kByteTime), [this] { deliver(); });
}

void KeyboardController::deliver() {
    if (full_ || queue_.empty()) return;
    data_ = queue_.front();
    queue_.pop_front();
    full_ = true;
    lastArrival_ = machine_.now();
    irq_.raise();
}

uint8_t KeyboardController::read(uint16_t port, Nanos& /*stableUntil*/) {
    if (port == 0x64) return static_cast<uint8_t>(0x14 | (full_ ? 0x01 : 0x00));
    const uint8_t value = data_;
    if (full_) {
        // Must be cleared first, since scheduleDelivery() does nothing while the latch is full.
        full_ = false;
        scheduleDelivery();
    }
    return value;
}

void KeyboardController::write(uint16_t /*port*/, uint8_t /*value*/) {}

}  // namespace frost
