// "frostmix.004" through the real Sound Blaster 16 path of the player: the
// engine and the software mixer render the whole song, half buffer after half
// buffer, into the DMA buffer exactly as the Sound Blaster interrupt has them
// do; the test takes each half as the card would play it and measures it.
//
// With FROSTMIX_RENDER_WAV set in the host environment the render is also
// written there as a 16-bit WAV file (the mono sound on both channels), for
// listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "art/music/loudness.h"
#include "dos/pc.h"
#include "drivers/blaster/blaster.h"
#include "host/harness/wav.h"
#include "player/player.h"

namespace {

const std::filesystem::path kOut = FROSTMIX_OUT;

struct Render {
    int exitCode = -1;
    uint16_t rate = 0;
    std::vector<int16_t> pcm;
};

// The patterns as loaded, with every channel but `keep` silenced (notes,
// instruments and sound commands removed; the song's flow and speed kept).
std::vector<std::vector<PatternCell>> Filtered;

bool ControlsTheSong(const PatternCell& c) {
    return c.Command == 11 || c.Command == 13 || c.Command == 15 || c.Command == 16 ||
           (c.Command == 14 && (c.Param >> 4) == 6) || (c.Command == 14 && (c.Param >> 4) == 14);
}

PatternCell* FilteredGetPattern(uint16_t Index) {
    return Index < Filtered.size() && !Filtered[Index].empty() ? Filtered[Index].data() : nullptr;
}

// Renders the song once through, until it has come back to its first order.
// `keep` < 0 renders all channels.
Render RenderSong(const std::string& name, int keep) {
    Render r;
    frost::PcConfig config;
    config.dosDirectory = kOut;
    config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
    r.exitCode = frost::RunOnPc(
        [&] {
            InitPlayerUnit();
            ConfigureDevice(DetectDevice(0));
            OpenDevice();
            LoadModule(name.c_str());
            if (keep >= 0) {
                Filtered.assign(PatternCount, {});
                for (uint16_t p = 0; p < PatternCount; ++p) {
                    const PatternCell* cells = PatternStore.GetPattern(p);
                    if (cells == nullptr) continue;
                    Filtered[p].assign(cells, cells + ChannelCount * RowsPerPattern);
                    for (size_t k = 0; k < Filtered[p].size(); ++k) {
                        PatternCell& c = Filtered[p][k];
                        if (static_cast<int>(k % static_cast<size_t>(ChannelCount)) == keep) continue;
                        c.Note = NoNote;
                        c.Instrument = 0;
                        c.Volume = NoVolume;
                        if (!ControlsTheSong(c)) c.Command = NoCommand, c.Param = 0;
                    }
                }
                PatternStore.GetPattern = FilteredGetPattern;
            }
            // The interrupt stays off: the test plays the part of SbIrqHandler.
            DisableInterrupts();
            StartPlaying();
            r.rate = MixRate;
            bool reachedEnd = false;
            const auto* words = reinterpret_cast<const uint16_t*>(DmaBuffer);
            for (int half = 0; half < 20000; ++half) {
                DmaHalfOffset = DmaHalfOffset == 0 ? HalfLength : 0;
                MixHalf();
                for (uint16_t i = 0; i < HalfLength; ++i)
                    r.pcm.push_back(static_cast<int16_t>(words[DmaHalfOffset + i] - 0x8000));
                if (CurrentOrder == SongLength - 1) reachedEnd = true;
                if (reachedEnd && CurrentOrder == 0) break;
            }
            StopPlaying();
            EnableInterrupts();
            FreeModule();
            CloseDevice();
        },
        64000, config);
    return r;
}

frostmusic::Loudness Measure(const Render& r) {
    std::vector<double> signal(r.pcm.size());
    for (size_t i = 0; i < r.pcm.size(); ++i) signal[i] = r.pcm[i] / 32768.0;
    return frostmusic::MeasureLoudness({signal}, r.rate);
}

class FrostmixSoundOf : public ::testing::TestWithParam<const char*> {};

TEST_P(FrostmixSoundOf, NeverClipsAndSitsAtDemoLoudness) {
    const Render r = RenderSong(GetParam(), -1);
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_GT(r.rate, 0);
    const double seconds = static_cast<double>(r.pcm.size()) / r.rate;
    EXPECT_GE(seconds, 90.0);
    if (const char* wav = std::getenv("FROSTMIX_RENDER_WAV");
        wav != nullptr && std::string(GetParam()) == "frostmix.004") {
        std::vector<int16_t> stereo(2 * r.pcm.size());
        for (size_t i = 0; i < r.pcm.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = r.pcm[i];
        frost::host::WavWriter out(std::filesystem::path(wav), r.rate);
        out.write(stereo.data(), r.pcm.size());
        out.close();
    }

    const frostmusic::Loudness l = Measure(r);
    // The 16-bit output has no clipping stage; keep real headroom below full scale.
    EXPECT_LE(l.peakDb, -3.0);
    EXPECT_GE(l.rmsDb, -20.0);
    EXPECT_LE(l.rmsDb, -16.0);
    EXPECT_GE(l.lufs, -16.0);
    EXPECT_LE(l.lufs, -12.0);
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("peak_dbfs", std::to_string(l.peakDb));
    RecordProperty("rms_dbfs", std::to_string(l.rmsDb));
    RecordProperty("lufs", std::to_string(l.lufs));
}

INSTANTIATE_TEST_SUITE_P(Files, FrostmixSoundOf, ::testing::Values("frostmix.004", "frostmix.s3m"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Mod" : "S3m");
                         });

// Each channel alone, with the song's timing kept: none is so much louder
// that it drowns the others, and none is lost under them.
TEST(FrostmixSound, NoChannelDrownsTheOthers) {
    std::array<double, 4> rms{};
    for (int c = 0; c < 4; ++c) {
        const Render r = RenderSong("frostmix.004", c);
        ASSERT_EQ(r.exitCode, 0);
        rms[static_cast<size_t>(c)] = Measure(r).rmsDb;
        RecordProperty("rms_channel_" + std::to_string(c), std::to_string(rms[static_cast<size_t>(c)]));
    }
    const auto [low, high] = std::minmax_element(rms.begin(), rms.end());
    EXPECT_LE(*high - *low, 8.0) << "channels 0..3: " << rms[0] << " " << rms[1] << " " << rms[2] << " "
                                 << rms[3];
}

}  // namespace
