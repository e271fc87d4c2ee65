// Small helpers shared by the engine's stages.
#pragma once

#include "player/player.h"

namespace engine {

constexpr int MinPeriod = 5;
constexpr int MaxPeriod = 32000;

inline uint16_t LimitPeriod(int32_t period) {
    if (period > MaxPeriod) return MaxPeriod;
    if (period < MinPeriod) return MinPeriod;
    return static_cast<uint16_t>(period);
}

inline int16_t LimitVolume(int volume) {
    if (volume > 64) return 64;
    if (volume < 0) return 0;
    return static_cast<int16_t>(volume);
}

inline uint16_t ScaledVolume(int volume) {
    return static_cast<uint16_t>((GlobalVolume * volume) / 64);
}

// Sets a channel's volume and passes it, scaled by the global volume, to its voice.
inline void SetChannelVolume(ChannelRecord& ch, VoiceRecord& voice, int volume) {
    ch.Volume = static_cast<int16_t>(volume);
    voice.Volume = ScaledVolume(volume);
    voice.Flags |= VoiceFlagVolume;
}

// Sets a channel's period and passes it to its voice.
inline void SetChannelPeriod(ChannelRecord& ch, VoiceRecord& voice, int32_t period) {
    ch.Period = LimitPeriod(period);
    voice.Period = ch.Period;
}

// A cell holding nothing, read in place of the cells of a pattern the store
// does not hold.
inline constexpr PatternCell EmptyCell = {NoNote, 0, NoVolume, NoCommand, 0};

// The cells of the row being played, or nil when the store holds no such pattern.
inline PatternCell* CurrentRowCells() {
    PatternCell* cells = PatternStore.GetPattern(Orders[CurrentOrder]);
    if (cells == nullptr || CurrentRow >= RowsPerPattern) return nullptr;
    return cells + CurrentRow * ChannelCount;
}

inline const PatternCell& RowCell(const PatternCell* row, int channel) {
    return row != nullptr ? row[channel] : EmptyCell;
}

// Instruments outside the table hold no sample.
inline bool HoldsSample(uint8_t instrument) {
    return instrument < InstrumentSlots && Instruments[instrument].Kind == 1;
}

// A C4 speed of 0 plays as the standard rate.
inline uint32_t UsableC4Speed(uint32_t c4Speed) {
    return c4Speed == 0 ? 8363 : c4Speed;
}

}  // namespace engine
