// Sample storage in expanded memory: each sample gets a run of whole 16 KB
// pages of EmsHandle (at most four, the page frame), followed by a 128-byte
// tail that lets the mixer read a little past the loop end or the end.
#include "drivers/blaster/blaster.h"
#include "player/player.h"
#include "player/sample_read.h"

// The largest sample that fits four pages together with its tail.
constexpr int32_t EmsLongestSample = 65408;

// Moves the file past Count bytes of sample data that are not stored.
static void SkipSampleBytes(FileRec& File, uint32_t Count) {
    if (Count == 0) return;
    const uint32_t Records = Count / (File.RecSize ? File.RecSize : 1);
    // The sum is taken as DOS takes a file position, 32 bits unsigned: a
    // length from a damaged header puts the pointer past the end of the
    // file, where the next read finds nothing.
    const uint32_t Target = static_cast<uint32_t>(FilePos(File)) + Records;
    Seek(File, static_cast<int32_t>(Target));
}

void LoadSampleToEms(FileRec& File, uint32_t& Cursor, uint16_t Instrument, uint8_t Bias) {
    InstrumentRecord& Ins = Instruments[Instrument];
    Ins.SamplePos = 0;
    Ins.EmsPages = 0;
    SampleAddress[Instrument] = 0;
    if (Ins.Length < 1) {
        Ins.Kind = 0;
        return;
    }

    // A sample that would not fit four pages with its tail is cut; the rest
    // of its data (and a stereo sample's right half) is passed over in the
    // file. A 16-bit sample is stored as one byte per sample.
    const uint16_t Width = SampleWidth(Ins);
    const uint32_t FileBytes = SampleFileBytes(Ins);
    if (Ins.Length > EmsLongestSample) Ins.Length = EmsLongestSample;
    if (Ins.Looped) {
        if (Ins.LoopEnd > Ins.Length) Ins.LoopEnd = Ins.Length;
        if (Ins.LoopBegin < 0 || Ins.LoopBegin >= Ins.LoopEnd) Ins.Looped = 0;
    }

    uint32_t Pages = (static_cast<uint32_t>(Ins.Length) + 256 + 16383) / 16384;
    if (Pages > 4) Pages = 4;
    const uint32_t First = Cursor / 16384;
    const uint32_t NewCursor = Cursor + Pages * 16384;

    // Without room in expanded memory the instrument stays empty and the
    // load goes on with the next one.
    EmsReallocate(EmsHandle, static_cast<uint16_t>(NewCursor / 16384 + 1));
    bool Stored = EmsStatus == 0;
    for (uint32_t P = 0; Stored && P < Pages; ++P) {
        EmsMap(EmsHandle, static_cast<uint16_t>(First + P), static_cast<uint8_t>(P));
        Stored = EmsStatus == 0;
    }
    if (!Stored) {
        EmsReallocate(EmsHandle, static_cast<uint16_t>(Cursor / 16384 + 1));
        Ins.Kind = 0;
        Ins.Looped = 0;
        SkipSampleBytes(File, FileBytes);
        return;
    }
    Ins.EmsPages = Pages;
    Ins.SamplePos = First;
    Cursor = NewCursor;

    uint8_t* Window = FarPtr(EmsFrame, 0);
    const uint32_t Length = static_cast<uint32_t>(Ins.Length);
    // Bytes the file no longer holds are silence: the window is set to the
    // level that the bias turns into 0 before the read, which leaves a short
    // read pending as an I/O error for the loader's next checked operation.
    for (uint32_t I = 0; I < Length; ++I) Window[I] = Bias;
    ReadSampleData(File, Window, static_cast<uint16_t>(Length), Width);
    SkipSampleBytes(File, FileBytes - Length * Width);

    if (Ins.Looped) {
        const uint32_t Begin = static_cast<uint32_t>(Ins.LoopBegin);
        const uint32_t End = static_cast<uint32_t>(Ins.LoopEnd);
        for (uint32_t J = 0; J < 128; ++J) Window[End + J] = Window[Begin + J];
    }
    for (uint32_t I = 0; I < Length + 128; ++I) Window[I] = static_cast<uint8_t>(Window[I] - Bias);
    if (!Ins.Looped)
        for (uint32_t I = Length; I < Length + 128; ++I) Window[I] = 0;
}
