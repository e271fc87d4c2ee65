// The whole demo rendered headless on a PC with both cards, once with the
// default ULTRASND (the UltraSound plays, paced by its timer or, with four
// fields, by the PIT) and once without it (the Sound Blaster 16 plays), each
// reported as a multiple of real time; and the host cost of the pacing
// interrupt's work (ramp service and countdown, and a whole tick) for N
// playing voices.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <string>

#include "dos/pc.h"
#include "drivers/ultrasound/ultrasound.h"
#include "machine/audio.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/support/viewer.h"

extern "C" const ProgramImage frost_program_image;

namespace {

// The viewer's keys through the whole demo: seven pages, ESC, then a key
// for the end picture.
const std::deque<std::string> kDemoKeys{"space", "space", "space", "space", "space",
                                        "space", "space", "esc",   "enter"};

// Argument: 0 the Sound Blaster 16, 1 the UltraSound on its timer, 2 the
// UltraSound on the PIT.
void BM_DemoRender(benchmark::State& state) {
    static const char* const Ultrasnd[3] = {"", "240,3,3,5,5", "240,3,3,5"};
    double pcSeconds = 0, hostSeconds = 0;
    for (auto _ : state) {
        frost::PcConfig config;
        config.dosDirectory = FROST_OUT_DIR;
        config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
        const char* ultrasnd = Ultrasnd[state.range(0)];
        if (ultrasnd[0] != '\0') config.environment["ULTRASND"] = ultrasnd;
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
BENCHMARK(BM_DemoRender)
    ->ArgName("card")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Arguments: voices served, and whether every interrupt is a tick (the pass
// over VoiceState with a volume and pan change on each voice) or none is.
void BM_PacingInterrupt(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool ticks = state.range(1) != 0;
    frost::PcConfig config;
    config.environment["ULTRASND"] = "240,3,3,5,5";
    frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            DetectDevice(0);
            ConfigureDevice(DeviceUltrasound);
            LastVoice = static_cast<int16_t>(voices - 1);
            GusRateValue = GusRateTable[voices];
            GusSetActiveVoices(LastVoice);
            for (int v = 0; v < voices; ++v) {
                VoiceState[v].Period = static_cast<uint32_t>(400 + 97 * v);
                VoiceState[v].Volume = static_cast<uint16_t>(v * 2);
            }
            Playing = 0;
            for (auto _ : state) {
                TickReload = ticks ? 16 : 60000;
                TickCountdown = ticks ? 16 : 60000;
                if (ticks)
                    for (int v = 0; v < voices; ++v) VoiceState[v].Flags = VoiceFlagVolume | VoiceFlagPan;
                GusTickStep();
            }
        },
        64000, config);
    state.counters["interrupt_us_playing"] = 1600;
}
BENCHMARK(BM_PacingInterrupt)
    ->ArgNames({"voices", "tick"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({32, 0})
    ->Args({32, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
