// Host cost of the GF1's rendering: 32 looping voices at the card's output
// rate for that many voices, one render call of 1024 frames, as the audio
// stream asks for them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dos/api.h"
#include "machine/board.h"
#include "machine/gf1.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t kBase = 0x240;

void Set16(uint8_t reg, uint16_t value) {
    PortOut(kBase + 0x103, reg);
    PortOutW(kBase + 0x104, value);
}
void Set8(uint8_t reg, uint8_t value) {
    PortOut(kBase + 0x103, reg);
    PortOut(kBase + 0x105, value);
}
void SetAddress(uint8_t highReg, uint32_t address) {
    Set16(highReg, static_cast<uint16_t>((address >> 7) & 0x1FFF));
    Set16(static_cast<uint8_t>(highReg + 1), static_cast<uint16_t>((address & 0x7F) << 9));
}

// `voices` looped samples of different lengths, pitches, volumes and pans,
// all playing; the active voice count set to match.
void PlayLoops(frost::Gf1& card, int voices) {
    Set8(0x4C, 0x07);
    PortOut(kBase, 0x09);
    Set8(0x0E, static_cast<uint8_t>(0xC0 | (voices - 1)));
    // A saw wave in DRAM: 64 KB of it.
    Set8(0x44, 0);
    for (uint32_t a = 0; a < 0x10000; ++a) {
        Set16(0x43, static_cast<uint16_t>(a));
        PortOut(kBase + 0x107, static_cast<uint8_t>(a * 7));
    }
    for (int v = 0; v < voices; ++v) {
        const uint32_t start = static_cast<uint32_t>(v) * 1500u;
        PortOut(kBase + 0x102, static_cast<uint8_t>(v));
        Set8(0x0D, 2);
        Set8(0x00, 2);
        Set16(0x01, static_cast<uint16_t>(300 + 97 * v));  // about 0.3 to 3.2 bytes a frame
        SetAddress(0x0A, start);
        SetAddress(0x02, start + 16);
        SetAddress(0x04, start + 200 + 40u * static_cast<uint32_t>(v));
        Set16(0x09, static_cast<uint16_t>(0xC000 + 0x300 * v));
        Set8(0x0C, static_cast<uint8_t>(v & 15));
        Set8(0x00, 0x08);
    }
    benchmark::DoNotOptimize(card.voice(0).position);
}

void BM_Gf1RenderLoopingVoices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    frost::Machine machine;
    frost::Gf1& card = machine.install<frost::Gf1>(machine, frost::AtIrqBus(machine.pic()));
    PlayLoops(card, voices);
    std::vector<int16_t> out(2 * 1024);
    for (auto _ : state) {
        card.render(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    int running = 0;
    for (int v = 0; v < voices; ++v) running += card.voice(v).running() ? 1 : 0;
    state.counters["running_voices"] = running;
    state.counters["frames_per_s"] =
        benchmark::Counter(1024.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gf1RenderLoopingVoices)->Arg(14)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
