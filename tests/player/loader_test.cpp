// Module dispatch, the MOD loader and the pattern store.
#include <cstring>

#include "drivers/blaster/blaster.h"
#include "tests/player/player_support.h"

namespace {

using frosttest::PlayerTest;
using modwriter::Mod;
using modwriter::ModCell;

// Byte 0 holds the length and the characters start at byte 1. Zeros inside the counted length are
// kept, so a short title padded to 20 bytes comes back as 20 characters and does not equal its
// visible text.
std::string Text(const uint8_t* pascalString) {
    return std::string(reinterpret_cast<const char*>(pascalString + 1), pascalString[0]);
}

// ---------------------------------------------------------------------------
// Signatures and header
// ---------------------------------------------------------------------------

struct SignatureCase {
    const char* signature;
    int patternWidth;  // channels the fixture's patterns are written with
    int16_t status;
    int16_t channels;
    int16_t instruments;
};

class ModSignature : public PlayerTest, public ::testing::WithParamInterface<SignatureCase> {};

// Each row is loaded as a complete file with one pattern. Accepted rows go on to read that
// pattern, so the width it is written with has to match the channel count the loader derives from
// the signature.
TEST_P(ModSignature, GivesChannelsInstrumentsAndStatus) {
    const SignatureCase& c = GetParam();
    Mod mod;
    mod.signature = c.signature;
    mod.channels = c.patternWidth;
    mod.SetPatterns(1);
    if (std::string(c.signature) == "FLT4") {
        // Read with the 15-instrument layout, headers 16..31 become the order
        // list: keep them zero.
        for (size_t i = 15; i < 31; ++i) mod.samples[i] = {.volume = 0, .loopLengthWords = 0};
    }
    WithMod(mod, [&] {
        EXPECT_EQ(LoadStatus, c.status);
        EXPECT_EQ(ModuleLoaded, c.status == 0 ? 1 : 0);
        EXPECT_EQ(InstrumentCount, c.instruments);
        // Four bytes are compared without a terminator, and in both outcomes: the signature is
        // stored as found even when the file is refused.
        EXPECT_EQ(0, std::memcmp(Signature, c.signature, 4));
        if (c.status == 0) {
            EXPECT_EQ(ChannelCount, c.channels);
            EXPECT_EQ(ActiveChannels, c.channels);
            EXPECT_EQ(ModuleKind, 1);
        } else {
            // Only title, signature and instrument count were set.
            EXPECT_EQ(ChannelCount, 0);
            EXPECT_EQ(SongLength, 0);
            EXPECT_EQ(ModuleKind, 0);
        }
    });
}

// Channel numbers from 1 to 32 pass; 0, -1 and 33 give status 1. XCHN falls back to 32 channels,
// so its fixture is 32 wide: 64 rows × 32 channels × 4 bytes = 8192 bytes, and a narrower pattern
// would run out of data while being read. The refused rows can stay at width 4 because loading
// stops before the patterns.
INSTANTIATE_TEST_SUITE_P(Table, ModSignature,
                         ::testing::Values(SignatureCase{"M.K.", 4, 0, 4, 31},
                                           SignatureCase{"M!K!", 4, 0, 4, 31},
                                           SignatureCase{"6CHN", 6, 0, 6, 31},
                                           SignatureCase{"16CH", 16, 0, 16, 31},
                                           SignatureCase{"32CH", 32, 0, 32, 31},
                                           SignatureCase{" 8CH", 8, 0, 8, 31},    // leading blank skipped
                                           SignatureCase{"$ACH", 10, 0, 10, 31},  // hexadecimal
                                           SignatureCase{"XCHN", 32, 0, 32, 31},  // not a number: stays 32
                                           SignatureCase{"33CH", 4, 1, 0, 31},
                                           SignatureCase{"0CHN", 4, 1, 0, 31},  // no channels at all
                                           SignatureCase{"-1CH", 4, 1, 0, 31},
                                           SignatureCase{"FLT4", 4, 0, 4, 15}));  // 15-instrument layout

TEST_F(PlayerTest, ModHeaderValues) {
    Mod mod;
    mod.title = "twenty characters!!!";
    mod.songLength = 200;  // taken as read, not checked against the 128 entries
    mod.SetPatterns(3);
    mod.orders[0] = 1;
    mod.orders[100] = 2;  // beyond the song length, still counted
    WithMod(mod, [&] {
        EXPECT_EQ(LoadStatus, 0);
        EXPECT_EQ(Text(SongTitle), "twenty characters!!!");
        EXPECT_EQ(SongLength, 200);
        // The count is the highest order entry plus one: entry 100 names pattern 2, which gives 3.
        EXPECT_EQ(PatternCount, 3);
        EXPECT_EQ(InitialSpeed, 6);
        EXPECT_EQ(InitialTempo, 125);
        EXPECT_EQ(Orders[0], 1);
        EXPECT_EQ(Orders[100], 2);
        // Positions are set for 32 channels although this module uses four. Channel 9, for
        // example, takes pans[9 % 8] = pans[1] = 12.
        const uint8_t pans[8] = {3, 12, 12, 3, 3, 12, 12, 3};
        for (int c = 0; c < 32; ++c) EXPECT_EQ(ChannelPan[c], pans[c % 8]) << c;
        for (int p = 0; p < 3; ++p) EXPECT_NE(PatternTable[p], nullptr);
        // One channel takes 64 rows of 5-byte cells (note, instrument, volume, command,
        // parameter), which is 320 bytes, so four channels take 1280.
        EXPECT_EQ(PatternSize, 4 * 320);
    });
}

// The length byte counts the whole field and not the visible text. Reading from SongTitle + 1 as a
// C string stops at the padding instead: the five letters fill bytes 1 to 5, and byte 6 is the
// first zero.
TEST_F(PlayerTest, ModTitleKeepsTwentyBytesWithZeros) {
    Mod mod;
    mod.title = "short";
    WithMod(mod, [&] {
        ASSERT_EQ(SongTitle[0], 20);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(SongTitle + 1)), "short");
        EXPECT_EQ(SongTitle[6], 0);
    });
}

