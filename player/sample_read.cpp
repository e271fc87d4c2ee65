// Sample data from the module file, one stored byte per sample.
#include "player/sample_read.h"

#include <cstring>

// 16-bit data comes through a small buffer of whole samples.
constexpr uint16_t PieceSamples = 256;

uint8_t SampleWidth(const InstrumentRecord& Ins) {
    return (Ins.Flags & SampleFlag16Bit) ? 2 : 1;
}

uint32_t SampleTrailingBytes(const InstrumentRecord& Ins) {
    if (!(Ins.Flags & SampleFlagStereo) || Ins.Length < 1) return 0;
    return static_cast<uint32_t>(Ins.Length) * SampleWidth(Ins);
}

void ReadSampleBytes(FileRec& File, uint8_t* Dest, uint16_t Count, uint8_t Width, uint8_t Fill) {
    std::memset(Dest, Fill, Count);
    if (Width != 2) {
        BlockRead(File, Dest, Count);
        return;
    }
    uint8_t Piece[2 * PieceSamples];
    uint16_t Done = 0;
    while (Done < Count) {
        const uint16_t Samples =
            static_cast<uint16_t>(Count - Done < PieceSamples ? Count - Done : PieceSamples);
        // The high byte of each sample lands at odd offsets.
        std::memset(Piece, Fill, 2u * Samples);
        BlockRead(File, Piece, static_cast<uint16_t>(2 * Samples));
        for (uint16_t I = 0; I < Samples; ++I) Dest[Done + I] = Piece[2 * I + 1];
        Done = static_cast<uint16_t>(Done + Samples);
    }
}

void PassSampleBytes(FileRec& File, uint32_t Count) {
    uint8_t Piece[2 * PieceSamples];
    while (Count > 0) {
        const uint16_t Bytes = static_cast<uint16_t>(Count < sizeof Piece ? Count : sizeof Piece);
        BlockRead(File, Piece, Bytes);
        Count -= Bytes;
    }
}
