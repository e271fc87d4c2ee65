// The player program's main line: the command tail, the card, the module,
// a silent trial run for the song's length, then playing with the text
// screen until the song comes round to a row it has already played.
#include "playprog/playprog.h"

#include "player/sample_read.h"
#include "player/songend.h"
#include "vga/vga.h"

char PlayFileName[80];
uint8_t PlayLoops = 1;
uint8_t PlayPass = 1;
uint8_t SongEnded = 0;
uint32_t ElapsedMs = 0;
uint32_t ElapsedNs = 0;
uint32_t TotalMs = 0;
uint8_t TotalFrozen = 0;
uint8_t TotalUnbounded = 0;
uint32_t SampleDataStart = 0;
uint32_t SampleDataBytes = 0;

void GetPlayStatus(PlayStatus& Status) {
    Status.Playing = Playing;
    Status.ElapsedMs = ElapsedMs;
    Status.TotalMs = TotalMs;
    Status.Order = CurrentOrder;
    Status.SongLength = SongLength;
    Status.Row = CurrentRow;
    Status.TotalFrozen = TotalFrozen;
    Status.TotalUnbounded = TotalUnbounded;
    Status.LoadStage = LoadStage;
    Status.SampleDataStart = SampleDataStart;
    Status.SampleDataBytes = SampleDataBytes;
}

void ResetPlayStatus() {
    ElapsedMs = 0;
    ElapsedNs = 0;
    TotalMs = 0;
    PlayPass = 1;
    SongEnded = 0;
    LoadStage = 0;
    SampleDataStart = 0;
    SampleDataBytes = 0;
}

namespace {

// The rows played in this pass, by the same rule frostinfo measures with.
RowHistoryRecord PassRows;
uint8_t TrialRun = 0;       // MeasureSong is playing
uint8_t TrialRepeated = 0;  // its song came round
ExitProcedure PlaySavedExitProc = nullptr;
ExitProcedure PlayAbortSavedProc = nullptr;

// The trial run stops after two hours of song, whatever the song does.
constexpr uint32_t TrialLimitMs = 2u * 60u * 60u * 1000u;

char Upper(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}

void PlayExitProc() {
    SetExitProc(PlaySavedExitProc);
    ReleasePatternHandle();
}

// Runs before the player's own exit handler when the program ends early (a
// module cut inside its samples, patterns too large for the EMS): the card
// is closed as at a normal end, so the player's 30 bells, meant for a demo
// that dies unseen, do not hold up a list of files. CloseDevice takes the
// player's handler out of the chain.
void PlayAbortProc() {
    SetExitProc(PlayAbortSavedProc);
    CloseDevice();
}

void EndProgram(uint8_t Code) {
    StopPlaying();
    FreeModule();
    CloseDevice();
    Halt(Code);
}

}  // namespace

void ParseCommandTail(const char* Text, uint8_t Length) {
    PlayFileName[0] = 0;
    PlayLoops = 1;
    uint8_t I = 0;
    while (I < Length) {
        while (I < Length && (Text[I] == ' ' || Text[I] == '\t')) ++I;
        if (I >= Length) break;
        if (Text[I] == '/' && I + 1 < Length && Upper(Text[I + 1]) == 'L') {
            I += 2;
            if (I < Length && Text[I] == ':') ++I;
            uint16_t Value = 0;
            uint8_t Digits = 0;
            while (I < Length && Text[I] >= '0' && Text[I] <= '9') {
                if (Value < 1000) Value = static_cast<uint16_t>(Value * 10 + (Text[I] - '0'));
                ++I;
                ++Digits;
            }
            if (Digits > 0) PlayLoops = static_cast<uint8_t>(Value < 1 ? 1 : (Value > 255 ? 255 : Value));
            continue;
        }
        // The first word that is no switch is the file name.
        const bool Take = PlayFileName[0] == 0;
        uint8_t N = 0;
        while (I < Length && Text[I] != ' ' && Text[I] != '\t') {
            if (Take && N < sizeof PlayFileName - 1) PlayFileName[N++] = Text[I];
            ++I;
        }
        if (Take) PlayFileName[N] = 0;
    }
}

void ReadCommandTail() {
    Registers Regs;
    Regs.AX = 0x6200;
    Intr(0x21, Regs);
    const uint8_t* Tail = FarPtr(Regs.BX, 0x80);
    uint8_t Length = Tail[0];
    if (Length > 126) Length = 126;
    ParseCommandTail(reinterpret_cast<const char*>(Tail + 1), Length);
}

void AddTickTime(uint32_t& Ms, uint32_t& Ns) {
    if (Tempo == 0) return;
    // 2.5 / Tempo seconds, to the nanosecond.
    const uint32_t Sum = Ns + 2500000000u / Tempo;
    Ms += Sum / 1000000u;
    Ns = Sum % 1000000u;
}

void PlayEnterPattern(uint16_t Index) {
    EmsEnterPattern(Index);
    if (!Playing) return;
    if (VisitRow(PassRows, CurrentRowState())) return;
    if (TrialRun) {
        TrialRepeated = 1;
    } else if (PlayPass < PlayLoops) {
        // The next pass starts here: this row is its first.
        ++PlayPass;
        ClearRowHistory(PassRows);
        VisitRow(PassRows, CurrentRowState());
    } else {
        SongEnded = 1;
    }
}

