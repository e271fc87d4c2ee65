// Instrument synthesis for the composer. See synth.h for the approach.
#include "art/music/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace frostmusic {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Fixed-seed xorshift: the only source of noise, so every build makes the same samples.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double next() {  // -1..1
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    uint32_t state_;
};

// Magnitude of a resonant low-pass of the given order (in poles of two) at f.
double LowPass(double f, double cutoff, double q, double order = 1.0) {
    const double r = f / cutoff;
    const double m = 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + (r / q) * (r / q));
    return std::pow(m, order);
}

// sin(2 pi * k * n / length) for integers, exact in its periodicity.
double CycleSin(int64_t k, int64_t n, int64_t length) {
    const int64_t m = ((k * n) % length + length) % length;
    return std::sin(2.0 * kPi * static_cast<double>(m) / static_cast<double>(length));
}
double CycleCos(int64_t k, int64_t n, int64_t length) {
    const int64_t m = ((k * n) % length + length) % length;
    return std::cos(2.0 * kPi * static_cast<double>(m) / static_cast<double>(length));
}

// Adds a band-limited sawtooth of `cycles` whole cycles per `loop` samples,
// harmonics weighted by `shape` (harmonic frequency in Hz at `rate`).
void AddSaw(std::vector<double>& out, int64_t cycles, int64_t loop, double rate, double gain, double phase,
            const std::function<double(double)>& shape) {
    const double f0 = rate * static_cast<double>(cycles) / static_cast<double>(loop);
    for (int h = 1; f0 * h < rate * 0.45; ++h) {
        const double a = gain * shape(f0 * h) / h;
        if (std::abs(a) < 1e-5) continue;
        // Fixed per-harmonic phase offsets keep the waveform from starting on a spike.
        const double ph = phase * h;
        const double c = std::cos(ph), s = std::sin(ph);
        for (size_t n = 0; n < out.size(); ++n) {
            const auto nn = static_cast<int64_t>(n);
            out[n] += a * (CycleSin(cycles * h, nn, loop) * c + CycleCos(cycles * h, nn, loop) * s);
        }
    }
}

void Fade(std::vector<double>& x, size_t in, size_t out) {
    for (size_t i = 0; i < in && i < x.size(); ++i) x[i] *= static_cast<double>(i) / static_cast<double>(in);
    for (size_t i = 0; i < out && i < x.size(); ++i)
        x[x.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(out);
}

// One-pole high-pass and low-pass helpers for the noise instruments.
struct OnePole {
    double a = 0, y = 0;
    OnePole(double cutoff, double rate) : a(std::exp(-2.0 * kPi * cutoff / rate)) {}
    double low(double x) { return y = (1.0 - a) * x + a * y; }
    double high(double x) { return x - low(x); }
};

// Band-pass biquad (constant peak gain).
struct BandPass {
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double centre, double quality, double rate) {
        const double w = 2.0 * kPi * centre / rate;
        const double alpha = std::sin(w) / (2.0 * quality);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x) {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The six detuned square partials of a metal cymbal.
double Metal(double t) {
    static constexpr std::array<double, 6> kFreqs = {2053.0, 2477.0, 2911.0, 3371.0, 3967.0, 4421.0};
    double v = 0;
    for (double f : kFreqs) v += std::sin(2.0 * kPi * f * t) > 0 ? 1.0 : -1.0;
    return v / 6.0;
}

// Soft saturation after normalising: `drive` 0 leaves the signal as it is,
// higher values thicken it and raise its loudness against its peak.
std::vector<double> Saturate(std::vector<double> x, double drive) {
    if (drive <= 0) return x;
    double top = 1e-9;
    for (double v : x) top = std::max(top, std::abs(v));
    for (double& v : x) v = std::tanh(drive * v / top);
    return x;
}

Sample Finish(std::string name, const std::vector<double>& signal, uint32_t loopStart, uint32_t loopLength,
              uint8_t volume, double drive = 0) {
    Sample s;
    s.name = std::move(name);
    s.data = Quantise(Saturate(signal, drive));
    if (s.data.size() % 2) s.data.push_back(0);
    s.loopStart = loopStart;
    s.loopLength = loopLength;
    s.volume = volume;
    // The first two bytes of a MOD sample are skipped by MOD players; keep them quiet.
    if (!s.loopLength || s.loopStart >= 2) s.data[0] = s.data[1] = 0;
    return s;
}

}  // namespace

std::vector<int8_t> Quantise(const std::vector<double>& signal, double peak) {
    double top = 1e-9;
    for (double v : signal) top = std::max(top, std::abs(v));
    std::vector<int8_t> out(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        const double v = std::round(signal[i] * peak / top);
        out[i] = static_cast<int8_t>(std::clamp(v, -128.0, 127.0));
    }
    return out;
}

Sample MakeKick() {
    const double rate = kRateC5;
    const size_t n = 6690;
    std::vector<double> x(n);
    Noise noise(0x4B1C4u);
    OnePole clickTone(3000.0, rate);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = 46.0 + 140.0 * std::exp(-t / 0.032) + 40.0 * std::exp(-t / 0.006);
        phase += 2.0 * kPi * f / rate;
        const double body = std::sin(phase) * (t < 0.02 ? 1.0 : std::exp(-(t - 0.02) / 0.2));
        const double click = clickTone.low(noise.next()) * std::exp(-t / 0.0025) * 2.5;
        x[i] = std::tanh(1.9 * (body + click));
    }
    Fade(x, 4, 400);
    return Finish("kick", x, 0, 0, 56);
}

