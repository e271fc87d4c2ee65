// The audio stream: the speaker's square wave as heard in the host stream,
// resampling of devices at other rates, rate changes, and determinism.
#include "machine/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "board_fixture.h"
#include "machine/speaker.h"

namespace frost::test {
namespace {

struct Captured {
    std::vector<int16_t> stereo;
    size_t frames() const { return stereo.size() / 2; }
};

void Capture(AudioStream& stream, Captured& into) {
    stream.setSink([&into](const int16_t* s, size_t frames) {
        into.stereo.insert(into.stereo.end(), s, s + 2 * frames);
    });
}

// Frequency of a channel between two times, from its rising zero crossings.
double MeasureHz(const Captured& c, int channel, int rate, double fromS, double toS) {
    const size_t from = static_cast<size_t>(fromS * rate);
    const size_t to = std::min(c.frames(), static_cast<size_t>(toS * rate));
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const double a = c.stereo[(i - 1) * 2 + channel];
        const double b = c.stereo[i * 2 + channel];
        if (a < 0 && b >= 0) {
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

double Rms(const Captured& c, int channel, int rate, double fromS, double toS) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(fromS * rate);
         i < std::min(c.frames(), static_cast<size_t>(toS * rate)); ++i) {
        const double v = c.stereo[i * 2 + channel];
        sum += v * v;
        ++n;
    }
    return n ? std::sqrt(sum / n) : 0;
}

void Beep(uint16_t divisor, bool on) {
    PortOut(0x43, 0xB6);
    PortOut(0x42, static_cast<uint8_t>(divisor));
    PortOut(0x42, static_cast<uint8_t>(divisor >> 8));
    PortOut(0x61, static_cast<uint8_t>((PortIn(0x61) & 0xFC) | (on ? 0x03 : 0x00)));
}

class AudioTest : public BoardTest {
  protected:
    AudioStream& stream() { return device<AudioStream>(); }
};

class SpeakerTone : public AudioTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(SpeakerTone, SquareWaveOfTheChannelTwoDivisorInTheHostStream) {
    const uint16_t divisor = GetParam();
    Captured out;
    Capture(stream(), out);
    m().runUntil(300 * kMs);
    Beep(divisor, true);
    const Nanos on = m().now();
    m().runUntil(1300 * kMs);
    Beep(divisor, false);
    m().runUntil(1500 * kMs);
    stream().flush();
    ASSERT_EQ(out.frames(), static_cast<size_t>(1.5 * 44100));
    const double expected = 1193182.0 / divisor;
    EXPECT_NEAR(MeasureHz(out, 0, 44100, 0.4, 1.25), expected, expected * 0.0005);
    EXPECT_NEAR(MeasureHz(out, 1, 44100, 0.4, 1.25), expected, expected * 0.0005);
    // Half high, half low: no offset. A square wave's RMS is its amplitude.
    double mean = 0;
    for (size_t i = 20000; i < 50000; ++i) mean += out.stereo[i * 2];
    EXPECT_NEAR(mean / 30000, 0.0, PcSpeaker::kAmplitude * 0.01);
    EXPECT_NEAR(Rms(out, 0, 44100, 0.4, 1.25), PcSpeaker::kAmplitude, PcSpeaker::kAmplitude * 0.08);
    // Silent before, sounding from the write on, silent again after.
    size_t firstSound = 0;
    while (firstSound < out.frames() && out.stereo[firstSound * 2] == 0) ++firstSound;
    EXPECT_NEAR(static_cast<double>(firstSound) / 44100, static_cast<double>(on) / kNanosPerSecond, 0.0015);
    EXPECT_LT(Rms(out, 0, 44100, 1.32, 1.5), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Divisors, SpeakerTone, ::testing::Values(1331, 2711, 298));

TEST_F(AudioTest, SpeakerWithDataBitClearIsSilentWhateverTheTimerDoes) {
    Captured out;
    Capture(stream(), out);
    Beep(1331, false);
    PortOut(0x61, 0x01);  // gate only
    m().runUntil(kNanosPerSecond);
    stream().flush();
    ASSERT_EQ(out.frames(), 44100u);
    for (int16_t s : out.stereo) ASSERT_EQ(s, 0);
}

// Two identical runs: a melody with changes at odd moments.
std::vector<int16_t> Melody() {
    Machine machine;
    InstallBoard(machine, PcConfig{});
    Captured out;
    Capture(*machine.find<AudioStream>(), out);
    const uint16_t notes[] = {2711, 1331, 5000, 298, 1909};
    for (int i = 0; i < 5; ++i) {
        machine.runUntil(machine.now() + 37 * kMs + i * 3111);
        Beep(notes[i], true);
        machine.runUntil(machine.now() + 83 * kMs);
        PortOut(0x42, 0x00);  // a count change while sounding
        PortOut(0x42, 0x08);
        machine.runUntil(machine.now() + 51 * kMs);
        Beep(notes[i], false);
    }
    machine.runUntil(machine.now() + 100 * kMs);
    machine.find<AudioStream>()->flush();
    return out.stereo;
}

TEST(AudioStreamDeterminism, SameInputsGiveIdenticalSamples) {
    const std::vector<int16_t> a = Melody();
    const std::vector<int16_t> b = Melody();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_GT(std::count_if(a.begin(), a.end(), [](int16_t s) { return s != 0; }), 10000);
}

// A device with its own rate: a sine of a given frequency, continuous in
// time across rate changes.
class SineSource final : public AudioSource {
  public:
    SineSource(AudioRate rate, double hz, int channels) : rate_(rate), hz_(hz), channels_(channels) {}
    const char* audioName() const override { return "sine"; }
    int channels() const override { return channels_; }
    AudioRate rate() const override { return rate_; }
    void render(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i) {
            const int16_t v = static_cast<int16_t>(std::lround(10000 * std::sin(phase_)));
            phase_ += 2 * M_PI * hz_ / rate_.hz();
            out[i * channels_] = v;
            if (channels_ == 2) out[i * 2 + 1] = 0;
        }
    }
    void setRate(AudioRate rate) {
        catchUp();
        rate_ = rate;
    }

