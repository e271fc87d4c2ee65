// The S3M loader.
#include <cstring>

#include "player/player.h"

// clang-format off
const uint8_t S3mCommandMap[29] = {
    255,                                 // 0: none
    16, 11, 13, 21, 17, 18, 3, 4, 255,   // A B C D E F G H I
    0, 6, 5, 255, 255, 9, 255, 22, 255,  // J K L M N O P Q R
    255, 15, 255, 23, 255, 8, 255, 255,  // S T U V W X Y Z
    255, 255,                            // 27, 28
};
// clang-format on

namespace {

uint16_t LittleWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Copies header bytes: from the first bytes already in FileBuffer where they
// lie, otherwise from the file (a header region reaching past them is read in
// full).
void ReadHeaderBytes(uint32_t offset, void* dest, uint16_t count) {
    if (count == 0) return;
    if (offset + count <= S3mHeaderBytes) {
        std::memcpy(dest, FileBuffer + offset, count);
        return;
    }
    Seek(ModuleFile, static_cast<int32_t>(offset));
    BlockRead(ModuleFile, dest, count);
}

// The packed bytes of one pattern, read through FileBuffer in blocks of at
// most its size, so that patterns of any length are unpacked whole.
uint32_t PackedLeft = 0;     // bytes of the pattern not yet taken
uint16_t BufferedBytes = 0;  // bytes of the current block in FileBuffer
uint16_t BufferedPos = 0;    // next byte of the block

bool PackedAvailable(uint32_t count) {
    return PackedLeft + (BufferedBytes - BufferedPos) >= count;
}

uint8_t NextPackedByte() {
    if (BufferedPos >= BufferedBytes) {
        BufferedBytes = static_cast<uint16_t>(PackedLeft > FileBufferSize ? FileBufferSize : PackedLeft);
        BlockRead(ModuleFile, FileBuffer, BufferedBytes);
        PackedLeft -= BufferedBytes;
        BufferedPos = 0;
    }
    return FileBuffer[BufferedPos++];
}

uint16_t OrdNum = 0;
uint16_t InsNum = 0;
uint16_t PatNum = 0;

}  // namespace

void TranslateS3mCommand(uint8_t CommandByte, uint8_t Info, uint8_t& Command, uint8_t& Param) {
    const uint8_t x = Info >> 4;
    const uint8_t y = Info & 15;
    Param = Info;
    if (CommandByte == 19) {
        switch (x) {
            case 0:
            case 8:
            case 12:
            case 13:
            case 14:
                Command = 14;
                break;
            case 2:
                Command = 14;
                Param = static_cast<uint8_t>(0x50 + y);
                break;
            case 11:
                Command = 14;
                Param = static_cast<uint8_t>(0x60 + y);
                break;
            default:
                Command = 19;
                break;
        }
        return;
    }
    Command = CommandByte < 29 ? S3mCommandMap[CommandByte] : CommandByte;
    if (Command == NoCommand) {
        Command = 14;
        Param = CommandByte & 15;
    }
    if (Command == 16 && Info == 0) Command = NoCommand;
}

