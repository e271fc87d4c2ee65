// How a module file holds an instrument's sample data, and reading it as the
// 8-bit mono samples this player plays. Both sample stores (expanded memory
// and UltraSound memory) read sample data through these procedures.
//
// An S3M sample flagged 16-bit counts its Length and loop points in samples
// of two bytes (low byte first); the player keeps the high byte of each, so
// the store's bias step treats it like an 8-bit sample of the same format. A
// sample flagged stereo holds Length left samples, then Length right ones;
// the player plays the left half. MOD samples carry no such flags.
#pragma once

#include <cstdint>

#include "player/player.h"

// Bits of the S3M instrument flag byte (InstrumentRecord.Flags).
constexpr uint8_t SampleFlagLoop = 0x01;
constexpr uint8_t SampleFlagStereo = 0x02;
constexpr uint8_t SampleFlag16Bit = 0x04;

// Bytes of one sample in the file: 2 for a 16-bit sample, otherwise 1.
uint16_t SampleWidth(const InstrumentRecord& Ins);

// Bytes the instrument's data take in the file from its first byte: Length
// samples of SampleWidth bytes, twice as many for a stereo sample (0 for a
// Length below 1; at most FFFFFFFFh).
uint32_t SampleFileBytes(const InstrumentRecord& Ins);

// Reads the next Count samples of Width bytes (1 or 2) from File into Dest,
// one byte per sample: 8-bit samples in one read, 16-bit samples in blocks
// through FileBuffer, keeping the high byte of each. Dest may be FileBuffer
// itself for up to FileBufferSize / 2 samples. Samples the file no longer
// holds keep what Dest held, and the short read stays pending as the I/O
// error it is.
void ReadSampleData(FileRec& File, uint8_t* Dest, uint16_t Count, uint16_t Width);

// Reads Count bytes of the file and drops them: what is left of a sample the
// store does not keep (the right half of a stereo sample), read through so
// that a file cut inside it ends as any cut file does.
void PassSampleBytes(FileRec& File, uint32_t Count);