// The last of the 15 headers, the order list and a cell of the second pattern are checked
// together, because a wrong header count would shift everything that follows the headers in the
// file.
TEST_F(PlayerTest, FifteenInstrumentLayout) {
    Mod mod;
    mod.fifteenInstruments = true;
    mod.songLength = 2;
    mod.orders[0] = 0;
    mod.orders[1] = 1;
    mod.SetPatterns(2);
    mod.samples[14] = {.name = "last", .words = 10, .volume = 33};
    mod.At(1, 5, 3) = {428, 15, 0xC, 0x21};
    WithMod(mod, [&] {
        EXPECT_EQ(LoadStatus, 0);
        EXPECT_EQ(InstrumentCount, 15);
        EXPECT_EQ(ChannelCount, 4);
        EXPECT_EQ(SongLength, 2);
        EXPECT_EQ(PatternCount, 2);
        EXPECT_EQ(Instruments[15].Kind, 1);
        EXPECT_EQ(Instruments[15].Length, 20);
        EXPECT_EQ(Instruments[15].Volume, 33);
        EXPECT_EQ(Instruments[16].Kind, 0);
        EXPECT_EQ(Instruments[16].C4Speed, 8363u);
        const PatternCell& cell = PatternStore.GetPattern(1)[5 * 4 + 3];
        EXPECT_EQ(cell.Note, 0x40);
        EXPECT_EQ(cell.Instrument, 15);
        EXPECT_EQ(cell.Command, 12);
        EXPECT_EQ(cell.Param, 0x21);
    });
}

TEST_F(PlayerTest, OrderEntryAbove127IsRejected) {
    Mod mod;
    mod.orders[5] = 128;
    WithMod(mod, [&] {
        EXPECT_EQ(LoadStatus, 2);
        EXPECT_EQ(ModuleLoaded, 0);
        EXPECT_EQ(ChannelCount, 4);  // set before the order list is checked
    });
}

