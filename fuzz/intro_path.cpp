#include "fuzz/intro_path.h"

#include "dos/pc.h"
#include "fuzz/scratch.h"
#include "player/player.h"

namespace frostfuzz {

namespace {

// The player's device globals as a freshly loaded program has them: they
// live on from one input to the next in this process.
void ProgramLoadState() {
    SoundDevice = -1;
    OutputMode = -1;
    DevicePort = 0;
    DeviceIrq = 0;
    DeviceDma = 0;
    DeviceMaxRate = 22222;
    MixRate = 22222;
    DmaBufferScale = 0;
    DeviceVector = 0;
    SavedDeviceVector = nullptr;
    SavedExitProc = nullptr;
    Playing = 0;
    ModuleLoaded = 0;
    LastVoice = -1;
}

// Half a second of PC time: the BIOS tick count moves on by ten while the
// program waits, polling it as a DOS program would. Bounded in polls, in
// case a module's player stops the tick.
void LetTheMusicPlay() {
    const uint32_t start = PollLong(0x40, 0x6C);
    for (uint32_t polls = 0; polls < 2'000'000; ++polls)
        if (PollLong(0x40, 0x6C) - start >= 10) break;
}

}  // namespace

int RunIntroPath(const uint8_t* data, size_t size, const IntroCard& card) {
    static const char ModuleName[] = "frostmix.004";
    WriteInput(ModuleName, data, size);
    ProgramLoadState();
    frost::PcConfig config;
    config.dosDirectory = ScratchFolder();
    config.environment = card.environment;
    config.soundBlaster = card.soundBlaster;
    config.ultrasound = card.ultrasound;
    config.bellNanoseconds = 1000;
    return frost::RunOnPc(
        [] {
            InitPlayerUnit();
            ConfigureDevice(DetectDevice(0));
            OpenDevice();
            LoadModule(ModuleName);
            StartPlaying();
            LetTheMusicPlay();
            StopPlaying();
            FreeModule();
            CloseDevice();
        },
        64000, config);
}

}  // namespace frostfuzz
