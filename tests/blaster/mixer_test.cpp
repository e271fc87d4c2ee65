// The software mixer on its own: steps, volume indexes, output values,
// saturation, the tick split of a half, the loop and end tails, and the
// voice flags. MixHalf is called directly, with no card playing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "tests/blaster/blaster_support.h"
#include "tests/player/modwriter.h"
#include "tests/support/ems_sample.h"

using namespace frosttest;

namespace {

// Opens the mixer for the given output kind and rate, with no voices.
void OpenMixer(int16_t device, uint16_t rate) {
    ResetDeviceGlobals();
    SoundDevice = device;
    OutputMode = 11;
    DmaBufferScale = device == DeviceBlaster16 ? 4 : 2;
    MixRate = rate;
    Playing = 0;
    LastVoice = -1;
    for (auto& v : VoiceState) v = VoiceRecord{};
    for (auto& i : Instruments) i = InstrumentRecord{};
    MixerOpen();
}

// Stores `data` as instrument `ins` straight into the mixer's handle.
uint32_t Cursor = 16;
void PutSample(int ins, const std::vector<int8_t>& data, bool looped, int32_t loopBegin = 0,
               int32_t loopEnd = 0) {
    frosttest::StoreSampleInEms(ins, data, looped, loopBegin, loopEnd, Cursor);
}

void StartVoice(int v, int ins, uint16_t volume, uint32_t period = 1712, uint16_t offset = 0) {
    VoiceState[v].Instrument = static_cast<uint8_t>(ins);
    VoiceState[v].Volume = volume;
    VoiceState[v].Period = period;
    VoiceState[v].SampleOffset = offset;
    VoiceState[v].Flags = VoiceFlagStart;
    if (LastVoice < v) LastVoice = static_cast<int16_t>(v);
}

std::vector<uint8_t> Half8() {
    return std::vector<uint8_t>(DmaBuffer + DmaHalfOffset, DmaBuffer + DmaHalfOffset + HalfLength);
}
std::vector<uint16_t> Half16() {
    std::vector<uint16_t> out(HalfLength);
    std::memcpy(out.data(), DmaBuffer + DmaHalfOffset * 2, HalfLength * 2u);
    return out;
}

int RunMixer(const std::function<void()>& body, uint32_t emsKilobytes = 4096) {
    Cursor = 16;
    Scratch dir;
    return frost::RunOnPc(
        [&] {
            body();
            MixerClose();
        },
        400000, Config("", dir.path(), emsKilobytes));
}

std::vector<int8_t> Constant(size_t n, int8_t v) {
    return std::vector<int8_t>(n, v);
}

TEST(Mixer, StepOfAPeriodAtBothRates) {
    for (uint16_t rate : {22222, 45454}) {
        uint32_t step = 0;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(DeviceBlaster, rate);
                      PutSample(1, Constant(1000, 1), true, 0, 1000);
                      StartVoice(0, 1, 64, 1712);
                      MixHalf();
                      step = MixStep;
                  }),
                  0);
        const double expected = rate == 22222 ? 0.376 : 0.184;
        EXPECT_NEAR(step / 65536.0, expected, 0.0006) << rate;
        const uint64_t rp = static_cast<uint64_t>(rate) * 1712;
        EXPECT_EQ(step, (rp / 2 + 938308796416ull) / rp);
    }
}

TEST(Mixer, EightBitOutputValues) {
    struct Row {
        int voices;
        int8_t byte;
        uint8_t out;
    };
    for (const Row row : {Row{1, 127, 159}, Row{1, -128, 96}, Row{0, 0, 128}, Row{4, 127, 255},
                          Row{2, 64, 160}, Row{5, -128, 0}}) {
        std::vector<uint8_t> half;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(DeviceBlaster, 22222);
                      PutSample(1, Constant(2000, row.byte), true, 0, 2000);
                      for (int v = 0; v < row.voices; ++v) StartVoice(v, 1, 64);
                      MixHalf();
                      half = Half8();
                  }),
                  0);
        for (uint8_t b : half) ASSERT_EQ(b, row.out) << row.voices << " voices of " << int(row.byte);
    }
}

