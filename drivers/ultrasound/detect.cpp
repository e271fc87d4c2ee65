// Finding the UltraSound, its port table, and single bytes of its DRAM.
#include <cstring>

#include "drivers/ultrasound/ultrasound.h"
#include "player/player.h"

// Until GusFindPort has run: the offsets for base 0.
GusPortRecord GusPortTable = {0x102, 0x103, 0x104, 0x105, 0x107};

// Reads Text the way the language's Val reads an Integer: leading blanks,
// an optional sign, an optional '$' before hexadecimal digits, then digits
// to the end of the text. False for anything else (an empty text, a stray
// character, a number outside -32768..32767).
static bool ReadInteger(const char* Text, int16_t& Value) {
    Value = 0;
    const char* P = Text;
    while (*P == ' ') ++P;
    bool Negative = false;
    if (*P == '+' || *P == '-') {
        Negative = *P == '-';
        ++P;
    }
    bool Hex = false;
    if (*P == '$') {
        Hex = true;
        ++P;
    }
    if (*P == '\0') return false;
    int32_t Number = 0;
    for (; *P; ++P) {
        int32_t Digit;
        if (*P >= '0' && *P <= '9') {
            Digit = *P - '0';
        } else if (Hex && *P >= 'A' && *P <= 'F') {
            Digit = *P - 'A' + 10;
        } else if (Hex && *P >= 'a' && *P <= 'f') {
            Digit = *P - 'a' + 10;
        } else {
            return false;
        }
        Number = Number * (Hex ? 16 : 10) + Digit;
        if (Number > 65535) return false;
    }
    if (Negative) Number = -Number;
    // Hexadecimal text may name any 16-bit pattern; decimal must fit.
    if (!Hex && (Number > 32767 || Number < -32768)) return false;
    Value = static_cast<int16_t>(static_cast<uint16_t>(Number));
    return true;
}

// Deletes the text up to and including its first comma (nothing without one).
static void DeleteField(char* Text) {
    char* Comma = std::strchr(Text, ',');
    if (Comma == nullptr) return;
    std::memmove(Text, Comma + 1, std::strlen(Comma + 1) + 1);
}

uint16_t ParseUltrasnd() {
    // The variable as a string of at most 255 characters.
    char Text[256];
    std::strncpy(Text, GetEnv("ultrasnd"), 255);
    Text[255] = '\0';

    // Its first three characters (fewer in a shorter text).
    char First[4] = {};
    for (int I = 0; I < 3 && Text[I] != '\0'; ++I) First[I] = Text[I];
    int16_t Number;
    if (!ReadInteger(First, Number)) Number = 0;
    uint16_t Port;
    switch (Number) {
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
        case 270:
            Port = 0x270;
            break;
        default:
            return 0;
    }

    // Past port and both DMA channels to the GF1 interrupt line.
    for (int I = 0; I < 3; ++I) DeleteField(Text);
    if (DeviceIrq == 0) {
        char* Comma = std::strchr(Text, ',');
        // Without a comma left the field reads as an empty text.
        if (Comma == nullptr)
            Text[0] = '\0';
        else
            *Comma = '\0';
        int16_t Irq;
        DeviceIrq = ReadInteger(Text, Irq) ? static_cast<uint16_t>(Irq) : 0;
    }
    DevicePort = Port;
    return Port;
}

void GusDelay() {
    for (int I = 0; I < 7; ++I) PortIn(static_cast<uint16_t>(DevicePort + GusDelayPort));
}

bool GusProbePort(uint16_t Port) {
    const uint16_t Kept = DevicePort;
    DevicePort = Port;
    DisableInterrupts();
    PortOut(static_cast<uint16_t>(DevicePort + 0x103), GusResetRegister);
    PortOut(static_cast<uint16_t>(DevicePort + 0x105), 0);
    EnableInterrupts();
    GusDelay();
    GusDelay();
    DisableInterrupts();
    PortOut(static_cast<uint16_t>(DevicePort + 0x103), GusResetRegister);
    PortOut(static_cast<uint16_t>(DevicePort + 0x105), 1);
    EnableInterrupts();
    GusPoke(0, 0xAA);
    GusPoke(0x100, 0x55);
    const uint8_t Value = GusPeek(0);
    DevicePort = Kept;
    return Value == 0xAA;
}

void GusFindPort() {
    if (DevicePort < 0x210) {
        static const uint16_t Ports[7] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270};
        uint16_t Found = 0x200;
        for (uint16_t Port : Ports) {
            if (GusProbePort(Port)) {
                Found = Port;
                break;
            }
        }
        DevicePort = Found;
    }
    if (DevicePort == 0x200) return;
    GusPortTable.VoiceSelectPort = static_cast<uint16_t>(DevicePort + 0x102);
    GusPortTable.RegisterSelectPort = static_cast<uint16_t>(DevicePort + 0x103);
    GusPortTable.DataLowPort = static_cast<uint16_t>(DevicePort + 0x104);
    GusPortTable.DataHighPort = static_cast<uint16_t>(DevicePort + 0x105);
    GusPortTable.DramPort = static_cast<uint16_t>(DevicePort + 0x107);
}

// Registers 43h and 44h := Address; interrupts stay disabled.
static void SelectDramAddress(uint32_t Address) {
    DisableInterrupts();
    PortOut(static_cast<uint16_t>(DevicePort + 0x103), GusDramLowRegister);
    PortOutW(static_cast<uint16_t>(DevicePort + 0x104), static_cast<uint16_t>(Address & 0xFFFF));
    PortOut(static_cast<uint16_t>(DevicePort + 0x103), GusDramHighRegister);
    PortOut(static_cast<uint16_t>(DevicePort + 0x105), static_cast<uint8_t>(Address >> 16));
}

uint8_t GusPeek(uint32_t Address) {
    SelectDramAddress(Address);
    const uint8_t Value = PortIn(static_cast<uint16_t>(DevicePort + 0x107));
    EnableInterrupts();
    return Value;
}

void GusPoke(uint32_t Address, uint8_t Value) {
    SelectDramAddress(Address);
    PortOut(static_cast<uint16_t>(DevicePort + 0x107), Value);
    EnableInterrupts();
}
