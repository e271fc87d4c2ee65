// The whole demo on the UltraSound: the sequencer runs with its part
// programs and module from the build's output folder on a PC with the GF1
// (and, unless a test says otherwise, the Sound Blaster 16 beside it), a
// viewer's keys are typed when it waits for them, and the sound, the card,
// the timer and the interrupt controllers are looked at afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "art/music/loudness.h"
#include "dos/dos.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "machine/gf1.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/sbdsp.h"
#include "player/player.h"
#include "tests/support/viewer.h"
#include "tests/ultrasound/gus_support.h"

extern "C" const ProgramImage frost_program_image;  // the sequencer

namespace {

using frost::Machine;
using frost::Nanos;
using frosttest::Tokens;

using frosttest::Viewer;

struct Outcome {
    int exitCode = -1;
    int bells = -1;
    std::vector<int> vectorsChanged;
    std::vector<frost::ProgramRecord> programs;
    int hostRate = 44100;
    std::vector<int16_t> sound;  // stereo
    double pcSeconds = 0;
    // The card after the run.
    int voicesRunning = -1;
    bool timerInterruptEnabled = true;
    uint64_t cardInterrupts = 0;
    bool voiceEverStarted = false;
    bool dspStarted = false;
    // Interrupt masks at the start and the end, PIT divisor while playing and after.
    uint8_t masterBefore = 0, slaveBefore = 0, masterAfter = 0, slaveAfter = 0;
    uint32_t pitPlaying = 0, pitAfter = 0;
    uint32_t biosTicks = 0;
    // Port traces of four seconds of music from 7 s and from 30 s, and the
    // tempo at the start and the end of each.
    std::vector<frost::PortAccess> trace[2];
    uint16_t tempoAtStart[2] = {}, tempoAtEnd[2] = {};
};

Outcome RunDemo(const std::string& ultrasnd, const std::function<void(frost::PcConfig&)>& tweak = nullptr) {
    frost::PcConfig config;
    config.dosDirectory = FROST_OUT_DIR;
    config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
    if (!ultrasnd.empty()) config.environment["ULTRASND"] = ultrasnd;
    if (tweak) tweak(config);
    frosttest::ResetGusGlobals();
    Outcome o;
    frost::Pc pc(config);
    Machine& m = pc.machine();
    Viewer viewer({"space", "space", "space", "space", "space", "space", "space", "esc", "enter"});
    m.setHooks(&viewer);
    auto* audio = m.find<frost::AudioStream>();
    audio->setSink([&o](const int16_t* stereo, size_t frames) {
        o.sound.insert(o.sound.end(), stereo, stereo + frames * 2);
    });
    o.masterBefore = m.pic().masterMask();
    o.slaveBefore = m.pic().slaveMask();
    const uint32_t ticksBefore = *reinterpret_cast<const uint32_t*>(m.at(0x400 + frost::kBdaTicks));
    m.schedule(60 * frost::kNanosPerSecond, [&o, &m] { o.pitPlaying = m.find<frost::Pit>()->divisor(); });
    const int traceFrom[2] = {7, 30};
    for (int w = 0; w < 2; ++w) {
        m.schedule(traceFrom[w] * frost::kNanosPerSecond, [&o, &m, w] {
            m.setPortTrace(&o.trace[w]);
            o.tempoAtStart[w] = Tempo;
        });
        m.schedule((traceFrom[w] + 4) * frost::kNanosPerSecond, [&o, &m, w] {
            m.setPortTrace(nullptr);
            o.tempoAtEnd[w] = Tempo;
        });
    }
    o.exitCode = pc.run(frost_program_image, "frostmix");
    audio->flush();
    m.setHooks(nullptr);
    o.pcSeconds = static_cast<double>(m.now()) / 1e9;
    o.bells = pc.dos().bells();
    o.vectorsChanged = pc.dos().vectorsChanged();
    o.programs = pc.dos().programs();
    o.hostRate = audio->hostRate();
    o.masterAfter = m.pic().masterMask();
    o.slaveAfter = m.pic().slaveMask();
    o.pitAfter = m.find<frost::Pit>()->divisor();
    o.biosTicks = *reinterpret_cast<const uint32_t*>(m.at(0x400 + frost::kBdaTicks)) - ticksBefore;
    if (auto* gf1 = m.find<frost::Gf1>()) {
        o.voicesRunning = 0;
        for (int v = 0; v < frost::Gf1::kVoices; ++v)
            if (gf1->voice(v).running()) ++o.voicesRunning;
        o.timerInterruptEnabled = (gf1->timerControl() & 0x0C) != 0;
        o.cardInterrupts = gf1->interruptsRaised();
        o.voiceEverStarted = gf1->voiceEverStarted();
    }
    if (auto* dsp = m.find<frost::SbDsp>()) o.dspStarted = dsp->interruptsRaised() > 0;
    return o;
}

// Root mean square of the stream between two times, as a fraction of full scale.
double Rms(const Outcome& o, double from, double to) {
    const size_t a = static_cast<size_t>(from * o.hostRate) * 2;
    const size_t b = std::min(o.sound.size(), static_cast<size_t>(to * o.hostRate) * 2);
    if (b <= a) return 0;
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(o.sound[i]) * o.sound[i];
    return std::sqrt(sum / static_cast<double>(b - a)) / 32768.0;
}

double IntegratedLoudness(const Outcome& o) {
    std::vector<std::vector<double>> speakers(2);
    for (size_t i = 0; i + 1 < o.sound.size(); i += 2) {
        speakers[0].push_back(o.sound[i] / 32768.0);
        speakers[1].push_back(o.sound[i + 1] / 32768.0);
    }
    return frostmusic::MeasureLoudness(speakers, o.hostRate).lufs;
}

// Silence until the module starts after the title, then music in every
// second up to the end picture.
void ExpectMusic(const Outcome& o) {
    ASSERT_EQ(o.exitCode, 0);
    ASSERT_EQ(o.programs.size(), 4u);
    EXPECT_EQ(o.bells, 0);
    EXPECT_TRUE(o.vectorsChanged.empty());
    const double titleEnd = o.programs[1].end_s;
    const double endPicture = o.programs[3].start_s;
    ASSERT_GT(endPicture, titleEnd + 60);
    size_t first = 0;
    while (first < o.sound.size() && o.sound[first] == 0) ++first;
    const double firstSound = static_cast<double>(first / 2) / o.hostRate;
    EXPECT_GT(firstSound, titleEnd);
    EXPECT_LT(firstSound, titleEnd + 0.5);
    EXPECT_EQ(Rms(o, 0, titleEnd), 0.0);
    for (double t = firstSound + 0.5; t + 1 < endPicture; t += 1.0)
        ASSERT_GT(Rms(o, t, t + 1), 0.01) << "quiet at " << t << " s";
    // After the close: no voice plays, the timer interrupts no more.
    EXPECT_EQ(o.voicesRunning, 0);
    EXPECT_FALSE(o.timerInterruptEnabled);
    EXPECT_FALSE(o.dspStarted);
    EXPECT_EQ(o.pitAfter, 65536u);
}

TEST(DemoOnUltrasound, DefaultCardsPlayStereoUnclippedAndAsLoudAsTheBlaster) {
    const Outcome o = RunDemo("240,3,3,5,5");
    ExpectMusic(o);
    EXPECT_TRUE(o.voiceEverStarted);
    EXPECT_GT(o.cardInterrupts, 100000u);  // 625 a second for three minutes
    // The MOD's channels pan 3, 12, 12, 3: the two sides differ.
    double difference = 0, sum = 0;
    int16_t lowest = 0, highest = 0;
    for (size_t i = 0; i + 1 < o.sound.size(); i += 2) {
        const double l = o.sound[i], r = o.sound[i + 1];
        difference += (l - r) * (l - r);
        sum += (l + r) * (l + r);
        lowest = std::min({lowest, o.sound[i], o.sound[i + 1]});
        highest = std::max({highest, o.sound[i], o.sound[i + 1]});
    }
    EXPECT_GT(difference, 0.05 * sum);
    EXPECT_GT(lowest, -32768);
    EXPECT_LT(highest, 32767);
    // Only the card's own line (5) was unmasked by the open, and stays so.
    EXPECT_EQ(o.masterAfter, o.masterBefore & ~0x20);
    EXPECT_EQ(o.slaveAfter, o.slaveBefore);

    const Outcome blaster = RunDemo("");
    ASSERT_EQ(blaster.exitCode, 0);
    EXPECT_TRUE(blaster.dspStarted);
    const double gus = IntegratedLoudness(o), sb = IntegratedLoudness(blaster);
    EXPECT_NEAR(gus, sb, 1.0) << "UltraSound " << gus << " LUFS, Sound Blaster 16 " << sb << " LUFS";
    RecordProperty("ultrasound_lufs", std::to_string(gus));
    RecordProperty("blaster16_lufs", std::to_string(sb));
}

// Interrupts (the ramp service's look at voice 0) between two ticks (the
// pass's frequency write on voice 0), from a port trace.
std::vector<int> InterruptsBetweenTicks(const std::vector<frost::PortAccess>& trace) {
    const Tokens t = frosttest::Decode(trace);
    std::vector<int> between;
    int looks = 0;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        if (t[k] != "v0") continue;
        if (t[k + 1] == "8D?") ++looks;
        if (t[k + 1].rfind("01=", 0) == 0) {
            between.push_back(looks);
            looks = 0;
        }
    }
    // The first count starts inside a tick.
    if (!between.empty()) between.erase(between.begin());
    return between;
}

