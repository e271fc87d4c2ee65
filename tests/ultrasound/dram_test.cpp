// The DRAM sample store: UploadToDram's register sequence, and the layout
// LoadSampleToDram gives one-shot, looped, empty, cut, 16-bit and stereo
// samples, read from the port trace of a whole load.
#include <gtest/gtest.h>

#include "machine/gf1.h"
#include "tests/ultrasound/gus_support.h"

using namespace frosttest;
using modwriter::Bytes;

namespace {

TEST(UploadToDram, RewritesTheHighByteOnA64KBoundaryAndSubtractsTheBias) {
    Tokens t;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(0);
                          static const uint8_t data[4] = {0x10, 0x20, 0x30, 0xC0};
                          t = Decode(Traced([] { UploadToDram(data, 0x1FFFE, 4, 0x80); }));
                      }),
              0);
    EXPECT_EQ(t, (Tokens{"44=01", "43=FFFE", "dram=90", "43=FFFF", "dram=A0", "43=0000", "44=02", "dram=B0",
                         "43=0001", "dram=40"}));
}

TEST(UploadToDram, WithTheCardsTimerPacingStopsItForTheBlock) {
    Tokens t;
    ASSERT_EQ(RunWith("",
                      [&] {
                          UseCardAt240(7);
                          static const uint8_t data[1] = {7};
                          t = Decode(Traced([] { UploadToDram(data, 0x30, 1, 0); }));
                      }),
              0);
    EXPECT_EQ(t, Join({{"status?", "45=00", "tctl=04", "tdata=80", "status?"},
                       {"44=00", "43=0030", "dram=07"},
                       {"status?", "46=EC", "45=04", "tctl=04", "tdata=01", "45=00", "45=04"}}));
}

// A module loaded on the UltraSound at 240h; what the load wrote to DRAM.
struct Loaded {
    int exitCode = -1;
    std::vector<PortAccess> trace;
    DramWrites dram;
    Tokens tokens;
    uint32_t address[8] = {};
    InstrumentRecord ins[8] = {};
    uint32_t cursor = 0;
    std::vector<uint8_t> card;  // the card's DRAM from 0 to the cursor + 3
};

Loaded Load(const std::string& name, const Bytes& file, const std::string& ultrasnd = "240,1,1,5") {
    frosttest::ScratchDirectory dir;
    modwriter::WriteFile(dir.path() / name, file);
    Loaded o;
    o.exitCode = RunWith(
        ultrasnd,
        [&] {
            InitPlayerUnit();
            ASSERT_EQ(DetectDevice(0), 1);
            ConfigureDevice(1);
            OpenDevice();
            M().setPortTrace(&o.trace);
            // A cut S3M ends the program inside the load: the exit
            // procedure takes the look at the trace so far.
            static Loaded* out;
            out = &o;
            SetExitProc([] {
                M().setPortTrace(nullptr);
                out->dram = DramOf(out->trace);
            });
            LoadModule(name.c_str());
            M().setPortTrace(nullptr);
            SetExitProc(nullptr);
            o.dram = DramOf(o.trace);
            o.tokens = Decode(o.trace);
            for (int i = 0; i < 8; ++i) {
                o.address[i] = SampleAddress[i];
                o.ins[i] = Instruments[i];
            }
            o.cursor = SampleCursor;
            for (uint32_t a = 0; a < o.cursor + 3; ++a) o.card.push_back(M().find<frost::Gf1>()->dram(a));
            CloseDevice();
        },
        dir.path());
    return o;
}

Bytes Ramp(size_t count, uint8_t first, uint8_t step) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(first + i * step);
    return b;
}