// ---------------------------------------------------------------------------
// File problems
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, MissingFileGivesStatus2) {
    // Run returns the program's exit code, so the 0 shows that a missing file is reported through
    // LoadStatus and does not end the program.
    EXPECT_EQ(Run([] {
                  OpenAndLoad("NOSUCH.MOD");
                  EXPECT_EQ(LoadStatus, 2);
                  EXPECT_EQ(ModuleLoaded, 0);
              }),
              0);
}

// The check at offset 44 needs 48 bytes, and TINY.MOD is one short of that. HALF.MOD gets past it
// and fails on the full header: 20 bytes of title, 31 × 30 of sample headers, 2 more bytes, 128
// orders and the 4-byte signature make 1084.
TEST_F(PlayerTest, ShortFilesGiveStatus2) {
    Write("TINY.MOD", modwriter::Bytes(47, 1));
    Write("HALF.MOD", modwriter::Bytes(1000, 0));
    EXPECT_EQ(Run([] {
                  OpenAndLoad("TINY.MOD");
                  EXPECT_EQ(LoadStatus, 2);
                  EXPECT_EQ(ModuleLoaded, 0);
                  LoadStatus = 0;
                  LoadModule("HALF.MOD");  // has the 4 bytes at 44 but not 1084 bytes
                  EXPECT_EQ(LoadStatus, 2);
                  EXPECT_EQ(ModuleLoaded, 0);
              }),
              0);
}

// A short header sets a status, but data that ends within a pattern stops the whole program with
// exit code 100. A four-channel pattern takes 64 × 4 × 4 = 1024 bytes in the file, so the cut
// leaves the first one whole and 10 bytes of the second.
TEST_F(PlayerTest, FileEndingInsidePatternEndsProgramWithError100) {
    Mod mod;
    mod.SetPatterns(2);
    mod.orders[1] = 1;
    mod.truncate = 1024 + 10;  // the second pattern is cut short
    Write("CUT.MOD", mod.Build());
    EXPECT_EQ(Run([] { OpenAndLoad("CUT.MOD"); }), 100);
}

TEST_F(PlayerTest, ShortSampleDataIsNoErrorForMod) {
    Mod mod;
    mod.samples[0] = {.name = "cut", .words = 2000, .data = modwriter::Bytes(100, 5)};
    WithMod(mod, [&] {
        EXPECT_EQ(LoadStatus, 0);
        EXPECT_EQ(ModuleLoaded, 1);
        // IOResult returns the pending I/O error and clears it, so 0 means that the short read
        // left none behind.
        EXPECT_EQ(IOResult(), 0);
    });
}

// ---------------------------------------------------------------------------
// Periods and notes
// ---------------------------------------------------------------------------

struct PeriodCase {
    uint16_t period;
    // Octave in the high nibble, semitone 0 to 11 in the low one: 0x2B is semitone 11 of octave 2.
    uint8_t note;
};

class PeriodToNoteTable : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodToNoteTable, FindsNearestTableEntry) {
    EXPECT_EQ(PeriodToNote(GetParam().period), GetParam().note) << GetParam().period;
}

// 933 lies 27 from both 906 and 960 and goes to 906, note 0x2B; 934 is 26 from 960 but 28 from 906
// and goes to 0x2A. Values outside the table take its nearest end: 1800 becomes 0x20 and 1 becomes
// 0x6B.
INSTANTIATE_TEST_SUITE_P(
    Table, PeriodToNoteTable,
    ::testing::Values(PeriodCase{428, 0x40}, PeriodCase{907, 0x2B},  // 906 is in the table
                      PeriodCase{906, 0x2B}, PeriodCase{950, 0x2A},  // nearer to 960
                      PeriodCase{934, 0x2A}, PeriodCase{933, 0x2B},  // a tie keeps the lower
                      PeriodCase{1664, 0x21}, PeriodCase{1800, 0x20}, PeriodCase{1712, 0x20},
                      PeriodCase{56, 0x6B}, PeriodCase{58, 0x6B}, PeriodCase{55, 0x6B}, PeriodCase{1, 0x6B},
                      PeriodCase{75, 0x66}, PeriodCase{113, 0x5B}, PeriodCase{856, 0x30}));

