// The player program's text screen, written straight into the text memory
// at B800:0000 as the players of the time did: a title bar, the module and
// the card, position and tempo, the time, and one line per channel with its
// note, instrument and a volume bar.
#include "playprog/playprog.h"

namespace {

// Paints the screen through PutChar, which drops cells outside the 80 by 25 area, so the drawing
// functions can run over the right edge without harm. DrawFrame clears everything and must come
// before DrawStatus, which overwrites just the changing fields. DrawStatus reads the player's
// current variables on each call and keeps no state of its own. Numbers are padded to a fixed
// width so that a short value wipes out a longer one drawn before it.
constexpr uint8_t Columns = 80;

// Colours: background in the high nibble, foreground in the low.
constexpr uint8_t BarColour = 0x1F;    // white on blue
constexpr uint8_t LabelColour = 0x07;  // grey
constexpr uint8_t ValueColour = 0x0F;  // white
constexpr uint8_t DimColour = 0x08;    // dark grey
constexpr uint8_t NoteColour = 0x0B;   // light cyan
constexpr uint8_t LowColour = 0x0A;    // light green
constexpr uint8_t HighColour = 0x0E;   // yellow
constexpr uint8_t HelpColour = 0x30;   // black on cyan

constexpr uint8_t ChannelTop = 7;     // first channel line
constexpr uint8_t ChannelLines = 16;  // two columns of 16
constexpr uint8_t BarCells = 16;      // a cell for every 4 of volume

constexpr uint8_t FullBlock = 0xDB;
constexpr uint8_t LightShade = 0xB0;

const char NoteNames[12][3] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

uint8_t* Cell(uint8_t Column, uint8_t Line) {
    return FarPtr(TextSegment, static_cast<uint16_t>((Line * Columns + Column) * 2));
}

void PutChar(uint8_t Column, uint8_t Line, uint8_t Attribute, uint8_t Char) {
    // Without the column check, text past the right edge would continue at the start of the next
    // line.
    if (Column >= Columns || Line >= 25) return;
    uint8_t* At = Cell(Column, Line);
    At[0] = Char;
    At[1] = Attribute;
}

// A Pascal string (length byte first), printable characters only, cut at
// its first zero and after Width characters.
void PutPascal(uint8_t Column, uint8_t Line, uint8_t Attribute, const uint8_t* Text, uint8_t Width) {
    uint8_t Length = Text[0];
    for (uint8_t I = 0; I < Width; ++I) {
        uint8_t Char = ' ';
        if (I < Length) {
            Char = Text[I + 1];
            // Shortening Length at the zero turns this character and the rest of the field into
            // spaces. It has to come before the next test, which uses Length to tell a control
            // character inside the text, shown as a dot, from padding.
            if (Char == 0) Length = I;
            if (Char < 0x20 || Char > 0x7E) Char = I < Length ? '.' : ' ';
        }
        PutChar(static_cast<uint8_t>(Column + I), Line, Attribute, Char);
    }
}

void PutHex(uint8_t Column, uint8_t Line, uint8_t Attribute, uint16_t Value, uint8_t Width) {
    for (uint8_t I = 0; I < Width; ++I) {
        // The highest digit comes first: 0x220 at width 3 is shifted by 8, 4 and 0 to give 220.
        // Leading zeros are kept, and digits above the width are not shown.
        const uint8_t Digit = static_cast<uint8_t>((Value >> (4 * (Width - 1 - I))) & 15);
        PutChar(static_cast<uint8_t>(Column + I), Line, Attribute,
                static_cast<uint8_t>(Digit < 10 ? '0' + Digit : 'A' + Digit - 10));
    }
}

// mm:ss of a time in milliseconds (minutes up to 999).
void PutTime(uint8_t Column, uint8_t Line, uint8_t Attribute, uint32_t Ms) {
    const uint32_t Seconds = Ms / 1000;
    // PutNumber keeps only the low digits, so without the cap 1000 minutes would show as 000. The
    // whole time takes six cells: 125000 ms gives 2:05 behind two spaces.
    PutNumber(Column, Line, Attribute, Seconds / 60 > 999 ? 999 : Seconds / 60, 3, ' ');
    PutChar(static_cast<uint8_t>(Column + 3), Line, Attribute, ':');
    PutNumber(static_cast<uint8_t>(Column + 4), Line, Attribute, Seconds % 60, 2, '0');
}

const char* CardName() {
    switch (SoundDevice) {
        case DeviceUltrasound:
            return "Gravis UltraSound";
        case DeviceBlaster:
            return "Sound Blaster";
        case DeviceBlasterPro:
            return "Sound Blaster Pro";
        case DeviceBlaster16:
            return "Sound Blaster 16";
        default:
            return "no sound card";
    }
}

// The limits keep the channel loop within the 32 places that the two columns offer, and a negative
// count draws none.
uint8_t Channels() {
    int16_t Count = ActiveChannels;
    if (Count > 32) Count = 32;
    if (Count < 0) Count = 0;
    return static_cast<uint8_t>(Count);
}

void PutChannel(uint8_t Channel) {
    const uint8_t Column = Channel < ChannelLines ? 0 : 40;
    const uint8_t Line = static_cast<uint8_t>(ChannelTop + Channel % ChannelLines);
    const ChannelRecord& Ch = ChannelState[Channel];
    const VoiceRecord& Voice = VoiceState[Channel + VoiceBase];
    PutNumber(static_cast<uint8_t>(Column + 1), Line, LabelColour, Channel + 1u, 2, ' ');

    const uint8_t NoteColumn = static_cast<uint8_t>(Column + 5);
    if (Ch.Instrument == 0) {
        // As wide as a note with its instrument, so it covers whatever the line showed before.
        PutText(NoteColumn, Line, DimColour, "--- --");
    } else if (Ch.Note == NoteCut) {
        PutText(NoteColumn, Line, NoteColour, "^^^");
        PutNumber(static_cast<uint8_t>(NoteColumn + 4), Line, ValueColour, Ch.Instrument, 2, '0');
    } else {
        // The low nibble is the semitone and the high one the octave, so 0x4A shows as A#4.
        // Semitones 12 to 15 have no name and must not reach the table.
        const uint8_t Semitone = static_cast<uint8_t>(Ch.Note & 15);
        const uint8_t Octave = static_cast<uint8_t>((Ch.Note >> 4) & 15);
        PutText(NoteColumn, Line, NoteColour, Semitone < 12 ? NoteNames[Semitone] : "??");
        PutChar(static_cast<uint8_t>(NoteColumn + 2), Line, NoteColour,
                static_cast<uint8_t>('0' + Octave % 10));
        PutChar(static_cast<uint8_t>(NoteColumn + 3), Line, NoteColour, ' ');
        PutNumber(static_cast<uint8_t>(NoteColumn + 4), Line, ValueColour, Ch.Instrument, 2, '0');
    }

    // The bar: what the voice plays at now, global volume applied; nothing
    // while playback is stopped.
    uint16_t Volume = Playing ? Voice.Volume : 0;
    // Keeps the bar within its 16 cells and the number within its two digits.
    if (Volume > 64) Volume = 64;
    // Rounded up so that a volume of 1 still lights a cell: 1 gives 1, 4 gives 1, 5 gives 2 and 64
    // gives 16.
    const uint8_t Lit = static_cast<uint8_t>((Volume + 3) / 4);
    const uint8_t BarColumn = static_cast<uint8_t>(Column + 12);
    // The unlit cells are drawn too, which is what erases the bar when the volume falls. The first
    // 12 cells, up to volume 48, are green and the last four yellow.
    for (uint8_t I = 0; I < BarCells; ++I) {
        if (I < Lit)
            PutChar(static_cast<uint8_t>(BarColumn + I), Line, I < 12 ? LowColour : HighColour, FullBlock);
        else
            PutChar(static_cast<uint8_t>(BarColumn + I), Line, DimColour, LightShade);
    }
    PutNumber(static_cast<uint8_t>(BarColumn + BarCells + 1), Line, ValueColour, Volume, 2, ' ');
}

}  // namespace

