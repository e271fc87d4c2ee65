// One module, every card: the player program plays small modules from the
// module writer on the UltraSound (at 14 and at 32 voices) and on the Sound
// Blaster 16, Pro and 1.x, and the sound that reaches the host is compared
// with the notes written: the pitch of looped and one-shot samples, silence
// before the first note, the loudness of the two 16-bit-class cards, the
// purity of a steady tone, and the sum of a loud unison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "art/music/loudness.h"
#include "dos/dos.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "playprog/playprog.h"
#include "tests/player/modwriter.h"
#include "tests/support/fresh_program.h"
#include "tools/frostplay/playoptions.h"

namespace {

using frostplay::Card;

struct CardCase {
    const char* name;
    Card card;
    int channels;  // of the module: the UltraSound runs max(14, channels) voices
};

// The UltraSound's rate table gives 32 voices 19200 Hz (3072 = 192 x 16) where the
// card plays 617400 / 32 = 19293.75 Hz: notes on 32 voices are sharp by this much.
const double kRateTableOffsetCents = 1200.0 * std::log2((617400.0 / 32) / 19200.0);

const CardCase kCards[] = {
    {"gus14", Card::Ultrasound, 4}, {"gus32", Card::Ultrasound, 32}, {"sb16", Card::Blaster16, 4},
    {"sbpro", Card::BlasterPro, 4}, {"sb", Card::Blaster, 4},
};

double CentsOffsetOf(const CardCase& c) {
    return c.card == Card::Ultrasound && c.channels > 28 ? kRateTableOffsetCents : 0.0;
}

// The host stream of one run, both sides summed to one signal (-1..1 a side).
struct Heard {
    int exitCode = -1;
    int rate = 44100;
    std::vector<double> left, right;
    std::vector<double> Mono() const {
        std::vector<double> m(left.size());
        for (size_t i = 0; i < m.size(); ++i) m[i] = (left[i] + right[i]) / 2;
        return m;
    }
};

// Plays `module`, stored as `name`, once through the player program on the card.
Heard Play(const CardCase& c, const modwriter::Bytes& module, const std::string& name = "song.mod") {
    frosttest::ScratchDirectory dir;
    modwriter::WriteFile(dir.path() / name, module);
    frostplay::PlayOptions options;
    options.card = c.card;
    frost::PcConfig config = frostplay::MakePlayPcConfig(options, dir.path());
    frosttest::ResetDeviceGlobals();
    Heard h;
    frost::Pc pc(config);
    frost::Machine& machine = pc.machine();
    machine.schedule(120 * frost::kNanosPerSecond, [] { throw frost::StopRun{124, "too long"}; });
    auto* audio = machine.find<frost::AudioStream>();
    h.rate = audio->hostRate();
    audio->setSink([&h](const int16_t* stereo, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            h.left.push_back(stereo[2 * i] / 32768.0);
            h.right.push_back(stereo[2 * i + 1] / 32768.0);
        }
    });
    const std::string text = " " + name;
    std::vector<uint8_t> tail{static_cast<uint8_t>(text.size())};
    tail.insert(tail.end(), text.begin(), text.end());
    tail.push_back(0x0D);
    int code = 0;
    frost::Dos& dos = pc.dos();
    const int error = dos.runProgram(frost::LaunchOf(frost_program_image, "frostply"),
                                     dos.masterEnvironment(), tail.data(), code);
    audio->flush();
    h.exitCode = error ? -error : code;
    return h;
}

// Signed sample bytes as the MOD file stores them.
modwriter::Bytes AsBytes(const std::vector<int>& values) {
    modwriter::Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
    return out;
}

