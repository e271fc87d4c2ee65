/*
 * Moves scan-code bytes from a queue into a one-byte latch by way of a timed machine event. Both
 * send and a read that empties the latch call scheduleDelivery, which keeps at most one event
 * pending.
 */
#include "machine/keyboard.h"

#include <algorithm>

namespace frost {

KeyboardController::KeyboardController(Machine& machine, IrqLine irq) : machine_(machine), irq_(irq) {
    machine.mapPorts(0x60, 0x60, *this);
    machine.mapPorts(0x64, 0x64, *this);
}

KeyboardController::~KeyboardController() {
    // The pending event's callback holds this object's pointer, so it must not outlive it.
    if (scheduled_) machine_.cancel(event_);
}

void KeyboardController::send(uint8_t byte) {
    queue_.push_back(byte);
    scheduleDelivery();
}

void KeyboardController::scheduleDelivery() {
    if (full_ || scheduled_ || queue_.empty()) return;
    scheduled_ = true;
    // lastArrival_ starts at INT64_MIN / 2, so this sum cannot overflow and the first byte is due
    // at once.
    event_ = machine_.schedule(std::max(machine_.now(), lastArrival_ + kByteTime), [this] { deliver(); });
}

void KeyboardController::deliver() {
    scheduled_ = false;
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
        full_ = false;
        scheduleDelivery();
    }
    return value;
}

void KeyboardController::write(uint16_t /*port*/, uint8_t /*value*/) {}

}  // namespace frost
