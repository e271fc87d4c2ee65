// VGA palette and retrace routines shared by the main program and the picture
// programs. Each program carries its own copy (a program image compiles it
// in a namespace of its own), so the copies never see each other.
//
// Ports: 3C7h DAC read index, 3C8h DAC write index, 3C9h DAC data,
// 3DAh input status 1 (bit 3 = vertical retrace in progress).
#pragma once

#include <cstdint>

constexpr uint16_t DacReadIndexPort = 0x3C7;
constexpr uint16_t DacWriteIndexPort = 0x3C8;
constexpr uint16_t DacDataPort = 0x3C9;
constexpr uint16_t InputStatusPort = 0x3DA;
constexpr uint8_t RetraceBit = 0x08;

// Reads DAC entry Index into Red, Green and Blue.
void GetDacEntry(uint8_t Index, uint8_t& Red, uint8_t& Green, uint8_t& Blue);
// Writes DAC entry Index.
void SetDacEntry(uint8_t Index, const uint8_t& Red, const uint8_t& Green, const uint8_t& Blue);
// Writes all 256 DAC entries from a 768-byte table (entry n at bytes 3n,
// 3n+1, 3n+2: red, green, blue, 0..63), index written per entry, no retrace
// wait.
void LoadPalette(const uint8_t* Table);
// Returns at the start of the next vertical retrace.
void WaitRetrace();
// Fades all 256 entries to black over 64 frames, one level per frame.
void FadeToBlack();
