// Stores a sample straight into the mixer's EMS handle, laid out as the
// loader's EMS store lays it out (whole pages from `cursor` on, with the
// 128-byte tail: the loop's beginning again, or silence), for the mixer
// tests and benchmarks that want voices without loading a module.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/blaster/blaster.h"
#include "player/player.h"

namespace frosttest {

// `cursor` is the byte position in the handle where the next sample goes;
// it moves past this one's pages.
inline void StoreSampleInEms(int ins, const std::vector<int8_t>& data, bool looped, int32_t loopBegin,
                             int32_t loopEnd, uint32_t& cursor) {
    InstrumentRecord& r = Instruments[ins];
    r = InstrumentRecord{};
    r.Kind = 1;
    r.Length = static_cast<int32_t>(data.size());
    r.Looped = looped ? 1 : 0;
    r.LoopBegin = loopBegin;
    r.LoopEnd = looped ? loopEnd : 0;
    const uint32_t pages = (static_cast<uint32_t>(r.Length) + 256 + 16383) / 16384;
    r.SamplePos = cursor / 16384;
    r.EmsPages = pages;
    cursor += pages * 16384;
    EmsReallocate(EmsHandle, static_cast<uint16_t>(cursor / 16384 + 1));
    for (uint32_t p = 0; p < pages; ++p)
        EmsMap(EmsHandle, static_cast<uint16_t>(r.SamplePos + p), static_cast<uint8_t>(p));
    uint8_t* w = FarPtr(EmsFrame, 0);
    std::memcpy(w, data.data(), data.size());
    for (int j = 0; j < 128; ++j) w[data.size() + j] = looped ? w[loopBegin + j] : 0;
}

}  // namespace frosttest