// Table and map are both counted from 1. Entry n stands for octave 2 + (n - 1) / 12 and semitone
// (n - 1) % 12, so 60 gives octave 6, semitone 11, which is 0x6B.
TEST(PeriodTableTest, HoldsTheTrackerValues) {
    EXPECT_EQ(PeriodTable[12], 906);
    EXPECT_EQ(PeriodTable[55], 75);
    EXPECT_EQ(PeriodTable[58], 63);
    EXPECT_EQ(PeriodTable[60], 56);
    for (int n = 2; n <= 60; ++n) EXPECT_LT(PeriodTable[n], PeriodTable[n - 1]);
    EXPECT_EQ(NoteMap(1), 0x20);
    EXPECT_EQ(NoteMap(25), 0x40);
    EXPECT_EQ(NoteMap(60), 0x6B);
    EXPECT_EQ(NoteMap(13), 0x30);
}

// ---------------------------------------------------------------------------
// Instruments
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, ModInstrumentFields) {
    Mod mod;
    mod.samples[0] = {.name = "twenty-two characters!",
                      .words = 100,
                      .finetune = 0x17,
                      .volume = 70,
                      .loopStartWords = 10,
                      .loopLengthWords = 20};
    WithMod(mod, [&] {
        const InstrumentRecord& ins = Instruments[1];
        EXPECT_EQ(ins.Kind, 1);
        EXPECT_EQ(Text(ins.Name), "twenty-two characters!");
        EXPECT_EQ(ins.Name[23], 0);
        EXPECT_EQ(ins.Length, 200);
        EXPECT_EQ(ins.Finetune, 0x17);
        EXPECT_EQ(ins.C4Speed, 8757u);  // low nibble 7
        EXPECT_EQ(ins.Volume, 70);      // as read, not limited
        // Start and length in words turn into begin and end in bytes: 10 × 2 = 20 and (10 + 20) ×
        // 2 = 60. The end is one past the last looped byte.
        EXPECT_EQ(ins.LoopBegin, 20);
        EXPECT_EQ(ins.LoopEnd, 60);
        EXPECT_EQ(ins.Looped, 1);
        EXPECT_EQ(ins.SamplePos, 0u);
        // Every header in the file gives a sampled instrument, even an empty one.
        EXPECT_EQ(Instruments[2].Kind, 1);
        EXPECT_EQ(Instruments[2].Length, 0);
        // Slots 0 and 32 lie outside the file's 31 headers. Slot 0 stays free because instrument 0
        // in a cell means that no instrument is given.
        EXPECT_EQ(Instruments[32].Kind, 0);
        EXPECT_EQ(Instruments[0].Kind, 0);
        EXPECT_EQ(Instruments[0].C4Speed, 8363u);
    });
}

struct LoopCase {
    uint16_t words, loopStart, loopLength;
    int32_t length, loopBegin, loopEnd;
    uint8_t looped;
};

class ModLoop : public PlayerTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ModLoop, ConvertsWordsAndLoop) {
    const LoopCase& c = GetParam();
    Mod mod;
    // Sixteen bytes do for every row, whatever length the header claims, since a MOD whose sample
    // data runs short still loads.
    mod.samples[0] = {.words = c.words,
                      .loopStartWords = c.loopStart,
                      .loopLengthWords = c.loopLength,
                      .data = modwriter::Bytes(16, 0)};
    WithMod(mod, [&] {
        EXPECT_EQ(Instruments[1].Length, c.length);
        EXPECT_EQ(Instruments[1].LoopBegin, c.loopBegin);
        EXPECT_EQ(Instruments[1].LoopEnd, c.loopEnd);
        EXPECT_EQ(Instruments[1].Looped, c.looped);
    });
}

