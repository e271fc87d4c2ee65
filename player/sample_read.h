// Reading one instrument's sample data from the module file as the player
// stores it: one signed or unsigned byte per sample. An S3M sample flagged
// 16-bit (flags bit 2) keeps the high byte of each little-endian sample; one
// flagged stereo (bit 1) plays its left half, the first Length samples, and
// the right half that follows it in the file is read past. Length and the
// loop points count samples, so they stay as they are.
#pragma once

#include <cstdint>

#include "dos/api.h"
#include "player/player.h"

constexpr uint8_t SampleFlagStereo = 0x02;
constexpr uint8_t SampleFlag16Bit = 0x04;

// File bytes per stored byte: 2 for 16-bit data, else 1.
uint8_t SampleWidth(const InstrumentRecord& Ins);
// File bytes after the stored part of the sample: the right half of a
// stereo sample, else 0.
uint32_t SampleTrailingBytes(const InstrumentRecord& Ins);
// Reads the next Count stored bytes of a sample of the given width into
// Dest. Bytes the file no longer holds read as Fill (the level the store's
// bias turns into silence); a short read stays an I/O error as any other.
void ReadSampleBytes(FileRec& File, uint8_t* Dest, uint16_t Count, uint8_t Width, uint8_t Fill);
// Reads Count bytes of the file and drops them.
void PassSampleBytes(FileRec& File, uint32_t Count);
