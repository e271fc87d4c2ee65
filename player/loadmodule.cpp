// Loading a module: the dispatch on the file's format, the steps both
// formats share (their work buffers, the opening read and the hand-over of
// each pattern to the pattern store), and the order of each format's steps.
// The formats' own files read their headers, instruments, patterns and
// samples; they call nothing here.
#include <cstring>

#include "player/player.h"

// Opens the file only to read its tag and closes it again, since the chosen loader opens it anew.
// I/O checks are off so that a missing file ends in LoadStatus 2 and not in a run-time error.
void LoadModule(const char* FileName) {
    uint8_t tag[4] = {};
    SetIoChecks(false);
    Assign(ModuleFile, FileName);
    Reset(ModuleFile, 1);
    if (IOResult() != 0) {
        SetIoChecks(true);
        LoadStatus = 2;
        return;
    }
    Seek(ModuleFile, 44);
    BlockRead(ModuleFile, tag, 4);
    // One test covers both the seek and the read, because an error stays pending until IOResult
    // takes it. A file under 48 bytes fails here.
    const bool readable = IOResult() == 0;
    Close(ModuleFile);
    IOResult();
    SetIoChecks(true);
    if (!readable) {
        LoadStatus = 2;
        return;
    }
    if (std::memcmp(tag, "SCRM", 4) == 0) {
        LoadS3m(FileName);
    } else {
        LoadMod(FileName);
    }
}

// On true the file stays open, positioned just after the Count bytes; on false it is not left
// open.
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

// FreeMem needs the same sizes that BeginLoad passed to GetMem.
void ReleaseBuffers() {
    FreeMem(PatternBuffer, PatternBufferSize);
    FreeMem(FileBuffer, FileBufferSize);
    PatternBuffer = nullptr;
    FileBuffer = nullptr;
}

// On true the caller owns both buffers and the open file, and must release them on every path.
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

// The header reader must have set PatternCount and ChannelCount. A null Used stores every pattern;
// otherwise those marked 0 get no block. On false the patterns, file and buffers are already
// released, so callers just return.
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
        // PatternBuffer is reused for each pattern, so it must be handed over before the next
        // read.
        ReadPattern(p);
        PatternStore.PutPattern(p, PatternBuffer);
    }
    return true;
}

void LoadMod(const char* FileName) {
    if (!BeginLoad(FileName, ModHeaderBytes)) return;
    ReadModHeader();
    if (LoadStatus != 0) {
        Close(ModuleFile);
        ReleaseBuffers();
        return;
    }
    ReadModInstruments();
    // MOD patterns are read one after another without seeking, so none may be skipped: the samples
    // are read from where the last pattern ends.
    if (!StorePatterns(ReadModPattern, nullptr)) return;
    LoadStage = 1;
    // Also closes ModuleFile, which is why no Close follows.
    LoadModSamples();
    ReleaseBuffers();
    ModuleLoaded = 1;
}

void LoadS3m(const char* FileName) {
    if (!BeginLoad(FileName, S3mHeaderBytes)) return;
    ReadS3mHeader();
    ReadS3mInstruments();
    if (!StorePatterns(UnpackS3mPattern, PatternUsed)) return;
    LoadStage = 1;
    LoadS3mSamples();
    // Unpacking left the highest channel index that has a note entry; adding one makes it a count,
    // so index 5 gives 6.
    ActiveChannels = static_cast<int16_t>(ActiveChannels + 1);
    ReleaseBuffers();
    Close(ModuleFile);
    ModuleLoaded = 1;
}
