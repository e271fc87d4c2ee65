// Tick effects: what the running command of each channel does on every tick.
#include "player/engine_internal.h"

// clang-format off
const int8_t VibratoTable[3][64] = {
    {0,   6,   12,  19,  24,  30,  36,  41,  45,  49,  53,  56,  59,  61,  63,  64,
     64,  64,  63,  61,  59,  56,  53,  49,  45,  41,  36,  30,  24,  19,  12,  6,
     0,   -6,  -12, -19, -24, -30, -36, -41, -45, -49, -53, -56, -59, -61, -63, -64,
     -64, -64, -63, -61, -59, -56, -53, -49, -45, -41, -36, -30, -24, -19, -12, -6},
    {-63, -61, -59, -57, -55, -53, -51, -49, -47, -45, -43, -41, -39, -37, -35, -33,
     -31, -29, -27, -25, -23, -21, -19, -17, -15, -13, -11, -9,  -7,  -5,  -3,  -1,
     1,   3,   5,   7,   9,   11,  13,  15,  17,  19,  21,  23,  25,  27,  29,  31,
     33,  35,  37,  39,  41,  43,  45,  47,  49,  51,  53,  55,  57,  59,  61,  63},
    {-64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64,
     -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64, -64,
     64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,
     64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64},
};
// clang-format on

namespace {

using namespace engine;

// Sets only voice.Period and leaves ch.Period alone, so the channel keeps its own pitch under the
// chord. LastNote holds the semitone in its low nibble and the octave in the next one. Successive
// steps play the plain note, then the note raised by ArpeggioX, then by ArpeggioY.
void Arpeggio(ChannelRecord& ch, VoiceRecord& voice) {
    uint8_t add = 0;
    switch (ch.ArpeggioStep % 3) {
        case 1:
            add = ch.ArpeggioX;
            break;
        case 2:
            add = ch.ArpeggioY;
            break;
        default:
            break;
    }
    int semitone = (ch.LastNote % 16) + add;
    int octave = (ch.LastNote / 16) % 16;
    // Carries into the octave until the semitone is a valid index for SemitonePeriods. One round
    // may not do: semitone 11 with 15 added is 26, which becomes 14 and then 2, two octaves up.
    while (semitone > 11) {
        semitone -= 12;
        octave += 1;
    }
    const uint32_t shifted = (static_cast<uint32_t>(SemitonePeriods[semitone]) * 16) >> octave;
    const uint32_t c4 = UsableC4Speed(Instruments[ch.Instrument].C4Speed);
    voice.Period = LimitPeriod(static_cast<int32_t>((shifted * 8363) / c4));
    ++ch.ArpeggioStep;
}

// Moves the period towards TargetPeriod from either side without passing it. With a period of
// 1000, a target of 1010 and a speed of 3, the step of 12 would reach 1012, so the result is held
// at 1010. Once there, the else branch lands on the target again and the pitch stays still.
void TonePortamento(ChannelRecord& ch, VoiceRecord& voice) {
    const int step = ch.PortaSpeed * 4;
    int period;
    if (ch.Period < ch.TargetPeriod) {
        period = ch.Period + step;
        if (period > ch.TargetPeriod) period = ch.TargetPeriod;
    } else {
        period = ch.Period - step;
        if (period < ch.TargetPeriod) period = ch.TargetPeriod;
    }
    SetChannelPeriod(ch, voice, period);
}

// Swings the voice's period around ch.Period, which is not changed and so stays the centre of the
// swing. VibratoParam holds the speed in its high nibble and the depth in its low one.
void Vibrato(ChannelRecord& ch, VoiceRecord& voice) {
    const int depth = ch.VibratoParam & 15;
    const int speed = ch.VibratoParam >> 4;
    // Waves 3..15: the low two bits choose, and 3 plays as the sine.
    const int wave = (ch.VibratoWave & 3) == 3 ? 0 : (ch.VibratoWave & 3);
    // Depth 8 at a table peak of 64 gives 32, and the largest swing is 15 * 64 / 16 = 60. The mask
    // keeps the index inside the 64 entries whatever position was stored.
    const int delta = depth * VibratoTable[wave][ch.VibratoPos & 63] / 16;
    voice.Period = LimitPeriod(static_cast<int32_t>(ch.Period) + delta);
    ch.VibratoPos = static_cast<uint8_t>(ch.VibratoPos + speed);
    // The speed is at most 15, so one subtraction is enough for a position that began within the
    // table: 63 + 15 = 78 becomes 14.
    if (ch.VibratoPos > 63) ch.VibratoPos = static_cast<uint8_t>(ch.VibratoPos - 64);
}

void Restart(VoiceRecord& voice) {
    voice.Flags |= VoiceFlagStart;
    voice.SampleOffset = 0;
}

// The result may leave the volume range, as when 3 with change 5 gives -13 or 40 with change 15
// gives 80, so the caller passes it through LimitVolume. Values without a case retrigger at the
// same volume.
int RetrigVolume(int volume, uint8_t change) {
    switch (change) {
        case 1:
            return volume - 1;
        case 2:
            return volume - 2;
        case 3:
            return volume - 4;
        case 4:
            return volume - 8;
        case 5:
            return volume - 16;
        case 7:
            return volume / 2;
        case 9:
            return volume + 1;
        case 10:
            return volume + 2;
        case 11:
            return volume + 4;
        case 12:
            return volume + 8;
        case 13:
            return volume + 16;
        case 15:
            return volume * 2;
        default:
            return volume;
    }
}

void Extended(ChannelRecord& ch, VoiceRecord& voice, uint8_t hi, uint8_t lo) {
    switch (hi) {
        case 9:
            ++ch.RetrigCount;
            // The count goes back to 1, not 0, because the restarting tick is the first of the
            // next group. With lo = 3 it runs 2, 3, 4 and restarts, which is every third tick.
            if (ch.RetrigCount > lo) {
                Restart(voice);
                ch.RetrigCount = 1;
            }
            break;
        case 12:
            if (lo == 0) {
                voice.Flags |= VoiceFlagStop;
                // Dropping the command makes TickEffects skip the channel from here on, so the
                // stop is requested once.
                ch.Command = NoCommand;
            } else {
                --lo;
                // The countdown lives in the low nibble of Param itself, with hi put back so that
                // the next tick finds the same subcommand. A low nibble of 2 becomes 1, then 0,
                // and the third tick stops the voice.
                ch.Param = static_cast<uint8_t>(hi * 16 + lo);
            }
            break;
        case 13:
            // The delayed note has to start once only. A delay of 255 makes TickEffects pass over
            // the next 254 ticks instead of starting it again on each.
            ch.EffectDelay = 255;
            voice.Instrument = ch.Instrument;
            voice.Period = ch.Period;
            voice.SampleOffset = 0;
            voice.Volume = ScaledVolume(ch.Volume);
            voice.Flags |= VoiceFlagStart;
            break;
        default:
            break;
    }
}

}  // namespace

