// Sample storage in expanded memory: pages per sample, the 128-byte tails,
// the bias, long samples and a full expanded memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/blaster/blaster_support.h"

using namespace frosttest;

namespace {

// Byte i is i * 13 + seed + i / 256, cut to eight bits. The last term keeps neighbouring blocks of
// 256 bytes from being equal: with seed 1, byte 0 is 1 and byte 256 is 2. Bytes one 16384-byte
// page apart differ by 64, so pages stored in the wrong order show up in a comparison.
std::vector<uint8_t> Ramp(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    return v;
}

// Writes the raw sample data of several instruments back to back into one
// file of the DOS directory, as a module holds them.
void WriteData(const std::filesystem::path& dir, const std::vector<std::vector<uint8_t>>& parts) {
    // The parts must be in the order in which the instruments are loaded, because the loads read
    // on from the current file position and no test seeks.
    std::ofstream out(dir / "SAMPLES.DAT", std::ios::binary);
    for (const auto& p : parts)
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
}

// Stored{n} leaves the loop fields at zero, which describes a one-shot sample.
struct Stored {
    int32_t length;
    uint8_t looped = 0;
    int32_t loopBegin = 0;
    int32_t loopEnd = 0;
};

// Opens the handle as the mixer does, then stores each instrument from the file.
void StoreAll(const std::vector<Stored>& stores, uint8_t bias) {
    // The handle starts with one page and grows as samples are stored. ASSERT_EQ can stand here
    // because the function returns void.
    EmsFrame = EmsPageFrame();
    EmsHandle = EmsAllocate(1);
    ASSERT_EQ(EmsStatus, 0);
    FileRec f;
    Assign(f, "SAMPLES.DAT");
    // Record size 1 makes file positions count bytes.
    Reset(f, 1);
    // The cursor counts bytes and starts at 16, yet the first sample is expected in page 0. A
    // stored sample moves it on by 16384 for each page used, so eight pages leave it at 16 +
    // 131072 = 131088.
    uint32_t cursor = 16;
    for (size_t i = 0; i < stores.size(); ++i) {
        InstrumentRecord& ins = Instruments[i + 1];
        // Instruments is global, so the record is cleared first; otherwise EmsPages or SamplePos
        // left from an earlier sample could pass for a result of this load.
        ins = InstrumentRecord{};
        // Kind starts at 1 so that a 0 after the load shows that the loader gave the instrument
        // up, as it does for an empty sample and for one that finds no room.
        ins.Kind = 1;
        ins.Length = stores[i].length;
        ins.Looped = stores[i].looped;
        ins.LoopBegin = stores[i].loopBegin;
        ins.LoopEnd = stores[i].loopEnd;
        LoadSampleToEms(f, cursor, static_cast<uint16_t>(i + 1), bias);
    }
    SampleCursor = cursor;
    Close(f);
}

// The window of instrument i: its pages mapped at physical 0..3.
const uint8_t* Window(int i) {
    // The four physical pages lie side by side in the frame, so a sample of up to four pages reads
    // as one flat array. Every call returns the same address and maps over the previous sample, so
    // finish with one window before asking for the next.
    for (uint32_t k = 0; k < Instruments[i].EmsPages; ++k)
        EmsMap(EmsHandle, static_cast<uint16_t>(Instruments[i].SamplePos + k), static_cast<uint8_t>(k));
    return FarPtr(EmsFrame, 0);
}

TEST(EmsSamples, PagesPerSampleAndTheCursor) {
    Scratch dir;
    // 16128 is the longest sample expected to fit one page and 16129 needs two, so a page is not
    // filled to its last byte. 60000 needs four because three pages hold 49152 bytes, and the
    // empty sample needs none.
    const std::vector<int32_t> lengths = {16128, 16129, 60000, 0, 100};
    std::vector<std::vector<uint8_t>> data;
    std::vector<Stored> stores;
    for (int32_t n : lengths) {
        data.push_back(Ramp(static_cast<size_t>(n), 1));
        stores.push_back(Stored{n});
    }
    WriteData(dir.path(), data);
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      StoreAll(stores, 0);
                      EXPECT_EQ(Instruments[1].EmsPages, 1u);
                      EXPECT_EQ(Instruments[2].EmsPages, 2u);
                      EXPECT_EQ(Instruments[3].EmsPages, 4u);
                      EXPECT_EQ(Instruments[4].EmsPages, 0u);
                      EXPECT_EQ(Instruments[4].Kind, 0);  // empty instrument
                      EXPECT_EQ(Instruments[5].EmsPages, 1u);
                      EXPECT_EQ(Instruments[1].SamplePos, 0u);
                      EXPECT_EQ(Instruments[2].SamplePos, 1u);
                      EXPECT_EQ(Instruments[3].SamplePos, 3u);
                      // The empty fourth instrument takes no page, so the fifth follows the third
                      // directly: 1 + 2 + 4 = 7.
                      EXPECT_EQ(Instruments[5].SamplePos, 7u);
                      EXPECT_EQ(SampleCursor, 16u + 8 * 16384);
                      // One page more than the samples use.
                      EXPECT_EQ(Ems().handlePages(EmsHandle), 9);
                      // The data arrived where it belongs.
                      const uint8_t* w = Window(3);
                      EXPECT_EQ(std::memcmp(w, data[2].data(), 60000), 0);
                      w = Window(5);
                      EXPECT_EQ(std::memcmp(w, data[4].data(), 100), 0);
                  },
                  400000, Config("", dir.path())),
              0);
}

