/*
 * Checks the ring that carries 16-bit stereo frames from a writer to a reader, first on one thread
 * with exact counts, then with a producer and a consumer thread running against each other.
 * Lengths and counters are in frames while the buffers hold samples, two to a frame, so an offset
 * into a buffer is twice the frame count. A short write or read is a normal answer, and the caller
 * goes on from the count it got.
 */
#include "host/window/audioring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace frost::host {
namespace {

TEST(AudioRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
    AudioRing ring(5);  // rounds up to 8 frames
    ASSERT_EQ(ring.capacity(), 8u);
    std::vector<int16_t> in;
    for (int16_t i = 0; i < 24; ++i) in.push_back(i);
    EXPECT_EQ(ring.write(in.data(), 6), 6u);
    std::vector<int16_t> out(24, -1);
    EXPECT_EQ(ring.read(out.data(), 4), 4u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
              std::vector<int16_t>(in.begin(), in.begin() + 8));
    // 2 frames wait; 6 more fit, crossing the end of the storage.
    EXPECT_EQ(ring.write(in.data() + 12, 9), 6u);
    EXPECT_EQ(ring.read(out.data(), 100), 8u);
    const std::vector<int16_t> expected = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 16), expected);
    EXPECT_EQ(ring.read(out.data(), 1), 0u);
    // The counters are running totals, 6 + 6 frames in and 4 + 8 out, so they pass the capacity of
    // 8 without wrapping.
    EXPECT_EQ(ring.written(), 12u);
    EXPECT_EQ(ring.consumed(), 12u);
}

TEST(AudioRing, ProducerAndConsumerThreadsSeeEveryFrameOnceInOrder) {
    AudioRing ring(64);
    constexpr int kFrames = 200000;
    std::thread producer([&] {
        int next = 0;
        int16_t block[2 * 37];
        while (next < kFrames) {
            const int n = std::min(37, kFrames - next);
            for (int i = 0; i < n; ++i) {
                block[2 * i] = static_cast<int16_t>(next + i);
                // The second sample is the complement of the first, so a frame put together from
                // two different ones shows up.
                block[2 * i + 1] = static_cast<int16_t>(~(next + i));
            }
            // Frames the full ring refused are built again from next on the following pass.
            next += static_cast<int>(ring.write(block, static_cast<size_t>(n)));
        }
    });
    int expected = 0;
    bool inOrder = true;
    int16_t block[2 * 29];
    while (expected < kFrames) {
        const size_t n = ring.read(block, 29);
        for (size_t i = 0; i < n; ++i, ++expected) {
            // Both sides are cut to 16 bits, because the frame number runs past what an int16_t
            // holds.
            if (block[2 * i] != static_cast<int16_t>(expected) ||
                block[2 * i + 1] != static_cast<int16_t>(~expected))
                inOrder = false;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.consumed(), static_cast<uint64_t>(kFrames));
}

}  // namespace
}  // namespace frost::host