Sample MakeSnare() {
    const double rate = kRateC5;
    const size_t n = 4684;
    std::vector<double> x(n);
    Noise noise(0x5A4Eu);
    OnePole high(1200.0, rate);
    BandPass crack(3800.0, 0.8, rate);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * kPi * (175.0 + 60.0 * std::exp(-t / 0.01)) / rate;
        const double body = (std::sin(phase) + 0.35 * std::sin(2.3 * phase)) * std::exp(-t / 0.05);
        const double w = noise.next();
        const double hiss = (0.7 * high.high(w) + 0.9 * crack(w)) * std::exp(-t / 0.11);
        x[i] = std::tanh(1.6 * (0.8 * body + 1.2 * hiss));
    }
    Fade(x, 2, 300);
    return Finish("snare", x, 0, 0, 64, 2.0);
}

Sample MakeClosedHat() {
    const double rate = kRateC5;
    const size_t n = 2008;
    std::vector<double> x(n);
    Noise noise(0x4A7u);
    OnePole hp1(4500.0, rate), hp2(4500.0, rate);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = 0.7 * noise.next() + 0.5 * Metal(t);
        x[i] = hp2.high(hp1.high(v)) * std::exp(-t / 0.03);
    }
    Fade(x, 2, 200);
    return Finish("closed hat", x, 0, 0, 64, 1.8);
}

Sample MakeCrash() {
    const double rate = kRateC5;
    const size_t n = 18398;
    std::vector<double> x(n);
    Noise noise(0xC4A5u);
    OnePole hp1(2500.0, rate), hp2(2500.0, rate);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = noise.next() + 0.6 * Metal(t * 1.13);
        const double env = std::exp(-t / 0.38) * (1.0 - std::exp(-t / 0.002));
        x[i] = hp2.high(hp1.high(v)) * env;
    }
    Fade(x, 2, 2000);
    return Finish("crash", x, 0, 0, 60, 1.6);
}

Sample MakeBass() {
    // One cycle is 128 samples at 8363 Hz: C-4 plays C2 (65.3 Hz).
    const double rate = kRateC4;
    const int64_t period = 128;
    const size_t loopStart = 128 * 52;
    const size_t loopLength = 256;
    const double f0 = rate / static_cast<double>(period);
    std::vector<double> x(loopStart + loopLength);
    int harmonics = 0;
    while (f0 * (harmonics + 1) < rate * 0.45) ++harmonics;
    for (size_t i = 0; i < x.size(); ++i) {
        // The pluck: the resonant filter closes fast, the level settles to its sustain.
        const double t = static_cast<double>(std::min(i, loopStart)) / rate;
        const double cutoff = 210.0 + 2400.0 * std::exp(-t / 0.06);
        const double level = 0.6 + 0.4 * std::exp(-t / 0.18);
        double v = 0;
        for (int h = 1; h <= harmonics; ++h) {
            const double saw = 1.0 / h;
            const double square = (h % 2) ? 1.0 / h : 0.0;
            const double sub = h == 1 ? 0.6 : 0.0;
            const double a = (0.7 * saw + 0.45 * square + sub) * LowPass(f0 * h, cutoff, 2.4, 1.5);
            v += a * CycleSin(h, static_cast<int64_t>(i), period);
        }
        x[i] = std::tanh(1.3 * level * v);
    }
    Fade(x, 12, 0);
    return Finish("pluck bass", x, static_cast<uint32_t>(loopStart), static_cast<uint32_t>(loopLength), 56);
}

Sample MakePluck() {
    // One cycle is 64 samples at 16726 Hz: C-5 plays C4 (261 Hz).
    const double rate = kRateC5;
    const int64_t period = 64;
    const int64_t lfoLoop = 4096;  // one pulse-width sweep per loop
    const size_t loopStart = 64 * 80;
    const size_t loopLength = static_cast<size_t>(lfoLoop);
    const double f0 = rate / static_cast<double>(period);
    std::vector<double> x(loopStart + loopLength);
    int harmonics = 0;
    while (f0 * (harmonics + 1) < rate * 0.45) ++harmonics;
    for (size_t i = 0; i < x.size(); ++i) {
        const auto n = static_cast<int64_t>(i);
        const double t = static_cast<double>(std::min(i, loopStart)) / rate;
        const double width = 0.5 + 0.32 * CycleSin(1, n, lfoLoop);
        const double cutoff = 700.0 + 5200.0 * std::exp(-t / 0.045);
        const double level = 0.32 + 0.68 * std::exp(-t / 0.1);
        double v = 0;
        for (int h = 1; h <= harmonics; ++h) {
            const double a = 2.0 / (kPi * h) * std::sin(kPi * h * width) * LowPass(f0 * h, cutoff, 1.1);
            v += a * CycleCos(h, n, period);
        }
        x[i] = level * v;
    }
    Fade(x, 8, 0);
    return Finish("pwm pluck", x, static_cast<uint32_t>(loopStart), static_cast<uint32_t>(loopLength), 56,
                  2.8);
}

