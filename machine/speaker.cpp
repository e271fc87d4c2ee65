/*
 * Derives the speaker's square wave from a cycle length and the clock at which it began, instead
 * of stepping a counter. The setters call catchUp() before they change state, so samples rendered
 * there still follow the old wave. A count loaded in mid-wave is held as pending; render(),
 * loadCount() and setGate() fold it in through applyPending(), while the const queries allow for
 * it without changing anything. cursor_ follows the rendered samples, whereas the queries work
 * from machine_.now().
 */
#include "machine/speaker.h"

#include <algorithm>

#include "machine/muldiv.h"

namespace frost {

// Rounds down where clockTime() rounds up, so a clock survives the round trip: clock 1 starts at
// 839 ns, which gives 1 again, while 838 ns still gives 0.
int64_t PcSpeaker::clockAt(Nanos time) {
    return MulDivFloor(time, kClockHz, kNanosPerSecond);
}

Nanos PcSpeaker::clockTime(int64_t clock) {
    // The first nanosecond at which `clock` clocks have passed.
    return MulDivCeil(clock, kNanosPerSecond, kClockHz);
}

PcSpeaker::PcSpeaker(Machine& machine) : machine_(machine), cursor_(clockAt(machine.now())) {}

void PcSpeaker::applyPending(int64_t upTo) {
    if (pendingDivisor_ && pendingAt_ <= upTo) {
        divisor_ = pendingDivisor_;
        // The new wave begins at the clock it was due, not at upTo, so applying it late does not
        // shift its phase.
        start_ = pendingAt_;
        pendingDivisor_ = 0;
    }
}

int64_t PcSpeaker::highClocks(int64_t from, int64_t to) const {
    const int64_t n = divisor_;
    const int64_t high = (n + 1) / 2;
    // High clocks from start_ to x: those of the whole cycles, then the part cycle capped at its
    // high half. With n = 5, high is 3 and x = start_ + 7 gives 3 + 2 = 5.
    auto upTo = [&](int64_t x) {
        const int64_t t = x - start_;
        return (t / n) * high + std::min(t % n, high);
    };
    return upTo(to) - upTo(from);
}

bool PcSpeaker::highAt(int64_t clock) const {
    if (!running()) return true;
    int64_t n = divisor_;
    int64_t start = start_;
    if (pendingDivisor_ && pendingAt_ <= clock) {
        n = pendingDivisor_;
        start = pendingAt_;
    }
    return (clock - start) % n < (n + 1) / 2;
}

void PcSpeaker::render(int16_t* out, size_t frames) {
    if (!data_) {
        // At rest: nothing to work out, only the timer moves on.
        std::fill(out, out + frames, int16_t{0});
        cursor_ += static_cast<int64_t>(frames) * kClocksPerSample;
        applyPending(cursor_);
        return;
    }
    for (size_t i = 0; i < frames; ++i) {
        const int64_t a = cursor_;
        const int64_t b = a + kClocksPerSample;
        cursor_ = b;
        int64_t high = 0;
        if (!running()) {
            high = kClocksPerSample;
            applyPending(b);
        } else if (pendingDivisor_ && pendingAt_ < b) {
            // A changeover at or before a leaves the old wave an empty span; one inside the sample
            // divides its clocks between both waves.
            const int64_t split = std::max(a, pendingAt_);
            high = highClocks(a, split);
            applyPending(split);
            high += highClocks(split, b);
        } else {
            high = highClocks(a, b);
        }
        // 18 high clocks of 24 give 8192 * (36 - 24) / 24 = 4096.
        out[i] = static_cast<int16_t>(kAmplitude * (2 * high - static_cast<int64_t>(kClocksPerSample)) /
                                      static_cast<int64_t>(kClocksPerSample));
    }
}

void PcSpeaker::controlWord() {
    catchUp();
    waiting_ = true;
    pendingDivisor_ = 0;
}

void PcSpeaker::loadCount(uint32_t divisor) {
    catchUp();
    if (divisor == 0) divisor = 65536;
    const int64_t now = clockAt(machine_.now());
    applyPending(now);
    if (waiting_ || divisor_ == 0 || !gate_) {
        // Counting (re)starts with the new count.
        waiting_ = false;
        divisor_ = divisor;
        start_ = now;
        pendingDivisor_ = 0;
        return;
    }
    // A running wave finishes its cycle first.
    const int64_t elapsed = now - start_;
    // Rounds up to the end of the cycle in progress: 250 clocks into a wave of 100 gives 3, a
    // switch at start_ + 300. With elapsed 0 the max() below still grants one full cycle.
    const int64_t cycles = (elapsed + divisor_ - 1) / divisor_;
    pendingDivisor_ = divisor;
    pendingAt_ = start_ + std::max<int64_t>(cycles, 1) * divisor_;
}

void PcSpeaker::setGate(bool on) {
    // Writing the same gate value again must not restart the cycle.
    if (on == gate_) return;
    catchUp();
    const int64_t now = clockAt(machine_.now());
    applyPending(now);
    gate_ = on;
    // A rising gate reloads the count and starts a new cycle; a low gate
    // holds the output high.
    if (on) {
        if (pendingDivisor_) divisor_ = pendingDivisor_;
        pendingDivisor_ = 0;
        start_ = now;
    }
}

void PcSpeaker::setData(bool on) {
    if (on == data_) return;
    catchUp();
    data_ = on;
}

bool PcSpeaker::output() const {
    return highAt(clockAt(machine_.now()));
}

Nanos PcSpeaker::nextOutputEdge() const {
    if (!running()) return 0;
    const int64_t now = clockAt(machine_.now());
    int64_t n = divisor_;
    int64_t start = start_;
    if (pendingDivisor_ && pendingAt_ <= now) {
        n = pendingDivisor_;
        start = pendingAt_;
    }
    const int64_t high = (n + 1) / 2;
    const int64_t phase = (now - start) % n;
    int64_t edge = now - phase + (phase < high ? high : n);
    if (pendingDivisor_ && pendingAt_ > now && pendingAt_ < edge) edge = pendingAt_;
    return clockTime(edge);
}

uint16_t PcSpeaker::count() const {
    if (!running()) return static_cast<uint16_t>(divisor_);
    const int64_t now = clockAt(machine_.now());
    int64_t n = divisor_;
    int64_t start = start_;
    if (pendingDivisor_ && pendingAt_ <= now) {
        n = pendingDivisor_;
        start = pendingAt_;
    }
    // Runs from n down to 1: 30 clocks into a cycle of 100 reads 70. A full 65536 reads as 0 in 16
    // bits.
    return static_cast<uint16_t>(n - (now - start) % n);
}

}  // namespace frost