// One cycle of a sine over `period` bytes, half a byte out of phase so that
// no byte is 0, repeated to `length` bytes.
std::vector<int> Sine(int period, int length, double amplitude = 120) {
    std::vector<int> v(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        v[static_cast<size_t>(i)] =
            static_cast<int>(std::lround(amplitude * std::sin(2 * std::numbers::pi * (i + 0.5) / period)));
    return v;
}

// MOD G-4 (period 285) of a sample with finetune 12 (C4 speed 8107): the
// player's period 1175, 8363 x 1712 / 1175 = 12185 bytes a second. Its
// UltraSound frequency control words, 283 at 14 voices and 650 at 32, lie
// within 0.07 cent of the exact quotients they are truncated from (most
// notes lose more: C-4's 194 is 2.1 cents flat); the quotient's constant
// itself puts every UltraSound note 0.41 cent sharp.
constexpr uint16_t kNotePeriod = 285;
constexpr uint8_t kNoteFinetune = 12;
const double kNoteBytesPerSecond = 8363.0 * 1712.0 / 1175.0;

// A module of `channels` channels whose instrument 1 is `sample`, looped over
// its whole length when `looped`; channel 0 plays the note from row `from`
// (earlier rows are empty) and the song ends after row `last`.
modwriter::Bytes ToneModule(int channels, const std::vector<int>& sample, bool looped, int from = 0,
                            int last = 24) {
    modwriter::Mod mod;
    mod.channels = channels;
    mod.signature = channels == 4 ? "M.K." : std::to_string(channels) + "CH";
    mod.SetPatterns(1);
    const auto words = static_cast<uint16_t>(sample.size() / 2);
    mod.samples[0] = {.name = "tone",
                      .words = words,
                      .finetune = kNoteFinetune,
                      .volume = 64,
                      .loopStartWords = 0,
                      .loopLengthWords = looped ? words : uint16_t{1},
                      .data = AsBytes(sample)};
    mod.At(0, from, 0) = {kNotePeriod, 1, 0, 0};
    mod.At(0, last, 1) = {0, 0, 0xD, 0};  // pattern break: the song ends
    return mod.Build();
}

// The tone's frequency from its rising zero crossings between two times:
// whole cycles over the time between the first and the last crossing, each
// crossing placed by linear interpolation. A crossing counts only after the
// signal has been below -threshold, so ripple around zero adds none.
double PitchOf(const std::vector<double>& x, int rate, double from, double to, double threshold) {
    const size_t a = static_cast<size_t>(from * rate);
    const size_t b = std::min(x.size(), static_cast<size_t>(to * rate));
    bool armed = false;
    std::optional<double> first;
    double last = 0;
    int cycles = -1;
    for (size_t i = std::max<size_t>(a, 1); i < b; ++i) {
        if (x[i] < -threshold) armed = true;
        if (armed && x[i - 1] < 0 && x[i] >= 0) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (!first) first = at;
            last = at;
            ++cycles;
            armed = false;
        }
    }
    if (!first || cycles < 10) return 0;
    return cycles * rate / (last - *first);
}

// The stretch in which the signal is louder than `level`: first and last
// time, in seconds.
std::pair<double, double> SoundingSpan(const std::vector<double>& x, int rate, double level) {
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > level) {
            if (!any) first = i;
            last = i;
            any = true;
        }
    return {static_cast<double>(first) / rate, static_cast<double>(last) / rate};
}

double Cents(double measured, double expected) {
    return 1200.0 * std::log2(measured / expected);
}

// Looped samples of one sine cycle (16 to 256 bytes) and a one-shot sample
// of a sine of 32-byte cycles: on every card the tone is the note's
// frequency within a cent, the 32-voice table's own offset aside.
TEST(EveryCard, PlaysTheNotesPitch) {
    struct Sample {
        const char* what;
        int cycle;   // bytes per cycle of the sine
        int length;  // bytes of the sample
        bool looped;
    };
    const Sample samples[] = {
        {"loop of 16", 16, 16, true},    {"loop of 32", 32, 32, true},   {"loop of 64", 64, 64, true},
        {"loop of 256", 256, 256, true}, {"one-shot", 32, 30000, false},
    };
    for (const CardCase& c : kCards) {
        for (const Sample& s : samples) {
            const Heard h = Play(c, ToneModule(c.channels, Sine(s.cycle, s.length), s.looped));
            ASSERT_EQ(h.exitCode, PlayExitEnd) << c.name << " " << s.what;
            const std::vector<double> x = h.Mono();
            const auto [start, end] = SoundingSpan(x, h.rate, 0.01);
            ASSERT_GT(end - start, 1.5) << c.name << " " << s.what;
            const double expected = kNoteBytesPerSecond / s.cycle;
            const double pitch = PitchOf(x, h.rate, start + 0.2, end - 0.2, 0.005);
            const double off = Cents(pitch, expected);
            EXPECT_NEAR(off, CentsOffsetOf(c), 1.0)
                << c.name << " " << s.what << ": " << pitch << " Hz for " << expected << " Hz";
            RecordProperty(std::string(c.name) + " " + s.what + " cents", std::to_string(off));
        }
    }
}

