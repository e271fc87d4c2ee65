// The audio stream's resampling on its own: ten seconds of a device's tone
// (22222 Hz mono as the Sound Blaster plays, 19293 Hz stereo as the
// UltraSound plays 32 voices) made into the 44100 Hz host stream, fed in
// 10 ms pieces as the stream feeds it. Once through the libraries directly,
// libsoxr's high-quality recipe against speexdsp at quality 4 (the former
// resampler), and once through the whole audio stream with its queues.
// Reported as multiples of real time.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/audio.h"
#include "machine/machine.h"

namespace {

constexpr int kHostRate = 44100;
// PC time covered by one iteration. The tone's length, the machine's run and the real-time
// counters all use it, so they stay in step when it changes.
constexpr double kSeconds = 10;

// A tone with some overtones, `channels` interleaved.
std::vector<int16_t> Tone(double rate, int channels) {
    // The frame count is cut to a whole number: 22222.2 Hz for ten seconds gives 222222 frames.
    const size_t frames = static_cast<size_t>(rate * kSeconds);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = 9000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 2750 * t);
        // Channel 0 gets half the amplitude and channel 1 the full one, so stereo sides differ.
        // The two sines add up to at most 12000, well inside 16 bits.
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<int16_t>(std::lround(v * (c + 1) / 2));
    }
    return out;
}

struct Input {
    double rate;
    int channels;
};
// Argument 0 gives 1000000 / 45 = 22222.2 Hz mono, any other 617400 / 32 = 19293.75 Hz stereo. The
// other two benchmarks repeat these fractions as whole numbers, so a change here must be made
// there too.
Input InputOf(const benchmark::State& state) {
    return state.range(0) == 0 ? Input{1000000.0 / 45, 1} : Input{617400.0 / 32, 2};
}

