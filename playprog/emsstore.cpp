// The player program's pattern store: every pattern in expanded memory, in a
// handle of its own. Patterns are packed one after another; a row read maps
// the pages of its pattern at physical pages 2 and 3, saving the frame's
// mapping first and putting it back when the row is done, so the mixer's
// sample pages are where it left them.
#include <cstring>

#include "drivers/blaster/blaster.h"
#include "playprog/playprog.h"

// Keeps patterns end to end in one EMS handle and gives callers pointers into the page frame
// rather than copies. EmsInitPatterns must run first, because each offset is computed from the
// pattern size it sets; EmsAllocPattern then grows the handle before EmsPutPattern fills the
// space. EmsEnterPattern and EmsLeavePattern bracket the reading of a row, and PatternMapped lets
// EmsGetPattern skip mapping a pattern that is already in the frame.
uint16_t PatternHandle = 0;
uint8_t PatternHandleHeld = 0;
uint16_t PatternFrame = 0;
uint16_t PatternBytes = 0;
uint16_t PatternPagesOwned = 0;
uint8_t PatternStored[128];
int16_t PatternMapped = -1;
uint8_t PatternMapSaved = 0;

static uint32_t PatternStart(uint16_t Index) {
    // Widened before multiplying, since offsets outgrow 16 bits: pattern 20 of 5120 bytes starts
    // at 102400.
    return static_cast<uint32_t>(Index) * PatternBytes;
}

static void MapPattern(uint16_t Index) {
    const uint32_t First = PatternStart(Index);
    const uint16_t FirstPage = static_cast<uint16_t>(First / EmsPageBytes);
    // The last byte decides, not the one after it. With 5120-byte patterns, pattern 3 covers bytes
    // 15360 to 20479 and needs pages 0 and 1, while pattern 0 needs page 0 alone.
    const uint16_t LastPage = static_cast<uint16_t>((First + PatternBytes - 1) / EmsPageBytes);
    EmsMap(PatternHandle, FirstPage, PatternPhysicalPage);
    if (LastPage != FirstPage) EmsMap(PatternHandle, LastPage, PatternPhysicalPage + 1);
    PatternMapped = static_cast<int16_t>(Index);
}

// Only computes the address, so MapPattern must have run for this index. The two physical pages
// are adjacent, which lets a pattern that crosses a page boundary be read as one block.
static PatternCell* PatternWindow(uint16_t Index) {
    const uint16_t Offset =
        static_cast<uint16_t>(PatternPhysicalPage * EmsPageBytes + PatternStart(Index) % EmsPageBytes);
    return reinterpret_cast<PatternCell*>(FarPtr(PatternFrame, Offset));
}

void EmsInitPatterns(uint16_t Count, uint16_t Size) {
    for (auto& Stored : PatternStored) Stored = 0;
    StoredPatternCount = Count;
    PatternSize = Size;
    PatternBytes = Size;
    MissExpected = -1;
    MissActual = -1;
    // A new pattern size moves the patterns, so a mapping made under the old size must not be
    // taken as current.
    PatternMapped = -1;
    PatternMapSaved = 0;
    // A handle from an earlier call is kept with the pages it has grown to.
    if (!PatternHandleHeld) {
        PatternFrame = EmsPageFrame();
        if (EmsStatus != 0) RunError(ErrorHeapOverflow);
        PatternHandle = EmsAllocate(1);
        if (EmsStatus != 0) RunError(ErrorHeapOverflow);
        PatternHandleHeld = 1;
        PatternPagesOwned = 1;
    }
}

void EmsFreeAllPatterns() {
    for (auto& Stored : PatternStored) Stored = 0;
    PatternMapped = -1;
    ReleasePatternHandle();
}

void EmsAllocPattern(uint16_t Index) {
    Index &= 127;
    const uint32_t End = PatternStart(Index) + PatternBytes;
    const uint16_t Needed = static_cast<uint16_t>((End + EmsPageBytes - 1) / EmsPageBytes);
    // The handle only grows here, so patterns may be allocated in any order; a high index also
    // covers the space of those below it.
    if (Needed > PatternPagesOwned) {
        PatternPagesOwned = EmsReallocate(PatternHandle, Needed);
        // Like the heap of the default store: patterns that do not fit end
        // the program with the heap-overflow error.
        if (EmsStatus != 0) RunError(ErrorHeapOverflow);
    }
    PatternStored[Index] = 1;
}

void EmsPutPattern(uint16_t Index, const PatternCell* Source) {
    Index &= 127;
    MapPattern(Index);
    std::memcpy(PatternWindow(Index), Source, PatternBytes);
}

void EmsFreePattern(uint16_t Index) {
    PatternStored[Index & 127] = 0;
}

// The pointer is good only until another pattern is mapped or EmsLeavePattern restores the frame.
// A pattern that is not stored gives nullptr.
PatternCell* EmsGetPattern(uint16_t Index) {
    if (Index >= 128 || !PatternStored[Index]) return nullptr;
    if (PatternMapped != static_cast<int16_t>(Index)) MapPattern(Index);
    return PatternWindow(Index);
}

void EmsExpectPattern(uint16_t Index) {
    ExpectedPattern = Index;
}

void EmsEnterPattern(uint16_t Index) {
    if (Index != ExpectedPattern) {
        MissOrder = CurrentOrder;
        MissExpected = static_cast<int16_t>(ExpectedPattern);
        MissActual = static_cast<int16_t>(Index);
    }
    // A second entry before the leave must not save again, or it would replace the mapping that is
    // to be put back.
    if (Index >= 128 || !PatternStored[Index] || PatternMapSaved) return;
    EmsSaveMap(PatternHandle);
    PatternMapSaved = EmsStatus == 0;
    MapPattern(Index);
}

void EmsLeavePattern(uint16_t) {
    if (!PatternMapSaved) return;
    EmsRestoreMap(PatternHandle);
    PatternMapSaved = 0;
    // The frame shows other pages again, so the next EmsGetPattern has to map afresh.
    PatternMapped = -1;
}

void InstallEmsPatternStore() {
    PatternStore.InitPatterns = EmsInitPatterns;
    PatternStore.FreeAllPatterns = EmsFreeAllPatterns;
    PatternStore.AllocPattern = EmsAllocPattern;
    PatternStore.PutPattern = EmsPutPattern;
    PatternStore.FreePattern = EmsFreePattern;
    PatternStore.GetPattern = EmsGetPattern;
    PatternStore.ExpectPattern = EmsExpectPattern;
    PatternStore.EnterPattern = EmsEnterPattern;
    PatternStore.LeavePattern = EmsLeavePattern;
}

void ReleasePatternHandle() {
    if (!PatternHandleHeld) return;
    // The saved mapping belongs to the handle, so it is restored before the handle is freed. The
    // held flag makes a second call do nothing.
    if (PatternMapSaved) {
        EmsRestoreMap(PatternHandle);
        PatternMapSaved = 0;
    }
    EmsFree(PatternHandle);
    PatternHandleHeld = 0;
    PatternPagesOwned = 0;
}
