// The EMS manager's store and page frame without host mappings or memory
// protection: the store is plain memory, and each frame page a copy of the
// logical page it shows with a snapshot beside it (see ems.h). Bytes that
// differ from the snapshot are the program's writes; only they go back.
#include <algorithm>
#include <cstring>

#include "dos/ems.h"

namespace frost {

void EmsManager::setUpStore() {
    storeMemory_.assign(static_cast<size_t>(totalPages_) * kPageBytes, 0);
    store_ = storeMemory_.data();
    for (int p = 0; p < 4; ++p) {
        std::memset(framePage(p), 0, kPageBytes);
        snapshot_[static_cast<size_t>(p)].assign(kPageBytes, 0);
    }
}

void EmsManager::releaseStore() {
    for (int p = 0; p < 4; ++p) {
        mapPhysical(p, Mapping{});
        std::memset(framePage(p), 0, kPageBytes);
    }
    store_ = nullptr;
    storeMemory_.clear();
}

void EmsManager::bringInStep(int physical) {
    const auto index = static_cast<size_t>(physical);
    const Mapping mapping = frame_[index];
    if (mapping.handle < 0) return;
    uint8_t* page = framePage(physical);
    uint8_t* snapshot = snapshot_[index].data();
    if (std::memcmp(page, snapshot, kPageBytes) == 0) return;
    uint8_t* store = storePage(mapping);
    // The other frame pages that show this logical page take the writes
    // too, except where they were written themselves: their own write goes
    // back when their turn comes.
    std::array<int, 3> others{};
    size_t otherCount = 0;
    for (int p = 0; p < 4; ++p) {
        const Mapping& m = frame_[static_cast<size_t>(p)];
        if (p != physical && m.handle == mapping.handle && m.logical == mapping.logical)
            others[otherCount++] = p;
    }
    constexpr uint32_t kBlock = 64;
    for (uint32_t at = 0; at < kPageBytes; at += kBlock) {
        if (std::memcmp(page + at, snapshot + at, kBlock) == 0) continue;
        for (uint32_t i = at; i < at + kBlock; ++i) {
            const uint8_t value = page[i];
            if (value == snapshot[i]) continue;
            snapshot[i] = value;
            store[i] = value;
            for (size_t o = 0; o < otherCount; ++o) {
                const int other = others[o];
                uint8_t* otherPage = framePage(other);
                uint8_t* otherSnapshot = snapshot_[static_cast<size_t>(other)].data();
                if (otherPage[i] != otherSnapshot[i]) continue;
                otherPage[i] = value;
                otherSnapshot[i] = value;
            }
        }
    }
}

void EmsManager::keepInStep() {
    // Pages shown at more than one frame page come in step, so that what
    // was written through one reads through the others from this call of
    // the manager on.
    for (int p = 0; p < 4; ++p) {
        const Mapping& m = frame_[static_cast<size_t>(p)];
        if (m.handle < 0) continue;
        for (int q = 0; q < 4; ++q) {
            const Mapping& n = frame_[static_cast<size_t>(q)];
            if (q != p && n.handle == m.handle && n.logical == m.logical) {
                bringInStep(p);
                break;
            }
        }
    }
}

void EmsManager::mapPhysical(int physical, Mapping mapping) {
    const auto index = static_cast<size_t>(physical);
    Mapping& current = frame_[index];
    if (current.handle == mapping.handle && current.logical == mapping.logical) return;
    // What the program wrote into the leaving page goes back to it.
    bringInStep(physical);
    uint8_t* page = framePage(physical);
    uint8_t* snapshot = snapshot_[index].data();
    if (mapping.handle < 0) {
        // Nothing mapped: zeros.
        std::memset(page, 0, kPageBytes);
        std::memset(snapshot, 0, kPageBytes);
    } else {
        // Where the page shows already, its writes are in the store by now.
        for (int p = 0; p < 4; ++p) {
            const Mapping& m = frame_[static_cast<size_t>(p)];
            if (p != physical && m.handle == mapping.handle && m.logical == mapping.logical) bringInStep(p);
        }
        std::memcpy(page, storePage(mapping), kPageBytes);
        std::memcpy(snapshot, page, kPageBytes);
    }
    current = mapping;
}

}  // namespace frost