// The module plays at tempo 130 throughout (125, 12 and 13 interrupts in
// turn, is in the pacing suite): a tick takes (65 + 25000) div 130 = 192
// units, 12 interrupts of 1.6 ms, 2.5 / 130 s within a fifth of a percent.
TEST(DemoOnUltrasound, TicksFromThePortTraceComeEvery12InterruptsAtTempo130) {
    const Outcome o = RunDemo("240,3,3,5,5");
    ASSERT_EQ(o.exitCode, 0);
    for (int w = 0; w < 2; ++w) {
        ASSERT_EQ(o.tempoAtStart[w], 130);
        ASSERT_EQ(o.tempoAtEnd[w], 130);
        const std::vector<int> between = InterruptsBetweenTicks(o.trace[w]);
        // Four seconds of 19.2 ms ticks.
        EXPECT_NEAR(static_cast<double>(between.size()), 4.0 / 0.0192, 2.0);
        for (size_t k = 0; k < between.size(); ++k) EXPECT_EQ(between[k], 12) << w << " " << k;
    }
}

TEST(DemoOnUltrasound, WithoutALineThePitPacesAndTheBiosClockKeepsTime) {
    const Outcome o = RunDemo("240,3,3,5");
    ExpectMusic(o);
    EXPECT_EQ(o.pitPlaying, 1909u);
    EXPECT_EQ(o.cardInterrupts, 0u);
    // 18.2065 ticks a second over the whole run: before, while and after playing.
    EXPECT_NEAR(o.biosTicks / o.pcSeconds, 18.2065, 18.2065 * 0.001) << o.biosTicks << " in " << o.pcSeconds;
    RecordProperty("bios_ticks_per_second", std::to_string(o.biosTicks / o.pcSeconds));
    EXPECT_EQ(o.masterAfter, o.masterBefore);
}