// Lengths double in 16 bits: 0x8000 becomes 0 and 0x8001 becomes 2, while 0x7FFF gives 65534, the
// longest sample possible. In the row 50, 40, 20 the loop end (40 + 20) × 2 = 120 is cut to the
// length 100. In the last row the begin, 120, is already past 100, so the loop is dropped and both
// bounds become 0.
INSTANTIATE_TEST_SUITE_P(Table, ModLoop,
                         ::testing::Values(LoopCase{100, 10, 20, 200, 20, 60, 1},
                                           LoopCase{100, 10, 1, 200, 0, 0, 0},     // loop word 1: no loop
                                           LoopCase{100, 10, 0, 200, 0, 0, 0},     // loop word 0: no loop
                                           LoopCase{50, 40, 20, 100, 80, 100, 1},  // cut at the end
                                           LoopCase{0x8000, 0, 1, 0, 0, 0, 0},     // doubling wraps
                                           LoopCase{0x8001, 0, 1, 2, 0, 0, 0},
                                           LoopCase{0x7FFF, 0, 0x7FFF, 65534, 0, 65534, 1},
                                           LoopCase{50, 60, 10, 100, 0, 0, 0}));  // loop wholly past the end

// The nibble works as a signed value from -8 to 7: entry 0 is the standard rate, entry 8 lies well
// below it and entry 15 just below it.
TEST(FinetuneSpeedTest, IsIndexedByTheLowNibble) {
    EXPECT_EQ(FinetuneSpeed[0], 8363);
    EXPECT_EQ(FinetuneSpeed[7], 8757);
    EXPECT_EQ(FinetuneSpeed[8], 7895);
    EXPECT_EQ(FinetuneSpeed[15], 8280);
}

// ---------------------------------------------------------------------------
// Patterns
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, ModCellConversion) {
    Mod mod;
    mod.At(0, 0, 0) = {428, 0x13, 0xC, 0x20};
    mod.At(0, 0, 1) = {0, 0, 0, 0};
    mod.At(0, 0, 2) = {950, 0, 0, 0x37};
    // This is the last cell of the pattern, index 63 * 4 + 3 = 255. The file has no header for
    // instrument 255, yet the number is stored as read, so the player has to cope with such
    // numbers itself.
    mod.At(0, 63, 3) = {113, 0xFF, 0xF, 0x06};
    WithMod(mod, [&] {
        const PatternCell* cells = PatternStore.GetPattern(0);
        ASSERT_NE(cells, nullptr);
        const PatternCell& a = cells[0];
        EXPECT_EQ(a.Note, 0x40);
        EXPECT_EQ(a.Instrument, 0x13);
        // A MOD cell has no volume column, so the field gets 255, the mark for empty. Command 0 is
        // a real command, arpeggio, which is why an empty command is marked with 255 too and not
        // with 0.
        EXPECT_EQ(a.Volume, 255);
        EXPECT_EQ(a.Command, 12);
        EXPECT_EQ(a.Param, 0x20);
        const PatternCell& b = cells[1];
        EXPECT_EQ(b.Note, 255);
        EXPECT_EQ(b.Instrument, 0);
        EXPECT_EQ(b.Volume, 255);
        EXPECT_EQ(b.Command, 255);  // effect 0 with parameter 0 is no command
        EXPECT_EQ(b.Param, 0);
        const PatternCell& c = cells[2];
        EXPECT_EQ(c.Note, 0x2A);
        EXPECT_EQ(c.Command, 0);  // arpeggio
        EXPECT_EQ(c.Param, 0x37);
        const PatternCell& d = cells[63 * 4 + 3];
        EXPECT_EQ(d.Note, 0x5B);
        EXPECT_EQ(d.Instrument, 0xFF);
        EXPECT_EQ(d.Command, 15);
        EXPECT_EQ(d.Param, 6);
    });
}

TEST_F(PlayerTest, WidePatternsAreStoredRowAfterRow) {
    Mod mod;
    mod.signature = "32CH";
    mod.channels = 32;
    mod.SetPatterns(1);
    mod.At(0, 10, 31) = {428, 7, 0, 0};
    WithMod(mod, [&] {
        EXPECT_EQ(PatternSize, 32 * 320);
        EXPECT_EQ(PatternStore.GetPattern(0)[10 * 32 + 31].Note, 0x40);
        EXPECT_EQ(PatternStore.GetPattern(0)[10 * 32 + 31].Instrument, 7);
    });
}