// Before the first note the card plays exact silence, from its start on:
// no offset that the first mixed sound would step away from.
TEST(EveryCard, IsSilentUntilTheFirstNote) {
    for (const CardCase& c : kCards) {
        // The note comes on row 3, 0.36 s after the start.
        const Heard h = Play(c, ToneModule(c.channels, Sine(32, 32), true, 3, 8));
        ASSERT_EQ(h.exitCode, PlayExitEnd) << c.name;
        const std::vector<double> x = h.Mono();
        const auto [start, end] = SoundingSpan(x, h.rate, 0.05);
        ASSERT_GT(end, start) << c.name;
        // The resampler's filter reaches a little ahead of the note.
        const size_t before = static_cast<size_t>((start - 0.01) * h.rate);
        double loudest = 0;
        for (size_t i = 0; i < before && i < h.left.size(); ++i)
            loudest = std::max({loudest, std::abs(h.left[i]), std::abs(h.right[i])});
        EXPECT_EQ(loudest * 32768, 0.0) << c.name << ": before the note at " << start << " s";
    }
}

// A steady tone of about 1 kHz (a 16-byte loop at 16000 bytes a second)
// carries no side tones at the rate of the Sound Blaster's blocks (22222 /
// 1024 Hz) or of anything held once a block.
TEST(EveryCard, ASteadyToneHasNoBlockRateSideTones) {
    modwriter::S3m s3m;
    s3m.channelSettings.fill(255);
    s3m.channelSettings[0] = 0;
    modwriter::S3mInstrument ins;
    ins.name = "1k";
    for (int v : Sine(16, 16)) ins.data.push_back(static_cast<uint8_t>(v + 128));
    ins.flags = 1;
    ins.loopBegin = 0;
    ins.loopEnd = 16;
    ins.c4Speed = 16000;
    s3m.instruments = {ins};
    s3m.Add(0, {.row = 0, .channel = 0, .noteInstrument = std::make_pair(modwriter::S3mNote(4, 0), 1)});
    s3m.Add(0, {.row = 49, .channel = 0, .command = std::make_pair(modwriter::S3mCommand('C'), 0)});
    const modwriter::Bytes module = s3m.Build();
    for (const CardCase& c : kCards) {
        if (c.channels != 4) continue;
        const Heard h = Play(c, module, "tone.s3m");
        ASSERT_EQ(h.exitCode, PlayExitEnd) << c.name;
        const std::vector<double> x = h.Mono();
        const auto [start, end] = SoundingSpan(x, h.rate, 0.01);
        ASSERT_GT(end - start, 5.0) << c.name;
        // Four seconds from half a second in, under a Blackman-Harris window.
        const size_t from = static_cast<size_t>((start + 0.5) * h.rate);
        const size_t n = static_cast<size_t>(4 * h.rate);
        ASSERT_LE(from + n, x.size());
        std::vector<double> w(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
            w[i] = x[from + i] *
                   (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t));
        }
        const auto level = [&](double f) {
            double re = 0, im = 0;
            const double k = 2 * std::numbers::pi * f / h.rate;
            for (size_t i = 0; i < n; ++i) {
                re += w[i] * std::cos(k * static_cast<double>(i));
                im -= w[i] * std::sin(k * static_cast<double>(i));
            }
            return std::hypot(re, im);
        };
        // The strongest of a few points near a frequency (the window's main lobe is 1 Hz wide).
        const auto peak = [&](double f) {
            double best = 0;
            for (double d = -0.5; d <= 0.5; d += 0.125) best = std::max(best, level(f + d));
            return best;
        };
        // C-4 at C4 speed 16000 is period 894, 1000.9 Hz; the card's own tone
        // lies within a few cents of it (the UltraSound's control word is
        // truncated), so the carrier is taken where the card plays it.
        const double tone = PitchOf(x, h.rate, start + 0.5, start + 4.5, 0.005);
        ASSERT_NEAR(Cents(tone, 8363.0 * 1712 / 894 / 16), 0.0, 150.0) << c.name;
        const double carrier = peak(tone);
        double worst = -200;
        for (double side : {22222.0 / 1024, 22222.0 / 1025})
            for (double sign : {-1.0, 1.0})
                worst = std::max(worst, 20 * std::log10(peak(tone + sign * side) / carrier));
        EXPECT_LT(worst, -60.0) << c.name << ": side tones at " << worst << " dBc";
        RecordProperty(std::string(c.name) + " side tones dBc", std::to_string(worst));
    }
}