TEST(DemoOnUltrasound, OnTheSlaveController) {
    const Outcome o = RunDemo("240,3,3,12,12");
    ExpectMusic(o);
    EXPECT_EQ(o.slaveAfter, o.slaveBefore & ~0x10);
    EXPECT_EQ(o.masterAfter, o.masterBefore & ~0x04);
}

TEST(DemoOnUltrasound, AloneOnLine7) {
    const Outcome o = RunDemo("240,1,1,7,7", [](frost::PcConfig& c) { c.soundBlaster = false; });
    ExpectMusic(o);
}

TEST(DemoOnUltrasound, ALineTheCardLacksLeavesTheMusicStillAndNothingBreaks) {
    // The card is set to line 11 while the handler waits on line 9.
    const Outcome o = RunDemo("240,3,3,9,9");
    ASSERT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.bells, 0);
    EXPECT_TRUE(o.vectorsChanged.empty());
    EXPECT_FALSE(o.voiceEverStarted);
    EXPECT_EQ(Rms(o, 0, o.pcSeconds), 0.0);
}

TEST(DemoOnUltrasound, WithoutTheCardUltrasndGivesSilence) {
    const Outcome o = RunDemo("240,3,3,5,5", [](frost::PcConfig& c) { c.ultrasound = false; });
    ASSERT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.bells, 0);
    EXPECT_TRUE(o.vectorsChanged.empty());
    EXPECT_FALSE(o.dspStarted);
    EXPECT_EQ(Rms(o, 0, o.pcSeconds), 0.0);
}

}  // namespace