TEST(LoadSampleToDram, OneShotLoopedAndEmptyMODSamples) {
    modwriter::Mod mod;
    mod.samples[0] = {.name = "one", .words = 3, .data = Bytes{1, 2, 3, 4, 5, 0xFA}};
    mod.samples[1] = {
        .name = "loop", .words = 8, .loopStartWords = 2, .loopLengthWords = 2, .data = Ramp(16, 0x40, 1)};
    const Loaded o = Load("T.MOD", mod.Build());
    ASSERT_EQ(o.exitCode, 0);
    // Instrument 0 is empty: 2 bytes at 16, zeros at 16..18.
    EXPECT_EQ(o.address[0], 16u);
    EXPECT_EQ(o.address[1], 18u);
    EXPECT_EQ(o.address[2], 18u + 6 + 2);
    EXPECT_EQ(o.address[3], o.address[2] + 16 + 2);
    // 28 more empty instruments after the two samples (instruments 3..31).
    EXPECT_EQ(o.cursor, o.address[3] + 29 * 2);

    const uint32_t one = o.address[1];
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(o.dram.bytes.at(one + i), i == 5 ? 0xFA : i + 1) << i;
    // One-shot: three zeros after the data, the third where the next sample begins.
    for (uint32_t i = 6; i < 9; ++i) EXPECT_EQ(o.dram.bytes.count(one + i), 1u) << i;

    const uint32_t loop = o.address[2];
    for (uint32_t i = 0; i < 16; ++i) {
        if (i != 8 && i != 9) {
            EXPECT_EQ(o.dram.bytes.at(loop + i), 0x40 + i) << i;
        }
    }
    // The loop end (8) and the byte after it get the byte read at the loop
    // start, the byte after first; nothing is written past the data.
    ASSERT_FALSE(o.dram.reads.empty());
    bool found = false;
    for (size_t k = 0; k + 1 < o.dram.order.size(); ++k) {
        if (o.dram.order[k] == loop + 9 && o.dram.order[k + 1] == loop + 8) found = true;
    }
    EXPECT_TRUE(found);
    uint8_t readAtLoopStart = 0;
    bool readSeen = false;
    for (const auto& [address, value] : o.dram.reads)
        if (address == loop + 4) {
            readAtLoopStart = value;
            readSeen = true;
        }
    ASSERT_TRUE(readSeen);
    EXPECT_EQ(o.dram.bytes.at(loop + 8), readAtLoopStart);
    EXPECT_EQ(o.dram.bytes.at(loop + 9), readAtLoopStart);
    // On the card: the byte at the loop start, 44h, at 8 and 9.
    EXPECT_EQ(o.card.at(loop + 4), 0x44);
    EXPECT_EQ(o.card.at(loop + 8), 0x44);
    EXPECT_EQ(o.card.at(loop + 9), 0x44);
    // (the third zero was overwritten by the next sample)
    for (uint32_t i = 6; i < 8; ++i) EXPECT_EQ(o.card.at(one + i), 0) << i;
    // The next sample (empty) writes its zeros from loop + 18 on; 16 and 17 stay unwritten.
    EXPECT_EQ(o.dram.bytes.count(loop + 16), 0u);
    EXPECT_EQ(o.dram.bytes.count(loop + 17), 0u);
}

TEST(LoadSampleToDram, MissingMODBytesAreSilenceNotLeftovers) {
    modwriter::Mod mod;
    mod.samples[0] = {.name = "full", .words = 100, .data = Bytes(200, 0x55)};
    mod.samples[1] = {.name = "cut", .words = 100, .data = Bytes(200, 0x11)};
    mod.truncate = 150;  // 50 bytes of the second sample remain
    const Loaded o = Load("T.MOD", mod.Build());
    ASSERT_EQ(o.exitCode, 0);
    const uint32_t cut = o.address[2];
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(o.dram.bytes.at(cut + i), i < 50 ? 0x11 : 0) << i;
}

TEST(LoadSampleToDram, BlocksOf4096BytesWithTheTimerStoppedForEach) {
    struct Row {
        uint16_t words;
        int blocks;
    };
    for (const Row r : {Row{4096, 2}, Row{2048, 1}, Row{2049, 2}, Row{4097, 3}}) {
        modwriter::Mod mod;
        mod.samples[0] = {.name = "s", .words = r.words, .data = Ramp(r.words * 2u, 0, 3)};
        // The card's own timer paces: each upload stops and restarts it.
        const Loaded o = Load("T.MOD", mod.Build(), "240,1,1,7,7");
        ASSERT_EQ(o.exitCode, 0);
        EXPECT_EQ(Starting(o.tokens, {"tdata=80"}).size(), static_cast<size_t>(r.blocks)) << r.words;
        for (uint32_t i = 0; i < r.words * 2u; ++i)
            ASSERT_EQ(o.dram.bytes.at(o.address[1] + i), static_cast<uint8_t>(i * 3)) << i;
    }
}

TEST(LoadSampleToDram, ASampleAcross64KBRewritesTheHighAddressByteAtTheBoundary) {
    modwriter::Mod mod;
    // 65534 bytes from 18 on (instrument 0 takes 16 and 17).
    mod.samples[0] = {.name = "long", .words = 32767, .data = Ramp(65534, 1, 1)};
    const Loaded o = Load("T.MOD", mod.Build());
    ASSERT_EQ(o.exitCode, 0);
    // The low word 0 is followed by the high byte 1 before the byte at 10000h.
    size_t boundary = 0;
    for (size_t k = 0; k + 2 < o.tokens.size(); ++k)
        if (o.tokens[k] == "43=0000" && o.tokens[k + 1] == "44=01" && o.tokens[k + 2].rfind("dram=", 0) == 0)
            ++boundary;
    EXPECT_EQ(boundary, 1u);
    EXPECT_EQ(o.dram.bytes.at(0x10000), static_cast<uint8_t>(1 + 0x10000 - o.address[1]));
    EXPECT_EQ(o.dram.bytes.at(0xFFFF), static_cast<uint8_t>(1 + 0xFFFF - o.address[1]));
}

