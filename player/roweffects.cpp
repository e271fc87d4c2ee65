// Row effects: the second stage of every row. Takes the volume column and the
// command of each cell, resolves parameter memories and does what a command
// does once per row, including the flow of the song.
#include "player/engine_internal.h"

namespace {

using namespace engine;

// The loop variables are shared by the whole song, not kept per channel. With a parameter of 2 the
// first pass sets LoopCount to 2 and jumps with 1 left, the second jumps with 0 left and the third
// falls through, so the section plays three times.
void PatternLoop(uint8_t lo) {
    if (lo == 0) {
        LoopStartRow = CurrentRow;
        return;
    }
    if (!LoopActive) {
        LoopCount = lo;
        LoopActive = 1;
    }
    if (LoopCount == 0) {
        LoopActive = 0;
        // A later loop that sets no start of its own goes back to row 0.
        LoopStartRow = 0;
    } else {
        --LoopCount;
        NextRow = static_cast<uint8_t>(LoopStartRow);
        // PlayerTick adds one to the row at the boundary unless this flag is set; without it the
        // row after LoopStartRow would play.
        JumpPending = 1;
    }
}

// Handles command 14, whose high nibble selects the action and low nibble is its argument.
void Extended(ChannelRecord& ch, VoiceRecord& voice, uint8_t hi, uint8_t lo) {
    switch (hi) {
        case 1:
            // A smaller period is a higher pitch, so subtracting slides up.
            SetChannelPeriod(ch, voice, ch.Period - lo * 4);
            break;
        case 2:
            SetChannelPeriod(ch, voice, ch.Period + lo * 4);
            break;
        case 4:
            ch.VibratoWave = lo;
            break;
        case 6:
            PatternLoop(lo);
            break;
        case 8:
            ch.Pan = lo;
            voice.Pan = lo;
            voice.Flags |= VoiceFlagPan;
            break;
        case 10:
            SetChannelVolume(ch, voice, LimitVolume(ch.Volume + lo));
            break;
        case 11:
            SetChannelVolume(ch, voice, LimitVolume(ch.Volume - lo));
            break;
        case 13:
            if (lo > 0) {
                ch.EffectDelay = static_cast<uint8_t>(lo + 1);
            } else {
                ch.Command = NoCommand;
            }
            break;
        case 14:
            // PlayerTick counts this down once per Speed ticks without reading a new row: a value
            // of 2 holds the row for three times its normal length.
            PatternDelay = lo;
            break;
        default:  // 0, 3, 7, 15 do nothing; 5, 9, 12 act elsewhere
            break;
    }
}

// The S3M slides: fine and extra-fine forms act here, the normal form becomes
// the MOD portamento. Both directions share PortaDownMemory.
void S3mSlide(ChannelRecord& ch, VoiceRecord& voice, uint8_t p, bool up) {
    if (p == 0) {
        p = ch.PortaDownMemory;
    } else {
        ch.PortaDownMemory = p;
    }
    const uint8_t hi = p >> 4;
    const uint8_t lo = p & 15;
    const int sign = up ? -1 : 1;
    // The fine form moves four period units per step, at once: F3h upward takes 12 off the period
    // and leaves command 14 with parameter 13h.
    if (hi == 15) {
        ch.Command = 14;
        ch.Param = static_cast<uint8_t>((up ? 0x10 : 0x20) + lo);
        ch.Period = LimitPeriod(ch.Period + sign * lo * 4);
    } else if (hi == 14) {
        // The extra-fine form moves single units, so E3h changes the period by 3.
        ch.Command = up ? 20 : 19;
        ch.Param = lo;
        ch.Period = LimitPeriod(ch.Period + sign * lo);
    } else {
        // The period stays as it is here; the channel only takes on command 1 or 2 with the
        // resolved parameter.
        ch.Command = up ? 1 : 2;
        ch.Param = p;
    }
    ch.EffectDelay = 2;
    voice.Period = ch.Period;
}

// The order of the tests settles the ambiguous bytes: FFh is a fine slide down by 15, while F0h
// and 0Fh fail both fine tests and become normal slides up and down by 15.
void S3mVolumeSlide(ChannelRecord& ch, VoiceRecord& voice, uint8_t p) {
    if (p == 0) p = ch.VolumeSlideMemory;
    const uint8_t hi = p >> 4;
    const uint8_t lo = p & 15;
    if (hi == 15 && lo != 0) {
        SetChannelVolume(ch, voice, LimitVolume(ch.Volume - lo));
    } else if (lo == 15 && hi != 0) {
        SetChannelVolume(ch, voice, LimitVolume(ch.Volume + hi));
    } else {
        if (lo > 0) {
            p = lo;
            ch.VolumeSlideStep = static_cast<int8_t>(-lo);
        } else {
            ch.VolumeSlideStep = static_cast<int8_t>(hi);
        }
        ch.Command = 10;
    }
    ch.Param = p;
    // A fine slide is remembered as the whole byte, so a later zero parameter repeats it as a fine
    // slide.
    ch.VolumeSlideMemory = p;
    ch.EffectDelay = 2;
}

// Volume slide parameter: a low nibble slides down, otherwise the high nibble slides up.
uint8_t SlideStep(ChannelRecord& ch, uint8_t p) {
    // The low nibble wins when both are set: 35h gives a step of -5 and returns 5, while 40h gives
    // +4 and returns 40h. Callers store the result as the new memory.
    if ((p & 15) > 0) {
        p = p & 15;
        ch.VolumeSlideStep = static_cast<int8_t>(-p);
    } else {
        ch.VolumeSlideStep = static_cast<int8_t>(p >> 4);
    }
    return p;
}

// Values up to 31 set the speed and larger ones the tempo, so the division below never sees zero.
// Adding half the tempo rounds to nearest: 150 gives 167, where plain division would give 166.
void SetSpeedOrTempo(uint8_t p) {
    if (p <= 31) {
        Speed = p;
        return;
    }
    Tempo = p;
    TickReload = static_cast<uint16_t>((Tempo / 2 + 25000) / Tempo);
    SamplesPerTick = SamplesPerTickAt(Tempo);
}

// Resolves the cell's command, and may replace ch.Command and ch.Param with the form that stays in
// force after the row stage.
void RowWork(ChannelRecord& ch, VoiceRecord& voice, uint8_t cmd, uint8_t p) {
    const uint8_t hi = p >> 4;
    const uint8_t lo = p & 15;
    switch (cmd) {
        case 0:
            if (p != 0) {
                ch.ArpeggioX = hi;
                ch.ArpeggioY = lo;
            }
            // A zero parameter reuses the last pair of nibbles, so Param is rebuilt from them.
            ch.Param = static_cast<uint8_t>(ch.ArpeggioX * 16 + ch.ArpeggioY);
            ch.ArpeggioStep = 0;
            ch.LastNote = ch.Note;
            break;
        case 1:
            if (p == 0) {
                ch.Param = ch.PortaUpMemory;
            } else {
                ch.PortaUpMemory = p;
            }
            ch.EffectDelay = 2;
            break;
        case 2:
            if (p == 0) {
                ch.Param = ch.PortaDownMemory;
            } else {
                ch.PortaDownMemory = p;
            }
            ch.EffectDelay = 2;
            break;
        case 3:
            if (p > 0) {
                ch.Param = p;
                ch.PortaSpeed = p;
            } else {
                ch.Param = static_cast<uint8_t>(ch.PortaSpeed);
            }
            // A channel already at its target has nothing to slide, so the command is dropped.
            if (ch.Period != ch.TargetPeriod) {
                ch.EffectDelay = 2;
            } else {
                ch.Command = NoCommand;
            }
            break;
        case 4: {
            // Each nibble has its own memory: 03h after 48h keeps speed 4, takes depth 3 and
            // stores 43h.
            const uint8_t depth = lo != 0 ? lo : (ch.VibratoParam & 15);
            const uint8_t speed = hi != 0 ? hi : (ch.VibratoParam >> 4);
            ch.VibratoParam = static_cast<uint8_t>(speed * 16 + depth);
            ch.Param = ch.VibratoParam;
            break;
        }
        case 5:
            // VolumeSlideMemory is shared by commands 5, 6, 10 and 21, so a zero here can repeat a
            // slide given by another of them.
            if (p == 0) p = ch.VolumeSlideMemory;
            if ((p & 15) > 0) p = p & 15;
            ch.VolumeSlideMemory = p;
            ch.Param = p;
            break;
        case 6:
            if (p == 0) p = ch.VolumeSlideMemory;
            p = SlideStep(ch, p);
            ch.VolumeSlideMemory = p;
            ch.Param = p;
            break;
        case 7:
            if (p > 0) {
                ch.Param = p;
                ch.TremoloMemory = p;
            } else {
                ch.Param = ch.TremoloMemory;
            }
            break;
        case 8: {
            // Parameters above 0x80 other than 0xA4 name no pan: it stays.
            int pan = -1;
            if (p == 0x80) {
                pan = 15;
            } else if (p == 0xA4) {
                pan = 7;
            } else if (p < 0x80) {
                // Scales 0 to 7Fh onto pan positions 0 to 15; 40h becomes 8.
                pan = p / 8;
            }
            if (pan >= 0) {
                ch.Pan = static_cast<uint8_t>(pan);
                voice.Pan = static_cast<uint8_t>(pan);
                voice.Flags |= VoiceFlagPan;
            }
            break;
        }
        case 9:
            voice.SampleOffset = static_cast<uint16_t>(p * 256);
            voice.Flags |= VoiceFlagJump;
            break;
        case 10:
            if (p == 0) p = ch.VolumeSlideMemory;
            p = SlideStep(ch, p);
            ch.Param = p;
            ch.VolumeSlideMemory = p;
            ch.EffectDelay = 2;
            break;
        case 11:
            // A jump to the song's length or beyond (B FEh, say) is how a
            // composer ends the song: it restarts at order 0, as the order
            // list does when it runs past its end.
            NextOrder = p < SongLength ? p : 0;
            // A break to a row in an earlier channel has already chosen NextRow, and the jump
            // keeps it. Command 13 likewise keeps an order already chosen, so the two combine in
            // either channel order.
            if (!JumpPending) NextRow = 0;
            JumpPending = 1;
            break;
        case 12: {
            const uint8_t volume = p > 64 ? 64 : p;
            ch.Param = volume;
            SetChannelVolume(ch, voice, volume);
            break;
        }
        case 13:
            if (!JumpPending) NextOrder = static_cast<uint8_t>(CurrentOrder + 1);
            // The parameter is read as two decimal digits: 12h means row 12, not 18.
            NextRow = static_cast<uint8_t>(hi * 10 + lo);
            JumpPending = 1;
            break;
        case 14:
            Extended(ch, voice, hi, lo);
            break;
        case 15:
            SetSpeedOrTempo(p);
            break;
        case 16:
            // Unlike command 15, the full byte is a speed, with no split at 31.
            Speed = p;
            break;
        case 17:
            S3mSlide(ch, voice, p, false);
            break;
        case 18:
            S3mSlide(ch, voice, p, true);
            break;
        case 21:
            S3mVolumeSlide(ch, voice, p);
            break;
        case 22:
            // Nothing happens once per row, but the case keeps the default branch from clearing
            // the command.
            break;
        case 23:
            // Values above 64 are ignored, not clamped.
            if (p <= 64) GlobalVolume = p;
            break;
        case NoCommand:
            break;
        default:
            ch.Command = NoCommand;
            ch.Param = 0;
            break;
    }
}

}  // namespace