  private:
    AudioRate rate_;
    double hz_;
    int channels_;
    double phase_ = 0;
};

struct ResampleCase {
    AudioRate rate;
    double hz;
};

class Resampling : public AudioTest, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(Resampling, ADeviceKeepsItsFrequencyAndLevelWithoutGaps) {
    const ResampleCase c = GetParam();
    SineSource sine(c.rate, c.hz, 1);
    stream().addSource(sine);
    Captured out;
    Capture(stream(), out);
    m().runUntil(2 * kNanosPerSecond);
    stream().flush();
    ASSERT_EQ(out.frames(), 88200u);
    EXPECT_NEAR(MeasureHz(out, 0, 44100, 0.1, 1.9), c.hz, 0.05);
    const double level = 10000 / std::sqrt(2.0);
    EXPECT_NEAR(Rms(out, 0, 44100, 0.1, 1.9), level, 150);
    EXPECT_NEAR(Rms(out, 1, 44100, 0.1, 1.9), level, 150) << "mono plays on both sides";
    // Every 10 ms of the stream carries the tone: no frame was lost.
    for (double t = 0.1; t < 1.9; t += 0.01)
        ASSERT_NEAR(Rms(out, 0, 44100, t, t + 0.01), level, level * 0.1) << t;
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampling,
                         ::testing::Values(ResampleCase{{22222, 1}, 1000.0},
                                           ResampleCase{{1000000, 256}, 300.0},
                                           ResampleCase{{617400, 14}, 5000.0},
                                           ResampleCase{{96000, 1}, 2500.0}));

// A device that plays a fixed pattern of numbered frames: noise-like values
// that no filter would leave alone.
class PatternSource final : public AudioSource {
  public:
    PatternSource(AudioRate rate, int channels) : rate_(rate), channels_(channels) {}
    const char* audioName() const override { return "pattern"; }
    int channels() const override { return channels_; }
    AudioRate rate() const override { return rate_; }
    void render(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames * channels_; ++i) out[i] = Value(next_++);
    }
    static int16_t Value(uint64_t n) { return static_cast<int16_t>((n * 2654435761u) >> 7); }