void ReadS3mHeader() {
    std::memset(S3mInstrumentPointers, 0, sizeof S3mInstrumentPointers);
    std::memset(S3mPatternPointers, 0, sizeof S3mPatternPointers);
    std::memset(PatternUsed, 0, sizeof PatternUsed);
    std::memset(&Song, 0, sizeof Song);

    uint8_t length = 0;
    while (length < 28 && FileBuffer[length] != 0) ++length;
    SongTitle[0] = length;
    std::memcpy(SongTitle + 1, FileBuffer, length);

    OrdNum = LittleWord(FileBuffer + 0x20);
    InsNum = LittleWord(FileBuffer + 0x22);
    PatNum = LittleWord(FileBuffer + 0x24);

    // The order list holds 256 positions; bytes beyond are not part of the song.
    const uint16_t orderBytes = OrdNum > 256 ? 256 : OrdNum;
    uint8_t orders[256] = {};
    ReadHeaderBytes(0x60, orders, orderBytes);

    SongLength = 1;
    for (uint16_t i = 0; i < orderBytes; ++i) {
        if (orders[i] < OrderSkip) SongLength = static_cast<uint16_t>(i + 1);
    }
    PatternCount = 1;
    bool any = false;
    uint16_t highest = 0;
    for (uint16_t i = 0; i < SongLength && i < orderBytes; ++i) {
        if (orders[i] < 128) {
            PatternUsed[orders[i]] = 1;
            if (!any || orders[i] > highest) highest = orders[i];
            any = true;
        }
    }
    if (any) PatternCount = static_cast<uint16_t>(highest + 1);
    for (uint16_t p = PatNum; p < PatternCount; ++p) PatternUsed[p] = 0;

    std::memcpy(Orders, orders, orderBytes);
    for (uint16_t i = 0; i < SongLength; ++i) {
        if (Orders[i] < 128 && !PatternUsed[Orders[i]]) Orders[i] = OrderSkip;
    }

    GlobalVolume = FileBuffer[0x30];
    InitialSpeed = FileBuffer[0x31];
    InitialTempo = FileBuffer[0x32];
    InstrumentCount = static_cast<int16_t>(InsNum);
    std::memcpy(ChannelSettings, FileBuffer + 0x40, 32);

    // Records 1..99 take the first 99 instrument headers; the rest are ignored.
    const uint32_t instrumentTable = 0x60u + OrdNum;
    const uint32_t patternTable = instrumentTable + 2u * InsNum;
    const uint16_t instrumentWords = InsNum > 99 ? 99 : InsNum;
    uint8_t words[2 * 128];
    ReadHeaderBytes(instrumentTable, words, static_cast<uint16_t>(2 * instrumentWords));
    for (uint16_t i = 0; i < instrumentWords; ++i) S3mInstrumentPointers[i] = LittleWord(words + 2 * i);
    // Pointers of patterns the file does not hold are never used.
    const uint16_t patternWords = PatternCount < PatNum ? PatternCount : PatNum;
    ReadHeaderBytes(patternTable, words, static_cast<uint16_t>(2 * patternWords));
    for (uint16_t i = 0; i < patternWords; ++i) S3mPatternPointers[i] = LittleWord(words + 2 * i);

    for (int c = 0; c < 32; ++c) ChannelPan[c] = (c & 1) ? 12 : 3;
    if (FileBuffer[0x35] == 252) {
        uint8_t pans[32];
        ReadHeaderBytes(patternTable + 2u * PatNum, pans, 32);
        for (int c = 0; c < 32; ++c) {
            if (pans[c] & 0x20) {
                ChannelPan[c] = pans[c] & 0x0F;
            } else {
                ChannelPan[c] = (ChannelSettings[c] & 0x08) ? 12 : 3;
            }
        }
    }

    int highestChannel = 0;
    for (int c = 0; c < 32; ++c) {
        if (ChannelSettings[c] < 16) highestChannel = c;
    }
    ChannelCount = static_cast<int16_t>(highestChannel + 1);
    ActiveChannels = 0;
    ModuleKind = 2;
}

void ReadS3mInstruments() {
    ClearInstruments();
    for (int i = 0; i < 100; ++i) {
        SampleAddress[i] = 0;
        Instruments[i].Name[0] = 27;
    }
    const uint16_t count = InsNum > 99 ? 99 : InsNum;
    for (uint16_t i = 0; i < count; ++i) {
        InstrumentRecord& ins = Instruments[i + 1];
        Seek(ModuleFile, static_cast<int32_t>(static_cast<uint32_t>(S3mInstrumentPointers[i]) * 16));
        BlockRead(ModuleFile, &ins, sizeof(InstrumentRecord));

        // The record keeps the first 27 of the 28 name bytes, with a length
        // byte in front, and nothing after the first zero byte.
        uint8_t name[28];
        std::memcpy(name, ins.Name, 28);
        ins.Name[0] = 27;
        bool ended = false;
        for (int k = 0; k < 27; ++k) {
            if (name[k] == 0) ended = true;
            ins.Name[k + 1] = ended ? 0 : name[k];
        }

        const uint32_t pointer = static_cast<uint32_t>(ins.MemSeg[0]) * 65536 + LittleWord(ins.MemSeg + 1);
        ins.SamplePos = pointer * 16;
        ins.Looped = (ins.Flags & 1) ? 1 : 0;
        if (ins.LoopBegin == ins.LoopEnd) ins.Looped = 0;
        if (ins.Kind != 1) {
            ins.Length = 0;
            ins.LoopBegin = 0;
            ins.LoopEnd = 0;
            ins.SamplePos = 0;
        }
    }
}

namespace {

// Bytes that follow an entry's first byte.
uint32_t EntryBytes(uint8_t what) {
    return ((what & 32) ? 2u : 0u) + ((what & 64) ? 1u : 0u) + ((what & 128) ? 2u : 0u);
}

// Stores one packed entry (its first byte and the bytes after it) in row
// Row of PatternBuffer.
void StoreEntry(int Row, uint8_t what, const uint8_t* bytes) {
    const int channel = what & 31;
    if (channel >= ChannelCount) return;
    PatternCell& cell = PatternBuffer[Row * ChannelCount + channel];
    int k = 0;
    if (what & 32) {
        cell.Note = bytes[k++];
        cell.Instrument = bytes[k++];
        if (channel > ActiveChannels) ActiveChannels = static_cast<int16_t>(channel);
    }
    if (what & 64) cell.Volume = bytes[k++];
    if (what & 128) {
        const uint8_t command = bytes[k++];
        const uint8_t info = bytes[k++];
        TranslateS3mCommand(command, info, cell.Command, cell.Param);
    }
}

// Walks Count bytes of packed data that continue a pattern at row Row:
// with Store set, the entries go into PatternBuffer. Gives true when the
// walk ends exactly with the last byte, the zero that ends row 63.
bool WalksToPatternEnd(const uint8_t* data, uint32_t Count, int Row, bool Store) {
    uint32_t at = 0;
    while (at < Count) {
        const uint8_t what = data[at++];
        if (what == 0) {
            if (++Row > 63) return at == Count;
            continue;
        }
        const uint32_t need = EntryBytes(what);
        if (Count - at < need) return false;
        if (Store) StoreEntry(Row, what, data + at);
        at += need;
    }
    return false;
}

}  // namespace

