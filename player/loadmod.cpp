// The module dispatch and the MOD loader.
#include <cstring>

#include "player/player.h"

// The note table: the Amiga period of each of the 60 notes of octaves 2..6,
// as trackers write them into MOD patterns.
const uint16_t PeriodTable[61] = {
    0,                                                                     // unused
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,  // octave 2
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,  // octave 3
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,  // octave 4
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,  // octave 5
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,   // octave 6
};

// Turns a note number counted from 1 into octave in the high nibble and semitone in the low one: 1
// gives 20h, 25 gives 40h and 60 gives 6Bh. Number must be at least 1.
uint8_t NoteMap(uint16_t Number) {
    return static_cast<uint8_t>((2 + (Number - 1) / 12) * 16 + (Number - 1) % 12);
}

// Relies on PeriodTable falling from entry 1 to 60. The search stops at the first entry not above
// Period, then steps back if the entry before it is nearer. Between entries 856 and 808, a period
// of 840 is 16 from the first and 32 from the second, so it takes 856. A tie keeps the later
// entry.
uint8_t PeriodToNote(uint16_t Period) {
    uint16_t n = 1;
    while (n <= 60 && PeriodTable[n] > Period) ++n;
    // Periods below the whole table become the last note.
    if (n > 60) n = 60;
    if (n < 60 && n > 1 && Period < PeriodTable[n - 1] && Period > PeriodTable[n]) {
        if (PeriodTable[n - 1] - Period < Period - PeriodTable[n]) --n;
    }
    return NoteMap(n);
}

