// Detection from BLASTER and the DSP command layer.
#include "drivers/blaster/blaster.h"
#include "player/player.h"

// The value of a field: the text right after the first occurrence of its
// letter, or the whole text when the letter does not occur. At most Width
// characters are read as a decimal number; text that is no number gives 0.
static uint16_t BlasterField(const char* Text, char Letter, int Width) {
    const char* Start = Text;
    for (const char* P = Text; *P; ++P) {
        if (*P == Letter) {
            Start = P + 1;
            break;
        }
    }
    // Exactly Width characters (fewer at the end of the text), read the way
    // the language's Val reads a number: leading blanks, then digits only.
    char Field[4] = {};
    int Count = 0;
    while (Count < Width && Start[Count] != '\0') {
        Field[Count] = Start[Count];
        ++Count;
    }
    int I = 0;
    while (I < Count && Field[I] == ' ') ++I;
    if (I == Count) return 0;
    uint16_t Value = 0;
    for (; I < Count; ++I) {
        if (Field[I] < '0' || Field[I] > '9') return 0;
        Value = static_cast<uint16_t>(Value * 10 + (Field[I] - '0'));
    }
    return Value;
}

int16_t ParseBlaster() {
    const char* Text = GetEnv("BLASTER");

    uint16_t Port;
    switch (BlasterField(Text, 'A', 3)) {
        case 210:
            Port = 0x210;
            break;
        case 220:
            Port = 0x220;
            break;
        case 230:
            Port = 0x230;
            break;
        case 240:
            Port = 0x240;
            break;
        case 250:
            Port = 0x250;
            break;
        case 260:
            Port = 0x260;
            break;
        default:
            return -1;
    }

    const uint16_t Irq = BlasterField(Text, 'I', 1);
    if (Irq == 0) return -1;
    DeviceIrq = Irq;

    const uint16_t Dma = BlasterField(Text, 'D', 1);
    if (Dma == 0) return -1;
    // Only channels 0..7 exist: a digit of 8 or 9 names no usable card.
    if (Dma > 7) return -1;
    DeviceDma = Dma;
    DevicePort = Port;

    int16_t Kind = DeviceBlaster;
    switch (BlasterField(Text, 'T', 1)) {
        case 1:
            Kind = DeviceBlaster;
            break;
        case 2:
        case 3:
            Kind = DeviceBlasterPro;
            break;
        case 6:
            Kind = DeviceBlaster16;
            break;
        default:
            break;
    }

    if (Kind == DeviceBlaster16) {
        const uint16_t High = BlasterField(Text, 'H', 1);
        if (High == 0 || High > 7) return -1;
        DeviceDma = High;
    }

    SoundDevice = Kind;
    return Kind;
}

void DspWrite(uint8_t Value) {
    uint16_t Count = 60000;
    while (true) {
        --Count;
        if (Count == 0) break;
        if ((PortIn(static_cast<uint16_t>(DevicePort + DspWritePort)) & 0x80) == 0) break;
    }
    PortOut(static_cast<uint16_t>(DevicePort + DspWritePort), Value);
}

void DspReset() {
    const uint32_t Start = PollLong(0x0040, 0x006C);
    PortOut(static_cast<uint16_t>(DevicePort + DspResetPort), 1);
    uint32_t Now = Start;
    while (Now == Start) Now = PollLong(0x0040, 0x006C);
    PortOut(static_cast<uint16_t>(DevicePort + DspResetPort), 0);
    const uint32_t Held = Now;
    while (Now == Held) Now = PollLong(0x0040, 0x006C);
}

void DspSpeakerOn() {
    DspWrite(0xD1);
}
void DspSpeakerOff() {
    DspWrite(0xD3);
}
void DspHaltDma() {
    DspWrite(0xD0);
}
