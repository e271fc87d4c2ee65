// Sample storage in UltraSound memory: each sample goes byte by byte into
// the card's DRAM at the cursor, followed by two pad bytes (zeros after a
// one-shot sample, the loop's first byte after a looped one), because the
// card interpolates toward the byte after the one it plays.
#include <cstring>

#include "drivers/ultrasound/ultrasound.h"
#include "player/player.h"
#include "player/sample_read.h"

// Sample data goes to the card in blocks of this many bytes.
constexpr uint16_t DramBlock = 4096;

void UploadToDram(const uint8_t* Buffer, uint32_t Address, uint16_t Count, uint8_t Bias) {
    // The card's timer handler selects registers too: it waits for the block.
    if (DeviceIrq != 0) GusTimerStop();
    DisableInterrupts();
    PortOut(GusPortTable.RegisterSelectPort, GusDramHighRegister);
    PortOut(GusPortTable.DataHighPort, static_cast<uint8_t>(Address >> 16));
    EnableInterrupts();
    for (uint16_t I = 0; I < Count; ++I) {
        DisableInterrupts();
        PortOut(GusPortTable.RegisterSelectPort, GusDramLowRegister);
        PortOutW(GusPortTable.DataLowPort, static_cast<uint16_t>(Address & 0xFFFF));
        EnableInterrupts();
        // On a 64 KB boundary the high address byte has moved on.
        if ((Address & 0xFFFF) == 0) {
            DisableInterrupts();
            PortOut(GusPortTable.RegisterSelectPort, GusDramHighRegister);
            PortOut(GusPortTable.DataHighPort, static_cast<uint8_t>(Address >> 16));
            EnableInterrupts();
        }
        // Registers 43h and 44h hold the address; no handler touches them.
        PortOut(GusPortTable.DramPort, static_cast<uint8_t>(Buffer[I] - Bias));
        ++Address;
    }
    if (DeviceIrq != 0) GusTimerStart(20);
}

void LoadSampleToDram(FileRec& File, uint32_t& Cursor, uint16_t Instrument, uint8_t Bias) {
    InstrumentRecord& Ins = Instruments[Instrument];
    Ins.SamplePos = 0;
    SampleAddress[Instrument] = Cursor;
    if (Ins.Length < 1) {
        GusPoke(Cursor, 0);
        GusPoke(Cursor + 1, 0);
        GusPoke(Cursor + 2, 0);
        Cursor += 2;
        return;
    }

    // A loop stays inside the sample's own bytes: its end at most the
    // sample's end, and a loop with nothing left in it is none.
    if (Ins.Looped) {
        if (Ins.LoopEnd > Ins.Length) Ins.LoopEnd = Ins.Length;
        if (Ins.LoopBegin < 0 || Ins.LoopBegin >= Ins.LoopEnd) Ins.Looped = 0;
    }

    const uint16_t Width = SampleWidth(Ins);
    const uint32_t FileBytes = SampleFileBytes(Ins);
    const uint32_t Length = static_cast<uint32_t>(Ins.Length);
    // Bytes the file no longer holds are stored as silence: the buffer
    // holds the level that the bias turns into 0 before each read.
    for (uint32_t Block = 0; Block < Length / DramBlock; ++Block) {
        std::memset(FileBuffer, Bias, DramBlock);
        ReadSampleData(File, FileBuffer, DramBlock, Width);
        UploadToDram(FileBuffer, Cursor, DramBlock, Bias);
        Cursor += DramBlock;
    }
    const uint16_t Rest = static_cast<uint16_t>(Length % DramBlock);
    if (Rest != 0) {
        std::memset(FileBuffer, Bias, Rest);
        ReadSampleData(File, FileBuffer, Rest, Width);
        UploadToDram(FileBuffer, Cursor, Rest, Bias);
        Cursor += Rest;
    }
    PassSampleBytes(File, FileBytes - Length * Width);

    const uint32_t Base = SampleAddress[Instrument];
    if (Ins.Looped) {
        const uint8_t First = GusPeek(Base + static_cast<uint32_t>(Ins.LoopBegin));
        GusPoke(Base + static_cast<uint32_t>(Ins.LoopEnd) + 1, First);
        GusPoke(Base + static_cast<uint32_t>(Ins.LoopEnd), First);
    } else {
        GusPoke(Cursor, 0);
        GusPoke(Cursor + 1, 0);
        GusPoke(Cursor + 2, 0);
    }
    Cursor += 2;
}
