// Host cost of the stand-in PC's hot paths: a program that only waits for
// vertical retraces (must be O(1) host work per frame thanks to the idle
// skip), and single port accesses.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "dos/api.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "machine/board.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "vga/vga.h"

namespace {

using frost::Machine;

void BootInto(Machine& machine, uint64_t& soundFrames) {
    frost::InstallBoard(machine, frost::PcConfig{});
    // The host takes the sound as a recorder would.
    machine.find<frost::AudioStream>()->setSink(
        [&soundFrames](const int16_t*, size_t frames) { soundFrames += frames; });
}

// 10 000 frames of waiting (about 143 s of PC time), timer and audio
// stream running as on the booted PC.
void BM_WaitRetrace10000Frames(benchmark::State& state) {
    uint64_t frames = 0;
    uint64_t soundFrames = 0;
    for (auto _ : state) {
        Machine machine;
        BootInto(machine, soundFrames);
        for (int i = 0; i < 10000; ++i) WaitRetrace();
        frames += machine.find<frost::Vga>()->framesShown();
        benchmark::DoNotOptimize(machine.now());
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["sound_frames"] =
        benchmark::Counter(static_cast<double>(soundFrames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaitRetrace10000Frames)->Unit(benchmark::kMillisecond);

// The same with the PC timer at 625 Hz and a handler that sends its EOI,
// as while the player paces ticks by the timer.
void TickHandler() {
    PortOut(0x20, 0x20);
}

void BM_WaitRetrace10000FramesTimer625Hz(benchmark::State& state) {
    uint64_t soundFrames = 0;
    for (auto _ : state) {
        Machine machine;
        BootInto(machine, soundFrames);
        machine.setVector(0x08, TickHandler);
        PortOut(0x43, 0x36);
        PortOut(0x40, 1909 & 0xFF);
        PortOut(0x40, 1909 >> 8);
        for (int i = 0; i < 10000; ++i) WaitRetrace();
        benchmark::DoNotOptimize(machine.now());
    }
}
BENCHMARK(BM_WaitRetrace10000FramesTimer625Hz)->Unit(benchmark::kMillisecond);

// The same wait as a program on the booted PC: BIOS tick handler at
// 18.2 Hz, the keyboard and DOS in place, the program started by DOS.
void BM_WaitRetrace10000FramesBootedPc(benchmark::State& state) {
    uint64_t frames = 0;
    for (auto _ : state) {
        frost::RunOnPc([&frames] {
            const uint64_t before = Machine::get().find<frost::Vga>()->framesShown();
            for (int i = 0; i < 10000; ++i) WaitRetrace();
            frames += Machine::get().find<frost::Vga>()->framesShown() - before;
        });
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaitRetrace10000FramesBootedPc)->Unit(benchmark::kMillisecond);

// The polling itself, for comparison: the same wait with the idle skip off
// costs host work for every microsecond (1000 frames here, not 10 000).
void BM_WaitRetrace1000FramesWithoutIdleSkip(benchmark::State& state) {
    for (auto _ : state) {
        frost::RunOnPc([] {
            Machine::get().setIdleSkip(false);
            for (int i = 0; i < 1000; ++i) WaitRetrace();
        });
    }
}
BENCHMARK(BM_WaitRetrace1000FramesWithoutIdleSkip)->Unit(benchmark::kMillisecond);

// Ten seconds of PC time with the speaker sounding: the speaker's own
// rendering at 49716 Hz and its resampling into the 44100 Hz host stream.
void BM_SpeakerTone10Seconds(benchmark::State& state) {
    uint64_t soundFrames = 0;
    for (auto _ : state) {
        Machine machine;
        BootInto(machine, soundFrames);
        PortOut(0x43, 0xB6);
        PortOut(0x42, 1331 & 0xFF);
        PortOut(0x42, 1331 >> 8);
        PortOut(0x61, 0x03);
        machine.runUntil(10 * frost::kNanosPerSecond);
        machine.find<frost::AudioStream>()->flush();
    }
    state.counters["sound_frames"] =
        benchmark::Counter(static_cast<double>(soundFrames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SpeakerTone10Seconds)->Unit(benchmark::kMillisecond);

// One port access: nothing there, a plain device register, a write.
void BM_PortInUnclaimed(benchmark::State& state) {
    Machine machine;
    uint64_t soundFrames = 0;
    BootInto(machine, soundFrames);
    for (auto _ : state) benchmark::DoNotOptimize(PortIn(0x300));
}
BENCHMARK(BM_PortInUnclaimed);

void BM_PortInDacData(benchmark::State& state) {
    Machine machine;
    uint64_t soundFrames = 0;
    BootInto(machine, soundFrames);
    for (auto _ : state) benchmark::DoNotOptimize(PortIn(0x3C9));
}
BENCHMARK(BM_PortInDacData);

void BM_PortOutDacData(benchmark::State& state) {
    Machine machine;
    uint64_t soundFrames = 0;
    BootInto(machine, soundFrames);
    uint8_t v = 0;
    for (auto _ : state) PortOut(0x3C9, v++);
}
BENCHMARK(BM_PortOutDacData);

}  // namespace

BENCHMARK_MAIN();
