// The DMA programming of each half, the per-model DSP sequences, the
// interrupt handler and the driver's open and close.
#include <cstring>

#include "drivers/blaster/blaster.h"
#include "player/player.h"

const uint8_t DmaPagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
const uint8_t DmaAddressPorts[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};

// The 8237 registers of the driver's channel: the 8-bit controller for
// channels 0-3, the 16-bit one (counting in words) for 4-7.
struct DmaPorts {
    uint8_t Channel;  // within its controller
    uint16_t Mask, FlipFlop, Mode, Address, Count, Page;
};

static DmaPorts ChannelPorts() {
    const uint8_t C = static_cast<uint8_t>(DeviceDma);
    const bool EightBit = C < 4;
    const uint16_t Address = DmaAddressPorts[C & 7];
    return {static_cast<uint8_t>(C & 3),
            static_cast<uint16_t>(EightBit ? 0x0A : 0xD4),
            static_cast<uint16_t>(EightBit ? 0x0C : 0xD8),
            static_cast<uint16_t>(EightBit ? 0x0B : 0xD6),
            Address,
            static_cast<uint16_t>(Address + (EightBit ? 1 : 2)),
            DmaPagePorts[C & 7]};
}

// Points the masked channel at the current half of the buffer; the whole
// setup also writes the mode (single, memory to device) and the count of one
// half, which the next halves keep.
static void DmaSetUp(bool WholeSetup) {
    const DmaPorts P = ChannelPorts();
    const uint16_t A = static_cast<uint16_t>(DmaAddress + DmaHalfOffset);
    PortOut(P.Mask, static_cast<uint8_t>(P.Channel | 4));
    PortOut(P.FlipFlop, 0);
    if (WholeSetup) PortOut(P.Mode, static_cast<uint8_t>(0x48 + P.Channel));
    PortOut(P.Address, static_cast<uint8_t>(A));
    PortOut(P.Address, static_cast<uint8_t>(A >> 8));
    PortOut(P.Page, DmaPage);
    if (WholeSetup) {
        const uint16_t Count = static_cast<uint16_t>(DeviceDma < 4 ? HalfLength - 1 : HalfLength * 2 - 1);
        PortOut(P.Count, static_cast<uint8_t>(Count));
        PortOut(P.Count, static_cast<uint8_t>(Count >> 8));
    }
    PortOut(P.Mask, P.Channel);
}

void DmaProgram() {
    DmaSetUp(true);
}

void DmaNextHalf() {
    DmaSetUp(false);
}

void DmaStop() {
    const DmaPorts P = ChannelPorts();
    PortOut(P.Mask, static_cast<uint8_t>(P.Channel | 4));
}

static uint8_t TimeConstant() {
    return static_cast<uint8_t>(256 - 1000000 / MixRate);
}

static void DspWriteLength() {
    const uint16_t L = static_cast<uint16_t>(HalfLength - 1);
    DspWrite(static_cast<uint8_t>(L));
    DspWrite(static_cast<uint8_t>(L >> 8));
}

// Starts the DMA transfer of one block of HalfLength samples, single-cycle:
// 8-bit high-speed on the Pro, 16-bit on the 16, 8-bit on the rest.
static void DspStartBlock() {
    if (SoundDevice == DeviceBlasterPro) {
        DspWrite(0x48);
        DspWriteLength();
        DspWrite(0x91);
    } else if (SoundDevice == DeviceBlaster16) {
        DspWrite(0xB0);
        DspWrite(0x00);
        DspWriteLength();
    } else {
        DspWrite(0x14);
        DspWriteLength();
    }
}

void SbStartOutput() {
    DspWrite(0x40);
    DspWrite(TimeConstant());
    DspStartBlock();
}

// Acknowledges the interrupt of the block that ended and starts the next.
void SbRestartOutput() {
    const uint16_t AckPort = SoundDevice == DeviceBlaster16 ? DspAck16Port : DspAck8Port;
    PortIn(static_cast<uint16_t>(DevicePort + AckPort));
    DspStartBlock();
}

void SbStopOutput() {
    if (SoundDevice == DeviceBlasterPro) {
        DspSpeakerOff();
        DspHaltDma();
        DspWrite(0xDA);
        DspHaltDma();
    } else if (SoundDevice == DeviceBlaster16) {
        DspSpeakerOff();
        DspWrite(0xD5);
        DspWrite(0xD9);
        DspWrite(0xD5);
    } else {
        DspSpeakerOff();
        DspHaltDma();
    }
    DspReset();
}

void SbIrqHandler() {
    // Entered with interrupts disabled: the DMA and DSP work is done first.
    DmaNextHalf();
    SbRestartOutput();
    EnableInterrupts();
    DmaHalfOffset = DmaHalfOffset == 0 ? HalfLength : 0;
    MixHalf();
    if (DeviceIrq > 7) PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}

void SbOpen() {
    if (MixRate > DeviceMaxRate) MixRate = DeviceMaxRate;
    MixRate = static_cast<uint16_t>(1000000u / (1000000u / static_cast<uint32_t>(MixRate)));
    MixerOpen();
    PortIn(static_cast<uint16_t>(DevicePort + DspAck8Port));
    if (SoundDevice == DeviceBlaster16) PortIn(static_cast<uint16_t>(DevicePort + DspAck16Port));
    DspReset();
    DspSpeakerOn();
    if (SoundDevice == DeviceBlaster16)
        DspWrite(0xD5);
    else
        DspHaltDma();
    DmaStop();
    SetIntVec(static_cast<uint8_t>(DeviceVector), SbIrqHandler);
    DmaProgram();
    SbStartOutput();
}

void SbClose() {
    DmaStop();
    SbStopOutput();
    MixerClose();
}
