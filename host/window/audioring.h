// A single-producer single-consumer ring of stereo frames between the CPU
// thread (producer) and the sound card's callback (consumer). No locks: each
// side owns one index and publishes it with release/acquire ordering.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace frost::host {

class AudioRing {
  public:
    // Capacity in frames, rounded up to a power of two.
    explicit AudioRing(size_t frames) {
        size_t capacity = 1;
        while (capacity < frames) capacity <<= 1;
        mask_ = capacity - 1;
        samples_.resize(2 * capacity);
    }

    size_t capacity() const { return mask_ + 1; }

    // Producer: appends up to `frames` frames; returns how many fitted.
    size_t write(const int16_t* stereo, size_t frames) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        const size_t room = capacity() - static_cast<size_t>(head - tail);
        const size_t n = std::min(frames, room);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>((head + i) & mask_);
            samples_[2 * at] = stereo[2 * i];
            samples_[2 * at + 1] = stereo[2 * i + 1];
        }
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer: takes up to `frames` frames; returns how many came.
    size_t read(int16_t* stereo, size_t frames) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        const size_t n = std::min(frames, static_cast<size_t>(head - tail));
        for (size_t i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>((tail + i) & mask_);
            stereo[2 * i] = samples_[2 * at];
            stereo[2 * i + 1] = samples_[2 * at + 1];
        }
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Frames ever written / ever read (either thread may ask).
    uint64_t written() const { return head_.load(std::memory_order_acquire); }
    uint64_t consumed() const { return tail_.load(std::memory_order_acquire); }

  private:
    std::vector<int16_t> samples_;
    size_t mask_ = 0;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace frost::host
