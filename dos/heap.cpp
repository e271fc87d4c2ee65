// A program's heap inside its DOS memory block.
#include <algorithm>

#include "dos/dos.h"

namespace frost {

// Rounds the size down to whole granules and forgets all earlier blocks. A size below one granule
// leaves no free range, so allocations fail.
void Heap::init(uint32_t origin, uint32_t size) {
    origin_ = origin;
    size_ = size / kGranule * kGranule;
    used_ = 0;
    peak_ = 0;
    free_.clear();
    blocks_.clear();
    if (size_) free_[origin_] = size_;
}

// Takes the first free range that is long enough, cuts the block from its low end and keeps the
// rest free. Nothing changes when no range fits.
std::optional<uint32_t> Heap::allocate(uint32_t bytes) {
    const uint32_t length = rounded(bytes);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < length) continue;
        const uint32_t start = it->first;
        const uint32_t rest = it->second - length;
        free_.erase(it);
        if (rest) free_[start + length] = rest;
        blocks_[start] = length;
        used_ += length;
        peak_ = std::max(peak_, used_);
        return start;
    }
    return std::nullopt;
}

bool Heap::release(uint32_t linear, uint32_t bytes) {
    const auto block = blocks_.find(linear);
    // The caller must pass a size that rounds to the block's length; a wrong size or unknown
    // address changes nothing.
    if (block == blocks_.end() || block->second != rounded(bytes)) return false;
    uint32_t start = linear;
    uint32_t length = block->second;
    blocks_.erase(block);
    used_ -= length;
    // Join the free neighbours on both sides.
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == start + length) {
        length += next->second;
        next = free_.erase(next);
    }
    // The erase above moved next past the joined range, so the entry before it is still the lower
    // neighbour.
    if (next != free_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == start) {
            start = previous->first;
            length += previous->second;
            free_.erase(previous);
        }
    }
    free_[start] = length;
    return true;
}

uint32_t Heap::maxAvail() const {
    uint32_t largest = 0;
    for (const auto& [start, length] : free_) largest = std::max(largest, length);
    return largest;
}

// Sums scattered ranges, so it can exceed maxAvail and a request of this size may fail.
uint32_t Heap::memAvail() const {
    return size_ - used_;
}

}  // namespace frost
