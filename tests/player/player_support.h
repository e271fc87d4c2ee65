// Shared scaffolding of the player suites: a scratch DOS directory per test,
// running system code on a fresh stand-in PC, and loading a module the way
// the demo does (unit start, device open, load).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/pc.h"
#include "player/player.h"
#include "tests/player/modwriter.h"
#include "tests/support/fresh_program.h"

namespace frosttest {

using frosttest::ResetDeviceGlobals;
using frosttest::ScratchDirectory;

class PlayerTest : public ::testing::Test {
  protected:
    PlayerTest() { ResetDeviceGlobals(); }

    static constexpr uint32_t Heap = 400000;

    // Runs body as a program on a fresh PC whose DOS directory is the
    // scratch directory; returns its exit code (a run-time error code when
    // the program ended with one).
    int Run(const std::function<void()>& body, uint32_t heap = Heap) {
        frost::PcConfig config;
        config.dosDirectory = dir_.path();
        return frost::RunOnPc(body, heap, config);
    }

    // Runs body as a program on a PC whose BLASTER names a Sound Blaster
    // 1.x, after the unit start, detection, configuration and device open:
    // loads then store their samples in expanded memory.
    int RunOnBlaster(const std::function<void()>& body) {
        frost::PcConfig config;
        config.dosDirectory = dir_.path();
        config.environment = {{"BLASTER", "A220 I5 D1 T1"}};
        return frost::RunOnPc(
            [&] {
                InitPlayerUnit();
                ASSERT_EQ(DetectDevice(0), 2);
                ConfigureDevice(2);
                OpenDevice();
                body();
            },
            Heap, config);
    }

    void Write(const std::string& name, const modwriter::Bytes& bytes) {
        modwriter::WriteFile(dir_.path() / name, bytes);
    }

    // Unit start, device open (no sound device configured) and the load.
    static void OpenAndLoad(const char* name) {
        InitPlayerUnit();
        OpenDevice();
        LoadModule(name);
    }

    // Loads `mod` and runs body after the load, on the PC.
    void WithMod(const modwriter::Mod& mod, const std::function<void()>& body) {
        Write("TEST.MOD", mod.Build());
        EXPECT_EQ(Run([&] {
                      OpenAndLoad("TEST.MOD");
                      body();
                  }),
                  0);
    }

    void WithS3m(const modwriter::S3m& s3m, const std::function<void()>& body) {
        Write("TEST.S3M", s3m.Build());
        EXPECT_EQ(Run([&] {
                      OpenAndLoad("TEST.S3M");
                      body();
                  }),
                  0);
    }

    ScratchDirectory dir_;
};

// What a driver sees of one voice after a tick; the flags are cleared after
// each look, as a driver clears them once it has acted on them.
struct VoiceLook {
    uint32_t Period;
    uint16_t SampleOffset;
    uint8_t Flags;
    uint8_t Instrument;
    uint16_t Volume;
    uint8_t Pan;
};

inline VoiceLook TakeVoice(int voice) {
    VoiceRecord& v = VoiceState[voice];
    VoiceLook look{v.Period, v.SampleOffset, v.Flags, v.Instrument, v.Volume, v.Pan};
    v.Flags = 0;
    return look;
}

// Runs `ticks` ticks and returns the given voice as seen after each of them.
inline std::vector<VoiceLook> PlayTicks(int ticks, int voice) {
    std::vector<VoiceLook> looks;
    for (int t = 0; t < ticks; ++t) {
        PlayerTick();
        looks.push_back(TakeVoice(voice));
    }
    return looks;
}

// Clears the flags of all voices (a driver's pass).
inline void ClearFlags() {
    for (auto& v : VoiceState) v.Flags = 0;
}

}  // namespace frosttest
