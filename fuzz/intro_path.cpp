#include "fuzz/intro_path.h"

#include "dos/pc.h"
#include "fuzz/scratch.h"
#include "player/player.h"
#include "tests/support/device_globals.h"

namespace frostfuzz {

namespace {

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
    frosttest::ResetDeviceGlobals();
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