modwriter::S3m OneInstrument(modwriter::S3mInstrument ins) {
    modwriter::S3m s3m;
    s3m.instruments = {ins};
    return s3m;
}

TEST(LoadSampleToDram, S3MLoopEndPastTheSampleIsClampedToItsEnd) {
    modwriter::S3mInstrument ins;
    ins.data = Ramp(10, 0x80, 1);
    ins.loopBegin = 2;
    ins.loopEnd = 50;
    ins.flags = 1;
    const Loaded o = Load("T.S3M", OneInstrument(ins).Build());
    ASSERT_EQ(o.exitCode, 0);
    const uint32_t base = o.address[1];
    EXPECT_EQ(o.ins[1].LoopEnd, 10);
    EXPECT_EQ(o.ins[1].Looped, 1);
    EXPECT_EQ(o.cursor, base + 12);
    // Unsigned bytes minus 128; the pad at 10 and 11, none further.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(o.dram.bytes.at(base + i), i) << i;
    EXPECT_EQ(o.dram.order.back(), base + 10);
    EXPECT_EQ(o.dram.bytes.count(base + 12), 0u);
    EXPECT_EQ(o.dram.reads.back().first, base + 2);
}

TEST(LoadSampleToDram, S3MLoopBeginningAtOrPastTheEndIsNoLoop) {
    modwriter::S3mInstrument ins;
    ins.data = Ramp(10, 0x80, 1);
    ins.loopBegin = 20;
    ins.loopEnd = 50;
    ins.flags = 1;
    const Loaded o = Load("T.S3M", OneInstrument(ins).Build());
    ASSERT_EQ(o.exitCode, 0);
    const uint32_t base = o.address[1];
    EXPECT_EQ(o.ins[1].Looped, 0);
    EXPECT_TRUE(o.dram.reads.empty());
    for (uint32_t i = 10; i < 13; ++i) EXPECT_EQ(o.dram.bytes.at(base + i), 0) << i;
}

// Little-endian 16-bit unsigned samples of the given high bytes (low bytes
// that differ from them).
Bytes Wide(const Bytes& high) {
    Bytes out;
    for (uint8_t h : high) {
        out.push_back(static_cast<uint8_t>(~h));
        out.push_back(h);
    }
    return out;
}

struct WideCase {
    const char* name;
    uint8_t flags;
    uint32_t samples;
    bool cutRightHalf;
    int exitCode;
};

class WideAndStereo : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideAndStereo, StoreTheHighByteOfTheLeftHalf) {
    const WideCase& c = GetParam();
    const bool wide = c.flags & 4, stereo = c.flags & 2;
    const Bytes left = Ramp(c.samples, 0x90, 7);
    const Bytes right = Ramp(c.samples, 0x05, 3);
    modwriter::S3mInstrument first;
    first.data = wide ? Wide(left) : left;
    if (stereo) {
        const Bytes r = wide ? Wide(right) : right;
        if (!c.cutRightHalf) first.data.insert(first.data.end(), r.begin(), r.end());
    }
    first.length = c.samples;
    first.flags = c.flags;
    first.loopBegin = 1;
    first.loopEnd = c.samples - 1;
    first.flags |= 1;
    modwriter::S3mInstrument second;
    second.data = Ramp(4, 0x81, 1);
    modwriter::S3m s3m;
    s3m.instruments = {first, second};
    if (c.cutRightHalf) s3m.instruments = {first};
    const Loaded o = Load("T.S3M", s3m.Build());
    ASSERT_EQ(o.exitCode, c.exitCode);
    const uint32_t base = o.dram.order.empty() ? 0 : o.dram.order.front();
    // All but the loop end, which holds the loop start's byte.
    for (uint32_t i = 0; i + 1 < c.samples; ++i) {
        ASSERT_EQ(o.dram.bytes.at(base + i), static_cast<uint8_t>(left[i] - 128)) << i;
    }
    if (c.exitCode != 0) return;
    EXPECT_EQ(o.address[1], base);
    EXPECT_EQ(o.ins[1].Length, static_cast<int32_t>(c.samples));
    EXPECT_EQ(o.ins[1].LoopEnd, static_cast<int32_t>(c.samples - 1));
    // The next instrument follows the stored bytes, not the file's.
    EXPECT_EQ(o.address[2], base + c.samples + 2);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(o.dram.bytes.at(o.address[2] + i), i + 1) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WideAndStereo,
    ::testing::Values(WideCase{"Wide", 4, 300, false, 0}, WideCase{"WideAcrossABlock", 4, 5000, false, 0},
                      WideCase{"Stereo", 2, 300, false, 0}, WideCase{"WideStereo", 6, 300, false, 0},
                      // the right half is read through: a file that ends in it is cut short
                      WideCase{"StereoCutInTheRightHalf", 2, 300, true, 100},
                      WideCase{"WideStereoCutInTheRightHalf", 6, 300, true, 100}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