// ---------------------------------------------------------------------------
// The pattern store protocol
// ---------------------------------------------------------------------------

TEST(PatternStoreTest, InitInstallsDefaultsAndClearsMissRecord) {
    // The variables start with values other than the reset ones, and the handler table starts
    // empty, so each check below depends on what InitPlayerUnit does.
    MissOrder = MissExpected = MissActual = 5;
    PatternStore = {};
    InitPlayerUnit();
    EXPECT_EQ(MissOrder, -1);
    EXPECT_EQ(MissExpected, -1);
    EXPECT_EQ(MissActual, -1);
    EXPECT_EQ(PatternStore.InitPatterns, &DefaultInitPatterns);
    EXPECT_EQ(PatternStore.FreeAllPatterns, &DefaultFreeAllPatterns);
    EXPECT_EQ(PatternStore.AllocPattern, &DefaultAllocPattern);
    EXPECT_EQ(PatternStore.PutPattern, &DefaultPutPattern);
    EXPECT_EQ(PatternStore.FreePattern, &DefaultFreePattern);
    EXPECT_EQ(PatternStore.GetPattern, &DefaultGetPattern);
    EXPECT_EQ(PatternStore.ExpectPattern, &DefaultExpectPattern);
    EXPECT_EQ(PatternStore.EnterPattern, &DefaultEnterPattern);
    EXPECT_EQ(PatternStore.LeavePattern, &DefaultLeavePattern);
}

// ExpectPattern notes the number that is wanted next and EnterPattern compares it with the one it
// is given. A difference goes into the Miss variables together with CurrentOrder as it stands at
// that moment; a match leaves MissOrder alone.
TEST(PatternStoreTest, EnterRecordsOnlyMisses) {
    InitPlayerUnit();
    CurrentOrder = 9;
    DefaultExpectPattern(4);
    DefaultEnterPattern(4);
    EXPECT_EQ(MissOrder, -1);
    EXPECT_EQ(MissExpected, -1);
    EXPECT_EQ(MissActual, -1);
    DefaultEnterPattern(255);
    EXPECT_EQ(MissOrder, 9);
    EXPECT_EQ(MissExpected, 4);
    EXPECT_EQ(MissActual, 255);
    CurrentOrder = 2;
    DefaultExpectPattern(7);
    DefaultEnterPattern(7);
    EXPECT_EQ(MissOrder, 9);  // unchanged by a hit
    DefaultInitPatterns(1, 320);
    EXPECT_EQ(MissExpected, -1);
    EXPECT_EQ(MissActual, -1);
    EXPECT_EQ(MissOrder, 9);  // the order of the miss is not reset
}

TEST_F(PlayerTest, StoreBlocksComeFromTheHeapAndGoBack) {
    Mod mod;
    mod.SetPatterns(3);
    mod.orders[1] = 1;
    mod.orders[2] = 2;
    // The load is spelled out here because free memory has to be read after the device is open and
    // before the module takes its blocks.
    Write("TEST.MOD", mod.Build());
    EXPECT_EQ(Run([] {
                  InitPlayerUnit();
                  OpenDevice();
                  const uint32_t before = MemAvail();
                  LoadModule("TEST.MOD");
                  ASSERT_EQ(ModuleLoaded, 1);
                  EXPECT_EQ(before - MemAvail(), 3u * 1280u);  // work buffers given back
                  EXPECT_EQ(PatternStore.GetPattern(3), nullptr);
                  EXPECT_EQ(PatternStore.GetPattern(200), nullptr);
                  // Freeing one pattern early clears its table entry. FreeModule then has to pass
                  // over that entry, or the same block would be given back twice.
                  DefaultFreePattern(1);
                  EXPECT_EQ(PatternTable[1], nullptr);
                  FreeModule();
                  EXPECT_EQ(MemAvail(), before);
                  for (auto* entry : PatternTable) EXPECT_EQ(entry, nullptr);
              }),
              0);
}

// A store that fails its second allocation and records what the loader asked.
std::vector<std::string> StoreCalls;

