// The end-of-song rule: a bit for every row state the song has read.
#include "player/songend.h"

#include <cstring>

#include "player/player.h"

// Packs each row state into a 25-bit index and keeps one bit for it, so meeting a set bit means a
// repeat. Flags per block of 32768 states let clearing skip the untouched blocks.
RowStateRecord CurrentRowState() {
    return {CurrentOrder, CurrentRow, LoopStartRow, LoopActive, LoopCount};
}

void ClearRowHistory(RowHistoryRecord& History) {
    constexpr uint32_t WordsPerBlock = RowHistoryBlockStates / 64;
    for (uint32_t B = 0; B < sizeof History.BlockUsed; ++B) {
        if (!History.BlockUsed[B]) continue;
        std::memset(&History.Seen[B * WordsPerBlock], 0, WordsPerBlock * sizeof History.Seen[0]);
        History.BlockUsed[B] = 0;
    }
    History.Rows = 0;
}

bool VisitRow(RowHistoryRecord& History, const RowStateRecord& State) {
    // A larger value would spill into the neighbouring field's bits and pass for another state.
    if (State.Row > 63 || State.LoopStartRow > 63 || State.LoopActive > 1 || State.LoopCount > 15)
        return true;
    // Order 1, row 2, no loop: 131072 + 4096 = 135168, which is word 2112, bit 0, block 4.
    const uint32_t Index = static_cast<uint32_t>(State.Order) << 17 | static_cast<uint32_t>(State.Row) << 11 |
                           static_cast<uint32_t>(State.LoopStartRow) << 5 |
                           static_cast<uint32_t>(State.LoopActive) << 4 | State.LoopCount;
    uint64_t& Word = History.Seen[Index / 64];
    const uint64_t Bit = uint64_t{1} << (Index % 64);
    if (Word & Bit) return false;
    Word |= Bit;
    History.BlockUsed[Index / RowHistoryBlockStates] = 1;
    ++History.Rows;
    return true;
}
