// UltraSound pacing: the card's timer 1 (or, without an interrupt line, the
// PC timer at the same 1.6 ms) interrupts 625 times a second; each interrupt
// is worth 16 units of 0.1 ms, and when TickReload units have passed a tick
// is due: the card is programmed from VoiceState, then PlayerTick runs.
// Also the driver's open and close.
#include "drivers/ultrasound/ultrasound.h"
#include "player/player.h"

uint16_t TickCountdown = 0;
uint16_t PitDivisor = 0;
uint16_t BiosChainAccumulator = 0;

// 1193182 Hz / 1909 = 625 interrupts a second, as the card's timer at count 20.
constexpr uint16_t PacingDivisor = 1909;
constexpr uint16_t PacingCount = 20;
constexpr uint16_t UnitsPerInterrupt = 16;
constexpr uint8_t Timer1Enable = 4;
constexpr uint8_t Timer1Status = 4;

uint8_t GusLatchOf(uint16_t Irq) {
    switch (Irq) {
        case 2:
            return 1;
        case 3:
            return 3;
        case 5:
            return 2;
        case 7:
            return 4;
        case 11:
            return 5;
        case 12:
            return 6;
        case 15:
            return 7;
        default:
            return 5;
    }
}

static uint16_t CardPort(uint16_t Offset) {
    return static_cast<uint16_t>(DevicePort + Offset);
}

void GusTimerStart(uint16_t Count) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    PortIn(CardPort(GusIrqStatus));
    PortOut(GusPortTable.RegisterSelectPort, GusTimer1Count);
    PortOut(GusPortTable.DataHighPort, static_cast<uint8_t>(256 - Count));
    PortOut(GusPortTable.RegisterSelectPort, GusTimerRegister);
    PortOut(GusPortTable.DataHighPort, Timer1Enable);
    PortOut(CardPort(GusTimerControl), 4);
    PortOut(CardPort(GusTimerData), 1);
    // Register 45h is still selected: clear and enable again.
    PortOut(GusPortTable.DataHighPort, 0);
    PortOut(GusPortTable.DataHighPort, Timer1Enable);
    RestoreFlags(Saved);
}

void GusTimerStop() {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    PortIn(CardPort(GusIrqStatus));
    PortOut(GusPortTable.RegisterSelectPort, GusTimerRegister);
    PortOut(GusPortTable.DataHighPort, 0);
    PortOut(CardPort(GusTimerControl), 4);
    PortOut(CardPort(GusTimerData), 0x80);
    PortIn(CardPort(GusIrqStatus));
    RestoreFlags(Saved);
}

void GusOpen() {
    GusSetActiveVoices(13);
    if (DeviceIrq != 0) {
        // The latch write must follow the mix control write at once.
        const uint16_t Saved = SaveFlags();
        DisableInterrupts();
        PortOut(CardPort(GusMixControl), 0x49);
        PortOut(CardPort(GusIrqLatch), GusLatchOf(DeviceIrq));
        RestoreFlags(Saved);
        GusTimerStop();
        SetIntVec(static_cast<uint8_t>(DeviceVector), GusTimerHandler);
    } else {
        SetIntVec(static_cast<uint8_t>(DeviceVector), PitTimerHandler);
    }
    for (uint8_t Voice = 0; Voice <= 13; ++Voice) {
        GusSetVolume(Voice, 0);
        GusSetPan(Voice, VoiceState[Voice].Pan);
        GusStopVoice(Voice);
        GusSetPosition(Voice, 0);
    }
    TickReload = 200;
    TickCountdown = 200;
    PitDivisor = PacingDivisor;
    if (DeviceIrq == 0) {
        SetTimerDivisor(PacingDivisor);
    } else {
        GusTimerStop();
        GusTimerStart(PacingCount);
    }
}

void GusClose() {
    PitDivisor = 0xFFFF;
    if (DeviceIrq != 0) {
        GusTimerStop();
    } else {
        // Divisor 0 is 65536, the BIOS rate, so the clock keeps its time
        // after the intro has ended.
        SetTimerDivisor(0);
    }
    for (int16_t V = 0; V <= LastVoice && V < 32; ++V) {
        const uint8_t Voice = static_cast<uint8_t>(V);
        GusSetVolume(Voice, 0);
        GusSetAddresses(Voice, 0, 0, 0, 1);
        GusStopVoice(Voice);
    }
    GusShutdown();
}

void GusTickStep() {
    GusRampService();
    TickCountdown = static_cast<uint16_t>(TickCountdown - UnitsPerInterrupt);
    if (TickCountdown < UnitsPerInterrupt) {
        GusUpdateVoices();
        if (Playing) PlayerTick();
        TickCountdown = static_cast<uint16_t>(TickCountdown + TickReload);
    }
}

// On IRQ 0 in place of the BIOS handler, which it passes on whenever the
// sum of its divisors passes 65536: on average at the BIOS's own rate.
// (A real-mode handler saves all 32-bit registers here; nothing to keep in
// this one.) Interrupts stay disabled throughout.
void PitTimerHandler() {
    DisableInterrupts();
    GusTickStep();
    const uint32_t Sum = static_cast<uint32_t>(BiosChainAccumulator) + PitDivisor;
    BiosChainAccumulator = static_cast<uint16_t>(Sum);
    if (Sum > 0xFFFF && SavedDeviceVector != nullptr) {
        // Called as an interrupt, with interrupts disabled; the old handler
        // sends the end-of-interrupt.
        SavedDeviceVector();
    } else {
        PortOut(0x20, 0x20);
    }
}

// On the card's own line. Interrupts are enabled at once: the controller
// keeps this line blocked until the end-of-interrupt, while the system timer
// and the keyboard are served during the tick work.
void GusTimerHandler() {
    EnableInterrupts();
    const uint8_t Status = PortIn(CardPort(GusIrqStatus));
    if (Status & Timer1Status) {
        // Acknowledge and re-arm timer 1.
        const uint16_t Saved = SaveFlags();
        DisableInterrupts();
        PortOut(GusPortTable.RegisterSelectPort, GusTimerRegister);
        PortOut(GusPortTable.DataHighPort, 0);
        PortOut(GusPortTable.DataHighPort, Timer1Enable);
        RestoreFlags(Saved);
        GusTickStep();
    }
    if (DeviceIrq > 7) PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}