TEST(EmsSamples, LoopedTailRepeatsTheLoopAndOneShotTailIsSilent) {
    Scratch dir;
    const auto looped = Ramp(200, 3);
    const auto oneShot = Ramp(300, 5);
    WriteData(dir.path(), {looped, oneShot});
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      // A bias of 128 is subtracted modulo 256: a raw 128 is stored as 0 and a raw
                      // 3 as 131.
                      StoreAll({Stored{200, 1, 100, 150}, Stored{300}}, 128);
                      const uint8_t* w = Window(1);
                      // The comparison stops at the loop end, not at the length of 200, because
                      // the tail is written from byte 150 on and replaces the file's bytes there.
                      for (int i = 0; i < 150; ++i)
                          ASSERT_EQ(w[i], static_cast<uint8_t>(looped[i] - 128)) << i;
                      // 150 + j holds the byte of 100 + (j mod 50), converted with the sample.
                      for (int j = 0; j < 128; ++j)
                          ASSERT_EQ(w[150 + j], static_cast<uint8_t>(looped[100 + j % 50] - 128)) << j;
                      w = Window(2);
                      for (int i = 0; i < 300; ++i) ASSERT_EQ(w[i], static_cast<uint8_t>(oneShot[i] - 128));
                      // The tail follows the last sample byte and holds plain 0, the stored form
                      // of a raw 128. The bias is not applied to it; that would have made it 128.
                      for (int j = 0; j < 128; ++j) ASSERT_EQ(w[300 + j], 0) << j;
                  },
                  400000, Config("", dir.path())),
              0);
}

TEST(EmsSamples, LongSampleIsCutToFitItsPagesAndTheFileStaysInStep) {
    Scratch dir;
    // 70000 bytes exceed the 65536 of four pages, the most that the frame can show at once.
    const auto longOne = Ramp(70000, 7);
    const auto next = Ramp(1000, 9);
    WriteData(dir.path(), {longOne, next});
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      EmsFrame = EmsPageFrame();
                      EmsHandle = EmsAllocate(1);
                      // A marker in the page right after the long sample's four.
                      EmsReallocate(EmsHandle, 5);
                      EmsMap(EmsHandle, 4, 0);
                      std::memset(FarPtr(EmsFrame, 0), 0x5A, 16384);
                      FileRec f;
                      Assign(f, "SAMPLES.DAT");
                      Reset(f, 1);
                      uint32_t cursor = 16;
                      Instruments[1] = InstrumentRecord{};
                      Instruments[1].Kind = 1;
                      Instruments[1].Length = 70000;
                      Instruments[1].Looped = 1;
                      Instruments[1].LoopBegin = 1000;
                      Instruments[1].LoopEnd = 70000;
                      LoadSampleToEms(f, cursor, 1, 0);
                      EXPECT_EQ(Instruments[1].Length, 65408);
                      // Four pages less the 128-byte tail leave 65536 - 128 = 65408 bytes. The
                      // loop end has to come down with the length, or the tail would start beyond
                      // the data that was kept.
                      EXPECT_EQ(Instruments[1].LoopEnd, 65408);
                      EXPECT_EQ(Instruments[1].EmsPages, 4u);
                      // The 4592 bytes that were cut off still count as read, so the file stands
                      // at the start of the next sample.
                      EXPECT_EQ(FilePos(f), 70000);
                      // The marker page was not written.
                      EmsMap(EmsHandle, 4, 0);
                      const uint8_t* p = FarPtr(EmsFrame, 0);
                      for (int i = 0; i < 16384; ++i) ASSERT_EQ(p[i], 0x5A) << i;
                      // This maps the sample over physical page 0, where p points, so the marker
                      // had to be checked before.
                      const uint8_t* w = Window(1);
                      EXPECT_EQ(std::memcmp(w, longOne.data(), 65408), 0);
                      // The loop is 64408 bytes long, so the 128 tail bytes come from its start at
                      // 1000 without wrapping.
                      for (int j = 0; j < 128; ++j) ASSERT_EQ(w[65408 + j], longOne[1000 + j]);
                      // The next sample comes from the right place in the file.
                      Instruments[2] = InstrumentRecord{};
                      Instruments[2].Kind = 1;
                      Instruments[2].Length = 1000;
                      LoadSampleToEms(f, cursor, 2, 0);
                      w = Window(2);
                      EXPECT_EQ(std::memcmp(w, next.data(), 1000), 0);
                      Close(f);
                  },
                  400000, Config("", dir.path())),
              0);
}

