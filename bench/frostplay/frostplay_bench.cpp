// frostplay rendering headless to a WAV file, the whole PC emulated: seconds
// of music per wall-clock second ("music_per_wall_second"), for the build's
// frostmix.004 and an 8- and a 32-channel fixture, on each card.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/frostplay/fixtures.h"
#include "tools/frostplay/playrun.h"

namespace fs = std::filesystem;

namespace {

// The static is filled by the lambda on the first call, so the two fixture modules are written
// once and later calls just return the path. The process id in the name keeps simultaneous runs
// apart.
const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("frostplay_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        modwriter::WriteFile(f / "eight.mod", frosttest::SmallMod(8, 8));
        modwriter::WriteFile(f / "wide.mod", frosttest::SmallMod(32, 8));
        return f;
    }();
    return folder;
}

// The benchmark argument indexes this array, so its length and the DenseRange(0, 3) bounds below
// must change together.
const frostplay::Card kCards[] = {frostplay::Card::Ultrasound, frostplay::Card::Blaster16,
                                  frostplay::Card::BlasterPro, frostplay::Card::Blaster};

// Only playOne is inside the measured span; building the player is left out of the counter, though
// it still counts in the time the benchmark library reports. Song seconds and wall seconds add up
// over the iterations, so 120 s of music rendered in 4 s gives 30.
void Render(benchmark::State& state, const fs::path& module) {
    frostplay::PlayOptions options;
    options.card = kCards[state.range(0)];
    options.headless = true;
    options.quiet = true;
    options.wav = Folder() / "out.wav";
    options.files = {module};
    double music = 0;
    double wall = 0;
    for (auto _ : state) {
        frostplay::Player player(options, nullptr);
        const auto start = std::chrono::steady_clock::now();
        const frostplay::FileOutcome outcome = player.playOne(module);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Returning here also skips the counter and the label, so a failed row shows just its
        // error.
        if (!outcome.played) {
            state.SkipWithError(outcome.message.c_str());
            return;
        }
        music += outcome.songSeconds;
    }
    state.counters["music_per_wall_second"] = wall > 0 ? music / wall : 0;
    state.SetLabel(frostplay::CardName(options.card));
}

void FrostmixModule(benchmark::State& state) {
    Render(state, fs::path(FROSTMIX_OUT) / "frostmix.004");
}
void EightChannels(benchmark::State& state) {
    Render(state, Folder() / "eight.mod");
}
void ThirtyTwoChannels(benchmark::State& state) {
    Render(state, Folder() / "wide.mod");
}

}  // namespace

// Arguments 0 to 3 give one row for each entry of kCards.
BENCHMARK(FrostmixModule)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EightChannels)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ThirtyTwoChannels)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
