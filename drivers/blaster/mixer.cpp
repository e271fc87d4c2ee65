// The software mixer: renders the voices tick by tick into the DMA double
// buffer, from samples that lie in expanded memory.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "drivers/blaster/blaster.h"
#include "player/player.h"

uint16_t* MixBuffer = nullptr;
uint16_t* VolumeTable = nullptr;
uint8_t* ClipTable = nullptr;
uint32_t VoicePositions[32] = {};
uint16_t ChunkStart = 0;
uint16_t ChunkEnd = 0;
int16_t MasterVolume = 64;

uint32_t MixPosition = 0;
uint32_t MixStep = 0;
uint32_t MixEnd = 0;
uint32_t MixLoopLength = 0;
uint16_t MixVolumeIndex = 0;

// The heap blocks behind the tables, nil when not held, and whether the EMS
// handle is held: the close releases exactly what the open obtained, also
// when the open ended the program half-way.
static uint8_t* MixTableBlock = nullptr;
static uint8_t* ClipBlock = nullptr;
static uint8_t EmsHandleHeld = 0;
static uint16_t MixTableBlockSize = 0;

static uint8_t* Aligned16(uint8_t* Block) {
    const uint32_t Linear = LinearAddress(Block);
    return Block + ((16 - (Linear & 15)) & 15);
}

void MixerOpen() {
    EmsFrame = EmsPageFrame();
    if (EmsStatus != 0) Halt(1);
    EmsHandle = EmsAllocate(1);
    if (EmsStatus != 0) Halt(1);
    EmsHandleHeld = 1;

    for (uint32_t& Position : VoicePositions) Position = 0;
    HalfLength = 1024;

    MixTableBlockSize = static_cast<uint16_t>(HalfLength * 2 + 16384 + 16);
    MixTableBlock = static_cast<uint8_t*>(GetMem(MixTableBlockSize));
    VolumeTable = reinterpret_cast<uint16_t*>(Aligned16(MixTableBlock));
    MixBuffer = VolumeTable + 8192;
    std::memset(MixBuffer, 0, HalfLength * 2u);

    for (int Row = 0; Row < 32; ++Row)
        for (int B = 0; B < 256; ++B)
            VolumeTable[Row * 256 + B] = static_cast<uint16_t>((Row + 1) * static_cast<int8_t>(B));

    // Both halves start as silence of the output format: the byte 80h for
    // 8-bit samples, the word 8000h for the Sound Blaster 16's unsigned
    // 16-bit ones (the byte 80h would make the word 8080h, an offset of
    // +128 until the first mixed half plays).
    PlaceDmaBuffer();
    if (SoundDevice == DeviceBlaster16) {
        for (size_t I = 0; I < static_cast<size_t>(HalfLength) * DmaBufferScale / 2; ++I) {
            DmaBuffer[2 * I] = 0x00;
            DmaBuffer[2 * I + 1] = 0x80;
        }
    } else {
        std::memset(DmaBuffer, 0x80, static_cast<size_t>(HalfLength) * DmaBufferScale);
    }

    DmaHalfOffset = 0;
    ChunkStart = 0;
    SamplesPerTick = SamplesPerTickAt(125);
    ChunkEnd = static_cast<uint16_t>(SamplesPerTick - 1);

    ClipBlock = static_cast<uint8_t*>(GetMem(1040));
    ClipTable = Aligned16(ClipBlock);
    for (int I = 0; I < 1024; ++I) {
        if (I < 256)
            ClipTable[I] = 0;
        else if (I < 768)
            ClipTable[I] = static_cast<uint8_t>((I - 512) / 2 + 128);
        else
            ClipTable[I] = 255;
    }
}

void MixerClose() {
    if (ClipBlock) {
        FreeMem(ClipBlock, 1040);
        ClipBlock = nullptr;
        ClipTable = nullptr;
    }
    ReleaseDmaBuffer();
    if (MixTableBlock) {
        FreeMem(MixTableBlock, MixTableBlockSize);
        MixTableBlock = nullptr;
        VolumeTable = nullptr;
        MixBuffer = nullptr;
    }
    if (EmsHandleHeld) {
        EmsFree(EmsHandle);
        EmsHandleHeld = 0;
    }
}

