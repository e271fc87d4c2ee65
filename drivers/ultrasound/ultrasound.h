// The Gravis UltraSound operations the player calls.
//
// There is no UltraSound driver in this build: ParseUltrasnd never names a
// card and GusFindPort never finds one, so SoundDevice never becomes 1 and
// the player never opens, programs or paces an UltraSound. The remaining
// operations exist so that the player's UltraSound paths link; each of them
// does nothing.
#pragma once

#include <cstdint>

#include "dos/api.h"

// Output-rate values by number of active voices (0..32).
extern const uint16_t GusRateTable[33];
extern uint16_t GusRateValue;          // 7056 at program start
extern uint16_t TickCountdown;         // pacing units left before the next tick
extern uint16_t BiosChainAccumulator;  // running sum of the PIT divisor

// Always 0: no UltraSound is ever taken from ULTRASND in this build.
uint16_t ParseUltrasnd();
// Finds no port: DevicePort is left as it is.
void GusFindPort();

// No UltraSound driver in this build: the following do nothing.
void GusReset();
void GusPoke(uint32_t Address, uint8_t Value);
uint8_t GusPeek(uint32_t Address);  // returns 0
void GusOpen();
void GusClose();
void GusTimerStop();
void GusTimerStart(uint16_t Count);
void GusSetActiveVoices(int16_t LastVoiceIndex);
// Reads and stores nothing; the instrument gets no UltraSound memory.
void LoadSampleToDram(FileRec& File, uint32_t& Cursor, uint16_t Instrument, uint8_t Bias);
