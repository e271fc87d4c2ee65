// The end of a song as this player plays it.
//
// Which rows a song plays next depends only on where it is (order position
// and row) and on the pattern-loop state (LoopStartRow, LoopActive,
// LoopCount); speed and tempo change how long rows last, never which row
// follows. So once the song reads a row in a state it has read a row in
// before, it repeats for ever from there: the song has ended, and its length
// is the time up to the start of that row. The module player program ends
// its passes by this rule, and frostinfo measures a song's length by it.
//
// A song whose speed drops to 0 stands still instead; callers end it there
// too (the engine reads no more rows).
#pragma once

#include <cstdint>

// The engine's state as a row is about to be read.
struct RowStateRecord {
    uint8_t Order;
    uint8_t Row;
    uint16_t LoopStartRow;
    uint16_t LoopActive;
    uint16_t LoopCount;
};

// The state from the engine's globals (CurrentOrder, CurrentRow and the loop
// state). Valid where the engine is about to read a row: inside the pattern
// store's EnterPattern, which PlayerTick calls right before the row's notes
// and commands (and only for rows it reads, not for the held rows of a
// pattern delay).
RowStateRecord CurrentRowState();

// The engine reads rows 0..63, starts loops on such a row and counts them
// with a command's low nibble: one bit for each order, row, loop start row,
// loop flag and count.
constexpr uint32_t RowStateBits = 8 + 6 + 6 + 1 + 4;
constexpr uint32_t RowStateCount = 1u << RowStateBits;
// ClearRowHistory zeroes only the blocks of this many states that hold a bit.
constexpr uint32_t RowHistoryBlockStates = 1u << 15;

// The rows a song has read so far. Use: ClearRowHistory at StartPlaying,
// then, for every row the engine reads, VisitRow with CurrentRowState; the
// first VisitRow that returns false marks the end of the song (that row
// starts its repeat). A record that has not been used yet (all zero) is
// clear. Large (4 MB): a global, or a block of its own.
struct RowHistoryRecord {
    uint64_t Seen[RowStateCount / 64];
    uint8_t BlockUsed[RowStateCount / RowHistoryBlockStates];
    uint32_t Rows;  // states recorded
};

void ClearRowHistory(RowHistoryRecord& History);
// Records State; false when it was recorded before. A state outside the
// engine's ranges above is never recorded and never a repeat.
bool VisitRow(RowHistoryRecord& History, const RowStateRecord& State);