// Ticks are counted in output samples. Between two halves ChunkStart is 0
// and ChunkEnd is the last index, counted from the start of the next half,
// of the tick that is running; a tick longer than a half simply has its
// ChunkEnd beyond the half and takes as many halves as it needs.
void MixHalf() {
    EmsSaveMap(EmsHandle);
    for (uint16_t I = 0; I < HalfLength; ++I) MixBuffer[I] = 0x8000;

    while (true) {
        if (ChunkEnd >= HalfLength) {
            // The tick goes on past this half: mix to its end, tick later.
            const uint16_t TickEnd = ChunkEnd;
            ChunkEnd = static_cast<uint16_t>(HalfLength - 1);
            MixChunk();
            ChunkStart = 0;
            ChunkEnd = static_cast<uint16_t>(TickEnd - HalfLength);
            break;
        }
        MixChunk();
        ChunkStart = static_cast<uint16_t>(ChunkEnd + 1);
        PlayerTick();
        // A tick of no samples would never end; it lasts one sample.
        const uint16_t Length = SamplesPerTick > 0 ? SamplesPerTick : 1;
        if (ChunkStart >= HalfLength) {
            ChunkStart = 0;
            ChunkEnd = static_cast<uint16_t>(Length - 1);
            break;
        }
        ChunkEnd = static_cast<uint16_t>(ChunkStart + Length - 1);
    }

    EmsRestoreMap(EmsHandle);
    if (SoundDevice == DeviceBlaster16)
        CopyHalf16();
    else
        ConvertHalf8();
}

void MixChunk() {
    MixBuffer[ChunkStart] = 0x8000;
    if (LastVoice < 0) return;
    for (int V = 0; V <= LastVoice && V < 32; ++V) {
        VoiceRecord& Voice = VoiceState[V];
        if (Voice.Instrument == 0) {
            Voice.Flags = 0;
            continue;
        }
        if (Voice.Flags & (VoiceFlagStart | VoiceFlagJump))
            VoicePositions[V] = static_cast<uint32_t>(Voice.SampleOffset) << 16;
        if (Voice.Flags & VoiceFlagStop) Voice.Volume = 0;
        MixVolumeIndex = static_cast<uint16_t>((Voice.Volume * MasterVolume) >> 7);
        // A number past the table names no instrument with a sample.
        static const InstrumentRecord NoSample = {};
        const InstrumentRecord& Ins =
            Voice.Instrument < InstrumentSlots ? Instruments[Voice.Instrument] : NoSample;
        if (Ins.Kind == 1) {
            const uint32_t Product = static_cast<uint32_t>(MixRate) * Voice.Period;
            MixStep =
                Product == 0
                    ? 0
                    : static_cast<uint32_t>((static_cast<uint64_t>(Product / 2) + 938308796416ull) / Product);
            // The sample and the 128-byte tail after it, which the voice
            // loops read into before they wrap or stop: a sample ending just
            // below a page boundary has its tail in the next page.
            const uint16_t Pages =
                static_cast<uint16_t>((static_cast<uint32_t>(Ins.Length) + 128 + 0x3FFF) >> 14);
            const uint16_t E = static_cast<uint16_t>(Ins.Looped ? Ins.LoopEnd : Ins.Length);
            MixEnd = (static_cast<uint32_t>(E) << 16) | 0xFFFF;
            // The loop is the bytes LoopBegin .. LoopEnd - 1: the byte at
            // LoopEnd is the copy of the one at LoopBegin, heard only through
            // the tail. Taken in 32-bit unsigned: the file's loop points can
            // be any value, and only the low 16 bits of the difference count.
            MixLoopLength = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<uint32_t>(Ins.LoopEnd) -
                                                                        static_cast<uint32_t>(Ins.LoopBegin)))
                            << 16;
            for (uint16_t K = 0; K < Pages && K < 4; ++K)
                EmsMap(EmsHandle, static_cast<uint16_t>(Ins.SamplePos + K), static_cast<uint8_t>(K));
            MixPosition = VoicePositions[V];
            if (Ins.Looped)
                MixLoopedVoice();
            else
                MixOneShotVoice();
            VoicePositions[V] = MixPosition;
        }
        Voice.Flags = 0;
    }
}

// Samples the chunk mixes: its length made even, since the body makes two
// output samples per pass.
static uint16_t ChunkCount() {
    uint16_t Count = static_cast<uint16_t>(ChunkEnd - ChunkStart + 1);
    if (Count & 1) ++Count;
    return Count;
}

static inline uint16_t MixAdd(uint16_t Sum, uint16_t Product) {
    // The sum stops at the ends of the 16-bit range instead of wrapping round.
    int32_t Value = static_cast<int32_t>(Sum) + static_cast<int16_t>(Product);
    if (Value < 0) Value = 0;
    if (Value > 0xFFFF) Value = 0xFFFF;
    return static_cast<uint16_t>(Value);
}

// The products of one run of output samples of the voice being mixed; a run
// lies inside one chunk, which lies inside one half of 1024 samples.
static int16_t RunProducts[1024];

// Reads Count samples from Position on, each byte before the position moves
// on by Step, and keeps their products in RunProducts. Only the position's
// low 32 bits name the byte, so they are stepped alone.
static void ReadRun(uint64_t Position, uint64_t Step, const uint8_t* Window, const uint16_t* Row,
                    uint16_t Count) {
    uint32_t At = static_cast<uint32_t>(Position);
    const uint32_t By = static_cast<uint32_t>(Step);
    for (uint16_t I = 0; I < Count; ++I) {
        RunProducts[I] = static_cast<int16_t>(Row[Window[At >> 16]]);
        At += By;
    }
}