void UnpackS3mPattern(uint16_t Pattern) {
    std::memset(PatternBuffer, 0xFF, PatternBufferSize);
    const int cells = 64 * ChannelCount;
    for (int i = 0; i < cells; ++i) {
        PatternBuffer[i].Instrument = 0;
        PatternBuffer[i].Param = 0;
    }
    const uint16_t pointer = S3mPatternPointers[Pattern & 127];
    if (!PatternUsed[Pattern & 127] || pointer == 0) return;

    Seek(ModuleFile, static_cast<int32_t>(static_cast<uint32_t>(pointer) * 16));
    uint8_t lengthBytes[2];
    BlockRead(ModuleFile, lengthBytes, 2);
    const uint16_t length = LittleWord(lengthBytes);
    if (length < 3) return;
    PackedLeft = static_cast<uint32_t>(length - 2);
    BufferedBytes = 0;
    BufferedPos = 0;

    int row = 0;
    // An entry cut off by the end of the data: its first byte and what of
    // the rest there was.
    uint8_t unfinished[8];
    uint32_t unfinishedBytes = 0;
    while (PackedAvailable(1)) {
        const uint8_t what = NextPackedByte();
        if (what == 0) {
            if (++row > 63) break;
            continue;
        }
        const uint32_t need = EntryBytes(what);
        if (!PackedAvailable(need)) {
            unfinished[unfinishedBytes++] = what;
            while (PackedAvailable(1)) unfinished[unfinishedBytes++] = NextPackedByte();
            break;
        }
        uint8_t bytes[5];
        for (uint32_t k = 0; k < need; ++k) bytes[k] = NextPackedByte();
        StoreEntry(row, what, bytes);
    }
    // The whole packed pattern is read, even bytes past its 64th row.
    while (PackedLeft > 0) {
        BufferedBytes = static_cast<uint16_t>(PackedLeft > FileBufferSize ? FileBufferSize : PackedLeft);
        BlockRead(ModuleFile, FileBuffer, BufferedBytes);
        PackedLeft -= BufferedBytes;
    }

    // Some trackers write a length that does not count its own two bytes,
    // so the data stops two bytes short of the end of row 63. When the two
    // bytes after it finish the pattern exactly, the last being the zero
    // that ends row 63, they belong to it; anything else after the data
    // (the next pattern, a sample) is left alone.
    if (row > 63) return;
    const int32_t position = FilePos(ModuleFile);
    if (position < 0 || FileSize(ModuleFile) - position < 2) return;
    BlockRead(ModuleFile, unfinished + unfinishedBytes, 2);
    unfinishedBytes += 2;
    if (WalksToPatternEnd(unfinished, unfinishedBytes, row, false))
        WalksToPatternEnd(unfinished, unfinishedBytes, row, true);
}

void LoadS3mSamples() {
    // The records that received headers (InstrumentCount reads negative for
    // a count of 32768 or more).
    const uint16_t instruments = InsNum > 99 ? 99 : InsNum;
    for (uint16_t i = 1; i <= instruments; ++i) {
        InstrumentRecord& ins = Instruments[i];
        if (ins.Kind != 1) continue;
        if (OutputMode == OutputHardwareVoices) {
            Seek(ModuleFile, static_cast<int32_t>(ins.SamplePos));
            LoadSampleToDram(ModuleFile, SampleCursor, i, 128);
        } else if (OutputMode == OutputSoftwareMixing) {
            Seek(ModuleFile, static_cast<int32_t>(ins.SamplePos));
            LoadSampleToEms(ModuleFile, SampleCursor, i, 128);
        }
    }
}

void LoadS3m(const char* FileName) {
    if (!BeginLoad(FileName, S3mHeaderBytes)) return;
    ReadS3mHeader();
    ReadS3mInstruments();
    if (!StorePatterns(UnpackS3mPattern, PatternUsed)) return;
    LoadStage = 1;
    LoadS3mSamples();
    ActiveChannels = static_cast<int16_t>(ActiveChannels + 1);
    ReleaseBuffers();
    Close(ModuleFile);
    ModuleLoaded = 1;
}
