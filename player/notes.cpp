// Notes, instruments and pitch: the first stage of every row.
#include "player/engine_internal.h"

// Turns the cells of a new row into channel state and requests to the sound driver. NoteTrigger
// merges each cell with what its channel remembers, gets periods from NotePeriod, and leaves the
// outcome in VoiceState as values plus flag bits. Commands it carries out itself, 9 and 12, are
// marked in CommandTaken.
const uint16_t SemitonePeriods[16] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140,
                                      1076, 1016, 960,  907,  1712, 1712, 1712, 1712};

// Shifts the octave 0 period right by the octave, then scales it inversely to the C4 speed. Note
// 0x40 at 8363 Hz gives 27392 >> 4 = 1712; at 16726 Hz it gives 856.
uint16_t NotePeriod(uint16_t Note, uint32_t C4Speed) {
    const uint16_t octave = (Note / 16) & 15;
    // Semitones 12 to 15 are no notes, but the padded table keeps the index in range.
    const uint32_t base = static_cast<uint32_t>(SemitonePeriods[Note % 16]) * 16;
    const uint32_t c4 = engine::UsableC4Speed(C4Speed);
    uint32_t period;
    if (c4 == 8363) {
        period = base >> octave;
    } else {
        period = ((8363 * base) >> octave) / c4;
    }
    // At most 8363 * 1712 * 16, so the period fits a signed 32-bit value.
    return engine::LimitPeriod(static_cast<int32_t>(period));
}

namespace {

enum StartMode { Start, Keep, Delay };

}  // namespace

void NoteTrigger() {
    using namespace engine;
    const PatternCell* row = CurrentRowCells();
    for (int c = 0; c < ActiveChannels && c < 32; ++c) {
        VoiceRecord& voice = VoiceState[c + VoiceBase];
        ChannelRecord& ch = ChannelState[c];
        const PatternCell& cell = RowCell(row, c);

        // Done before the skip below, so even an empty cell brings the voice back to the channel's
        // own period.
        voice.Period = ch.Period;
        if (cell.Note == NoteCut) {
            ch.Note = NoteCut;
        } else if (ch.Note == NoteCut) {
            ch.Note = ch.LastNote;
        }
        // Without a note or an instrument nothing starts here, and the cell's volume and command
        // are not looked at.
        if (cell.Note >= NoteCut && cell.Instrument == 0) continue;

        int volume = ch.Volume;
        uint16_t period = ch.Period;
        uint16_t note = ch.Note;
        uint16_t offset = 0;
        StartMode mode = Start;

        uint8_t ins;
        if (HoldsSample(cell.Instrument)) {
            ins = cell.Instrument;
            // The same instrument without a note only renews the volume; a note further down turns
            // this back to Start.
            if (ins == ch.Instrument) mode = Keep;
        } else {
            ins = ch.Instrument;
        }
        const InstrumentRecord& instrument = Instruments[ins];

        const uint8_t hi = cell.Param >> 4;
        const uint8_t lo = cell.Param & 15;
        uint32_t c4 = instrument.C4Speed;
        if (cell.Command == 14 && hi == 5) c4 = FinetuneSpeed[lo];

        // Tone portamento moves only the target; period keeps the channel's current value, so the
        // pitch can slide from there.
        if (cell.Command == 3 || cell.Command == 5) {
            mode = Keep;
            if (cell.Note < NoteCut) {
                note = cell.Note;
                ch.TargetPeriod = NotePeriod(note, c4);
            }
        } else if (cell.Note < NoteCut) {
            note = cell.Note;
            period = NotePeriod(note, c4);
            ch.TargetPeriod = period;
            ch.Period = period;
            mode = Start;
        }

        if (cell.Instrument != 0) {
            volume = instrument.Volume > 64 ? 64 : instrument.Volume;
            // A change of instrument starts the sample even under tone portamento.
            if (ch.Instrument != cell.Instrument) mode = Start;
        }

        // The first two bytes of a MOD sample are not played.
        if (ModuleKind == 1 && instrument.Length > 2) offset = 2;

        // Later sources win: channel volume, instrument default, volume column, then command 12.
        if (cell.Volume < 64) volume = cell.Volume;
        switch (cell.Command) {
            case 9:
                offset = static_cast<uint16_t>(cell.Param * 256);
                ch.CommandTaken = 1;
                ch.Command = 9;
                ch.Param = cell.Param;
                voice.SampleOffset = offset;
                // Lets a sample that is kept sounding move too; a start writes SampleOffset again
                // below.
                voice.Flags |= VoiceFlagJump;
                break;
            case 12:
                volume = cell.Param > 64 ? 64 : cell.Param;
                ch.CommandTaken = 1;
                ch.Command = 12;
                ch.Param = static_cast<uint8_t>(volume);
                break;
            case 14:
                if (hi == 8) {
                    ch.Pan = lo;
                    voice.Pan = lo;
                    voice.Flags |= VoiceFlagPan;
                } else if (hi == 12 && lo == 0) {
                    mode = Keep;
                    voice.Flags |= VoiceFlagStop;
                } else if (hi == 13) {
                    // A delayed note gets its instrument, period and volume now, but no start
                    // flag.
                    mode = lo > 0 ? Delay : Start;
                }
                break;
            default:
                break;
        }

        ch.Volume = static_cast<int16_t>(volume);
        ch.Note = note;
        ch.LastNote = note;
        ch.Instrument = ins;
        // The channel keeps the unscaled volume; only the voice gets the one with the global
        // volume applied.
        const uint16_t voiceVolume = ScaledVolume(volume);

        // An offset past the end is pulled back: parameter 16 asks for 4096, which becomes 3000 in
        // a 3000-byte sample.
        if (instrument.Length < offset)
            offset = instrument.Length < 0 ? 0 : static_cast<uint16_t>(instrument.Length);

        voice.Instrument = ins;
        voice.Period = period;
        if (mode == Start) {
            voice.Flags |= VoiceFlagStart;
            voice.SampleOffset = offset;
            voice.Volume = voiceVolume;
        } else {
            voice.Flags |= VoiceFlagVolume;
            voice.Volume = voiceVolume;
        }
    }
}
