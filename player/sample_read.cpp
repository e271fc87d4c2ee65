// Reading sample data as 8-bit mono samples.
#include "player/sample_read.h"

uint16_t SampleWidth(const InstrumentRecord& Ins) {
    return (Ins.Flags & SampleFlag16Bit) ? 2 : 1;
}

uint32_t SampleFileBytes(const InstrumentRecord& Ins) {
    if (Ins.Length < 1) return 0;
    uint64_t Bytes = static_cast<uint64_t>(Ins.Length) * SampleWidth(Ins);
    if (Ins.Flags & SampleFlagStereo) Bytes *= 2;
    return Bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(Bytes);
}

void ReadSampleData(FileRec& File, uint8_t* Dest, uint16_t Count, uint16_t Width) {
    if (Width != 2) {
        BlockRead(File, Dest, Count);
        return;
    }
    const uint16_t BlockSamples = FileBufferSize / 2;
    uint16_t Done = 0;
    while (Done < Count) {
        const uint16_t Samples =
            Count - Done > BlockSamples ? BlockSamples : static_cast<uint16_t>(Count - Done);
        uint8_t* Part = Dest + Done;
        // What Dest holds goes into the high bytes first, from the top down
        // (Part may be FileBuffer itself), so that samples a short read
        // leaves out keep it.
        for (int32_t I = Samples - 1; I >= 0; --I) FileBuffer[2 * I + 1] = Part[I];
        BlockRead(File, FileBuffer, static_cast<uint16_t>(2 * Samples));
        for (uint16_t I = 0; I < Samples; ++I) Part[I] = FileBuffer[2 * I + 1];
        Done = static_cast<uint16_t>(Done + Samples);
    }
}

void PassSampleBytes(FileRec& File, uint32_t Count) {
    while (Count > 0) {
        const uint16_t Bytes = static_cast<uint16_t>(Count < FileBufferSize ? Count : FileBufferSize);
        BlockRead(File, FileBuffer, Bytes);
        Count -= Bytes;
    }
}