// Writes no padding, so a shorter text leaves the end of a longer one standing.
void PutText(uint8_t Column, uint8_t Line, uint8_t Attribute, const char* Text) {
    for (uint8_t I = 0; Text[I] != 0; ++I)
        PutChar(static_cast<uint8_t>(Column + I), Line, Attribute, static_cast<uint8_t>(Text[I]));
}

// Works from the last digit to the left, and a value too wide for the field loses its high digits:
// 1234 at width 3 shows 234.
void PutNumber(uint8_t Column, uint8_t Line, uint8_t Attribute, uint32_t Value, uint8_t Width, char Fill) {
    for (uint8_t I = Width; I > 0; --I) {
        // The last place is never blank, so zero shows as a single 0. Further left, a value used
        // up means that only fill remains: 7 at width 3 with spaces gives two spaces and a 7.
        const bool Blank = Value == 0 && I < Width;
        PutChar(static_cast<uint8_t>(Column + I - 1), Line, Attribute,
                static_cast<uint8_t>(Blank ? Fill : '0' + Value % 10));
        Value /= 10;
    }
}

void FillLine(uint8_t Line, uint8_t Attribute) {
    for (uint8_t C = 0; C < Columns; ++C) PutChar(C, Line, Attribute, ' ');
}

void DrawFrame() {
    // Wipes what the screen held before; the title bar and the help bar are then laid over it.
    for (uint8_t Line = 0; Line < 25; ++Line) FillLine(Line, LabelColour);
    FillLine(0, BarColour);
    PutText(1, 0, BarColour, "frostplay");
    PutText(12, 0, BarColour, PlayFileName);

    PutText(1, 1, LabelColour, "Title");
    PutPascal(9, 1, ValueColour, SongTitle, 30);
    PutText(41, 1, LabelColour, "Format");
    if (ModuleKind == 2) {
        PutText(49, 1, ValueColour, "S3M");
    } else {
        PutText(49, 1, ValueColour, "MOD");
        // The signature is four bare bytes with no terminator, so a length byte is put in front
        // for PutPascal, which also replaces unprintable bytes with dots. Modules with 15
        // instruments carry no signature, hence the test for 31.
        const uint8_t Sign[5] = {4, Signature[0], Signature[1], Signature[2], Signature[3]};
        if (InstrumentCount == 31) PutPascal(53, 1, ValueColour, Sign, 4);
    }
    PutNumber(58, 1, ValueColour, static_cast<uint16_t>(ChannelCount), 2, ' ');
    PutText(61, 1, LabelColour, "channels");

    PutText(1, 2, LabelColour, "Card");
    PutText(9, 2, ValueColour, CardName());
    if (SoundDevice != DeviceNone) {
        PutText(28, 2, LabelColour, "port");
        PutHex(33, 2, ValueColour, DevicePort, 3);
        PutChar(36, 2, ValueColour, 'h');
        PutText(39, 2, LabelColour, "IRQ");
        PutNumber(43, 2, ValueColour, DeviceIrq, 2, ' ');
    }
    // The DMA channel and mixing rate are shown only for software mixing; with hardware voices the
    // number of voices takes their place.
    if (OutputMode == OutputSoftwareMixing) {
        PutText(47, 2, LabelColour, "DMA");
        PutNumber(51, 2, ValueColour, DeviceDma, 1, ' ');
        PutNumber(54, 2, ValueColour, MixRate, 5, ' ');
        PutText(60, 2, LabelColour, "Hz mixed, mono");
    } else if (OutputMode == OutputHardwareVoices) {
        PutNumber(47, 2, ValueColour, static_cast<uint16_t>(Channels()), 2, ' ');
        PutText(50, 2, LabelColour, "hardware voices");
    }

    for (uint8_t C = 0; C < Columns; ++C) PutChar(C, 5, DimColour, '-');
    PutText(1, 6, LabelColour, "Ch  Note In  Volume");
    PutText(41, 6, LabelColour, "Ch  Note In  Volume");

    FillLine(24, HelpColour);
    PutText(1, 24, HelpColour, "Esc/Q quit   N next file   Left/Right order back/on");
}