void TickEffects() {
    for (int c = 0; c < ActiveChannels && c < 32; ++c) {
        ChannelRecord& ch = ChannelState[c];
        if (ch.Command == NoCommand) continue;
        // A delay of 3 skips two ticks and lets the effect run on the third. At zero the count
        // rests, and the effect then runs on every tick unless it sets a new delay.
        if (ch.EffectDelay > 0) {
            --ch.EffectDelay;
            if (ch.EffectDelay > 0) continue;
        }
        VoiceRecord& voice = VoiceState[c + VoiceBase];
        const uint8_t p = ch.Param;
        const uint8_t hi = p >> 4;
        const uint8_t lo = p & 15;
        switch (ch.Command) {
            case 0:
                Arpeggio(ch, voice);
                break;
            case 1:
                SetChannelPeriod(ch, voice, ch.Period - p * 4);
                break;
            case 2:
                SetChannelPeriod(ch, voice, ch.Period + p * 4);
                break;
            case 3:
                TonePortamento(ch, voice);
                break;
            case 4:
                Vibrato(ch, voice);
                break;
            case 5:
                // The low nibble wins when both are set: 0x52 slides down by 2, and 0x50 slides up
                // by 5. The portamento that follows takes its speed from PortaSpeed, which leaves
                // the parameter free for the volume.
                if (lo > 0) {
                    SetChannelVolume(ch, voice, LimitVolume(ch.Volume - lo));
                } else {
                    SetChannelVolume(ch, voice, LimitVolume(ch.Volume + hi));
                }
                TonePortamento(ch, voice);
                break;
            case 6:
                Vibrato(ch, voice);
                SetChannelVolume(ch, voice, LimitVolume(ch.Volume + ch.VolumeSlideStep));
                break;
            case 10:
                SetChannelVolume(ch, voice, LimitVolume(ch.Volume + ch.VolumeSlideStep));
                break;
            case 14:
                Extended(ch, voice, hi, lo);
                break;
            case 22:
                ++ch.RetrigCount;
                if (ch.RetrigCount > lo) {
                    const int volume = LimitVolume(RetrigVolume(ch.Volume, hi));
                    Restart(voice);
                    // The voice gets the scaled volume while the channel keeps the unscaled one,
                    // so the next retrigger works from a value that has not been scaled already.
                    voice.Volume = ScaledVolume(volume);
                    ch.Volume = static_cast<int16_t>(volume);
                    ch.RetrigCount = 1;
                }
                break;
            default:
                break;
        }
    }
}
