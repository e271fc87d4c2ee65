// The default pattern store: every pattern in a heap block of its own, plus
// the record of the last pattern the engine entered without announcing it.
#include <cstring>

#include "player/player.h"

void DefaultInitPatterns(uint16_t Count, uint16_t Size) {
    // Forgets what the table held without releasing it: FreeModule must run
    // between two loads.
    for (auto& entry : PatternTable) entry = nullptr;
    StoredPatternCount = Count;
    PatternSize = Size;
    MissExpected = -1;
    MissActual = -1;
}

void DefaultFreeAllPatterns() {
    for (auto& entry : PatternTable) {
        if (entry != nullptr) {
            FreeMem(entry, PatternSize);
            entry = nullptr;
        }
    }
}

void DefaultAllocPattern(uint16_t Index) {
    // Running out of heap ends the program with the heap-overflow error.
    PatternTable[Index & 127] = static_cast<PatternCell*>(GetMem(PatternSize));
}

void DefaultPutPattern(uint16_t Index, const PatternCell* Source) {
    std::memcpy(PatternTable[Index & 127], Source, PatternSize);
}

void DefaultFreePattern(uint16_t Index) {
    PatternCell*& entry = PatternTable[Index & 127];
    if (entry != nullptr) {
        FreeMem(entry, PatternSize);
        entry = nullptr;
    }
}

PatternCell* DefaultGetPattern(uint16_t Index) {
    // Order bytes 128..255 name no stored pattern.
    if (Index >= 128) return nullptr;
    return PatternTable[Index];
}

void DefaultExpectPattern(uint16_t Index) {
    ExpectedPattern = Index;
}

void DefaultEnterPattern(uint16_t Index) {
    if (Index != ExpectedPattern) {
        MissOrder = CurrentOrder;
        MissExpected = static_cast<int16_t>(ExpectedPattern);
        MissActual = static_cast<int16_t>(Index);
    }
}

void DefaultLeavePattern(uint16_t) {}
