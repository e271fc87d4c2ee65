// The whole demo (the viewer's keys, to the end) filmed by the headless
// recorder in this process: to .mkv (lossless RGB H.264 and, to compare,
// FFV1) and to .mp4. The counter x_real_time is PC time over wall time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/frostmix/commandline.h"
#include "host/frostmix/firstprogram.h"
#include "host/harness/session.h"

namespace {

namespace fs = std::filesystem;

// Each iteration films the demo once, and the counter divides the PC seconds from the session's
// report by the wall seconds measured here.
void FilmTheDemo(benchmark::State& state, const char* extension, const char* encoder) {
    const fs::path dir = fs::temp_directory_path() / ("frost_video_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string film = (dir / (std::string("demo") + extension)).string();
    const std::string report = (dir / "report.json").string();
    // The array keeps bare pointers into film and report, so both strings must outlive it and stay
    // unmodified.
    const std::vector<const char*> argv = {"frostmix", "--headless", "--keys",   "7*space,esc,enter",
                                           "--video",  film.c_str(), "--report", report.c_str()};
    double pcSeconds = 0, wallSeconds = 0;
    uintmax_t bytes = 0;
    for (auto _ : state) {
        // Parsing is repeated in each iteration because the session below takes the options by
        // move.
        auto parsed =
            frost::host::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), FROST_OUT_DIR);
        if (!parsed.options) {
            state.SkipWithError(parsed.error.c_str());
            break;
        }
        parsed.options->videoEncoder = encoder;
        // The clock covers building the session as well as running it, but not the parsing.
        const auto start = std::chrono::steady_clock::now();
        frost::host::Session session(std::move(*parsed.options), frost::host::FirstProgram(),
                                     frost::host::FirstProgramCommand());
        const int code = session.run();
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A break, not a return, so that the folder is still removed after the loop.
        if (code != 0) {
            state.SkipWithError("the demo did not end normally");
            break;
        }
        std::ifstream in(report);
        pcSeconds += nlohmann::json::parse(in)["pc_seconds"].get<double>();
        // Assigned, not summed: MB is the size of the last film in millions of bytes, so
        // 25,000,000 bytes shows as 25.
        bytes = fs::file_size(film);
    }
    state.counters["x_real_time"] = wallSeconds > 0 ? pcSeconds / wallSeconds : 0;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    fs::remove_all(dir);
}

// One iteration films the demo once per row.
BENCHMARK_CAPTURE(FilmTheDemo, mkv, ".mkv", "")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(FilmTheDemo, mkv_ffv1, ".mkv", "ffv1")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(FilmTheDemo, mp4, ".mp4", "")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
