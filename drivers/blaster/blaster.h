// The Sound Blaster driver of the player: detection from BLASTER and the DSP
// command layer, the DMA double buffer with its interrupt handler, the
// software mixer that renders the voices into it, and the expanded-memory
// (EMS) services the mixer and the sample store use.
//
// Output is mono. Every half of the double buffer is HalfLength samples;
// the interrupt at the end of a block starts the half mixed last time and
// mixes the other one, calling PlayerTick at each tick boundary.
#pragma once

#include <cstdint>

#include "dos/api.h"

// ===========================================================================
// Detection and DSP commands
// ===========================================================================

// Card ports, relative to DevicePort.
constexpr uint16_t DspResetPort = 0x6;
constexpr uint16_t DspWritePort = 0xC;  // commands and data; reading: bit 7 = busy
constexpr uint16_t DspAck8Port = 0xE;   // reading acknowledges an 8-bit interrupt
constexpr uint16_t DspAck16Port = 0xF;  // reading acknowledges a 16-bit interrupt

// Reads BLASTER; on success sets DevicePort, DeviceIrq, DeviceDma and
// SoundDevice and returns SoundDevice (2, 3 or 5); -1 when it describes no
// usable card (globals set before the failing field keep their new values).
int16_t ParseBlaster();
// Sends one byte to the DSP after a bounded wait for the busy bit.
void DspWrite(uint8_t Value);
// Holds the DSP reset line for one BIOS tick, then gives it another.
void DspReset();
void DspSpeakerOn();   // D1h
void DspSpeakerOff();  // D3h
void DspHaltDma();     // D0h

// ===========================================================================
// DMA double buffer and interrupt
// ===========================================================================

extern uint16_t HalfLength;     // samples per half (1024 once the mixer is open)
extern uint8_t* DmaBuffer;      // HalfLength * DmaBufferScale bytes; nil while closed
extern uint8_t DmaPage;         // page register value for the start of DmaBuffer
extern uint16_t DmaAddress;     // address register value (bytes, or words on 16-bit channels)
extern uint16_t DmaHalfOffset;  // 0 or HalfLength: the half the next block plays / the mixer fills

extern const uint8_t DmaPagePorts[8];
extern const uint8_t DmaAddressPorts[8];

void PlaceDmaBuffer();
void ReleaseDmaBuffer();  // frees what PlaceDmaBuffer took; nothing when there is none
void DmaProgram();
void DmaNextHalf();
void DmaStop();
void SbStartOutput();
void SbRestartOutput();
void SbStopOutput();
void SbIrqHandler();
void SbOpen();
void SbClose();

// ===========================================================================
// Software mixer
// ===========================================================================

extern uint16_t* MixBuffer;          // HalfLength words (+1 spare) of mix sums centred on 0x8000
extern uint16_t* VolumeTable;        // 32 rows of 256 products (row v-1: v * signed byte)
extern uint8_t* ClipTable;           // 1024 entries: mix word shr 6 -> 8-bit output sample
extern uint32_t VoicePositions[32];  // 16.16 playing position of each voice
extern uint16_t ChunkStart;          // first MixBuffer index of the next stretch
extern uint16_t ChunkEnd;            // its last index; beyond the half for a tick that spans it

// The shared volume scale (64): the mixer takes (Volume * MasterVolume) shr 7.
extern int16_t MasterVolume;

// Working values of the voice being mixed (16.16 fixed point).
extern uint32_t MixPosition;
extern uint32_t MixStep;
extern uint32_t MixEnd;          // (E shl 16) or 0xFFFF
extern uint32_t MixLoopLength;   // loop length shl 16
extern uint16_t MixVolumeIndex;  // 0..32

void MixerOpen();
void MixerClose();
void MixHalf();
void MixChunk();
void MixLoopedVoice();
void MixOneShotVoice();
void ConvertHalf8();
void CopyHalf16();

// ===========================================================================
// Expanded memory (INT 67h); each call stores AH in EmsStatus
// ===========================================================================

constexpr uint16_t EmsPageBytes = 16384;

extern uint16_t EmsHandle;  // the program's one handle
extern uint16_t EmsFrame;   // segment of the page frame
extern uint8_t EmsStatus;   // AH of the last call, 0 = success

uint16_t EmsPageFrame();                                                   // 41h
uint16_t EmsAllocate(uint16_t Pages);                                      // 43h: the new handle
void EmsMap(uint16_t Handle, uint16_t LogicalPage, uint8_t PhysicalPage);  // 44h
void EmsFree(uint16_t Handle);                                             // 45h
void EmsSaveMap(uint16_t Handle);                                          // 47h
void EmsRestoreMap(uint16_t Handle);                                       // 48h
uint16_t EmsReallocate(uint16_t Handle, uint16_t Pages);                   // 51h: pages now owned