// The DMA buffer starts as silence of the output format, so the blocks the
// card plays before the first mixed half are silent: bytes 80h for 8-bit
// output, words 8000h for the Sound Blaster 16.
TEST(Mixer, TheDmaBufferOpensAsSilence) {
    for (const int16_t device : {DeviceBlaster, DeviceBlasterPro, DeviceBlaster16}) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(device, 22222);
                      bytes.assign(DmaBuffer, DmaBuffer + HalfLength * DmaBufferScale);
                  }),
                  0);
        ASSERT_EQ(bytes.size(), device == DeviceBlaster16 ? 4096u : 2048u);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint8_t silence = device == DeviceBlaster16 && i % 2 == 0 ? 0x00 : 0x80;
            ASSERT_EQ(bytes[i], silence) << "device " << device << ", byte " << i;
        }
    }
}

TEST(Mixer, ClipTable) {
    ASSERT_EQ(RunMixer([] {
                  OpenMixer(DeviceBlaster, 22222);
                  for (int i = 0; i < 256; ++i) ASSERT_EQ(ClipTable[i], 0);
                  for (int i = 768; i < 1024; ++i) ASSERT_EQ(ClipTable[i], 255);
                  EXPECT_EQ(ClipTable[256], 0);
                  EXPECT_EQ(ClipTable[510], 127);
                  EXPECT_EQ(ClipTable[511], 128);  // -1 div 2 truncates to 0
                  EXPECT_EQ(ClipTable[512], 128);
                  EXPECT_EQ(ClipTable[513], 128);
                  EXPECT_EQ(ClipTable[514], 129);
                  EXPECT_EQ(ClipTable[767], 255);
                  // A mix word of C000h or more is 255; below 4000h it is 0.
                  EXPECT_EQ(ClipTable[0xC000 >> 6], 255);
                  EXPECT_EQ(ClipTable[0x3FFF >> 6], 0);
              }),
              0);
}

TEST(Mixer, VolumeIndexes) {
    struct Row {
        uint16_t volume;
        uint16_t word;
    };
    for (const Row row : {Row{0, 0x8000}, Row{1, 0x8000}, Row{2, 0x8000 + 127}, Row{3, 0x8000 + 127},
                          Row{4, 0x8000 + 2 * 127}, Row{63, 0x8000 + 31 * 127}, Row{64, 0x8000 + 32 * 127}}) {
        std::vector<uint16_t> half;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(DeviceBlaster16, 22222);
                      PutSample(1, Constant(2000, 127), true, 0, 2000);
                      StartVoice(0, 1, row.volume);
                      MixHalf();
                      half = Half16();
                  }),
                  0);
        for (uint16_t w : half) ASSERT_EQ(w, row.word) << "volume " << row.volume;
    }
}

TEST(Mixer, LoudSumsSaturateInsteadOfWrapping) {
    struct Row {
        int16_t device;
        int8_t byte;
        uint16_t expected;
    };
    for (const Row row : {Row{DeviceBlaster16, 127, 0xFFFF}, Row{DeviceBlaster16, -128, 0x0000},
                          Row{DeviceBlaster, 127, 255}, Row{DeviceBlaster, -128, 0}}) {
        std::vector<uint16_t> out;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(row.device, 22222);
                      PutSample(1, Constant(2000, row.byte), true, 0, 2000);
                      for (int v = 0; v < 32; ++v) StartVoice(v, 1, 64);
                      MixHalf();
                      if (row.device == DeviceBlaster16)
                          out = Half16();
                      else
                          for (uint8_t b : Half8()) out.push_back(b);
                  }),
                  0);
        for (uint16_t w : out) ASSERT_EQ(w, row.expected);
    }
}

TEST(Mixer, TickSplitOfAHalfAtBothRates) {
    struct Row {
        uint16_t rate;
        uint16_t spt;
        std::vector<uint16_t> ends;  // ChunkEnd after each half
    };
    // 22222 Hz: 444, 444, then 136 of the third tick; the next half opens with its other 308.
    // 45454 Hz: 909 and 115; the next half opens with 794.
    for (const Row& row : {Row{22222, 444, {307, 171, 35}}, Row{45454, 909, {793, 678, 563}}}) {
        std::vector<uint16_t> ends;
        uint16_t spt = 0;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(DeviceBlaster, row.rate);
                      spt = SamplesPerTick;
                      for (size_t k = 0; k < row.ends.size(); ++k) {
                          MixHalf();
                          EXPECT_EQ(ChunkStart, 0);
                          ends.push_back(ChunkEnd);
                      }
                  }),
                  0);
        EXPECT_EQ(spt, row.spt);
        EXPECT_EQ(ends, row.ends);
    }
}