// The UltraSound plays a piece as loud as the Sound Blaster 16 does, within
// 1 LU on the median of pieces of 4 to 16 channels: chords of a bright loop
// at several volumes, with the MOD's left-right-right-left pans.
TEST(EveryCard, TheUltrasoundIsAsLoudAsTheBlaster16) {
    const CardCase gus = kCards[0], sb16 = kCards[2];
    // A loop with a few harmonics, 64 bytes a cycle.
    std::vector<int> bright(64);
    for (int i = 0; i < 64; ++i) {
        const double t = 2 * std::numbers::pi * (i + 0.5) / 64;
        bright[static_cast<size_t>(i)] =
            static_cast<int>(std::lround(80 * std::sin(t) + 30 * std::sin(3 * t) + 15 * std::sin(5 * t)));
    }
    // Amiga periods of a few notes, and the volumes a channel takes in turn.
    const uint16_t notes[] = {428, 339, 285, 214, 170, 143, 254, 190};
    const uint8_t volumes[] = {64, 48, 40, 56, 32, 64, 24, 44};
    std::vector<double> gaps;
    for (int channels : {4, 6, 8, 10, 12, 16}) {
        modwriter::Mod mod;
        mod.channels = channels;
        mod.signature = channels == 4 ? "M.K."
                                      : (channels < 10 ? std::to_string(channels) + "CHN"
                                                       : std::to_string(channels) + "CH");
        mod.SetPatterns(1);
        mod.samples[0] = {.name = "bright",
                          .words = 32,
                          .volume = 64,
                          .loopStartWords = 0,
                          .loopLengthWords = 32,
                          .data = AsBytes(bright)};
        for (int row = 0; row < 32; row += 8)
            for (int ch = 0; ch < channels; ++ch) {
                const size_t k = static_cast<size_t>(ch + row / 8);
                mod.At(0, row, ch) = {notes[k % 8], 1, 0xC, volumes[(k * 3) % 8]};
            }
        mod.At(0, 31, 0) = {0, 0, 0xD, 0};
        const modwriter::Bytes module = mod.Build();
        double lufs[2] = {};
        for (int k = 0; k < 2; ++k) {
            const Heard h = Play(k == 0 ? gus : sb16, module);
            ASSERT_EQ(h.exitCode, PlayExitEnd) << channels;
            lufs[k] = frostmusic::MeasureLoudness({h.left, h.right}, h.rate).lufs;
        }
        gaps.push_back(lufs[0] - lufs[1]);
        RecordProperty(std::to_string(channels) + " channels, UltraSound - Blaster 16 LU",
                       std::to_string(gaps.back()));
    }
    std::sort(gaps.begin(), gaps.end());
    const double median = (gaps[gaps.size() / 2 - 1] + gaps[gaps.size() / 2]) / 2;
    EXPECT_NEAR(median, 0.0, 1.0) << "UltraSound minus Blaster 16, median of " << gaps.size() << " pieces";
    RecordProperty("median LU", std::to_string(median));
}

// Sixteen voices in unison at full volume, a square of full-scale bytes:
// the sum saturates on every card, the output staying at the extremes
// instead of wrapping round to small values.
TEST(EveryCard, ALoudUnisonSaturates) {
    std::vector<int> square(64);
    for (int i = 0; i < 64; ++i) square[static_cast<size_t>(i)] = i < 32 ? 127 : -128;
    modwriter::Mod mod;
    mod.channels = 16;
    mod.signature = "16CH";
    mod.SetPatterns(1);
    mod.samples[0] = {.name = "square",
                      .words = 32,
                      .volume = 64,
                      .loopStartWords = 0,
                      .loopLengthWords = 32,
                      .data = AsBytes(square)};
    for (int ch = 0; ch < 16; ++ch) mod.At(0, 0, ch) = {856, 1, 0, 0};
    mod.At(0, 16, 0) = {0, 0, 0xD, 0};
    const modwriter::Bytes module = mod.Build();
    for (const CardCase& c : kCards) {
        if (c.channels != 4) continue;
        const Heard h = Play(c, module);
        ASSERT_EQ(h.exitCode, PlayExitEnd) << c.name;
        const std::vector<double> x = h.Mono();
        const auto [start, end] = SoundingSpan(x, h.rate, 0.01);
        ASSERT_GT(end - start, 1.0) << c.name;
        // Most of each half cycle sits at an extreme; a wrapped sum would sit near 0.
        size_t high = 0, low = 0, total = 0;
        for (size_t i = static_cast<size_t>((start + 0.2) * h.rate);
             i < static_cast<size_t>((end - 0.2) * h.rate); ++i) {
            ++total;
            if (h.left[i] > 0.9 && h.right[i] > 0.9) ++high;
            if (h.left[i] < -0.9 && h.right[i] < -0.9) ++low;
        }
        EXPECT_GT(high, total * 4 / 10) << c.name;
        EXPECT_GT(low, total * 4 / 10) << c.name;
    }
}

}  // namespace