void BM_ResampleSoxrHq(benchmark::State& state) {
    const Input in = InputOf(state);
    const std::vector<int16_t> tone = Tone(in.rate, in.channels);
    // Ten milliseconds in frames, rounded down: 222 for the mono input, 192 for the stereo one.
    const size_t piece = static_cast<size_t>(in.rate / 100);
    std::vector<int16_t> out(8192 * 2);
    for (auto _ : state) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        // Both sizes are exponents of two, so 8 stands for transforms of 256 points.
        runtime.log2_min_dft_size = 8;
        runtime.log2_large_dft_size = 8;
        soxr_error_t error = nullptr;
        soxr_t s = soxr_create(in.rate, kHostRate, static_cast<unsigned>(in.channels), &error, &io, &quality,
                               &runtime);
        if (error) return state.SkipWithError("soxr_create failed");
        size_t made = 0;
        // Here at, piece and left count frames, while tone holds samples; hence the division by
        // the channel count and the multiplication wherever the pointer moves.
        for (size_t at = 0; at < tone.size() / in.channels; at += piece) {
            size_t left = std::min(piece, tone.size() / in.channels - at);
            const int16_t* from = tone.data() + at * in.channels;
            // Input used up is not enough to stop: a full output buffer may mean that more is
            // waiting, so the call is repeated, with nothing left to feed if need be, until the
            // output comes back partly empty.
            for (;;) {
                size_t used = 0, got = 0;
                soxr_process(s, from, left, &used, out.data(), out.size() / in.channels, &got);
                made += got;
                from += used * in.channels;
                left -= used;
                if (left == 0 && got < out.size() / in.channels) break;
            }
        }
        soxr_delete(s);
        benchmark::DoNotOptimize(made);
    }
    // The rate counter divides by the measured time: 100 iterations make 1000 s of sound, and if
    // they took 2 s it shows 500.
    state.counters["times_real_time"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResampleSpeexQ4(benchmark::State& state) {
    const Input in = InputOf(state);
    const std::vector<int16_t> tone = Tone(in.rate, in.channels);
    const size_t piece = static_cast<size_t>(in.rate / 100);
    std::vector<int16_t> out(8192 * 2);
    // The input rate is kept as a fraction because 1000000 / 45 is no whole number. Multiplying
    // the denominator by the host rate gives the exact ratio: for stereo 617400 : 1411200, which
    // is 7 : 16.
    const uint32_t num = in.channels == 1 ? 1000000 : 617400;
    const uint32_t den = in.channels == 1 ? 45 : 32;
    for (auto _ : state) {
        int error = 0;
        SpeexResamplerState* s = speex_resampler_init_frac(
            static_cast<uint32_t>(in.channels), num, den * kHostRate,
            static_cast<uint32_t>(std::lround(in.rate)), kHostRate, SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
        if (!s) return state.SkipWithError("speex_resampler_init_frac failed");
        // This drops the zeros the filter's delay would put at the front of the output; it has to
        // come before the first samples are processed.
        speex_resampler_skip_zeros(s);
        size_t made = 0;
        for (size_t at = 0; at < tone.size() / in.channels; at += piece) {
            uint32_t left = static_cast<uint32_t>(std::min(piece, tone.size() / in.channels - at));
            const int16_t* from = tone.data() + at * in.channels;
            while (left > 0) {
                // Both counts go in as what is available and come back as what was used and
                // written, so they are set again on every pass. They are per channel, also in the
                // interleaved call.
                uint32_t used = left;
                uint32_t got = static_cast<uint32_t>(out.size() / in.channels);
                if (in.channels == 2)
                    speex_resampler_process_interleaved_int(s, from, &used, out.data(), &got);
                else
                    speex_resampler_process_int(s, 0, from, &used, out.data(), &got);
                made += got;
                from += used * in.channels;
                left -= used;
            }
        }
        speex_resampler_destroy(s);
        benchmark::DoNotOptimize(made);
    }
    state.counters["times_real_time"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A device that plays the tone, rendered by the stream at its own pace.
class ToneSource final : public frost::AudioSource {
  public:
    ToneSource(frost::AudioRate rate, int channels, const std::vector<int16_t>& tone)
        : rate_(rate), channels_(channels), tone_(tone) {}
    const char* audioName() const override { return "tone"; }
    int channels() const override { return channels_; }
    frost::AudioRate rate() const override { return rate_; }
    void render(int16_t* out, size_t frames) override {
        // The position counts samples, not frames, and runs on across calls. Once the tone has
        // ended the source gives silence, so the stream may ask for more than was prepared.
        for (size_t i = 0; i < frames * channels_; ++i, ++at_) out[i] = at_ < tone_.size() ? tone_[at_] : 0;
    }

  private:
    frost::AudioRate rate_;
    int channels_;
    // A reference, not a copy: the vector must outlive the source. In BM_StreamResample it is made
    // before the loop, so one tone serves all iterations.
    const std::vector<int16_t>& tone_;
    size_t at_ = 0;
};

void BM_StreamResample(benchmark::State& state) {
    const Input in = InputOf(state);
    const frost::AudioRate rate =
        in.channels == 1 ? frost::AudioRate{1000000, 45} : frost::AudioRate{617400, 32};
    const std::vector<int16_t> samples = Tone(rate.hz(), in.channels);
    uint64_t frames = 0;
    for (auto _ : state) {
        frost::Machine machine;
        frost::AudioStream& stream = machine.install<frost::AudioStream>(machine, kHostRate);
        stream.setSink([&frames](const int16_t*, size_t n) { frames += n; });
        ToneSource tone(rate, in.channels, samples);
        stream.addSource(tone);
        // Running the machine to ten seconds is what makes the stream pull from the source;
        // nothing here calls render directly.
        machine.runUntil(static_cast<frost::Nanos>(kSeconds * 1e9));
        stream.flush();
        // The source is declared after the machine and so is destroyed first; taking it out here
        // keeps the stream from holding a source that is gone.
        stream.removeSource(tone);
    }
    benchmark::DoNotOptimize(frames);
    state.counters["times_real_time"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Argument: 0 = 22222 Hz mono, 1 = 19293 Hz stereo.
BENCHMARK(BM_ResampleSoxrHq)->ArgName("gf1_stereo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSpeexQ4)->ArgName("gf1_stereo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamResample)->ArgName("gf1_stereo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