TEST(Mixer, TicksLongerThanAHalfCarryOver) {
    std::vector<uint16_t> ends;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  SamplesPerTick = 1736;  // tempo 32 at 22222 Hz
                  for (int k = 0; k < 4; ++k) {
                      MixHalf();
                      ends.push_back(ChunkEnd);
                  }
              }),
              0);
    // The open's first tick (444) ends in half 1; the next one of 1736 takes 580 + 1024 + 132
    // samples, the one after 892 + 844, and so on.
    EXPECT_EQ(ends, (std::vector<uint16_t>{1155, 131, 843, 1555}));
}

TEST(Mixer, StoppedVoiceIsSilencedByTheMixer) {
    std::vector<uint8_t> half;
    uint16_t volume = 99;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  PutSample(1, Constant(2000, 100), true, 0, 2000);
                  StartVoice(0, 1, 64);
                  VoiceState[0].Flags = VoiceFlagStop;
                  MixHalf();
                  half = Half8();
                  volume = VoiceState[0].Volume;
              }),
              0);
    EXPECT_EQ(volume, 0);
    for (uint8_t b : half) ASSERT_EQ(b, 128);
}

TEST(Mixer, VoiceWithoutInstrumentKeepsItsPositionAndLosesItsFlags) {
    uint32_t before = 0, after = 0;
    uint8_t flags = 0xFF;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  PutSample(1, Constant(30000, 10), true, 0, 30000);
                  StartVoice(0, 1, 64);
                  MixHalf();
                  before = VoicePositions[0];
                  VoiceState[0].Instrument = 0;
                  VoiceState[0].Flags = VoiceFlagStart | VoiceFlagVolume;
                  VoiceState[0].SampleOffset = 5;
                  MixHalf();
                  after = VoicePositions[0];
                  flags = VoiceState[0].Flags;
              }),
              0);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(after, before);
    EXPECT_EQ(flags, 0);
}

TEST(Mixer, StartAndStopTogetherSetThePositionAndStaySilent) {
    std::vector<uint8_t> half;
    uint32_t position = 0, step = 0;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  PutSample(1, Constant(60000, 90), true, 0, 60000);
                  StartVoice(0, 1, 64, 1712, 1000);
                  VoiceState[0].Flags = VoiceFlagStart | VoiceFlagStop;
                  MixHalf();
                  half = Half8();
                  position = VoicePositions[0];
                  step = MixStep;
              }),
              0);
    for (uint8_t b : half) ASSERT_EQ(b, 128);
    // Started at 1000; a silent voice moves on as if it had played the half.
    EXPECT_EQ(position, (1000u << 16) + 1024u * step);
}

TEST(Mixer, OneShotVoicePlaysToItsEndThenStaysFinished) {
    std::vector<uint8_t> first, second;
    uint32_t step = 0, position = 0;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  PutSample(1, Constant(100, 64), false);
                  StartVoice(0, 1, 64, 428);  // four times C-4's rate: about 1.5 bytes a sample
                  MixHalf();
                  first = Half8();
                  step = MixStep;
                  position = VoicePositions[0];
                  MixHalf();
                  second = Half8();
              }),
              0);
    const uint32_t end = (100u << 16) | 0xFFFF;
    size_t loud = 0;
    for (uint64_t p = 0; (p >> 16) < 100; p += step) ++loud;
    // Byte 64 at volume index 32: 8000h + 32 * 64 = 8800h, 144 out.
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], i < loud ? 144 : 128) << i;
    for (uint8_t b : second) ASSERT_EQ(b, 128);
    EXPECT_GT(position, end);
}

TEST(Mixer, LoopedVoiceReadsThroughTheTailAndWraps) {
    // Bytes 0..149 are distinct; the loop is bytes 100..149 (LoopEnd 150),
    // the tail a copy of its beginning.
    std::vector<int8_t> data(150);
    for (int i = 0; i < 150; ++i) data[i] = static_cast<int8_t>(i - 75);
    std::vector<uint16_t> half;
    uint32_t step = 0;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster16, 22222);
                  PutSample(1, data, true, 100, 150);
                  StartVoice(0, 1, 2, 300);  // volume index 1: the word is 8000h + byte
                  MixHalf();
                  half = Half16();
                  step = MixStep;
              }),
              0);
    // The same walk: two samples per pass, the loop test after each pass:
    // the position wraps once it reaches LoopEnd, back by LoopEnd - LoopBegin.
    uint32_t p = 0;
    std::vector<int> expected;
    const auto byteAt = [&](uint32_t index) { return index < 150 ? data[index] : data[100 + (index - 150)]; };
    while (expected.size() < 1024) {
        for (int k = 0; k < 2; ++k) {
            expected.push_back(byteAt(p >> 16));
            p += step;
        }
        if ((p >> 16) >= 150) p -= 50u << 16;
    }
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(static_cast<int16_t>(half[i] - 0x8000), expected[i]) << i;
}

