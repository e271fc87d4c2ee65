// The 8253/8254 programmable interval timer (ports 40h-43h) and port 61h.
//
// Input clock 1193182 Hz. Channel 0 raises its line (IRQ 0) every `divisor` clocks
// (0 means 65536), exactly on the timer's clock edges; a newly loaded
// divisor takes effect at the next interrupt. Channel 1 (memory refresh) is
// not built. Channel 2, with port 61h bits 0 (gate) and 1 (speaker data),
// drives the PC speaker. Port 61h reads back bits 0-3 as written and bit 5
// as channel 2's output.
//
// Control words at 43h: bits 7-6 channel, bits 5-4 access (00 latch the
// count, 01 low byte, 10 high byte, 11 low then high), bits 3-1 mode. Every
// mode of channel 0 is run as the periodic rate generator of mode 3.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "machine/pic.h"

namespace frost {

class PcSpeaker;

class Pit final : public BusDevice {
  public:
    // `speaker` may be null (channel 2 then goes nowhere); channel 0 raises `irq`.
    Pit(Machine& machine, PcSpeaker* speaker, IrqLine irq);

    const char* name() const override { return "8254 PIT"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;

    // Channel 0's divisor as last programmed (1..65536); it is in effect from
    // the next interrupt on.
    uint32_t divisor() const { return pending_ ? pending_ : current_; }
    // The divisor that times the current cycle.
    uint32_t activeDivisor() const { return current_; }
    uint64_t interruptsRaised() const { return raised_; }

  private:
    struct Access {
        uint8_t mode = 3;       // access bits: 1 low, 2 high, 3 low then high
        bool highNext = false;  // low/high flip-flop for writes
        uint8_t low = 0;
        bool latched = false;
        uint16_t latch = 0;
        bool readHighNext = false;
    };
    void countWritten(int channel, uint32_t value);
    uint16_t liveCount(int channel) const;
    void scheduleNext();
    void fire();

    Machine& machine_;
    PcSpeaker* speaker_;
    Access access_[3];
    uint32_t current_ = 65536;
    uint32_t pending_ = 0;
    int64_t nextClock_ = 0;  // timer clock of the next IRQ 0
    TimerHandle irqEvent_;
    uint64_t raised_ = 0;
    IrqLine irq_;
    uint8_t port61_ = 0;
};

}  // namespace frost
