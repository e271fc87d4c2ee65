// The PC speaker: the output of PIT channel 2, gated and switched by port 61h
// (bit 0 gate, bit 1 speaker data). Channel 2 runs in mode 3, a square wave at
// 1193182 / divisor Hz, high for (N + 1) / 2 clocks and low for N / 2.
//
// As a sound device it renders at 1193182 / 24 Hz (about 49716 Hz), each
// sample the average level of the speaker over its 24 timer clocks, so that
// the wave's edges fall where they really are instead of on a sample grid.
// Data bit set: +amplitude while the output is high, -amplitude while low.
// Data bit clear: the speaker is at rest (0).
#pragma once

#include <cstdint>

#include "machine/audio.h"
#include "machine/machine.h"

namespace frost {

class PcSpeaker final : public AudioSource, public Machine::Part {
  public:
    static constexpr uint32_t kClockHz = 1193182;
    static constexpr uint32_t kClocksPerSample = 24;
    static constexpr int16_t kAmplitude = 8192;

    explicit PcSpeaker(Machine& machine);

    const char* audioName() const override { return "PC speaker"; }
    int channels() const override { return 1; }
    AudioRate rate() const override { return {kClockHz, kClocksPerSample}; }
    void render(int16_t* out, size_t frames) override;

    // Channel 2 and port 61h as the PIT drives them.
    // A control word for channel 2: the output goes high and counting stops
    // until the next count is loaded.
    void controlWord();
    // A complete count (0 = 65536). After a control word counting starts at
    // once with it; otherwise it takes over at the end of the current cycle.
    void loadCount(uint32_t divisor);
    void setGate(bool on);
    void setData(bool on);

    bool gate() const { return gate_; }
    bool data() const { return data_; }
    uint32_t divisor() const { return pendingDivisor_ ? pendingDivisor_ : divisor_; }
    // Channel 2's output now (port 61h bit 5).
    bool output() const;
    // Time of the next change of the output, or 0 when it holds still.
    Nanos nextOutputEdge() const;
    // Clocks left in the current cycle (what a counter read returns).
    uint16_t count() const;

    // Timer clocks since the machine started, and back.
    static int64_t clockAt(Nanos time);
    static Nanos clockTime(int64_t clock);

  private:
    bool running() const { return gate_ && divisor_ != 0 && !waiting_; }
    void applyPending(int64_t upTo);
    int64_t highClocks(int64_t from, int64_t to) const;  // of the current wave, from >= start_
    bool highAt(int64_t clock) const;

    Machine& machine_;
    bool gate_ = false;
    bool data_ = false;
    bool waiting_ = true;   // control word written, no count yet
    uint32_t divisor_ = 0;  // 0: never loaded
    int64_t start_ = 0;     // clock at which the current wave began
    uint32_t pendingDivisor_ = 0;
    int64_t pendingAt_ = 0;
    int64_t cursor_ = 0;  // first clock of the next sample to render
};

}  // namespace frost