// The handler returns nothing, so it reports failure by setting LoadStatus, and the loader has to
// look there after an allocation. 7 differs from the statuses 1 and 2 that the other tests expect,
// so it can be recognised when it comes back from LoadModule.
void FailingAlloc(uint16_t index) {
    StoreCalls.push_back("alloc " + std::to_string(index));
    if (index == 1) {
        LoadStatus = 7;
        return;
    }
    DefaultAllocPattern(index);
}
void RecordingInit(uint16_t count, uint16_t size) {
    StoreCalls.push_back("init " + std::to_string(count) + " " + std::to_string(size));
    DefaultInitPatterns(count, size);
}
// Passes the call on, because otherwise the block of pattern 0 would stay allocated and the
// MemAvail comparison would fail.
void RecordingFreeAll() {
    StoreCalls.push_back("free all");
    DefaultFreeAllPatterns();
}
void RecordingPut(uint16_t index, const PatternCell* source) {
    StoreCalls.push_back("put " + std::to_string(index));
    DefaultPutPattern(index, source);
}

TEST_F(PlayerTest, FailedAllocationAbandonsTheLoad) {
    Mod mod;
    mod.SetPatterns(3);
    mod.orders[1] = 2;
    Write("TEST.MOD", mod.Build());
    StoreCalls.clear();
    EXPECT_EQ(Run([] {
                  InitPlayerUnit();
                  // The handlers go in after InitPlayerUnit, which would put the defaults back,
                  // and before LoadModule, which calls them.
                  PatternStore.InitPatterns = RecordingInit;
                  PatternStore.AllocPattern = FailingAlloc;
                  PatternStore.FreeAllPatterns = RecordingFreeAll;
                  PatternStore.PutPattern = RecordingPut;
                  OpenDevice();
                  const uint32_t before = MemAvail();
                  LoadModule("TEST.MOD");
                  EXPECT_EQ(LoadStatus, 7);
                  EXPECT_EQ(ModuleLoaded, 0);
                  EXPECT_EQ(MemAvail(), before);
              }),
              0);
    // Pattern 0 is allocated and filled. The allocation of pattern 1 fails and the loader goes
    // straight to freeing, with no "put 1" and no "alloc 2" in between.
    EXPECT_EQ(StoreCalls,
              (std::vector<std::string>{"init 3 1280", "alloc 0", "put 0", "alloc 1", "free all"}));
}

}  // namespace

