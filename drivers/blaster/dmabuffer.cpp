// The DMA double buffer: taken from the heap where the transfer cannot cross
// a DMA page, its page and address register values, and its release. The
// mixer fills it; the output side programs the DMA controller from it.
#include <cstring>

#include "drivers/blaster/blaster.h"
#include "player/player.h"

uint16_t HalfLength = 0;
uint8_t* DmaBuffer = nullptr;
static uint16_t DmaBufferSize = 0;
uint8_t DmaPage = 0;
uint16_t DmaAddress = 0;
uint16_t DmaHalfOffset = 0;

static bool SixteenBitOutput() {
    return SoundDevice == DeviceBlaster16;
}

static void ComputeDmaPointers() {
    const uint32_t Linear = LinearAddress(DmaBuffer);
    if (SixteenBitOutput()) {
        DmaPage = static_cast<uint8_t>((Linear >> 16) & 0xFE);
        DmaAddress = static_cast<uint16_t>((Linear >> 1) & 0xFFFF);
    } else {
        DmaPage = static_cast<uint8_t>(Linear >> 16);
        DmaAddress = static_cast<uint16_t>(Linear & 0xFFFF);
    }
}

void PlaceDmaBuffer() {
    // The size is known before the block is taken, so that a heap overflow
    // here leaves ReleaseDmaBuffer nothing wrong to free.
    DmaBufferSize = static_cast<uint16_t>(HalfLength * DmaBufferScale);
    const uint16_t Size = DmaBufferSize;
    // Blocks that would make the transfer cross a DMA page stay held while
    // the next one is taken, so the heap cannot hand the same place back.
    // They are chained through their own first four bytes (the linear
    // address of the block rejected before, 0 at the end of the chain).
    uint32_t Rejected = 0;
    DmaBuffer = static_cast<uint8_t*>(GetMem(Size));
    ComputeDmaPointers();
    while (DmaAddress > static_cast<uint16_t>(65536u - Size)) {
        std::memcpy(DmaBuffer, &Rejected, sizeof Rejected);
        Rejected = LinearAddress(DmaBuffer);
        DmaBuffer = static_cast<uint8_t*>(GetMem(Size));
        ComputeDmaPointers();
    }
    while (Rejected != 0) {
        uint8_t* Block = FarPtr(static_cast<uint16_t>(Rejected >> 4), static_cast<uint16_t>(Rejected & 15));
        std::memcpy(&Rejected, Block, sizeof Rejected);
        FreeMem(Block, Size);
    }
}

void ReleaseDmaBuffer() {
    if (!DmaBuffer) return;
    FreeMem(DmaBuffer, DmaBufferSize);
    DmaBuffer = nullptr;
}