  private:
    AudioRate rate_;
    int channels_;
    uint64_t next_ = 0;
};

struct PassCase {
    int hostRate;
    int channels;
};

class PassThrough : public AudioTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThrough, ADeviceAtTheHostRateReachesTheStreamUnchanged) {
    const PassCase c = GetParam();
    PcConfig config;
    config.hostRate = c.hostRate;
    boot(config);
    Captured out;
    Capture(stream(), out);
    m().runUntil(12 * kMs + 345'678);  // the device starts between two host frames
    const Nanos origin = m().now();
    PatternSource pattern({static_cast<uint32_t>(c.hostRate), 1}, c.channels);
    stream().addSource(pattern);
    m().runUntil(origin + 700 * kMs);
    stream().flush();
    stream().removeSource(pattern);
    // Its frame 0 is the first host frame at or after its start.
    const size_t first = static_cast<size_t>((origin * c.hostRate + kNanosPerSecond - 1) / kNanosPerSecond);
    ASSERT_GT(out.frames(), first + c.hostRate / 2);
    for (size_t i = 0; i < first * 2; ++i) ASSERT_EQ(out.stereo[i], 0) << i;
    for (size_t f = first; f < out.frames(); ++f) {
        const uint64_t n = (f - first) * c.channels;
        ASSERT_EQ(out.stereo[f * 2], PatternSource::Value(n)) << f;
        ASSERT_EQ(out.stereo[f * 2 + 1], PatternSource::Value(n + c.channels - 1)) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PassThrough,
                         ::testing::Values(PassCase{44100, 2}, PassCase{44100, 1}, PassCase{48000, 2}));

// A device that is silent except for bursts of a steady level, given in its
// own frames [from, to).
class BurstSource final : public AudioSource {
  public:
    struct Burst {
        int64_t from, to;
    };
    BurstSource(AudioRate rate, std::vector<Burst> bursts) : rate_(rate), bursts_(std::move(bursts)) {}
    const char* audioName() const override { return "bursts"; }
    int channels() const override { return 1; }
    AudioRate rate() const override { return rate_; }
    void render(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i, ++frame_) {
            out[i] = 0;
            for (const Burst& b : bursts_)
                if (frame_ >= b.from && frame_ < b.to) out[i] = kLevel;
        }
    }
    static constexpr int16_t kLevel = 12000;

  private:
    AudioRate rate_;
    std::vector<Burst> bursts_;
    int64_t frame_ = 0;
};

class StartsAndStops : public AudioTest, public ::testing::WithParamInterface<AudioRate> {};

// Each start and stop of the sound shows in the host stream where it
// happened: the edge passes half its level within a sample of its time,
// and away from the edges the stream is the steady level or silence.
TEST_P(StartsAndStops, SoundStartingAndStoppingMidStreamLandsOnItsSample) {
    const AudioRate rate = GetParam();
    const double hz = rate.hz();
    // Bursts at odd moments: a long pause between the first two (the
    // resampler goes idle), a short one between the last two (it does not).
    const auto at = [hz](double seconds) { return static_cast<int64_t>(seconds * hz); };
    const std::vector<BurstSource::Burst> bursts = {
        {at(0.1234), at(0.3021)}, {at(0.6007), at(0.7503)}, {at(0.7503) + 7, at(0.9)}};
    m().runUntil(3 * kMs + 777);
    const Nanos origin = m().now();
    BurstSource source(rate, bursts);
    stream().addSource(source);
    Captured out;
    Capture(stream(), out);
    m().runUntil(1200 * kMs);
    stream().flush();
    ASSERT_EQ(out.frames(), static_cast<size_t>(1.2 * 44100));

    // Host frame (fractional) at which the device's frame n begins.
    const auto hostFrame = [&](int64_t n) {
        return (static_cast<double>(origin) + static_cast<double>(n) * 1e9 / hz) * 44100 / 1e9;
    };
    std::vector<double> edges;
    for (const auto& b : bursts) {
        edges.push_back(hostFrame(b.from));
        edges.push_back(hostFrame(b.to));
    }
    // The stream crosses half the level only at the edges.
    std::vector<double> crossings;
    const double half = BurstSource::kLevel / 2.0;
    for (size_t i = 1; i < out.frames(); ++i) {
        const double a = out.stereo[(i - 1) * 2];
        const double b = out.stereo[i * 2];
        if ((a < half) != (b < half)) crossings.push_back(static_cast<double>(i - 1) + (half - a) / (b - a));
        ASSERT_EQ(out.stereo[i * 2], out.stereo[i * 2 + 1]) << "mono plays on both sides";
    }
    // The short pause of 7 frames is two edges close together.
    ASSERT_EQ(crossings.size(), edges.size());
    // A step between two frames is half way up half a frame before the
    // second one.
    for (size_t e = 0; e < edges.size(); ++e)
        EXPECT_NEAR(crossings[e], edges[e] - 0.5 * 44100 / hz, 1.0) << e;
    // Away from the edges, beyond the filter's ring of some 90 frames at
    // the lower of the two rates: the level, or silence.
    const double reach = 100 * std::max(1.0, 44100 / hz);
    for (size_t i = 0; i < out.frames(); ++i) {
        double nearest = 1e18;
        for (double e : edges) nearest = std::min(nearest, std::abs(static_cast<double>(i) - e));
        if (nearest < reach) continue;
        bool inside = false;
        for (const auto& b : bursts) inside = inside || (i > hostFrame(b.from) && i < hostFrame(b.to));
        if (inside)
            ASSERT_NEAR(out.stereo[i * 2], BurstSource::kLevel, 40) << i;
        else
            ASSERT_EQ(out.stereo[i * 2], 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StartsAndStops,
                         ::testing::Values(AudioRate{1000000, 45}, AudioRate{1000000, 256},
                                           AudioRate{PcSpeaker::kClockHz, PcSpeaker::kClocksPerSample},
                                           AudioRate{96000, 1}));

TEST_F(AudioTest, ARateChangeKeepsPitchAndTiming) {
    SineSource sine({11025, 1}, 700.0, 1);
    stream().addSource(sine);
    Captured out;
    Capture(stream(), out);
    m().runUntil(kNanosPerSecond);
    sine.setRate({1000000, 45});  // 22222.2 Hz, a fractional rate
    m().runUntil(2 * kNanosPerSecond);
    sine.setRate({32000, 1});
    m().runUntil(3 * kNanosPerSecond);
    stream().flush();
    ASSERT_EQ(out.frames(), 3u * 44100);
    EXPECT_NEAR(MeasureHz(out, 0, 44100, 0.1, 0.95), 700.0, 0.1);
    EXPECT_NEAR(MeasureHz(out, 0, 44100, 1.05, 1.95), 700.0, 0.1);
    EXPECT_NEAR(MeasureHz(out, 0, 44100, 2.05, 2.95), 700.0, 0.1);
}

// A device that clicks once, at a moment it counts in its own frames.
class ClickSource final : public AudioSource {
  public:
    explicit ClickSource(AudioRate rate) : rate_(rate) {}
    const char* audioName() const override { return "click"; }
    int channels() const override { return 1; }
    AudioRate rate() const override { return rate_; }
    void render(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i, ++frame_) out[i] = frame_ == clickAt_ ? 20000 : 0;
    }
    // From now on at `rate`, clicking `afterFrames` frames later.
    void change(AudioRate rate, int64_t afterFrames) {
        catchUp();
        rate_ = rate;
        clickAt_ = frame_ + afterFrames;
    }

  private:
    AudioRate rate_;
    int64_t frame_ = 0;
    int64_t clickAt_ = -1;
};

TEST_F(AudioTest, FramesAfterARateChangeSoundAtTheirOwnTime) {
    ClickSource click({8000, 1});
    stream().addSource(click);
    Captured out;
    Capture(stream(), out);
    m().runUntil(1000 * kMs);
    click.change({1000000, 33}, 15152);  // 30303 Hz: half a second later
    m().runUntil(2000 * kMs);
    stream().flush();
    size_t loudest = 0;
    for (size_t i = 0; i < out.frames(); ++i)
        if (std::abs(out.stereo[i * 2]) > std::abs(out.stereo[loudest * 2])) loudest = i;
    EXPECT_GT(std::abs(out.stereo[loudest * 2]), 3000);
    EXPECT_NEAR(static_cast<double>(loudest) / 44100, 1.5, 0.0005);
}

TEST_F(AudioTest, StereoDevicesKeepTheirSides) {
    SineSource sine({44100, 1}, 440.0, 2);
    stream().addSource(sine);
    Captured out;
    Capture(stream(), out);
    m().runUntil(kNanosPerSecond);
    stream().flush();
    EXPECT_GT(Rms(out, 0, 44100, 0.1, 0.9), 6000);
    EXPECT_LT(Rms(out, 1, 44100, 0.1, 0.9), 1.0);
}

TEST_F(AudioTest, HostRateComesFromTheConfiguration) {
    PcConfig config;
    config.hostRate = 48000;
    boot(config);
    EXPECT_EQ(stream().hostRate(), 48000);
    Captured out;
    Capture(stream(), out);
    Beep(1331, true);
    m().runUntil(kNanosPerSecond);
    stream().flush();
    EXPECT_EQ(out.frames(), 48000u);
    EXPECT_NEAR(MeasureHz(out, 0, 48000, 0.1, 0.9), 1193182.0 / 1331, 0.5);
}

TEST_F(AudioTest, BlocksArriveWhileRunningNotOnlyAtTheEnd) {
    Captured out;
    Capture(stream(), out);
    m().runUntil(kNanosPerSecond);
    // Every 10 ms a block, the stream a few ms behind the clock.
    EXPECT_GE(out.frames(), static_cast<size_t>(0.98 * 44100));
    EXPECT_LE(out.frames(), 44100u);
    EXPECT_EQ(stream().framesProduced(), out.frames());
}

}  // namespace
}  // namespace frost::test