// Runs after NoteTrigger on the tick that reads a row. The flow variables first get values that
// mean no jump; commands then override them, and PlayerTick acts on them at later ticks.
void RowEffects() {
    const PatternCell* row = CurrentRowCells();
    NextOrder = CurrentOrder;
    NextRow = CurrentRow;
    JumpPending = 0;
    PatternDelay = 0;
    for (int c = 0; c < ActiveChannels && c < 32; ++c) {
        VoiceRecord& voice = VoiceState[c + VoiceBase];
        ChannelRecord& ch = ChannelState[c];
        const PatternCell& cell = RowCell(row, c);

        // Comes before the CommandTaken test so that a cut also stops the voice of a channel whose
        // cell is skipped.
        if (ch.Note == NoteCut) voice.Flags |= VoiceFlagStop;
        if (ch.CommandTaken) {
            ch.CommandTaken = 0;
            continue;
        }
        const uint8_t cmd = cell.Command;
        const uint8_t p = cell.Param;
        // Command still holds the previous row's value here, so this must precede the assignment
        // below; a count survives only from a row that ended with command 22.
        if (ch.Command != 22) ch.RetrigCount = 0;
        ch.EffectDelay = 0;
        ch.Command = cmd;
        ch.Param = p;
        // The volume column goes first so that a slide in the same cell starts from it. Command 12
        // sets the volume itself and overrides the column.
        if (cell.Volume < NoVolume && cmd != 12) {
            SetChannelVolume(ch, voice, cell.Volume > 64 ? 64 : cell.Volume);
        }
        RowWork(ch, voice, cmd, p);
        // Tested on the channel, not the cell, because RowWork may have rewritten the command.
        const bool retriggering = ch.Command == 22 || (ch.Command == 14 && (ch.Param >> 4) == 9);
        if (!retriggering) ch.RetrigCount = 0;
    }
}
