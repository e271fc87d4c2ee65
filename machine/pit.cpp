/*
 * Keeps channel 0 as an absolute deadline in timer clocks and turns it into one machine event at a
 * time: each firing raises the interrupt line, moves the deadline on by the divisor and schedules
 * the next. Port writes gather count bytes according to the access mode before handing over a full
 * value, and reads work the count out from the deadline on demand. Channel 2 and port 61h pass
 * through to the speaker when there is one.
 */
#include "machine/pit.h"

#include "machine/speaker.h"

namespace frost {

Pit::Pit(Machine& machine, PcSpeaker* speaker, IrqLine irq)
    : machine_(machine), speaker_(speaker), irqEvent_(machine), irq_(irq) {
    machine.mapPorts(0x40, 0x43, *this);
    machine.mapPorts(0x61, 0x61, *this);
    nextClock_ = PcSpeaker::clockAt(machine.now()) + current_;
    scheduleNext();
}

void Pit::scheduleNext() {
    irqEvent_.schedule(PcSpeaker::clockTime(nextClock_), [this] { fire(); });
}

void Pit::fire() {
    ++raised_;
    irq_.raise();
    // The cycle that starts now runs with the newest divisor.
    if (pending_) {
        current_ = pending_;
        pending_ = 0;
    }
    // Counting on from the old deadline in whole clocks, not from the present time, keeps rounding
    // to Nanos from adding up over many interrupts.
    nextClock_ += current_;
    scheduleNext();
}

void Pit::countWritten(int channel, uint32_t value) {
    // Since a count of 0 becomes 65536 here, pending_ == 0 can mean that no new divisor is
    // waiting.
    if (value == 0) value = 65536;
    if (channel == 0) {
        pending_ = value;
    } else if (channel == 2 && speaker_) {
        speaker_->loadCount(value);
    }
}

uint16_t Pit::liveCount(int channel) const {
    if (channel == 0) {
        const int64_t left = nextClock_ - PcSpeaker::clockAt(machine_.now());
        // A full 65536 clocks left wraps to 0 in 16 bits, the same way that count is written.
        return static_cast<uint16_t>(left);
    }
    if (channel == 2 && speaker_) return speaker_->count();
    return 0;
}

uint8_t Pit::read(uint16_t port, Nanos& stableUntil) {
    if (port == 0x61) {
        uint8_t value = static_cast<uint8_t>(port61_ & 0x0F);
        if (speaker_) {
            if (speaker_->output()) value |= 0x20;
            stableUntil = speaker_->nextOutputEdge();
        }
        return value;
    }
    if (port == 0x43) return 0xFF;  // the control register cannot be read
    const int channel = port - 0x40;
    Access& a = access_[channel];
    const uint16_t count = a.latched ? a.latch : liveCount(channel);
    uint8_t value = 0;
    switch (a.mode) {
        case 1:
            value = static_cast<uint8_t>(count);
            a.latched = false;
            break;
        case 2:
            value = static_cast<uint8_t>(count >> 8);
            a.latched = false;
            break;
        default:
            value = a.readHighNext ? static_cast<uint8_t>(count >> 8) : static_cast<uint8_t>(count);
            // The latch is held until the high byte is read, so both bytes come from one snapshot.
            if (a.readHighNext) a.latched = false;
            a.readHighNext = !a.readHighNext;
            break;
    }
    return value;
}

void Pit::write(uint16_t port, uint8_t value) {
    if (port == 0x61) {
        port61_ = value;
        if (speaker_) {
            speaker_->setGate((value & 0x01) != 0);
            speaker_->setData((value & 0x02) != 0);
        }
        return;
    }
    if (port == 0x43) {
        const int channel = value >> 6;
        if (channel == 3) return;  // read-back command: not built
        Access& a = access_[channel];
        const uint8_t mode = static_cast<uint8_t>((value >> 4) & 3);
        if (mode == 0) {  // counter latch
            // A second latch command before the first is read out keeps the earlier count.
            if (!a.latched) {
                a.latched = true;
                a.latch = liveCount(channel);
                a.readHighNext = false;
            }
            return;
        }
        a.mode = mode;
        // A control word drops a half-written count, but channel 0 keeps interrupting at its
        // present rate.
        a.highNext = false;
        a.readHighNext = false;
        a.latched = false;
        if (channel == 2 && speaker_) speaker_->controlWord();
        return;
    }
    const int channel = port - 0x40;
    Access& a = access_[channel];
    switch (a.mode) {
        case 1:
            countWritten(channel, value);
            break;
        case 2:
            countWritten(channel, static_cast<uint32_t>(value) << 8);
            break;
        default:
            if (!a.highNext) {
                a.low = value;
                a.highNext = true;
            } else {
                a.highNext = false;
                // Low 9Bh then high 2Eh gives 2E9Bh = 11931, about 100 interrupts a second on
                // channel 0.
                countWritten(channel, a.low | (static_cast<uint32_t>(value) << 8));
            }
            break;
    }
}

}  // namespace frost
