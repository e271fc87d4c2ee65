// MixHalf with 32 looping voices at 45454 Hz (a half plays for 22.5 ms),
// one EMS map call by the kind of change it makes, and a whole headless
// render of the demo through the Sound Blaster 16 and the 8-bit Sound
// Blaster, reported as a multiple of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/pc.h"
#include "drivers/blaster/blaster.h"
#include "machine/audio.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/support/ems_sample.h"
#include "tests/support/viewer.h"

namespace {

// `instruments` looped instruments of 1 to 4 pages; voice v plays instrument
// v mod instruments + 1, each at its own pitch and volume.
void SetUpVoices(int voices, int instruments, bool sixteenBit) {
    SoundDevice = sixteenBit ? DeviceBlaster16 : DeviceBlaster;
    OutputMode = 11;
    DmaBufferScale = sixteenBit ? 4 : 2;
    MixRate = 45454;
    MixerOpen();
    uint32_t cursor = 16;
    for (int i = 1; i <= instruments; ++i) {
        std::vector<int8_t> data(static_cast<size_t>(4000 + 1900 * i));
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<int8_t>(k * 37 + static_cast<size_t>(i));
        frosttest::StoreSampleInEms(i, data, true, 1000, static_cast<int32_t>(data.size()), cursor);
    }
    LastVoice = static_cast<int16_t>(voices - 1);
    for (int v = 0; v < voices; ++v) {
        VoiceState[v] = VoiceRecord{};
        VoiceState[v].Instrument = static_cast<uint8_t>(v % instruments + 1);
        VoiceState[v].Volume = static_cast<uint16_t>(20 + v);
        VoiceState[v].Period = static_cast<uint32_t>(400 + 97 * v);
        VoiceState[v].Flags = VoiceFlagStart;
    }
}

void BM_MixHalf(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const int instruments = static_cast<int>(state.range(1));
    const bool sixteen = state.range(2) != 0;
    frost::RunOnPc(
        [&] {
            SetUpVoices(voices, instruments, sixteen);
            for (auto _ : state) {
                MixHalf();
                benchmark::DoNotOptimize(DmaBuffer[0]);
            }
            MixerClose();
        },
        400000);
    state.counters["half_ms_playing"] = 1024.0 * 1000.0 / 45454.0;
}
// Arguments: voices, distinct instruments, 16-bit output.
BENCHMARK(BM_MixHalf)
    ->ArgNames({"voices", "instruments", "sb16"})
    ->Args({32, 1, 1})
    ->Args({32, 1, 0})
    ->Args({32, 4, 1})
    ->Args({32, 32, 1})
    ->Args({8, 8, 1})
    ->Unit(benchmark::kMicrosecond);

// One INT 67h map call (function 44h) into physical page 0, by what it
// changes: nothing (the page is mapped there already), one page for another
// (alternating between two), or a page that shows at physical page 1 too.
void BM_EmsMap(benchmark::State& state) {
    const int change = static_cast<int>(state.range(0));
    frost::RunOnPc([&] {
        const uint16_t h = EmsAllocate(4);
        if (EmsStatus != 0) return state.SkipWithError("no expanded memory");
        for (uint16_t p = 0; p < 4; ++p) {
            EmsMap(h, p, 0);
            std::memset(FarPtr(EmsPageFrame(), 0), p + 1, 16384);
        }
        EmsMap(h, 3, 1);
        uint16_t page = 0;
        for (auto _ : state) {
            if (change == 1) page ^= 1;
            if (change == 2) page = page == 3 ? 2 : 3;
            EmsMap(h, page, 0);
        }
        EmsFree(h);
    });
}
BENCHMARK(BM_EmsMap)->ArgName("change")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

#ifdef FROST_WITH_DEMO
extern "C" const ProgramImage frost_program_image;

// The viewer's keys through the whole demo: seven pages, ESC, then a key
// for the end picture.
const std::deque<std::string> kDemoKeys{"space", "space", "space", "space", "space",
                                        "space", "space", "esc",   "enter"};

// Argument: 0 = the Sound Blaster 16, 1 = the 8-bit Sound Blaster (BLASTER T1).
void BM_DemoRender(benchmark::State& state) {
    const char* blaster = state.range(0) == 0 ? "A220 I7 D1 H5 T6" : "A220 I7 D1 T1";
    double pcSeconds = 0, hostSeconds = 0;
    for (auto _ : state) {
        frost::PcConfig config;
        config.dosDirectory = FROST_OUT_DIR;
        config.environment["BLASTER"] = blaster;
        const auto start = std::chrono::steady_clock::now();
        frost::Pc pc(config);
        frosttest::Viewer viewer(kDemoKeys);
        pc.machine().setHooks(&viewer);
        size_t frames = 0;
        auto* audio = pc.machine().find<frost::AudioStream>();
        audio->setSink([&frames](const int16_t*, size_t n) { frames += n; });
        const int code = pc.run(frost_program_image, "frostmix");
        audio->flush();
        pc.machine().setHooks(nullptr);
        hostSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pcSeconds += static_cast<double>(pc.machine().now()) / 1e9;
        if (code != 0) state.SkipWithError("the demo did not end with exit code 0");
        benchmark::DoNotOptimize(frames);
    }
    state.counters["pc_seconds"] = pcSeconds / static_cast<double>(state.iterations());
    state.counters["times_real_time"] = pcSeconds / hostSeconds;
}
BENCHMARK(BM_DemoRender)->ArgName("sb8")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