void PlayExpectPattern(uint16_t Index) {
    EmsExpectPattern(Index);
    if (!Playing || TrialRun || SongEnded) return;
    // A tick with a jump pending announces its pattern twice: the time
    // counts once.
    static uint8_t SecondCallDue = 0;
    if (JumpPending) {
        SecondCallDue = static_cast<uint8_t>(!SecondCallDue);
        if (!SecondCallDue) return;
    } else {
        SecondCallDue = 0;
    }
    AddTickTime(ElapsedMs, ElapsedNs);
    // Speed 0 holds the song still for ever: that is its end too.
    if (Speed == 0) SongEnded = 1;
}

void MeasureSong() {
    const uint16_t Flags = SaveFlags();
    DisableInterrupts();
    TrialRun = 1;
    TrialRepeated = 0;
    TotalFrozen = 0;
    TotalUnbounded = 0;
    ClearRowHistory(PassRows);
    uint32_t Ms = 0;
    uint32_t Ns = 0;
    StartPlaying();
    // Starting the UltraSound's pacing enables interrupts; nothing has run
    // in between that could tick, and from here on nothing will.
    DisableInterrupts();
    while (true) {
        PlayerTick();
        if (TrialRepeated) break;
        AddTickTime(Ms, Ns);
        if (Speed == 0) {
            TotalFrozen = 1;
            break;
        }
        if (Ms >= TrialLimitMs) {
            TotalUnbounded = 1;
            break;
        }
    }
    TotalMs = Ms;
    TrialRun = 0;
    StopPlaying();
    RestoreFlags(Flags);
    ClearRowHistory(PassRows);
}

void MoveOrder(int8_t Step) {
    const uint16_t Flags = SaveFlags();
    DisableInterrupts();
    int16_t Target = CurrentOrder;
    do {
        Target = static_cast<int16_t>(Target + Step);
    } while (Target > 0 && Target < SongLength && Orders[Target] == OrderSkip);
    if (Target < 0) Target = 0;
    // Past the last order the song starts again from its first.
    if (Target >= SongLength) Target = 0;
    NextOrder = static_cast<uint8_t>(Target);
    NextRow = 0;
    JumpPending = 1;
    PatternDelay = 0;
    TickCounter = static_cast<uint8_t>(Speed);
    ClearRowHistory(PassRows);
    RestoreFlags(Flags);
}

uint8_t HandleKeys() {
    while (KeyPressed()) {
        const char Key = ReadKey();
        if (Key == 27 || Key == 'q' || Key == 'Q') return PlayExitQuit;
        if (Key == 'n' || Key == 'N') return PlayExitNext;
        if (Key == 0) {
            const uint8_t Scan = static_cast<uint8_t>(ReadKey());
            if (Scan == 0x4B) MoveOrder(-1);
            if (Scan == 0x4D) MoveOrder(1);
        }
    }
    return 255;
}

namespace {

void PlayerMain() {
    InitPlayerUnit();
    InstallEmsPatternStore();
    PatternStore.EnterPattern = PlayEnterPattern;
    PatternStore.ExpectPattern = PlayExpectPattern;
    PlaySavedExitProc = GetExitProc();
    SetExitProc(PlayExitProc);

    ReadCommandTail();
    if (PlayFileName[0] == 0) {
        WriteText("usage: FROSTPLY file [/Ln]\r\n");
        Halt(PlayExitNoFile);
    }

    const int16_t Found = DetectDevice(0);
    ConfigureDevice(Found);
    if (Found == DeviceNone) {
        WriteText("no sound card: set ULTRASND or BLASTER\r\n");
        Halt(PlayExitNoCard);
    }
    OpenDevice();
    PlayAbortSavedProc = GetExitProc();
    SetExitProc(PlayAbortProc);
    LoadStatus = 0;
    LoadModule(PlayFileName);
    if (!ModuleLoaded) EndProgram(LoadStatus == 1 ? PlayExitChannels : PlayExitNotModule);
    // A MOD's samples follow its patterns one after another; what its
    // headers promise is noted for the host, which knows the file's size.
    if (ModuleKind == 1) {
        SampleDataStart = static_cast<uint32_t>(InstrumentCount == 15 ? 600 : 1084) +
                          static_cast<uint32_t>(PatternCount) * static_cast<uint32_t>(ChannelCount) * 256u;
        SampleDataBytes = 0;
        for (uint16_t i = 0; i <= 31; ++i) SampleDataBytes += SampleFileBytes(Instruments[i]);
    }

    MeasureSong();

    // 80x25 colour text, the cursor parked below the last line.
    Registers Regs;
    Regs.AX = 0x0003;
    Intr(0x10, Regs);
    Regs.AX = 0x0200;
    Regs.BX = 0;
    Regs.DX = 0x1900;
    Intr(0x10, Regs);
    DrawFrame();

    PlayPass = 1;
    SongEnded = 0;
    ElapsedMs = 0;
    ElapsedNs = 0;
    ClearRowHistory(PassRows);
    StartPlaying();
    DrawStatus();

    uint8_t Code = PlayExitEnd;
    uint16_t Frame = 0;
    while (true) {
        WaitRetrace();
        const uint8_t Asked = HandleKeys();
        if (Asked != 255) {
            Code = Asked;
            break;
        }
        if (SongEnded) break;
        // The screen follows the music about 17 times a second.
        if ((++Frame & 3) == 0) DrawStatus();
    }
    StopPlaying();
    DrawStatus();
    EndProgram(Code);
}

}  // namespace

// The image: about 36 KB of code and tables for the program, the player and
// both drivers, a stack of 8 KB and a heap of up to 384 KB, of which the
// loader's buffers and the mixer's tables take less than 64 KB.
FROST_PROGRAM("frostply", &PlayerMain, 36 * 1024, PlayStackBytes, 0, PlayHeapMaxBytes, true);