TEST(EmsSamples, NoRoomLeavesTheInstrumentEmptyAndTheLoadGoesOn) {
    Scratch dir;
    // The samples need two, three and one page. With two taken, three more do not fit into four,
    // but one does.
    const auto a = Ramp(20000, 1), b = Ramp(40000, 2), c = Ramp(100, 3);
    WriteData(dir.path(), {a, b, c});
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      // 64 KB of expanded memory: four pages.
                      StoreAll({Stored{20000}, Stored{40000, 1, 0, 40000}, Stored{100}}, 0);
                      EXPECT_EQ(Instruments[1].Kind, 1);
                      EXPECT_EQ(Instruments[2].Kind, 0);
                      EXPECT_EQ(Instruments[2].EmsPages, 0u);
                      EXPECT_EQ(Instruments[3].Kind, 1);
                      // The refused sample did not move the cursor, so the third goes right behind
                      // the first, in page 2.
                      EXPECT_EQ(Instruments[3].SamplePos, 2u);
                      EXPECT_EQ(Ems().handlePages(EmsHandle), 4);
                      const uint8_t* w = Window(3);
                      // A match also shows that the 40000 bytes of the refused sample were passed
                      // over in the file.
                      EXPECT_EQ(std::memcmp(w, c.data(), 100), 0);
                  },
                  400000, Config("", dir.path(), 64)),
              0);
}

}  // namespace

namespace {

// A module whose sample data ends before its headers say: the bytes that are
// not in the file are stored as silence, never as what the pages held before,
// and the short read stays pending for the loader's next checked operation.
TEST(EmsSamples, DataMissingFromTheFileIsSilence) {
    Scratch dir;
    // The file holds 300 bytes while the two instruments claim 4000 and 200, so the first is cut
    // short and the second gets nothing. The fill 0x22 differs from the old page contents 0x77 and
    // from silence.
    WriteData(dir.path(), {std::vector<uint8_t>(300, 0x22)});
    ASSERT_EQ(frost::RunOnPc(
                  [&] {
                      EmsFrame = EmsPageFrame();
                      EmsHandle = EmsAllocate(1);
                      // Leave old data in the pages the samples will get.
                      EmsReallocate(EmsHandle, 8);
                      for (uint16_t page = 0; page < 4; ++page)
                          EmsMap(EmsHandle, page, static_cast<uint8_t>(page));
                      // With four pages mapped side by side, one memset fills them all, which
                      // covers the page that each sample takes.
                      std::memset(FarPtr(EmsFrame, 0), 0x77, 4 * 16384);
                      FileRec f;
                      Assign(f, "SAMPLES.DAT");
                      Reset(f, 1);
                      // With checks on, the short read would end the program; with them off, its
                      // error code waits for IOResult.
                      SetIoChecks(false);
                      uint32_t cursor = 16;
                      const int32_t lengths[2] = {4000, 200};
                      for (uint16_t i = 1; i <= 2; ++i) {
                          Instruments[i] = InstrumentRecord{};
                          Instruments[i].Kind = 1;
                          Instruments[i].Length = lengths[i - 1];
                          LoadSampleToEms(f, cursor, i, 0);
                      }
                      // IOResult hands out the pending code and clears it, so it is asked before
                      // Close, another file operation. Code 100 is the Pascal disk read error.
                      EXPECT_EQ(IOResult(), 100);
                      SetIoChecks(true);
                      Close(f);
                      const uint8_t* cut = Window(1);
                      EXPECT_EQ(cut[299], 0x22);
                      for (int b = 300; b < 4000 + 128; ++b) ASSERT_EQ(cut[b], 0) << "byte " << b;
                      // Window(2) maps over the first sample, so the checks through cut must be
                      // finished by now.
                      const uint8_t* missing = Window(2);
                      for (int b = 0; b < 200 + 128; ++b) ASSERT_EQ(missing[b], 0) << "byte " << b;
                  },
                  400000, Config("", dir.path())),
              0);
}

}  // namespace
