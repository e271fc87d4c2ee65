// The whole demo on each Sound Blaster model: the sequencer runs with its
// part programs and module from the build's output folder, a viewer's keys
// are typed when it waits for them, and the sound stream, the card and the
// PC are looked at afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/ems.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "machine/dma.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "machine/sbdsp.h"
#include "tests/support/viewer.h"

extern "C" const ProgramImage frost_program_image;  // the sequencer

namespace {

using frost::Machine;
using frost::Nanos;

using frosttest::Viewer;

struct Outcome {
    int exitCode = -1;
    int bells = -1;
    std::vector<int> vectorsChanged;
    std::vector<frost::ProgramRecord> programs;
    bool dmaMasked8 = false, dmaMasked16 = false;
    bool dspActive = true;
    uint64_t dspInterrupts = 0;
    uint32_t emsPagesAllocated = 99;
    int emsHandles = 99;
    int hostRate = 44100;
    std::vector<int16_t> sound;  // stereo
};

Outcome RunDemo(const std::string& blaster, uint32_t emsKilobytes) {
    frost::PcConfig config;
    config.dosDirectory = FROST_OUT_DIR;
    config.environment["BLASTER"] = blaster;
    config.emsKilobytes = emsKilobytes;
    Outcome o;
    frost::Pc pc(config);
    Machine& m = pc.machine();
    Viewer viewer({"space", "space", "space", "space", "space", "space", "space", "esc", "enter"});
    m.setHooks(&viewer);
    auto* audio = m.find<frost::AudioStream>();
    audio->setSink([&o](const int16_t* stereo, size_t frames) {
        o.sound.insert(o.sound.end(), stereo, stereo + frames * 2);
    });
    o.exitCode = pc.run(frost_program_image, "frostmix");
    audio->flush();
    m.setHooks(nullptr);
    o.bells = pc.dos().bells();
    o.vectorsChanged = pc.dos().vectorsChanged();
    o.programs = pc.dos().programs();
    const auto& dma = *m.find<frost::Dma>();
    o.dmaMasked8 = dma.masked(1);
    o.dmaMasked16 = dma.masked(5);
    auto& dsp = *m.find<frost::SbDsp>();
    dsp.sync();
    o.dspActive = dsp.transferActive();
    o.dspInterrupts = dsp.interruptsRaised();
    o.emsPagesAllocated = m.find<frost::EmsManager>()->allocatedPages();
    o.emsHandles = m.find<frost::EmsManager>()->openHandles();
    o.hostRate = audio->hostRate();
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

class DemoOnBlaster : public ::testing::TestWithParam<const char*> {};

TEST_P(DemoOnBlaster, MusicFromStartPlayingToTheFadeAndACleanEnd) {
    const Outcome o = RunDemo(GetParam(), 4096);
    ASSERT_EQ(o.exitCode, 0);
    ASSERT_EQ(o.programs.size(), 4u);
    EXPECT_EQ(o.bells, 0);
    EXPECT_TRUE(o.vectorsChanged.empty());
    // The card is stopped, its channels masked, expanded memory all given back.
    EXPECT_TRUE(o.dmaMasked8);
    EXPECT_TRUE(o.dmaMasked16);
    EXPECT_FALSE(o.dspActive);
    EXPECT_EQ(o.emsPagesAllocated, 0u);
    EXPECT_EQ(o.emsHandles, 0);
    EXPECT_GT(o.dspInterrupts, 1000u);

    // The music starts once the title has run (the player opens after it).
    const double titleEnd = o.programs[1].end_s;
    const double endPicture = o.programs[3].start_s;
    ASSERT_GT(endPicture, titleEnd + 60);
    size_t first = 0;
    while (first < o.sound.size() && o.sound[first] == 0) ++first;
    const double firstSound = static_cast<double>(first / 2) / o.hostRate;
    EXPECT_GT(firstSound, titleEnd);
    EXPECT_LT(firstSound, titleEnd + 0.5);
    // Silence before it; music in every second after it, up to the end picture.
    EXPECT_EQ(Rms(o, 0, titleEnd), 0.0);
    for (double t = firstSound + 0.5; t + 1 < endPicture; t += 1.0)
        ASSERT_GT(Rms(o, t, t + 1), 0.01) << "quiet at " << t << " s";
}

INSTANTIATE_TEST_SUITE_P(Models, DemoOnBlaster,
                         ::testing::Values("A220 I7 D1 T1", "A220 I7 D1 T3", "A220 I7 D1 H5 T6"));

TEST(DemoOnBlaster, WithoutExpandedMemoryTheExitHandlerEndsTheRun) {
    const Outcome o = RunDemo("A220 I7 D1 H5 T6", 0);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.bells, 30);
    EXPECT_TRUE(o.vectorsChanged.empty());
    EXPECT_FALSE(o.dspActive);
    EXPECT_EQ(o.dspInterrupts, 0u);
}

}  // namespace