namespace {

uint16_t BigEndianWord(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The run time's number conversion: leading blanks skipped, an optional sign,
// decimal digits or $ and hexadecimal digits, and nothing after them.
bool ReadNumber(const uint8_t* text, int length, int& value) {
    int i = 0;
    while (i < length && text[i] == ' ') ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < length && text[i] == '$') {
        base = 16;
        ++i;
    }
    // Failure leaves `value` untouched, so the caller's preset stands.
    if (i >= length) return false;
    int result = 0;
    for (; i < length; ++i) {
        const uint8_t ch = text[i];
        int digit;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (base == 16 && ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else if (base == 16 && ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        } else {
            return false;
        }
        result = result * base + digit;
    }
    value = negative ? -result : result;
    return true;
}

}  // namespace

void ReadModHeader() {
    std::memset(&Song, 0, sizeof Song);
    InstrumentCount = 31;
    SongTitle[0] = 20;
    std::memcpy(SongTitle + 1, FileBuffer, 20);
    std::memcpy(Signature, FileBuffer + 1080, 4);

    // Stays at 32 if the signature has the right letters but no readable number before them.
    int channels = 32;
    const uint8_t* sig = Signature;
    if (std::memcmp(sig, "M.K.", 4) == 0 || std::memcmp(sig, "M!K!", 4) == 0) {
        channels = 4;
    } else if (std::memcmp(sig + 1, "CHN", 3) == 0) {
        // "6CHN" gives 6 here, and "16CH" gives 16 in the branch below.
        ReadNumber(sig, 1, channels);
    } else if (std::memcmp(sig + 2, "CH", 2) == 0) {
        ReadNumber(sig, 2, channels);
    } else {
        // With no known signature the file is taken as the older layout: 15 instruments, 4
        // channels and no signature field.
        channels = 4;
        InstrumentCount = 15;
    }
    // A pattern row holds 1 to 32 cells.
    if (channels > 32 || channels < 1) {
        LoadStatus = 1;
        return;
    }

    if (InstrumentCount == 15) {
        std::memcpy(Orders, FileBuffer + 472, 128);
        // Song length at 20 + 15 * 30 = 470, orders at 472 and 128 bytes of them put the patterns
        // at 600. The other layout leaves the file position as it is.
        Seek(ModuleFile, 600);
        SongLength = FileBuffer[470];
    } else {
        SongLength = FileBuffer[950];
        std::memcpy(Orders, FileBuffer + 952, 128);
    }
    ChannelCount = static_cast<int16_t>(channels);
    ActiveChannels = static_cast<int16_t>(channels);

    PatternCount = 0;
    // Looks at the whole order table, even past SongLength, since the highest number found tells
    // how many patterns the file stores. Numbers above 127 would not fit the 128-entry pattern
    // tables.
    for (int i = 0; i < 128; ++i) {
        if (Orders[i] > 127) {
            LoadStatus = 2;
            return;
        }
        if (Orders[i] > PatternCount) PatternCount = Orders[i];
    }
    static const uint8_t pans[4] = {3, 12, 12, 3};
    for (int c = 0; c < 32; ++c) ChannelPan[c] = pans[c & 3];
    InitialSpeed = 6;
    InitialTempo = 125;
    ModuleKind = 1;
    // Until here this held the highest pattern number; a highest number of 12 means 13 patterns.
    PatternCount = static_cast<uint16_t>(PatternCount + 1);
}

void ReadModInstruments() {
    ClearInstruments();
    for (int i = 1; i <= InstrumentCount; ++i) {
        // Instruments count from 1 while the file's 30-byte headers start right after the 20-byte
        // title.
        const uint8_t* header = FileBuffer + 20 + (i - 1) * 30;
        InstrumentRecord& ins = Instruments[i];
        ins.Name[0] = 22;
        std::memcpy(ins.Name + 1, header, 22);
        ins.Name[23] = 0;
        // Word counts are doubled in 16 bits.
        ins.Length = static_cast<uint16_t>(BigEndianWord(header + 22) * 2);
        ins.Finetune = header[24];
        ins.C4Speed = FinetuneSpeed[header[24] & 15];
        ins.Volume = header[25];
        ins.LoopBegin = static_cast<uint16_t>(BigEndianWord(header + 26) * 2);
        const uint16_t loopLength = static_cast<uint16_t>(BigEndianWord(header + 28) * 2);
        // A loop length of one word, 2 bytes, is how a MOD marks a sample without a loop.
        if (loopLength < 3) {
            ins.LoopBegin = 0;
            ins.LoopEnd = 0;
        } else {
            ins.Looped = 1;
            ins.LoopEnd = ins.LoopBegin + loopLength;
        }
        // Length 1000 with a loop from 600 to 1400 is cut to end at 1000.
        if (ins.LoopEnd > ins.Length) ins.LoopEnd = ins.Length;
        // A loop that would begin at or past the end of the sample is no loop.
        if (ins.Looped && ins.LoopEnd <= ins.LoopBegin) {
            ins.Looped = 0;
            ins.LoopBegin = 0;
            ins.LoopEnd = 0;
        }
        // Set even for an empty sample; HoldsSample() tests this value.
        ins.Kind = 1;
    }
}

void ReadModPattern(uint16_t Pattern) {
    (void)Pattern;
    // 64 rows of one cell per channel: 4 channels make 256 cells or 1024 bytes, 32 channels make
    // 2048 cells or 8192 bytes. Both buffers must hold that much.
    const uint16_t cells = static_cast<uint16_t>(ChannelCount * 64);
    // A file that ends inside a pattern ends the program (I/O error 100).
    BlockRead(ModuleFile, FileBuffer, static_cast<uint16_t>(cells * 4));
    for (uint16_t i = 0; i < cells; ++i) {
        const uint8_t* raw = FileBuffer + i * 4;
        PatternCell& cell = PatternBuffer[i];
        // The bytes 13h 58h 2Ch 20h give period 358h (856), instrument 12h (18), command 0Ch and
        // parameter 20h.
        const uint16_t period = static_cast<uint16_t>(((raw[0] & 0x0F) << 8) | raw[1]);
        const uint8_t effect = raw[2] & 0x0F;
        cell.Instrument = static_cast<uint8_t>((raw[0] & 0xF0) | (raw[2] >> 4));
        cell.Command = effect;
        cell.Param = raw[3];
        // Effect 0 with a nonzero parameter is a real command and stays 0.
        if (effect == 0 && raw[3] == 0) cell.Command = NoCommand;
        cell.Volume = NoVolume;
        cell.Note = period == 0 ? NoNote : PeriodToNote(period);
    }
}

void LoadModSamples() {
    // Sample data cut short by the end of the file is no error for a MOD:
    // the sample reads run without I/O checks, and what they leave pending
    // is dropped once all are stored.
    SetIoChecks(false);
    // Visits slots 0 to 31 even for a 15-instrument file.
    for (uint16_t i = 0; i <= 31; ++i) {
        if (OutputMode == OutputHardwareVoices) {
            LoadSampleToDram(ModuleFile, SampleCursor, i, 0);
        } else if (OutputMode == OutputSoftwareMixing) {
            LoadSampleToEms(ModuleFile, SampleCursor, i, 0);
        }
    }
    // Drops what the sample reads left, and the call after Close() drops any error from closing.
    // Checks come back on only after both, so a short file does not end the program.
    IOResult();
    Close(ModuleFile);
    IOResult();
    SetIoChecks(true);
}

void LoadMod(const char* FileName) {
    if (!BeginLoad(FileName, ModHeaderBytes)) return;
    ReadModHeader();
    if (LoadStatus != 0) {
        Close(ModuleFile);
        ReleaseBuffers();
        return;
    }
    ReadModInstruments();
    if (!StorePatterns(ReadModPattern, nullptr)) return;
    LoadStage = 1;
    LoadModSamples();
    ReleaseBuffers();
    ModuleLoaded = 1;
}

// A file is an S3M module when it says so at offset 44; any other is read
// as a MOD.
void LoadModule(const char* FileName) {
    uint8_t tag[4] = {};
    SetIoChecks(false);
    Assign(ModuleFile, FileName);
    Reset(ModuleFile, 1);
    if (IOResult() != 0) {
        SetIoChecks(true);
        LoadStatus = 2;
        return;
    }
    Seek(ModuleFile, 44);
    BlockRead(ModuleFile, tag, 4);
    const bool readable = IOResult() == 0;
    Close(ModuleFile);
    IOResult();
    SetIoChecks(true);
    if (!readable) {
        LoadStatus = 2;
        return;
    }
    if (std::memcmp(tag, "SCRM", 4) == 0) {
        LoadS3m(FileName);
    } else {
        LoadMod(FileName);
    }
}
