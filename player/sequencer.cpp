// The tick sequencer: ticks, rows, the order list, pattern delays and the
// jumps requested by the previous row, and the pattern store's position calls.
#include "player/engine_internal.h"

namespace {

// Passes over skip markers. An order list made of nothing but skip markers
// comes back to where it started instead of circling for ever.
uint8_t SkipMarkers(uint8_t position) {
    for (int n = 0; n < 256 && Orders[position] == OrderSkip; ++n) ++position;
    return position;
}

// The pattern the engine will read at its next row.
void AnnounceNextPattern() {
    NextOrder = SkipMarkers(NextOrder);
    if (Orders[NextOrder] == OrderEnd) NextOrder = 0;
    if (NextOrder != CurrentOrder) {
        PatternStore.ExpectPattern(Orders[NextOrder]);
    } else if (CurrentRow == 63) {
        uint8_t following = SkipMarkers(static_cast<uint8_t>(CurrentOrder + 1));
        if (Orders[following] == OrderEnd) following = 0;
        PatternStore.ExpectPattern(Orders[following]);
    } else {
        PatternStore.ExpectPattern(Orders[NextOrder]);
    }
    // A pattern loop pending on row 63 stays in the same pattern.
    if (JumpPending) PatternStore.ExpectPattern(Orders[NextOrder]);
}

}  // namespace

void PlayerTick() {
    if (!Playing) return;

    // A break on the last order asks for the position past the song; it
    // wraps to order 0 here, before the boundary can read a row there (at
    // speed 1 the next row is read on this very tick).
    if (CurrentOrder >= SongLength || NextOrder >= SongLength) NextOrder = 0;
    NextOrder = SkipMarkers(NextOrder);
    CurrentOrder = NextOrder;
    CurrentRow = NextRow;

    if (TickCounter >= Speed && Speed > 0) {
        TickCounter = 0;
        if (PatternDelay == 0) {
            if (!JumpPending) ++CurrentRow;
            if (CurrentRow > 63) {
                CurrentOrder = SkipMarkers(static_cast<uint8_t>(CurrentOrder + 1));
                if (Orders[CurrentOrder] == OrderEnd) CurrentOrder = 0;
                CurrentRow = 0;
                if (CurrentOrder > SongLength - 1) CurrentOrder = 0;
            }
        }
    }

    const uint8_t pattern = Orders[CurrentOrder];
    if (pattern == OrderEnd) CurrentOrder = 0;
    NextOrder = CurrentOrder;
    NextRow = CurrentRow;

    if (Speed > 0) {
        ++TickCounter;
        if (TickCounter == 1) {
            if (PatternDelay != 0) {
                --PatternDelay;
            } else {
                PatternStore.EnterPattern(pattern);
                NoteTrigger();
                RowEffects();
                PatternStore.LeavePattern(pattern);
            }
        }
        TickEffects();
    }

    AnnounceNextPattern();
}
