// Cost of PlayerTick for 32 channels whose every cell carries a note, an
// instrument and an effect that works on every tick (arpeggio, slides,
// vibrato, tone portamento, retrigger, volume slides), at speed 6: one tick
// in six reads a row. The module is loaded on the stand-in PC and the
// benchmarks run inside that program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "dos/pc.h"
#include "player/player.h"
#include "tests/player/modwriter.h"

namespace {

modwriter::Mod BusyMod() {
    modwriter::Mod mod;
    mod.signature = "32CH";
    mod.channels = 32;
    mod.SetPatterns(2);
    mod.songLength = 2;
    mod.orders[1] = 1;
    for (int i = 0; i < 31; ++i) {
        mod.samples[static_cast<size_t>(i)] = {.words = 2000,
                                               .volume = static_cast<uint8_t>(20 + i),
                                               .loopStartWords = 100,
                                               .loopLengthWords = 800};
    }
    // Effects that act on ticks, with parameters that keep them busy.
    const modwriter::ModCell effects[] = {
        {0, 0, 0x0, 0x37}, {0, 0, 0x1, 0x02}, {0, 0, 0x2, 0x02}, {0, 0, 0x3, 0x08},
        {0, 0, 0x4, 0x8C}, {0, 0, 0x5, 0x21}, {0, 0, 0x6, 0x12}, {0, 0, 0xA, 0x31},
        {0, 0, 0xE, 0x92}, {0, 0, 0xE, 0xC4}, {0, 0, 0x4, 0x48}, {0, 0, 0x0, 0x47},
    };
    const int periods = 36;
    for (int p = 0; p < 2; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int c = 0; c < 32; ++c) {
                modwriter::ModCell cell = effects[(row + c) % 12];
                cell.period = PeriodTable[12 + (row * 7 + c * 5) % periods];
                cell.instrument = static_cast<uint8_t>(1 + (row + c) % 31);
                mod.At(p, row, c) = cell;
            }
        }
    }
    return mod;
}

void PlayerTickBusy(benchmark::State& state) {
    int rows = 0;
    for (auto _ : state) {
        PlayerTick();
        rows += TickCounter == 1;
        // A driver clears the change bits after each tick.
        for (auto& v : VoiceState) v.Flags = 0;
        benchmark::DoNotOptimize(VoiceState);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(PlayerTickBusy);

// Only the ticks that read a row: note stage and row stage for 32 channels.
void PlayerTickRowsOnly(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        while (TickCounter != Speed) {
            PlayerTick();
        }
        state.ResumeTiming();
        PlayerTick();
        benchmark::DoNotOptimize(VoiceState);
    }
}
BENCHMARK(PlayerTickRowsOnly);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("player-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    modwriter::WriteFile(dir / "BUSY.MOD", BusyMod().Build());
    frost::PcConfig config;
    config.dosDirectory = dir;
    const int code = frost::RunOnPc(
        [] {
            InitPlayerUnit();
            OpenDevice();
            LoadModule("BUSY.MOD");
            if (!ModuleLoaded) return;
            StartPlaying();
            benchmark::RunSpecifiedBenchmarks();
            StopPlaying();
            FreeModule();
            CloseDevice();
        },
        200000, config);
    std::filesystem::remove_all(dir);
    benchmark::Shutdown();
    return code;
}
