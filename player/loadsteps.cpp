// The steps both formats' loaders share: their work buffers, the opening
// read and the hand-over of each pattern to the pattern store. Each format's
// own file reads its header, instruments, patterns and samples, in the order
// its loader sets; the MOD loader's file also holds the dispatch on the
// file's format.
#include "player/player.h"

bool OpenAndReadStart(const char* FileName, uint16_t Count) {
    SetIoChecks(false);
    Assign(ModuleFile, FileName);
    Reset(ModuleFile, 1);
    bool ok = IOResult() == 0;
    if (ok) {
        BlockRead(ModuleFile, FileBuffer, Count);
        ok = IOResult() == 0;
        if (!ok) {
            Close(ModuleFile);
            IOResult();
        }
    }
    SetIoChecks(true);
    return ok;
}

void ReleaseBuffers() {
    FreeMem(PatternBuffer, PatternBufferSize);
    FreeMem(FileBuffer, FileBufferSize);
    PatternBuffer = nullptr;
    FileBuffer = nullptr;
}

bool BeginLoad(const char* FileName, uint16_t Count) {
    LoadStatus = 0;
    LoadStage = 0;
    FileBuffer = static_cast<uint8_t*>(GetMem(FileBufferSize));
    PatternBuffer = static_cast<PatternCell*>(GetMem(PatternBufferSize));
    if (OpenAndReadStart(FileName, Count)) return true;
    LoadStatus = 2;
    ReleaseBuffers();
    return false;
}

bool StorePatterns(void (*ReadPattern)(uint16_t Pattern), const uint8_t* Used) {
    PatternStore.InitPatterns(PatternCount, static_cast<uint16_t>(ChannelCount * PatternBytesPerChannel));
    for (uint16_t p = 0; p < PatternCount; ++p) {
        if (Used && !Used[p]) continue;
        PatternStore.AllocPattern(p);
        if (LoadStatus != 0) {
            PatternStore.FreeAllPatterns();
            Close(ModuleFile);
            ReleaseBuffers();
            return false;
        }
        ReadPattern(p);
        PatternStore.PutPattern(p, PatternBuffer);
    }
    return true;
}
