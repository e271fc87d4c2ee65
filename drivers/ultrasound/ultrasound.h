// The Gravis UltraSound driver of the player: finding the card (ULTRASND or
// a probe of the usual ports), the table of its register ports, single bytes
// of its sample memory (DRAM), the programming of its voices from
// VoiceState, and the interrupt pacing of the player's ticks, by the card's
// own timer 1 or, without an interrupt line, by the PC timer at 625 Hz.
//
// The GF1 is addressed in two steps, a register selection and then its
// data; every such pair is written with interrupts disabled, because the
// pacing handlers select registers on the card too.
#pragma once

#include <cstdint>

#include "dos/api.h"

// ===========================================================================
// Detection, ports and DRAM
// ===========================================================================

// The card's register ports, derived from DevicePort by GusFindPort.
struct GusPortRecord {
    uint16_t VoiceSelectPort;     // base + 102h: voice the per-voice registers address
    uint16_t RegisterSelectPort;  // base + 103h: register number (+ 80h to read)
    uint16_t DataLowPort;         // base + 104h: 16-bit data
    uint16_t DataHighPort;        // base + 105h: 8-bit data
    uint16_t DramPort;            // base + 107h: DRAM byte at the address in 43h/44h
};
extern GusPortRecord GusPortTable;

// Card ports relative to DevicePort.
constexpr uint16_t GusMixControl = 0x0;
constexpr uint16_t GusIrqStatus = 0x6;     // bit 2: timer 1 expired
constexpr uint16_t GusTimerControl = 0x8;  // AdLib-style timer index
constexpr uint16_t GusTimerData = 0x9;
constexpr uint16_t GusIrqLatch = 0xB;  // written while mix control bit 6 is set
constexpr uint16_t GusRegisterControl = 0xF;
constexpr uint16_t GusDelayPort = 0x100;

// GF1 global registers.
constexpr uint8_t GusActiveVoicesRegister = 0x0E;
constexpr uint8_t GusDramDmaRegister = 0x41;
constexpr uint8_t GusDramLowRegister = 0x43;   // DRAM address bits 0..15 (word)
constexpr uint8_t GusDramHighRegister = 0x44;  // DRAM address bits 16..23 (byte)
constexpr uint8_t GusTimerRegister = 0x45;     // 4 = timer 1 interrupt enabled
constexpr uint8_t GusTimer1Count = 0x46;       // 256 - steps of 80 us
constexpr uint8_t GusSamplingRegister = 0x49;
constexpr uint8_t GusResetRegister = 0x4C;

// Reads ULTRASND ("port,dma,dma,irq,irq"): returns 210h..270h and stores it
// in DevicePort when the first field names such a port (taking DeviceIrq
// from the fourth field when DeviceIrq is still 0); 0 otherwise.
uint16_t ParseUltrasnd();
// Probes 210h..270h when no port is known (DevicePort 200h when none
// answers), then fills GusPortTable from DevicePort.
void GusFindPort();
// An UltraSound answers at this base port: its DRAM keeps a byte written.
bool GusProbePort(uint16_t Port);
// Seven reads of base + 100h.
void GusDelay();
uint8_t GusPeek(uint32_t Address);
void GusPoke(uint32_t Address, uint8_t Value);

// ===========================================================================
// Voice programming
// ===========================================================================

extern int16_t GusVolumeScale;             // 15
extern uint16_t GusRateValue;              // output-rate value of the active voice count; 7056 at start
extern const uint16_t GusRateTable[33];    // by number of active voices 0..32
extern const uint16_t GusVolumeTable[66];  // by volume 0..64 (65 only past 64)

// Voice control and volume control values.
constexpr uint8_t GusVoiceStop = 2;
constexpr uint8_t GusModeLooped = 8;
constexpr uint8_t GusRampUp = 0;
constexpr uint8_t GusRampDown = 0x40;
constexpr uint8_t GusRampRate = 31;
constexpr uint16_t GusStartVolume = 0x4E00;  // a new note's volume before its ramp

// One voice selection each, interrupts disabled for the whole sequence.
void GusSetFrequency(uint8_t Voice, uint16_t Step);
void GusSetPan(uint8_t Voice, uint8_t Pan);
void GusSetVolume(uint8_t Voice, uint16_t Volume);
void GusStopVoice(uint8_t Voice);
void GusSetAddresses(uint8_t Voice, uint8_t Mode, uint32_t Start, uint32_t LoopStart, uint32_t End);
void GusStartVoice(uint8_t Voice, uint8_t Mode, uint32_t Start, uint32_t LoopStart, uint32_t End,
                   uint16_t Step, uint16_t Volume);
// Ramps between two 8-bit levels: upward when To is above From, else downward.
void GusRampVolume(uint8_t Voice, int16_t From, int16_t To, uint8_t Rate);
void GusSetPosition(uint8_t Voice, uint32_t Address);

// Silences all 32 voices and runs max(LastVoiceIndex, 13) + 1 of them.
void GusSetActiveVoices(int16_t LastVoiceIndex);
void GusReset();
void GusShutdown();
// Frequency control of a period at the current GusRateValue (at most FFFFh).
uint16_t GusFrequencyFromPeriod(uint32_t Period);
// GF1 volume of a voice's Volume 0..64.
uint16_t GusTargetVolumeOf(uint16_t Volume);
// Per tick: programs the card from VoiceState and clears the flags.
void GusUpdateVoices();
// Per interrupt: puts the exact target volume on every voice whose ramp ran out.
void GusRampService();

// ===========================================================================
// Pacing and interrupts
// ===========================================================================

extern uint16_t TickCountdown;         // pacing units left before the next tick
extern uint16_t PitDivisor;            // 1909 while open; FFFFh after close
extern uint16_t BiosChainAccumulator;  // running sum of PitDivisor

// Card latch code of an interrupt line (5, line 11, for a line the card lacks).
uint8_t GusLatchOf(uint16_t Irq);

void GusOpen();
void GusClose();
void GusTimerStart(uint16_t Count);
void GusTimerStop();
// Shared by both handlers: ramp service, countdown, and a tick when due.
void GusTickStep();
void PitTimerHandler();
void GusTimerHandler();