namespace {

// The whole open sequence of the demo on a Sound Blaster, then the load.
TEST_F(PlayerTest, ModSamplesCutShortLoadOnTheBlaster) {
    Mod mod;
    mod.samples[0] = {.name = "whole", .words = 50, .data = modwriter::Bytes(100, 0x11)};
    // 4000 bytes are announced and 300 are present. The third sample adds none, so the file ends
    // here and its read starts at the end of the file.
    mod.samples[1] = {.name = "cut", .words = 2000, .data = modwriter::Bytes(300, 0x22)};
    mod.samples[2] = {.name = "missing", .words = 100};
    mod.samples[2].data = modwriter::Bytes{};
    Write("CUT.MOD", mod.Build());
    // Loaded and released first, so that the pages hold loud bytes.
    Mod loud;
    for (int i = 0; i < 3; ++i)
        loud.samples[static_cast<size_t>(i)] = {.words = 2000, .data = modwriter::Bytes(4000, 0x55)};
    Write("LOUD.MOD", loud.Build());
    const int code = RunOnBlaster([] {
        LoadModule("LOUD.MOD");
        ASSERT_EQ(ModuleLoaded, 1);
        const uint32_t loudPage = Instruments[2].SamplePos;
        // Expanded memory is seen through a window: the sample's page is mapped to window page 0,
        // and FarPtr(EmsFrame, 0) points there. Byte 3000 lies in the stretch for which CUT.MOD
        // has no data.
        EmsMap(EmsHandle, static_cast<uint16_t>(loudPage), 0);
        ASSERT_EQ(FarPtr(EmsFrame, 0)[3000], 0x55);
        FreeModule();
        LoadModule("CUT.MOD");
        EXPECT_EQ(LoadStatus, 0);
        EXPECT_EQ(ModuleLoaded, 1);
        EXPECT_EQ(IOResult(), 0);  // nothing left pending
        // The bytes the file holds are stored as they are.
        const InstrumentRecord& whole = Instruments[1];
        ASSERT_GT(whole.EmsPages, 0u);
        EmsMap(EmsHandle, static_cast<uint16_t>(whole.SamplePos), 0);
        EXPECT_EQ(FarPtr(EmsFrame, 0)[99], 0x11);
        // What the file no longer holds is silence, in the sample cut
        // short and in the one after it.
        const InstrumentRecord& cut = Instruments[2];
        ASSERT_EQ(cut.Length, 4000);
        // With different pages, the zeros found below would prove nothing about clearing.
        ASSERT_EQ(cut.SamplePos, loudPage);  // the same pages as the loud sample
        EmsMap(EmsHandle, static_cast<uint16_t>(cut.SamplePos), 0);
        const uint8_t* window = FarPtr(EmsFrame, 0);
        EXPECT_EQ(window[299], 0x22);
        int nonZero = 0;
        // The silence has to reach 128 bytes beyond the sample's end as well.
        for (int i = 300; i < 4000 + 128; ++i) nonZero += window[i] != 0;
        EXPECT_EQ(nonZero, 0);
        const InstrumentRecord& missing = Instruments[3];
        ASSERT_EQ(missing.Length, 200);
        EmsMap(EmsHandle, static_cast<uint16_t>(missing.SamplePos), 0);
        // The pointer is still good, because the new mapping changes what is seen at the frame
        // address and not the address. This sample is silent from its first byte.
        for (int i = 0; i < 200 + 128; ++i) nonZero += window[i] != 0;
        EXPECT_EQ(nonZero, 0);
        CloseDevice();
    });
    EXPECT_EQ(code, 0);
}

}  // namespace

namespace {

TEST_F(PlayerTest, FreeModuleUndoesTheLoad) {
    Mod mod;
    mod.songLength = 2;
    mod.orders[1] = 1;
    mod.SetPatterns(2);
    mod.samples[0] = {.name = "one", .words = 10, .finetune = 3, .volume = 30};
    Write("A.MOD", mod.Build());
    Mod other;
    other.title = "second";
    other.samples[4] = {.name = "five", .words = 10, .volume = 5};
    Write("B.MOD", other.Build());
    EXPECT_EQ(Run([] {
                  InitPlayerUnit();
                  OpenDevice();
                  const uint32_t before = MemAvail();
                  LoadModule("A.MOD");
                  StartPlaying();
                  PlayerTick();
                  SampleCursor = 5000;  // as a sample store would leave it
                  FreeModule();
                  EXPECT_EQ(Playing, 0);
                  EXPECT_EQ(LastVoice, -1);
                  EXPECT_EQ(ModuleLoaded, 0);
                  EXPECT_EQ(SampleCursor, 16u);
                  EXPECT_EQ(MemAvail(), before);
                  // A freed slot is not all zeros: its rate goes back to 8363, the same value the
                  // loader tests find in unused slots.
                  for (int i = 0; i < 100; ++i) {
                      ASSERT_EQ(Instruments[i].Kind, 0) << i;
                      ASSERT_EQ(Instruments[i].C4Speed, 8363u) << i;
                      ASSERT_EQ(Instruments[i].Volume, 0) << i;
                  }
                  // The order list and the header stay until the next load.
                  EXPECT_EQ(Orders[1], 1);
                  EXPECT_EQ(SongLength, 2);
                  FreeModule();  // nothing loaded: nothing happens
                  EXPECT_EQ(MemAvail(), before);
                  LoadModule("B.MOD");
                  EXPECT_EQ(ModuleLoaded, 1);
                  EXPECT_EQ(Instruments[5].Volume, 5);
                  EXPECT_EQ(Instruments[1].Length, 0);  // the first load's sample is gone
                  StartPlaying();
                  EXPECT_EQ(Playing, 1);
                  FreeModule();
                  CloseDevice();
              }),
              0);
}

}  // namespace
