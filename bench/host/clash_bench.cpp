// The check before a run that no two outputs name one file and none is an
// input, for N screenshots (none existing yet) and the demo's four inputs.
// Its time should grow with N, not with N squared: compare the rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/harness/options.h"

namespace {

namespace fs = std::filesystem;

void CheckScreenshots(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("frost_clash_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    frost::host::Options options;
    options.directory = dir;
    for (int64_t i = 0; i < state.range(0); ++i)
        options.screenshots.push_back({1.0, dir / ("shot-" + std::to_string(i) + ".png")});
    const std::vector<std::string> inputs = {"frostmix.001", "frostmix.002", "frostmix.003", "frostmix.004"};
    for (auto _ : state) benchmark::DoNotOptimize(frost::host::CheckOutputClashes(options, inputs));
    state.SetComplexityN(state.range(0));
    fs::remove_all(dir);
}
BENCHMARK(CheckScreenshots)
    ->RangeMultiplier(4)
    ->Range(125, 8000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