Sample MakeLead() {
    // 256 cycles in an 8192-sample loop at 16726 Hz: C-5 plays C5 (522.7 Hz).
    // The outer voices run one cycle slower and faster per loop (+-6.8 cents).
    const double rate = kRateC5;
    const int64_t loop = 8192;
    const size_t loopStart = 512;
    std::vector<double> wave(loop);
    auto tone = [](double f) { return LowPass(f, 3600.0, 1.3); };
    AddSaw(wave, 256, loop, rate, 1.0, 0.0, tone);
    AddSaw(wave, 255, loop, rate, 0.8, 1.7, tone);
    AddSaw(wave, 257, loop, rate, 0.8, 4.1, tone);
    // Square an octave below for weight.
    for (int h = 1; h < 16; h += 2)
        for (int64_t n = 0; n < loop; ++n)
            wave[static_cast<size_t>(n)] += 0.35 / h * CycleSin(128 * h, n, loop);
    std::vector<double> x(loopStart + static_cast<size_t>(loop));
    for (size_t i = 0; i < x.size(); ++i) x[i] = wave[i % static_cast<size_t>(loop)];
    Fade(x, 200, 0);
    return Finish("detuned lead", x, static_cast<uint32_t>(loopStart), static_cast<uint32_t>(loop), 64, 3.0);
}

Sample MakePad(bool major) {
    // A triad on C4 in just intonation, every note doubled one cycle apart per
    // loop (a one-hertz shimmer). Major: 4:5:6 on 256 cycles per 16384 samples;
    // minor: 10:12:15 on 250 cycles per 16000, the same root pitch.
    const double rate = kRateC5;
    const int64_t loop = major ? 16384 : 16000;
    const std::array<int64_t, 3> notes =
        major ? std::array<int64_t, 3>{256, 320, 384} : std::array<int64_t, 3>{250, 300, 375};
    const size_t attack = 2048;
    std::vector<double> wave(loop);
    auto soft = [](double f) { return LowPass(f, 1300.0, 0.8, 1.5); };
    double phase = 0.3;
    for (int64_t c : notes) {
        AddSaw(wave, c, loop, rate, 1.0, phase, soft);
        AddSaw(wave, c + 1, loop, rate, 0.9, phase + 2.2, soft);
        phase += 1.3;
    }
    AddSaw(wave, notes[0] / 2, loop, rate, 0.8, 0.9, soft);  // root an octave down
    std::vector<double> x(attack + static_cast<size_t>(loop));
    for (size_t i = 0; i < x.size(); ++i) x[i] = wave[i % static_cast<size_t>(loop)];
    Fade(x, attack, 0);
    return Finish(major ? "pad major" : "pad minor", x, static_cast<uint32_t>(attack),
                  static_cast<uint32_t>(loop), 62, 2.6);
}

Sample MakeBell() {
    // FM with a modulator at 3.5 times the carrier; the pair repeats every 64
    // samples (two carrier cycles of C5 at 16726 Hz).
    const double rate = kRateC5;
    const int64_t period = 64;
    const size_t loopStart = 64 * 150;
    std::vector<double> x(loopStart + static_cast<size_t>(period) * 4);
    for (size_t i = 0; i < x.size(); ++i) {
        const auto n = static_cast<int64_t>(i);
        const double t = static_cast<double>(std::min(i, loopStart)) / rate;
        const double index = 0.25 + 2.6 * std::exp(-t / 0.12);
        const double level = 0.1 + 0.9 * std::exp(-t / 0.18);
        const double mod = CycleSin(7, n, period);
        const double carrier =
            2.0 * kPi * static_cast<double>((2 * n) % period) / static_cast<double>(period);
        const double shimmer = 0.25 * std::exp(-t / 0.08) * CycleSin(4, n, period);
        x[i] = level * (std::sin(carrier + index * mod) + shimmer);
    }
    Fade(x, 6, 0);
    return Finish("fm bell", x, static_cast<uint32_t>(loopStart), static_cast<uint32_t>(period) * 4, 64, 1.5);
}

Sample MakeRiser() {
    const double rate = kRateC5;
    const size_t loop = 8192;
    Noise noise(0x715Eu);
    std::vector<double> white(loop);
    for (double& v : white) v = noise.next();
    // Filter the loop twice round so the filter state at its end meets its start.
    BandPass bp1(1500.0, 1.6, rate), bp2(1500.0, 1.6, rate);
    std::vector<double> x(loop);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < loop; ++i) x[i] = bp2(bp1(white[i]));
    return Finish("noise sweep", x, 2, static_cast<uint32_t>(loop - 2), 40);
}

}  // namespace frostmusic