void DrawStatus() {
    PutText(1, 3, LabelColour, "Order");
    PutNumber(9, 3, ValueColour, CurrentOrder, 3, '0');
    PutChar(12, 3, LabelColour, '/');
    // Orders count from 0, so the last one is SongLength - 1. An empty song shows 000 rather than
    // the digits of a wrapped subtraction.
    PutNumber(13, 3, ValueColour, SongLength > 0 ? SongLength - 1u : 0u, 3, '0');
    PutText(19, 3, LabelColour, "Row");
    PutNumber(23, 3, ValueColour, CurrentRow, 2, '0');
    PutText(28, 3, LabelColour, "Pattern");
    PutNumber(36, 3, ValueColour, Orders[CurrentOrder], 3, '0');
    PutText(41, 3, LabelColour, "Speed");
    PutNumber(47, 3, ValueColour, Speed, 3, ' ');
    PutText(53, 3, LabelColour, "Tempo");
    PutNumber(59, 3, ValueColour, Tempo, 3, ' ');

    PutText(1, 4, LabelColour, "Time");
    PutTime(8, 4, ValueColour, ElapsedMs);
    PutChar(15, 4, LabelColour, '/');
    PutTime(16, 4, ValueColour, TotalMs);
    // The trial run gave up at its limit, so the total is only a lower bound. The sign fits
    // directly behind the six cells of the time.
    if (TotalUnbounded) PutChar(22, 4, ValueColour, '+');
    if (PlayLoops > 1) {
        PutText(28, 4, LabelColour, "Pass");
        PutNumber(33, 4, ValueColour, PlayPass, 3, ' ');
        PutChar(36, 4, LabelColour, '/');
        PutNumber(37, 4, ValueColour, PlayLoops, 3, ' ');
    }
    PutText(41, 4, LabelColour, "Global volume");
    PutNumber(55, 4, ValueColour, GlobalVolume, 2, ' ');
    // Tested before Playing, so a song that ended and was then stopped still reads as ended.
    if (SongEnded)
        PutText(66, 4, HighColour, "end of song");
    else if (!Playing)
        PutText(66, 4, HighColour, "stopped");

    const uint8_t Count = Channels();
    for (uint8_t C = 0; C < Count; ++C) PutChannel(C);
}