// A loop ending two bytes below a page boundary reads its tail from the
// next page: that page must be the sample's own, not whatever another voice
// left mapped there.
TEST(Mixer, ATailInTheNextPageIsTheSamplesOwn) {
    std::vector<uint16_t> words;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster16, 22222);
                  PutSample(1, Constant(16382, 10), true, 0, 16382);
                  PutSample(2, Constant(30000, 100), false);
                  StartVoice(0, 2, 0, 1712);  // silent, but maps its two pages first
                  StartVoice(1, 1, 64, 113);
                  for (int h = 0; h < 12; ++h) {
                      MixHalf();
                      const std::vector<uint16_t> half = Half16();
                      words.insert(words.end(), half.begin(), half.end());
                  }
              }),
              0);
    for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], 0x8000 + 320) << "word " << i;
}

// A loop shorter than a pair of steps: the position goes back by the loop
// length as often as it takes to be inside the loop again, whether the
// voice is heard (after each pair) or silent (after each chunk).
TEST(Mixer, StepsLongerThanTheLoopWrapAsOftenAsNeeded) {
    struct Row {
        int32_t loopBegin;
        uint32_t period;  // 644 / period sample bytes per output sample at 22222 Hz
        uint16_t volume;
    };
    for (const Row row : {Row{30, 92, 2}, Row{37, 30, 2}, Row{30, 92, 0}, Row{37, 30, 0}}) {
        std::vector<int8_t> data(40);
        for (int i = 0; i < 40; ++i) data[i] = static_cast<int8_t>(3 * i - 60);
        std::vector<uint16_t> half;
        uint32_t step = 0, position = 0;
        ASSERT_EQ(RunMixer([&] {
                      OpenMixer(DeviceBlaster16, 22222);
                      PutSample(1, data, true, row.loopBegin, 40);
                      StartVoice(0, 1, row.volume, row.period);
                      MixHalf();
                      half = Half16();
                      step = MixStep;
                      position = VoicePositions[0];
                  }),
                  0);
        const uint32_t loop = static_cast<uint32_t>(40 - row.loopBegin) << 16;
        const uint32_t limit = 40u << 16;
        ASSERT_GT(2 * step, loop) << row.period;
        uint32_t p = 0;
        std::vector<int> expected;
        if (row.volume == 0) {
            // The half's chunks at tempo 125: 444, 444 and 136 samples.
            for (uint32_t samples : {444u, 444u, 136u}) {
                p += samples * step;
                while (p >= limit) p -= loop;
            }
            expected.assign(1024, 0);
        } else {
            // The tail repeats the loop, so byte i past the end is the loop's byte.
            const uint32_t length = static_cast<uint32_t>(40 - row.loopBegin);
            const auto byteAt = [&](uint32_t i) {
                return i < 40 ? data[i] : data[row.loopBegin + (i - 40) % length];
            };
            while (expected.size() < 1024) {
                for (int k = 0; k < 2; ++k) {
                    expected.push_back(byteAt(p >> 16));
                    p += step;
                }
                while (p >= limit) p -= loop;
            }
        }
        for (size_t i = 0; i < 1024; ++i)
            ASSERT_EQ(static_cast<int16_t>(half[i] - 0x8000), expected[i])
                << "period " << row.period << ", " << i;
        EXPECT_EQ(position, p) << "period " << row.period << ", volume " << row.volume;
        EXPECT_LT(position, limit);
        EXPECT_GE(position >> 16, static_cast<uint32_t>(row.loopBegin));
    }
}

