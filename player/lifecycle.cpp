// The player's public face: unit start, device detection and configuration,
// opening and closing the device, the exit handler, and the PIT divisor.
#include <cstring>

#include "drivers/blaster/blaster.h"
#include "drivers/ultrasound/ultrasound.h"
#include "player/player.h"

namespace {

bool IsBlaster(int16_t kind) {
    return kind >= 2 && kind <= 5;
}

// Does nothing when SoundDevice is neither an Ultrasound nor a Blaster kind, so closing after a
// failed detection leaves the hardware alone.
void CloseDriver() {
    if (SoundDevice == DeviceUltrasound) {
        GusClose();
    } else if (IsBlaster(SoundDevice)) {
        SbClose();
    }
}

}  // namespace

// StorePatterns calls through these entries without checking them for null, so they have to be
// filled before the first load. The value -1 stands for no recorded pattern miss.
void InitPlayerUnit() {
    MissOrder = -1;
    MissExpected = -1;
    MissActual = -1;
    PatternStore.InitPatterns = DefaultInitPatterns;
    PatternStore.FreeAllPatterns = DefaultFreeAllPatterns;
    PatternStore.AllocPattern = DefaultAllocPattern;
    PatternStore.PutPattern = DefaultPutPattern;
    PatternStore.FreePattern = DefaultFreePattern;
    PatternStore.GetPattern = DefaultGetPattern;
    PatternStore.ExpectPattern = DefaultExpectPattern;
    PatternStore.EnterPattern = DefaultEnterPattern;
    PatternStore.LeavePattern = DefaultLeavePattern;
}

// Request 0 tries the Ultrasound, then the Blaster; 1 tries only the Ultrasound, and 2 to 5 only
// the Blaster. A Blaster request returns what SoundDevice holds after parsing, which may be
// another kind than the one requested.
int16_t DetectDevice(int16_t Requested) {
    SoundDevice = DeviceNone;
    int16_t result = DeviceNone;
    if ((Requested == 0 || Requested == 1) && ParseUltrasnd() != 0) {
        SoundDevice = DeviceUltrasound;
        return DeviceUltrasound;
    }
    if (Requested == 0 || IsBlaster(Requested)) {
        if (ParseBlaster() != -1) return SoundDevice;
        SoundDevice = DeviceNone;
    }
    if (Requested == 1) {
        GusFindPort();
        // Port 0x220 passes, 0x200 does not; outside the range both SoundDevice and the result
        // stay DeviceNone.
        if (DevicePort > 0x200 && DevicePort <= 0x260) {
            SoundDevice = DeviceUltrasound;
            result = DeviceUltrasound;
        }
    }
    return result;
}

// DeviceKind picks the branch, but the rate and buffer scale follow SoundDevice, so detection has
// to come first.
void ConfigureDevice(int16_t DeviceKind) {
    if (DeviceKind == DeviceUltrasound) {
        OutputMode = OutputHardwareVoices;
        GusFindPort();
        GusReset();
        GusReset();
    } else if (IsBlaster(DeviceKind)) {
        OutputMode = OutputSoftwareMixing;
        DmaBufferScale = 2;
        if (SoundDevice == DeviceBlaster) {
            DeviceMaxRate = 22222;
        } else if (SoundDevice == DeviceBlasterPro) {
            DeviceMaxRate = 45454;
        } else if (SoundDevice == DeviceBlaster16) {
            DeviceMaxRate = 45454;
            DmaBufferScale = 4;
        }
        DspReset();
        DspSpeakerOn();
        DspHaltDma();
    }
}

void OpenDevice() {
    std::memset(Orders, 0, sizeof Orders);
    for (uint16_t c = 0; c < 32; ++c) ResetChannel(c);
    std::memset(Instruments, 0, sizeof Instruments);
    std::memset(&Song, 0, sizeof Song);
    ChannelCount = 4;
    ActiveChannels = 4;

    LastVoice = 0;
    CurrentOrder = 0;
    CurrentRow = 0;
    NextOrder = 0;
    NextRow = 0;
    TickCounter = 0;
    PatternDelay = 0;
    GlobalVolume = 64;
    VoiceBase = 0;

    SampleMemBase = 0;
    // Samples start at address 16, which keeps the first 16 bytes out of their reach.
    SampleCursor = SampleMemBase + 16;
    if (SoundDevice == DeviceUltrasound) {
        for (uint32_t a = 0; a < 32; ++a) GusPoke(a, 0);
    }
    Playing = 0;
    ModuleLoaded = 0;

    // CloseDevice must come between two calls of OpenDevice; otherwise the handler saved here
    // would be PlayerExitHandler itself.
    SavedExitProc = GetExitProc();
    SetExitProc(PlayerExitHandler);

    // IRQ 0 to 7 use vectors 8 to 15, and a cleared mask bit lets the line through: IRQ 5 gives
    // vector 13 and clears bit 5 at port 0x21.
    if (DeviceIrq <= 7) {
        DeviceVector = static_cast<uint16_t>(DeviceIrq + 8);
        PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~(1u << DeviceIrq)));
    } else {
        // IRQ 8 to 15 use vectors 0x70 to 0x77: IRQ 11 gives 0x73 and clears bit 3 at port 0xA1.
        DeviceVector = static_cast<uint16_t>(DeviceIrq + 0x68);
        PortOut(0xA1, static_cast<uint8_t>(PortIn(0xA1) & ~(1u << ((DeviceIrq - 8) & 7))));
        // Clears bit 2, the cascade line, without which nothing from the second controller
        // arrives.
        PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & 0xFB));
    }
    SavedDeviceVector = GetIntVec(static_cast<uint8_t>(DeviceVector));

    if (SoundDevice == DeviceUltrasound) {
        GusOpen();
    } else if (IsBlaster(SoundDevice)) {
        SbOpen();
    }
}

void CloseDevice() {
    if (Playing) StopPlaying();
    SetIntVec(static_cast<uint8_t>(DeviceVector), SavedDeviceVector);
    SetExitProc(SavedExitProc);
    CloseDriver();
}

// The earlier exit handler goes back first, so it is already in place if a later step ends the
// program again.
void PlayerExitHandler() {
    SetExitProc(SavedExitProc);
    StopPlaying();
    SetIntVec(static_cast<uint8_t>(DeviceVector), SavedDeviceVector);
    CloseDriver();
    // DOS function 2 writes the character in DL; 7 is the bell, sent 30 times.
    for (int i = 0; i < 30; ++i) {
        Registers regs;
        regs.SetAH(0x02);
        regs.SetDL(0x07);
        Intr(0x21, regs);
    }
}

// Channel 0 in mode 3 with a new divisor (0 = 65536, the BIOS's 18.2 Hz).
void SetTimerDivisor(uint16_t Divisor) {
    // The divisor goes out as two bytes, low then high, and an interrupt between them could
    // disturb the pair. For 11932 (0x2E9C) they are 0x9C and 0x2E, about 100 Hz. Interrupts are on
    // at return, whatever their state before.
    DisableInterrupts();
    PortOut(0x43, 0x36);
    PortOut(0x40, static_cast<uint8_t>(Divisor & 0xFF));
    PortOut(0x40, static_cast<uint8_t>(Divisor >> 8));
    EnableInterrupts();
}