// Adds the run's products to Count mix words, with MixAdd's saturation.
// Taken as signed values around 0x8000 the words saturate as signed 16-bit
// sums do, which the processor does eight at a time.
static void AddRun(uint16_t* Out, uint16_t Count) {
    uint16_t I = 0;
#if defined(__SSE2__)
    const __m128i Centre = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; I + 8 <= Count; I += 8) {
        __m128i* Words = reinterpret_cast<__m128i*>(Out + I);
        const __m128i Sum = _mm_xor_si128(_mm_loadu_si128(Words), Centre);
        const __m128i Products = _mm_loadu_si128(reinterpret_cast<const __m128i*>(RunProducts + I));
        _mm_storeu_si128(Words, _mm_xor_si128(_mm_adds_epi16(Sum, Products), Centre));
    }
#endif
    for (; I < Count; ++I) Out[I] = MixAdd(Out[I], static_cast<uint16_t>(RunProducts[I]));
}

// Moves a voice that mixes nothing as far as the chunk would have moved it,
// so that it is where it would be when it becomes audible again.
static uint64_t SkipChunk(uint64_t Position) {
    const uint16_t Samples = static_cast<uint16_t>(ChunkEnd - ChunkStart + 1);
    return Position + static_cast<uint64_t>(Samples) * MixStep;
}

void MixLoopedVoice() {
    uint64_t Position = MixPosition;
    const uint64_t Loop = MixLoopLength;
    // A looped voice wraps when its integer part reaches LoopEnd, as the
    // UltraSound does at its end address.
    const uint64_t Limit = static_cast<uint64_t>(MixEnd >> 16) << 16;
    if (MixVolumeIndex < 1 || MixVolumeIndex > 32) {
        Position = SkipChunk(Position);
        if (Position >= Limit && Loop != 0) {
            const uint64_t Over = Position - Limit + 1;
            Position -= std::min((Over + Loop - 1) / Loop, Position / Loop) * Loop;
        }
        MixPosition = static_cast<uint32_t>(Position);
        return;
    }
    const uint8_t* Window = FarPtr(EmsFrame, 0);
    const uint16_t* Row = VolumeTable + (MixVolumeIndex - 1) * 256;
    uint16_t* Out = MixBuffer + ChunkStart;
    const uint64_t Step = MixStep;
    uint16_t Pairs = static_cast<uint16_t>(ChunkCount() / 2);
    while (Pairs > 0) {
        // The loop end is tested after each pair of samples; the pairs
        // before the one that reaches it would find nothing to do.
        uint16_t Run = Pairs;
        if (Loop != 0) {
            if (Position >= Limit)
                Run = 1;
            else if (Step != 0) {
                const uint64_t Reach = (Limit - Position + 2 * Step - 1) / (2 * Step);
                if (Reach < Run) Run = static_cast<uint16_t>(Reach);
            }
        }
        ReadRun(Position, Step, Window, Row, static_cast<uint16_t>(Run * 2));
        AddRun(Out, static_cast<uint16_t>(Run * 2));
        Position += static_cast<uint64_t>(Run) * 2 * Step;
        Out += Run * 2;
        Pairs = static_cast<uint16_t>(Pairs - Run);
        // The bytes read past the loop end are the copy of its beginning
        // that follows it; a pair longer than the loop wraps more than once.
        while (Position >= Limit && Position >= Loop && Loop != 0) Position -= Loop;
    }
    MixPosition = static_cast<uint32_t>(Position);
}

void MixOneShotVoice() {
    if (MixPosition >= MixEnd) return;
    uint64_t Position = MixPosition;
    if (MixVolumeIndex < 1 || MixVolumeIndex > 32) {
        Position = SkipChunk(Position);
        MixPosition = Position > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(Position);
        return;
    }
    const uint8_t* Window = FarPtr(EmsFrame, 0);
    const uint16_t* Row = VolumeTable + (MixVolumeIndex - 1) * 256;
    const uint64_t Step = MixStep;
    // The samples whose position, before its step, is still at or before the end.
    uint16_t Count = ChunkCount();
    if (Step != 0) {
        const uint64_t Left = (MixEnd - Position) / Step + 1;
        if (Left < Count) Count = static_cast<uint16_t>(Left);
    }
    ReadRun(Position, Step, Window, Row, Count);
    AddRun(MixBuffer + ChunkStart, Count);
    Position += static_cast<uint64_t>(Count) * Step;
    MixPosition = Position > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(Position);
}

void ConvertHalf8() {
    uint8_t* Out = DmaBuffer + DmaHalfOffset;
    for (uint16_t I = 0; I < HalfLength; ++I) Out[I] = ClipTable[MixBuffer[I] >> 6];
}

void CopyHalf16() {
    std::memcpy(DmaBuffer + DmaHalfOffset * 2u, MixBuffer, HalfLength * 2u);
}