// A silent one-shot voice whose tick carries it past the last position a
// 32-bit value holds has finished: it does not come round to the sample's
// start or middle again.
TEST(Mixer, SilentOneShotPastTheTopOfThePositionStaysFinished) {
    std::vector<uint8_t> later;
    uint32_t position = 0;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  PutSample(1, Constant(65408, 100), false);
                  StartVoice(0, 1, 0, 5, 60000);  // about 129 sample bytes per output sample
                  MixHalf();
                  position = VoicePositions[0];
                  VoiceState[0].Volume = 64;
                  VoiceState[0].Flags = VoiceFlagVolume;
                  MixHalf();
                  later = Half8();
              }),
              0);
    EXPECT_GT(position, (65408u << 16) | 0xFFFF);
    for (uint8_t b : later) ASSERT_EQ(b, 128);
}

// Voice instrument numbers reach 255, the instrument table only 131.
TEST(Mixer, InstrumentNumberPastTheTableMixesNothing) {
    std::vector<uint8_t> half;
    uint32_t position = 1;
    uint8_t flags = 0xFF;
    ASSERT_EQ(RunMixer([&] {
                  OpenMixer(DeviceBlaster, 22222);
                  for (int i = 1; i < InstrumentSlots; ++i) PutSample(i, Constant(64, 100), true, 0, 64);
                  StartVoice(0, InstrumentSlots, 64, 1712, 7);
                  StartVoice(1, 255, 64, 1712, 7);
                  MixHalf();
                  half = Half8();
                  position = VoicePositions[0];
                  flags = static_cast<uint8_t>(VoiceState[0].Flags | VoiceState[1].Flags);
              }),
              0);
    for (uint8_t b : half) ASSERT_EQ(b, 128);
    // The start still sets the position; nothing moves it on.
    EXPECT_EQ(position, 7u << 16);
    EXPECT_EQ(flags, 0);
}

TEST(Mixer, EveryTickGetsOnePlayerTickAfterItsLastSample) {
    // Row 0 sets speed 31 and tempo 32: at 22222 Hz a tick is then 1736
    // samples, longer than a half.
    modwriter::Mod mod;
    mod.At(0, 0, 0) = modwriter::ModCell{0, 0, 0x0F, 31};
    mod.At(0, 0, 1) = modwriter::ModCell{0, 0, 0x0F, 32};
    Scratch dir;
    modwriter::WriteFile(dir.path() / "TICKS.MOD", mod.Build());
    std::vector<int> ticks;
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      ResetDeviceGlobals();
                      InitPlayerUnit();
                      ConfigureDevice(DetectDevice(0));
                      OpenDevice();
                      // The card's own interrupts stay out of the way: the halves are mixed here.
                      DisableInterrupts();
                      LoadModule("TICKS.MOD");
                      StartPlaying();
                      for (int k = 0; k < 10; ++k) {
                          MixHalf();
                          ticks.push_back(TickCounter);
                      }
                      EnableInterrupts();
                      CloseDevice();
                  },
                  400000, Config("A220 I7 D1 T1", dir.path())),
              0);
    std::vector<int> expected;
    for (int k = 1; k <= 10; ++k) expected.push_back(1 + (k * 1024 - 444) / 1736);
    EXPECT_EQ(ticks, expected);
}

// Loop points from a file are any 32-bit values: on a one-shot voice they
// take no part in the sound, whatever their difference.
TEST(Mixer, OneShotVoiceIgnoresExtremeLoopPoints) {
    struct Row {
        int32_t loopBegin;
        int32_t loopEnd;
    };
    auto mix = [](Row row) {
        std::vector<uint8_t> half;
        EXPECT_EQ(RunMixer([&] {
                      OpenMixer(DeviceBlaster, 22222);
                      PutSample(1, Constant(300, 40), false);
                      Instruments[1].LoopBegin = row.loopBegin;
                      Instruments[1].LoopEnd = row.loopEnd;
                      StartVoice(0, 1, 64, 428);
                      MixHalf();
                      half = Half8();
                  }),
                  0);
        return half;
    };
    const std::vector<uint8_t> plain = mix({0, 0});
    ASSERT_NE(plain.front(), 128);  // the voice is heard
    for (const Row row :
         {Row{0, 0x7FFFFFFF}, Row{INT32_MIN, 0}, Row{-2, 0x7FFFFFFF}, Row{0x7FFFFFFF, INT32_MIN}})
        EXPECT_EQ(mix(row), plain) << row.loopBegin << ".." << row.loopEnd;
}

}  // namespace
