// The S3M loader: header, order list, instruments, packed patterns and the
// translation of S3M commands into the player's numbering.
#include <cstring>
#include <optional>

#include "drivers/blaster/blaster.h"
#include "player/sample_read.h"
#include "tests/player/player_support.h"

namespace {

using frosttest::PlayerTest;
using modwriter::S3m;
using modwriter::S3mCommand;
using modwriter::S3mEntry;
using modwriter::S3mInstrument;
using modwriter::S3mNote;
using modwriter::S3mPattern;

// The text sits in a Pascal string: byte 0 holds the length and the characters start at byte 1,
// with no closing zero needed. A stored length that counts padding zeros brings them into the
// result, so such fields are compared another way below.
std::string Text(const uint8_t* pascalString) {
    return std::string(reinterpret_cast<const char*>(pascalString + 1), pascalString[0]);
}

// A cell has two different markers for "nothing here": 255 in Note, Volume and Command, 0 in
// Instrument and Param. A volume of 0 is therefore a real entry, and a cell with note 255 but an
// instrument number is not empty.
bool IsEmptyCell(const PatternCell& cell) {
    return cell.Note == 255 && cell.Instrument == 0 && cell.Volume == 255 && cell.Command == 255 &&
           cell.Param == 0;
}

// Gives `count` patterns without entries, numbered from 0, so that a test can add to a higher
// pattern than the first. Patterns(4) provides 0 to 3; an order naming 5 then points past the
// file's patterns.
std::vector<S3mPattern> Patterns(int count) {
    return std::vector<S3mPattern>(static_cast<size_t>(count));
}

// ---------------------------------------------------------------------------
// Header and order list
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, S3mHeaderValues) {
    // The test leaves channel settings, orders and patterns alone, so the four channels and the
    // single pattern come from the writer's defaults. The other values differ from each other,
    // which shows up a field read from the wrong place.
    S3m s3m;
    s3m.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12";  // all 28 bytes used
    s3m.globalVolume = 48;
    s3m.speed = 3;
    s3m.tempo = 150;
    s3m.instruments.resize(2);
    WithS3m(s3m, [&] {
        EXPECT_EQ(LoadStatus, 0);
        EXPECT_EQ(ModuleLoaded, 1);
        EXPECT_EQ(Text(SongTitle), "ABCDEFGHIJKLMNOPQRSTUVWXYZ12");
        EXPECT_EQ(GlobalVolume, 48);
        EXPECT_EQ(InitialSpeed, 3);
        EXPECT_EQ(InitialTempo, 150);
        EXPECT_EQ(InstrumentCount, 2);
        EXPECT_EQ(ModuleKind, 2);
        EXPECT_EQ(ChannelCount, 4);
        // The signature bytes are expected to be zero for this module kind, so code that wants to
        // know the format has ModuleKind to go by.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Signature[i], 0);
        EXPECT_EQ(ChannelSettings[2], 8);
        EXPECT_EQ(ChannelSettings[4], 255);
        EXPECT_EQ(SongLength, 1);
        EXPECT_EQ(PatternCount, 1);
        // One column takes 64 rows of 5-byte cells, which is 320 bytes; four channels make 1280.
        EXPECT_EQ(PatternSize, 4 * 320);
    });
}

TEST_F(PlayerTest, S3mTitleEndsAtItsZeroByte) {
    S3m s3m;
    s3m.title = "tune";
    WithS3m(s3m, [&] { EXPECT_EQ(Text(SongTitle), "tune"); });
}

TEST_F(PlayerTest, S3mOrdersDropMissingPatternsAndTrailingMarkers) {
    S3m s3m;
    // Trailing 255s do not count towards the song, which leaves 3 orders. Pattern 5 still counts
    // for PatternCount (5 + 1 = 6), although its order is turned into the skip marker 254. The 254
    // already in the list keeps its place, so later positions do not shift.
    s3m.orders = {3, 254, 5, 255, 255};
    s3m.patterns = Patterns(4);  // PatNum 4: pattern 5 is not in the file
    s3m.Add(3, {.row = 0, .channel = 0, .noteInstrument = {{S3mNote(4, 0), 1}}});
    WithS3m(s3m, [&] {
        EXPECT_EQ(SongLength, 3);
        EXPECT_EQ(PatternCount, 6);
        EXPECT_EQ(PatternUsed[3], 1);
        EXPECT_EQ(PatternUsed[5], 0);
        EXPECT_EQ(PatternUsed[0], 0);
        const uint8_t expected[5] = {3, 254, 254, 255, 255};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Orders[i], expected[i]) << i;
        EXPECT_NE(PatternTable[3], nullptr);
        // Patterns 0 to 2 are in the file but no order plays them, so they get no memory. Code
        // that walks PatternTable has to expect null below PatternCount.
        for (int p : {0, 1, 2, 4, 5}) EXPECT_EQ(PatternTable[p], nullptr) << p;
        EXPECT_EQ(PatternTable[3][0].Note, 0x40);
    });
}

TEST_F(PlayerTest, S3mWithoutPlayableOrders) {
    S3m s3m;
    // With nothing but markers both counts stop at 1 instead of falling to 0. Pattern 0 is still
    // not loaded, as no order names it, and the module counts as loaded all the same.
    s3m.orders = {254, 255, 254};
    WithS3m(s3m, [&] {
        EXPECT_EQ(SongLength, 1);
        EXPECT_EQ(PatternCount, 1);
        EXPECT_EQ(PatternTable[0], nullptr);
        EXPECT_EQ(ModuleLoaded, 1);
    });
}

TEST_F(PlayerTest, S3mChannelCountFromSettings) {
    S3m s3m;
    // The count runs up to the highest channel in use, not over the number of channels in use:
    // settings 0, 8 and 9 on channels 0, 1 and 3 give 4 columns. Channel 2 is switched off in
    // between, yet it has a column and keeps its note.
    s3m.channelSettings.fill(255);
    s3m.channelSettings[0] = 0;
    s3m.channelSettings[1] = 8;
    s3m.channelSettings[3] = 9;
    s3m.Add(0, {.row = 1, .channel = 2, .noteInstrument = {{S3mNote(5, 2), 3}}});
    WithS3m(s3m, [&] {
        EXPECT_EQ(ChannelCount, 4);
        // Cells lie row by row, so the index is row * ChannelCount + channel, here 1 * 4 + 2 = 6.
        const PatternCell& cell = PatternTable[0][1 * 4 + 2];
        EXPECT_EQ(cell.Note, 0x52);
        EXPECT_EQ(cell.Instrument, 3);
        // ActiveChannels follows the notes and not the settings: the only note is on channel 2,
        // which gives 3 although there are 4 columns.
        EXPECT_EQ(ActiveChannels, 3);
    });
}

TEST_F(PlayerTest, S3mWithoutSampleChannelsHasOneColumn) {
    S3m s3m;
    // 200 is neither 255 nor a sample channel's number, so no channel qualifies and the count is
    // held at its minimum of 1.
    s3m.channelSettings.fill(200);
    WithS3m(s3m, [&] { EXPECT_EQ(ChannelCount, 1); });
}

TEST_F(PlayerTest, S3mPanningTable) {
    S3m s3m;
    s3m.channelSettings.fill(255);
    s3m.channelSettings[0] = 9;
    s3m.channelSettings[1] = 1;
    s3m.channelSettings[2] = 1;
    // Bit 0x20 of a table byte says that its low four bits are the pan: 0x25 gives 5. Without that
    // bit the side comes from bit 3 of the channel setting, 12 when it is set and 3 when it is
    // clear.
    std::array<uint8_t, 32> pans{};
    pans[0] = 0x00;  // no pan bit: right, from setting 9
    pans[1] = 0x00;  // no pan bit: left, from setting 1
    pans[2] = 0x2F;  // pan 15
    pans[3] = 0x25;
    s3m.panning = pans;
    WithS3m(s3m, [&] {
        EXPECT_EQ(ChannelPan[0], 12);
        EXPECT_EQ(ChannelPan[1], 3);
        EXPECT_EQ(ChannelPan[2], 15);
        EXPECT_EQ(ChannelPan[3], 5);
        EXPECT_EQ(ChannelPan[4], 12);  // setting 255 has bit 3 set
    });
}

TEST_F(PlayerTest, S3mDefaultPanningAlternates) {
    S3m s3m;
    s3m.channelSettings.fill(9);  // right-hand settings are ignored without the table
    WithS3m(s3m, [&] {
        for (int c = 0; c < 32; ++c) EXPECT_EQ(ChannelPan[c], c % 2 ? 12 : 3) << c;
    });
}

// ---------------------------------------------------------------------------
// Instruments
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, S3mInstrumentRecords) {
    S3m s3m;
    // Begin, end and length all differ, so that mixed-up fields are noticed. The reserved byte is
    // filled with 0x55 because the loader puts its own Looped flag there; a value left over from
    // the file would fail the check for 1.
    S3mInstrument looped{.fileName = "LOOP.SMP",
                         .name = "looping sample",
                         .data = modwriter::Bytes(300, 0x80),
                         .loopBegin = 100,
                         .loopEnd = 250,
                         .volume = 50,
                         .flags = 1,
                         .c4Speed = 22050,
                         .reserved24 = 0x55};
    S3mInstrument flatLoop{.name = "abcdefghijklmnopqrstuvwxyz01",  // 28 name bytes
                           .data = modwriter::Bytes(64, 0x80),
                           .loopBegin = 10,
                           .loopEnd = 10,
                           .flags = 1,
                           .c4Speed = 0};
    // The file claims lengths for two instruments that have no sample. Type 0 must come out with
    // length, loop points and position cleared, and type 2 keeps its kind but loses its length, or
    // later code would take them for sample data.
    S3mInstrument empty{.type = 0, .length = 1000, .loopBegin = 5, .loopEnd = 9};
    S3mInstrument adlib{.type = 2, .length = 50};
    s3m.instruments = {looped, flatLoop, empty, adlib};
    WithS3m(s3m, [&] {
        const InstrumentRecord& a = Instruments[1];
        EXPECT_EQ(a.Kind, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.DosName), 8), "LOOP.SMP");
        EXPECT_EQ(a.Length, 300);
        EXPECT_EQ(a.LoopBegin, 100);
        EXPECT_EQ(a.LoopEnd, 250);
        EXPECT_EQ(a.Volume, 50);
        EXPECT_EQ(a.Flags, 1);
        EXPECT_EQ(a.C4Speed, 22050u);
        EXPECT_EQ(a.Looped, 1);  // replaces the reserved byte 0x24
        // The three bytes are not in plain order: the highest comes first, then the lowest, then
        // the middle one. Bytes 01 34 12 give paragraph 0x11234, and times 16 that is file offset
        // 0x112340. SamplePos holds this offset here because no sound device is configured; after
        // a load on the Blaster the same field is used as an expanded memory page.
        const uint32_t paragraph = a.MemSeg[0] * 65536u + a.MemSeg[1] + a.MemSeg[2] * 256u;
        EXPECT_GT(paragraph, 0u);
        EXPECT_EQ(a.SamplePos, paragraph * 16);
        // The length byte is 27 whatever the name's real length, and zeros fill the rest. Text
        // would return those zeros too, so this name is read up to its first zero. A name that
        // uses all 28 bytes of the file loses its last character, as the second instrument shows.
        ASSERT_EQ(a.Name[0], 27);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Name + 1)), "looping sample");
        for (int k = 15; k <= 27; ++k) EXPECT_EQ(a.Name[k], 0) << k;
        EXPECT_EQ(std::memcmp(a.Tag, "SCRS", 4), 0);

        const InstrumentRecord& b = Instruments[2];
        EXPECT_EQ(b.Looped, 0);  // loop flag with begin = end
        EXPECT_EQ(Text(b.Name), "abcdefghijklmnopqrstuvwxyz0");
        EXPECT_EQ(b.C4Speed, 0u);  // as the file gives it

        EXPECT_EQ(Instruments[3].Kind, 0);
        EXPECT_EQ(Instruments[3].Length, 0);
        EXPECT_EQ(Instruments[3].LoopBegin, 0);
        EXPECT_EQ(Instruments[3].LoopEnd, 0);
        EXPECT_EQ(Instruments[3].SamplePos, 0u);
        EXPECT_EQ(Instruments[4].Kind, 2);
        EXPECT_EQ(Instruments[4].Length, 0);

        // Records without a header in the file.
        EXPECT_EQ(Instruments[5].Kind, 0);
        // A record the file says nothing about starts with speed 8363, unlike the second
        // instrument, whose explicit 0 is kept. Code that divides by C4Speed has to allow for that
        // 0.
        EXPECT_EQ(Instruments[5].C4Speed, 8363u);
        EXPECT_EQ(Instruments[5].Name[0], 27);
    });
}

TEST_F(PlayerTest, S3mTakesAtMost99Instruments) {
    S3m s3m;
    for (int i = 0; i < 101; ++i) {
        // Volumes run from 1 to 60, so a filled record can be told from a cleared one. Instrument
        // 99 comes from i = 98 and gets 98 % 60 + 1 = 39, the same as 99 % 60 below.
        s3m.instruments.push_back(S3mInstrument{.length = 0, .volume = static_cast<uint8_t>(i % 60 + 1)});
    }
    Write("MANY.S3M", s3m.Build());
    EXPECT_EQ(Run([] {
                  // The steps of OpenAndLoad are written out so that record 100 can be marked
                  // after the start-up and before the load. If the loader wrote that record, 77
                  // would give way to 40. InstrumentCount keeps the file's 101, so it is no bound
                  // for the records that were filled.
                  InitPlayerUnit();
                  OpenDevice();
                  Instruments[100].Volume = 77;
                  LoadModule("MANY.S3M");
                  EXPECT_EQ(ModuleLoaded, 1);
                  EXPECT_EQ(InstrumentCount, 101);
                  EXPECT_EQ(Instruments[1].Volume, 1);
                  EXPECT_EQ(Instruments[99].Volume, 99 % 60);
                  EXPECT_EQ(Instruments[100].Volume, 77);  // not a record the loader fills
                  EXPECT_EQ(Instruments[100].Kind, 0);
              }),
              0);
}

// However many instruments the file declares, the samples of the records
// that received headers are stored.
class S3mManyInstruments : public PlayerTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(S3mManyInstruments, FirstRecordsGetTheirSamples) {
    S3m s3m;
    modwriter::Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    s3m.instruments = {S3mInstrument{.data = data}};
    // insNum overrides the count in the header while just one instrument has data. With 40000 the
    // 16-bit InstrumentCount becomes 40000 - 65536 = -25536, so a loop that trusted it would
    // handle no instrument at all.
    s3m.insNum = GetParam();  // the other pointers are 0: headers without a sample
    Write("MANY.S3M", s3m.Build());
    EXPECT_EQ(RunOnBlaster([] {
                  LoadModule("MANY.S3M");
                  ASSERT_EQ(ModuleLoaded, 1);
                  EXPECT_EQ(InstrumentCount, static_cast<int16_t>(GetParam()));
                  const InstrumentRecord& ins = Instruments[1];
                  ASSERT_EQ(ins.Kind, 1);
                  // The sample and its tail fit into one 16 KB page. That page has to be mapped
                  // into the frame before the bytes can be looked at.
                  ASSERT_EQ(ins.EmsPages, 1u);
                  EmsMap(EmsHandle, static_cast<uint16_t>(ins.SamplePos), 0);
                  const uint8_t* frame = FarPtr(EmsFrame, 0);
                  // Index 1 tells a correct start from one that is a byte off: 3 - 128 is stored
                  // as 0x83. At index 299 the data byte is 897 % 256 = 129, which is stored as 1.
                  EXPECT_EQ(frame[1], static_cast<uint8_t>(3 - 128));
                  EXPECT_EQ(frame[299], static_cast<uint8_t>(299 * 3 - 128));
                  CloseDevice();
              }),
              0);
}

// 40000 reads as a negative instrument count.
INSTANTIATE_TEST_SUITE_P(Counts, S3mManyInstruments, ::testing::Values(150, 40000));

// ---------------------------------------------------------------------------
// Packed patterns
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, S3mUnpacksEntries) {
    S3m s3m;
    s3m.channelSettings.fill(255);
    // Settings 0 to 7 enable exactly eight channels, so cells are indexed with row * 8 + channel.
    // The entry on channel 20 lies outside them, but its bytes still have to be read past:
    // otherwise the entry on row 63 would land elsewhere.
    for (int c = 0; c < 8; ++c) s3m.channelSettings[c] = static_cast<uint8_t>(c);
    s3m.Add(0, {.row = 0,
                .channel = 1,
                .noteInstrument = {{S3mNote(4, 0), 2}},
                .volume = 40,
                .command = {{S3mCommand('A'), 3}}});
    s3m.Add(0, {.row = 0, .channel = 5, .noteInstrument = {{254, 0}}});
    s3m.Add(0, {.row = 7, .channel = 6, .volume = 12});                          // volume only
    s3m.Add(0, {.row = 8, .channel = 7, .command = {{S3mCommand('D'), 0x0F}}});  // command only
    s3m.Add(0, {.row = 9, .channel = 20, .noteInstrument = {{S3mNote(3, 3), 9}}, .volume = 1});
    s3m.Add(0, {.row = 63, .channel = 0, .noteInstrument = {{255, 4}}});
    WithS3m(s3m, [&] {
        ASSERT_EQ(ChannelCount, 8);
        const PatternCell* cells = PatternTable[0];
        const PatternCell& a = cells[1];
        EXPECT_EQ(a.Note, 0x40);
        EXPECT_EQ(a.Instrument, 2);
        EXPECT_EQ(a.Volume, 40);
        EXPECT_EQ(a.Command, 16);
        EXPECT_EQ(a.Param, 3);
        EXPECT_EQ(cells[5].Note, 254);
        EXPECT_EQ(cells[7 * 8 + 6].Volume, 12);
        EXPECT_EQ(cells[7 * 8 + 6].Note, 255);
        EXPECT_EQ(cells[8 * 8 + 7].Command, 21);
        EXPECT_EQ(cells[8 * 8 + 7].Param, 0x0F);
        EXPECT_EQ(cells[63 * 8].Note, 255);
        EXPECT_EQ(cells[63 * 8].Instrument, 4);
        // The entry on channel 20 was skipped: row 9 is empty.
        for (int c = 0; c < 8; ++c) EXPECT_TRUE(IsEmptyCell(cells[9 * 8 + c])) << c;
        // Counting the empty cells of the whole pattern catches stray writes that the single
        // checks would miss. Six entries were added and the one on channel 20 is dropped, so five
        // cells are filled.
        int untouched = 0;
        for (int i = 0; i < 64 * 8; ++i) untouched += IsEmptyCell(cells[i]);
        EXPECT_EQ(untouched, 64 * 8 - 5);
        // Highest channel with a note or instrument (5), plus one; volume and
        // command entries on 6 and 7 do not count.
        EXPECT_EQ(ActiveChannels, 6);
    });
}

TEST_F(PlayerTest, S3mPatternWithoutNotesLeavesOneActiveChannel) {
    S3m s3m;
    // A volume and a command do not make a channel active, and with no notes at all the result is
    // held at 1 rather than 0.
    s3m.Add(0, {.row = 0, .channel = 3, .volume = 20, .command = {{S3mCommand('T'), 0x90}}});
    WithS3m(s3m, [&] { EXPECT_EQ(ActiveChannels, 1); });
}

// Several odd patterns share one module, so each also shows that its neighbours are still found.
// In pattern 0 the last entry's flags 0xA0 call for note, instrument, command and parameter, but
// one byte is left: that entry is dropped whole, while the finished ones before it stay.
TEST_F(PlayerTest, S3mPatternEdgeShapes) {
    S3m s3m;
    s3m.orders = {0, 1, 2, 3, 4, 255};
    s3m.patterns = Patterns(5);
    // 0: an entry cut off by the end of the data ends the pattern.
    s3m.patterns[0].raw = modwriter::Bytes{0x20 | 1, 0x40, 2, 0, 0x20 | 2, 0x41, 3, 0xA0 | 3, 0x42};
    // 1: a length word below 3 leaves the pattern empty.
    s3m.patterns[1].raw = modwriter::Bytes{0x20, 0x40, 1, 0};
    // The length word counts its own two bytes, so 2 means no data at all, even though four bytes
    // that look like a note follow in the file.
    s3m.patterns[1].lengthWord = 2;
    // 2: no parapointer.
    s3m.patterns[2].absent = true;
    // 3: data after row 63 are not read.
    modwriter::Bytes long3(64, 0);
    // Each zero byte closes a row, so 64 of them use up rows 0 to 63. The note after them would
    // belong to a row 64 that the cell array does not have, and writing it would go past the
    // pattern's end.
    long3.insert(long3.end(), {0x20, 0x40, 1, 0});
    s3m.patterns[3].raw = long3;
    // 4: the data end before row 63.
    s3m.patterns[4].raw = modwriter::Bytes{0, 0, 0x20 | 3, 0x30, 5};
    WithS3m(s3m, [&] {
        const PatternCell* p0 = PatternTable[0];
        ASSERT_NE(p0, nullptr);
        EXPECT_EQ(p0[1].Note, 0x40);
        EXPECT_EQ(p0[4 + 2].Note, 0x41);
        EXPECT_TRUE(IsEmptyCell(p0[4 + 3]));
        for (int p = 1; p <= 3; ++p) {
            ASSERT_NE(PatternTable[p], nullptr) << p;  // stored, and empty
            // ASSERT leaves the body at the first bad cell, where EXPECT could report up to 256 of
            // them for each pattern.
            for (int i = 0; i < 64 * 4; ++i) ASSERT_TRUE(IsEmptyCell(PatternTable[p][i])) << p << " " << i;
        }
        // Two zeros close rows 0 and 1, so the entry belongs to row 2. Its channel 3 gives the 4
        // active channels below, since pattern 0 keeps notes only on channels 1 and 2: the highest
        // channel is taken over all patterns.
        EXPECT_EQ(PatternTable[4][2 * 4 + 3].Note, 0x30);
        EXPECT_EQ(ActiveChannels, 4);
    });
}

// Row 63 of a packed pattern whose length word may or may not count its own
// two bytes, and what follows the counted data.
struct LengthWordCase {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it has to be unique there and made of letters, digits or underscores.
    const char* name;
    modwriter::Bytes raw;                // bytes written after the length word
    std::optional<uint16_t> lengthWord;  // the true one (data + 2) when absent
    // With 512 the writer pads the file, so bytes exist behind the counted data. With 0 nothing
    // follows the pattern, which tests the very end of the file.
    size_t minimumSize;                  // 0: the file ends with the pattern
    std::optional<PatternCell> row63;    // channel 1 of row 63; empty when absent
};

// Rows 0 to 62 empty, then `last` as row 63 (its closing zero included).
modwriter::Bytes RowsUpTo63(const modwriter::Bytes& last) {
    // A zero byte closes an empty row, so 63 of them lead up to row 63 and `last` starts at offset
    // 63 of the data.
    modwriter::Bytes data(63, 0);
    data.insert(data.end(), last.begin(), last.end());
    return data;
}

// Cuts off the two bytes that a length word leaving itself out fails to count, and puts `after` in
// their place. `data` is a copy, so the shared constants stay as they are. It must hold at least
// two bytes, because the subtraction is unsigned.
modwriter::Bytes WithoutLastTwo(modwriter::Bytes data, const modwriter::Bytes& after = {}) {
    data.resize(data.size() - 2);
    data.insert(data.end(), after.begin(), after.end());
    return data;
}

// PlayerTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class S3mLengthWord : public PlayerTest, public ::testing::WithParamInterface<LengthWordCase> {};

// NoteRow63 has 67 bytes, so its true length word is 69. A word of 67 covers only 65 of them: the
// 63 closing zeros, the flags and the note. The instrument and the closing zero lie in the two
// bytes behind, and the loader has to look there to save the entry.
TEST_P(S3mLengthWord, Row63IsKeptWhereTheDataCompleteIt) {
    const LengthWordCase& c = GetParam();
    S3m s3m;
    s3m.patterns[0].raw = c.raw;
    s3m.patterns[0].lengthWord = c.lengthWord;
    s3m.minimumSize = c.minimumSize;
    if (c.minimumSize == 0) {  // a long header, so that the file still passes 500 bytes
        // The extra orders are all 255, so the file grows while the song stays one order long.
        s3m.orders.assign(420, 255);
        s3m.orders[0] = 0;
    }
    WithS3m(s3m, [&] {
        ASSERT_EQ(ModuleLoaded, 1);
        const PatternCell& cell = PatternTable[0][63 * 4 + 1];
        if (c.row63) {
            EXPECT_EQ(cell.Note, c.row63->Note);
            EXPECT_EQ(cell.Instrument, c.row63->Instrument);
            EXPECT_EQ(cell.Volume, c.row63->Volume);
            EXPECT_EQ(cell.Command, c.row63->Command);
            EXPECT_EQ(cell.Param, c.row63->Param);
        } else {
            EXPECT_TRUE(IsEmptyCell(cell));
        }
        // Taking in two more bytes must not disturb what came before: the 252 cells of rows 0 to
        // 62 stay empty in every case.
        for (int i = 0; i < 63 * 4; ++i) ASSERT_TRUE(IsEmptyCell(PatternTable[0][i])) << i;
    });
}

// In the flag byte the low five bits are the channel, 0x20 announces a note and an instrument,
// 0x40 a volume and 0x80 a command with its parameter. The second constant is cut in another
// place: of its 68 bytes the short word covers 66, so only the command's parameter and the closing
// zero are left over.
const modwriter::Bytes NoteRow63 = RowsUpTo63({0x20 | 1, 0x40, 1, 0});
const modwriter::Bytes VolumeCommandRow63 = RowsUpTo63({0xC0 | 1, 33, S3mCommand('T'), 0x90, 0});
constexpr PatternCell NoteCell{0x40, 1, 255, 255, 0};
constexpr PatternCell VolumeCommandCell{255, 0, 33, 15, 0x90};

INSTANTIATE_TEST_SUITE_P(
    Table, S3mLengthWord,
    ::testing::Values(
        LengthWordCase{"CountsItself", NoteRow63, std::nullopt, 512, NoteCell},
        LengthWordCase{"LeavesItselfOut", NoteRow63, static_cast<uint16_t>(NoteRow63.size()), 512, NoteCell},
        LengthWordCase{"LeavesItselfOutAtTheFileEnd", NoteRow63, static_cast<uint16_t>(NoteRow63.size()), 0,
                       NoteCell},
        LengthWordCase{"LeavesItselfOutVolumeAndCommand", VolumeCommandRow63,
                       static_cast<uint16_t>(VolumeCommandRow63.size()), 512, VolumeCommandCell},
        // The counted data stop inside row 63's entry; what follows does
        // not finish the pattern, so the entry is lost.
        LengthWordCase{"FollowedByOtherData", WithoutLastTwo(NoteRow63, {0x90, 0x91}),
                       static_cast<uint16_t>(NoteRow63.size()), 512, std::nullopt},
        LengthWordCase{"FollowedByAnEntryStart", WithoutLastTwo(NoteRow63, {0x01, 0x21}),
                       static_cast<uint16_t>(NoteRow63.size()), 512, std::nullopt},
        LengthWordCase{"EndsTheFileShort", WithoutLastTwo(NoteRow63), static_cast<uint16_t>(NoteRow63.size()),
                       0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, S3mDensePatternIsUnpackedWhole) {
    S3m s3m;
    // The remainder keeps each setting below 16, so all 32 channels count as sample channels and
    // the pattern gets its full width.
    for (int c = 0; c < 32; ++c) s3m.channelSettings[c] = static_cast<uint8_t>(c % 16);
    for (int row = 0; row < 64; ++row) {
        for (int c = 0; c < 32; ++c) {
            s3m.Add(0, {.row = row,
                        .channel = c,
                        .noteInstrument = {{S3mNote(2 + row % 6, c % 12), static_cast<uint8_t>(c + 1)}},
                        .volume = static_cast<uint8_t>(row),
                        .command = {{S3mCommand('H'), static_cast<uint8_t>(row + c)}}});
        }
    }
    // Checks the premise of the test. An entry with all its parts takes 6 bytes, so a row takes 32
    // * 6 + 1 = 193 and the pattern 64 * 193 = 12352.
    ASSERT_GT(modwriter::S3m::Pack(s3m.patterns[0]).size(), 12000u);
    WithS3m(s3m, [&] {
        ASSERT_EQ(ChannelCount, 32);
        EXPECT_EQ(ActiveChannels, 32);
        for (int row : {0, 40, 63}) {
            for (int c : {0, 17, 31}) {
                const PatternCell& cell = PatternTable[0][row * 32 + c];
                EXPECT_EQ(cell.Note, S3mNote(2 + row % 6, c % 12)) << row << " " << c;
                EXPECT_EQ(cell.Instrument, c + 1);
                EXPECT_EQ(cell.Volume, row);
                EXPECT_EQ(cell.Command, 4);
                EXPECT_EQ(cell.Param, row + c);
            }
        }
    });
}

TEST_F(PlayerTest, S3mHeaderRegionPastByte500IsReadWhole) {
    S3m s3m;
    // The fixed header takes 96 bytes, the orders 260 and the 99 instrument pointers 198, which
    // ends at 554. The instrument pointers thus cross byte 500, and the pattern pointers and the
    // panning table lie wholly behind it.
    s3m.orders.assign(260, 254);
    s3m.orders[0] = 0;
    s3m.orders[250] = 1;
    s3m.orders[259] = 255;
    for (int i = 0; i < 99; ++i) s3m.instruments.push_back(S3mInstrument{.length = 0, .volume = 7});
    s3m.patterns = Patterns(2);
    s3m.Add(1, {.row = 2, .channel = 1, .noteInstrument = {{S3mNote(6, 1), 1}}});
    std::array<uint8_t, 32> pans{};
    pans.fill(0x20 | 6);
    s3m.panning = pans;
    WithS3m(s3m, [&] {
        // The last order that names a pattern is at index 250, so the song has 251 entries. The
        // 254s behind it are dropped together with the closing 255, while those before it count.
        EXPECT_EQ(SongLength, 251);
        EXPECT_EQ(Orders[250], 1);
        EXPECT_EQ(PatternCount, 2);
        for (int c = 0; c < 32; ++c) EXPECT_EQ(ChannelPan[c], 6) << c;
        ASSERT_NE(PatternTable[1], nullptr);
        EXPECT_EQ(PatternTable[1][2 * 4 + 1].Note, 0x61);
        EXPECT_EQ(Instruments[99].Volume, 7);
    });
}

// ---------------------------------------------------------------------------
// File problems
// ---------------------------------------------------------------------------

TEST_F(PlayerTest, S3mShorterThan500BytesIsRejected) {
    S3m s3m;
    // Switches off the writer's padding; the ASSERT then makes sure that the file is really below
    // the limit. The rejection is an ordinary result, so the program ends with 0 and the reason is
    // in LoadStatus.
    s3m.minimumSize = 0;
    auto bytes = s3m.Build();
    ASSERT_LT(bytes.size(), 500u);
    Write("SHORT.S3M", bytes);
    EXPECT_EQ(Run([] {
                  OpenAndLoad("SHORT.S3M");
                  EXPECT_EQ(LoadStatus, 2);
                  EXPECT_EQ(ModuleLoaded, 0);
              }),
              0);
}

TEST_F(PlayerTest, S3mEndingInsideAnInstrumentHeaderEndsProgram) {
    S3m s3m;
    s3m.orders.assign(420, 255);
    s3m.orders[0] = 0;
    s3m.instruments.push_back(S3mInstrument{.length = 0});
    auto bytes = s3m.Build();
    // The file is long enough for the size check, but only 12 bytes of the instrument header
    // remain. Unlike a file that is too short, this ends the program with run-time error 100, a
    // read past the end of the file, so WithS3m with its expected exit code 0 cannot be used.
    bytes.resize(540);  // the header starts at 528
    Write("CUT.S3M", bytes);
    EXPECT_EQ(Run([] { OpenAndLoad("CUT.S3M"); }), 100);
}

// ---------------------------------------------------------------------------
// Command translation
// ---------------------------------------------------------------------------

struct CommandCase {
    // The first two fields are the bytes as the file has them, with the letters numbered from A =
    // 1 so that 27 is the first value after Z. The last two are what the player's cells receive.
    uint8_t commandByte;
    uint8_t info;
    uint8_t command;
    uint8_t param;
};

// The translation is called directly and needs neither a PC nor a module, hence the plain
// parameter fixture instead of PlayerTest.
class S3mCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(S3mCommandTable, Translates) {
    const CommandCase& c = GetParam();
    uint8_t command = 0;
    uint8_t param = 0;
    TranslateS3mCommand(c.commandByte, c.info, command, param);
    // The bytes are cast to int for the message because a uint8_t would be printed as a character.
    EXPECT_EQ(command, c.command) << int(c.commandByte) << " " << int(c.info);
    EXPECT_EQ(param, c.param) << int(c.commandByte) << " " << int(c.info);
}

constexpr uint8_t Cmd(char letter) {
    return S3mCommand(letter);
}

// Letters without a counterpart become command 14 with the low four bits of the command byte as
// parameter, and their own parameter is lost: M is 13 and gives 0x0D, R is 18 (0x12) and gives
// 0x02. The bytes 0, 27, 28 and 255 go the same way, while 29 and 200 pass unchanged. A with
// parameter 0 becomes 255, no command.
INSTANTIATE_TEST_SUITE_P(
    Letters, S3mCommandTable,
    ::testing::Values(CommandCase{Cmd('A'), 0, 255, 0}, CommandCase{Cmd('A'), 6, 16, 6},
                      CommandCase{Cmd('B'), 3, 11, 3}, CommandCase{Cmd('C'), 0x12, 13, 0x12},
                      CommandCase{Cmd('D'), 0x0F, 21, 0x0F}, CommandCase{Cmd('E'), 0xF2, 17, 0xF2},
                      CommandCase{Cmd('F'), 0x10, 18, 0x10}, CommandCase{Cmd('G'), 8, 3, 8},
                      CommandCase{Cmd('H'), 0x44, 4, 0x44}, CommandCase{Cmd('I'), 0x12, 14, 0x09},
                      CommandCase{Cmd('J'), 0x37, 0, 0x37}, CommandCase{Cmd('K'), 0x05, 6, 0x05},
                      CommandCase{Cmd('L'), 0x50, 5, 0x50}, CommandCase{Cmd('M'), 1, 14, 0x0D},
                      CommandCase{Cmd('N'), 1, 14, 0x0E}, CommandCase{Cmd('O'), 0x20, 9, 0x20},
                      CommandCase{Cmd('P'), 1, 14, 0x00}, CommandCase{Cmd('Q'), 0x03, 22, 0x03},
                      CommandCase{Cmd('R'), 0x44, 14, 0x02}, CommandCase{Cmd('T'), 0x96, 15, 0x96},
                      CommandCase{Cmd('U'), 0x11, 14, 0x05}, CommandCase{Cmd('V'), 0x20, 23, 0x20},
                      CommandCase{Cmd('W'), 0x11, 14, 0x07}, CommandCase{Cmd('X'), 0x40, 8, 0x40},
                      CommandCase{Cmd('Y'), 0x11, 14, 0x09}, CommandCase{Cmd('Z'), 0x11, 14, 0x0A},
                      CommandCase{0, 0x33, 14, 0x00}, CommandCase{27, 1, 14, 0x0B},
                      CommandCase{28, 1, 14, 0x0C}, CommandCase{29, 0x44, 29, 0x44},
                      CommandCase{200, 7, 200, 7}, CommandCase{255, 7, 14, 0x0F}));

// S is split by the high four bits of its parameter. 2 and B are renumbered to 5 and 6 under
// command 14, so 0x2F becomes 0x5F and 0xB3 becomes 0x63. 0, 8, C, D and E keep their parameter
// under 14; 3, 4, 9, A and F go unchanged to command 19.
INSTANTIATE_TEST_SUITE_P(
    Special, S3mCommandTable,
    ::testing::Values(CommandCase{Cmd('S'), 0x03, 14, 0x03}, CommandCase{Cmd('S'), 0x2F, 14, 0x5F},
                      CommandCase{Cmd('S'), 0x31, 19, 0x31}, CommandCase{Cmd('S'), 0x42, 19, 0x42},
                      CommandCase{Cmd('S'), 0x83, 14, 0x83}, CommandCase{Cmd('S'), 0x91, 19, 0x91},
                      CommandCase{Cmd('S'), 0xA1, 19, 0xA1}, CommandCase{Cmd('S'), 0xB3, 14, 0x63},
                      CommandCase{Cmd('S'), 0xC2, 14, 0xC2}, CommandCase{Cmd('S'), 0xD2, 14, 0xD2},
                      CommandCase{Cmd('S'), 0xE4, 14, 0xE4}, CommandCase{Cmd('S'), 0xF0, 19, 0xF0}));

TEST_F(PlayerTest, S3mCellsCarryTranslatedCommands) {
    S3m s3m;
    // Repeats three cases of the tables through a whole load, to show that the unpacker stores the
    // translated pair and not the bytes of the file.
    s3m.Add(0, {.row = 0, .channel = 0, .command = {{Cmd('S'), 0xB2}}});
    s3m.Add(0, {.row = 0, .channel = 1, .command = {{Cmd('A'), 0}}});
    s3m.Add(0, {.row = 0, .channel = 2, .command = {{Cmd('R'), 0x44}}});
    WithS3m(s3m, [&] {
        const PatternCell* cells = PatternTable[0];
        EXPECT_EQ(cells[0].Command, 14);
        EXPECT_EQ(cells[0].Param, 0x62);
        EXPECT_EQ(cells[1].Command, 255);
        EXPECT_EQ(cells[2].Command, 14);
        EXPECT_EQ(cells[2].Param, 0x02);
    });
}

}  // namespace

namespace {

TEST_F(PlayerTest, S3mSamplesAreTakenFromTheirOwnOffsets) {
    S3m s3m;
    modwriter::Bytes first(200), second(300);
    // One sample rises and the other falls, so data taken from the wrong offset cannot match. The
    // instrument without a sample stands between them: it gets no pages and must not shift the one
    // after it.
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(255 - i % 256);
    s3m.instruments = {S3mInstrument{.data = first}, S3mInstrument{.type = 0, .length = 0},
                       S3mInstrument{.data = second}};
    Write("SMP.S3M", s3m.Build());
    EXPECT_EQ(RunOnBlaster([] {
                  LoadModule("SMP.S3M");
                  ASSERT_EQ(ModuleLoaded, 1);
                  const InstrumentRecord& a = Instruments[1];
                  const InstrumentRecord& c = Instruments[3];
                  ASSERT_EQ(a.EmsPages, 1u);
                  ASSERT_EQ(c.EmsPages, 1u);
                  EXPECT_EQ(Instruments[2].EmsPages, 0u);
                  EmsMap(EmsHandle, static_cast<uint16_t>(a.SamplePos), 0);
                  // Mapped into the second window of the frame, so both samples can be read at
                  // once; the windows lie 16384 bytes apart. After the load SamplePos is a page
                  // within EmsHandle's memory.
                  EmsMap(EmsHandle, static_cast<uint16_t>(c.SamplePos), 1);
                  const uint8_t* frame = FarPtr(EmsFrame, 0);
                  // Unsigned bytes stored signed: minus 128.
                  EXPECT_EQ(frame[0], 0x80);
                  EXPECT_EQ(frame[199], static_cast<uint8_t>(199 - 128));
                  EXPECT_EQ(frame[16384 + 0], static_cast<uint8_t>(255 - 128));
                  // 299 % 256 = 43, so the data byte is 255 - 43 = 212 and is stored as 84.
                  EXPECT_EQ(frame[16384 + 299], static_cast<uint8_t>(255 - 299 % 256 - 128));
                  CloseDevice();
              }),
              0);
}

}  // namespace

namespace {

// 16-bit samples keep their high bytes, stereo samples their left half;
// Length and the loop points count samples, and the sample after them
// comes from its own data.
TEST_F(PlayerTest, S3mWideAndStereoSamplesAreStoredAs8BitMono) {
    S3m s3m;
    // 16-bit, looped: high byte i, low byte 0xEE noise.
    modwriter::Bytes wide;
    // Samples are little-endian, low byte first. The constant 0xEE would show up at once if the
    // low bytes were kept.
    for (int i = 0; i < 100; ++i) wide.insert(wide.end(), {0xEE, static_cast<uint8_t>(i)});
    // Stereo 8-bit: 60 left samples 0x40 + i, then 60 right samples 0xF0.
    modwriter::Bytes stereo;
    for (int i = 0; i < 60; ++i) stereo.push_back(static_cast<uint8_t>(0x40 + i));
    stereo.insert(stereo.end(), 60, 0xF0);
    // Stereo 16-bit: 30 left samples (high byte 0x90 + i), then 30 right ones.
    modwriter::Bytes both;
    for (int i = 0; i < 30; ++i) both.insert(both.end(), {0x11, static_cast<uint8_t>(0x90 + i)});
    for (int i = 0; i < 30; ++i) both.insert(both.end(), {0x22, 0x01});
    modwriter::Bytes plain(80);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(200 - i);
    // In the flags 1 means looped, 2 stereo and 4 16-bit, so 0x05 is a looped 16-bit sample and
    // 0x06 a stereo 16-bit one. Length counts samples of one side: the third instrument says 30,
    // while its data take 30 * 2 * 2 = 120 bytes.
    s3m.instruments = {
        S3mInstrument{.data = wide, .length = 100, .loopBegin = 10, .loopEnd = 90, .flags = 0x05},
        S3mInstrument{.data = stereo, .length = 60, .flags = 0x02},
        S3mInstrument{.data = both, .length = 30, .flags = 0x06},
        S3mInstrument{.data = plain},
    };
    Write("WIDE.S3M", s3m.Build());
    EXPECT_EQ(RunOnBlaster([] {
                  LoadModule("WIDE.S3M");
                  ASSERT_EQ(ModuleLoaded, 1);
                  const uint8_t* frame = FarPtr(EmsFrame, 0);
                  // Each call maps into the same window and returns the same pointer, so the
                  // checks on one instrument have to be finished before the next call.
                  auto window = [&](int instrument) {
                      EmsMap(EmsHandle, static_cast<uint16_t>(Instruments[instrument].SamplePos), 0);
                      return frame;
                  };
                  EXPECT_EQ(Instruments[1].Length, 100);
                  EXPECT_EQ(Instruments[1].LoopEnd, 90);
                  const uint8_t* w = window(1);
                  for (int i : {0, 1, 50, 89}) EXPECT_EQ(w[i], static_cast<uint8_t>(i - 128)) << i;
                  // Behind the loop end the store repeats the loop from its begin: position 90
                  // holds sample 10 again, and 90 + 79 holds sample 89, the last of the 80 looped
                  // ones.
                  for (int j : {0, 5, 79}) EXPECT_EQ(w[90 + j], static_cast<uint8_t>(10 + j - 128)) << j;
                  w = window(2);
                  for (int i : {0, 59}) EXPECT_EQ(w[i], static_cast<uint8_t>(0x40 + i - 128)) << i;
                  EXPECT_EQ(w[60], 0);  // the one-shot tail, not the right half
                  w = window(3);
                  for (int i : {0, 29}) EXPECT_EQ(w[i], static_cast<uint8_t>(0x90 + i - 128)) << i;
                  EXPECT_EQ(w[30], 0);
                  w = window(4);
                  for (int i : {0, 79}) EXPECT_EQ(w[i], static_cast<uint8_t>(200 - i - 128)) << i;
                  CloseDevice();
              }),
              0);
}

// The reading both stores share: 16-bit data in blocks through FileBuffer,
// also into FileBuffer itself, and a short read that keeps what the
// destination held.
TEST_F(PlayerTest, WideSampleDataReadThroughFileBuffer) {
    modwriter::Bytes data;
    for (int i = 0; i < 10000; ++i) data.insert(data.end(), {0x5A, static_cast<uint8_t>(i * 7)});
    Write("WIDE.RAW", data);
    EXPECT_EQ(Run([] {
                  // The test allocates FileBuffer itself because neither the unit start nor a load
                  // runs here.
                  FileBuffer = static_cast<uint8_t*>(GetMem(FileBufferSize));
                  uint8_t* dest = static_cast<uint8_t*>(GetMem(12000));
                  FileRec file;
                  Assign(file, "WIDE.RAW");
                  Reset(file, 1);
                  // 9000 samples are read as 4096 + 4096 + 808, and the indices below stand on
                  // both sides of each block border. The file position then is at sample 9000,
                  // where the next read goes on.
                  ReadSampleData(file, dest, 9000, 2);  // three blocks
                  for (int i : {0, 4095, 4096, 8191, 8192, 8999})
                      ASSERT_EQ(dest[i], static_cast<uint8_t>(i * 7)) << i;
                  // Source and destination are the same memory here, so the high bytes have to be
                  // drawn together in place without overwriting data that are still to be read.
                  ReadSampleData(file, FileBuffer, 900, 2);  // into FileBuffer itself
                  for (int i : {0, 1, 450, 899})
                      ASSERT_EQ(FileBuffer[i], static_cast<uint8_t>((9000 + i) * 7)) << i;
                  // With the checks on, the short read would end the program. Switched off, it
                  // leaves its error for IOResult. The 0x33 filling then shows how far the
                  // destination was written: samples 9900 to 9999 arrive, and everything from
                  // index 100 on stays as it was.
                  SetIoChecks(false);
                  for (int i = 0; i < 300; ++i) dest[i] = 0x33;
                  ReadSampleData(file, dest, 300, 2);  // 100 samples left in the file
                  EXPECT_EQ(IOResult(), 100);
                  EXPECT_EQ(dest[99], static_cast<uint8_t>(9999 * 7));
                  EXPECT_EQ(dest[100], 0x33);
                  EXPECT_EQ(dest[299], 0x33);
                  // The checks are restored after IOResult has fetched the error, so that a
                  // failing Close would end the program again.
                  SetIoChecks(true);
                  Close(file);
              }),
              0);
}

// A 16-bit sample's data reach twice as far as its Length: a file that ends
// after Length bytes is cut short.
TEST_F(PlayerTest, S3mWideSampleReadsToItsRealEnd) {
    S3m s3m;
    s3m.orders.assign(420, 255);  // a long header, so that the file passes 500 bytes
    s3m.orders[0] = 0;
    // 100 samples of 16 bits need 200 bytes, but the file has 100. A loader that took Length for a
    // byte count would find all it wanted and come back.
    s3m.instruments = {S3mInstrument{.data = modwriter::Bytes(100, 0x90), .length = 100, .flags = 0x04}};
    s3m.minimumSize = 0;
    Write("HALF.S3M", s3m.Build());
    EXPECT_EQ(RunOnBlaster([] {
                  LoadModule("HALF.S3M");
                  // Reached only when the load returns, in which case the message gives the
                  // status; the expected way out is exit code 100.
                  ADD_FAILURE() << "the load came back, status " << LoadStatus;
              }),
              100);
}

TEST_F(PlayerTest, S3mSampleCutShortEndsTheProgram) {
    S3m s3m;
    s3m.orders.assign(420, 255);  // a long header, so that the file passes 500 bytes
    s3m.orders[0] = 0;
    s3m.instruments = {S3mInstrument{.data = modwriter::Bytes(100, 0x90), .length = 5000}};
    s3m.minimumSize = 0;  // the file ends with the 100 bytes of the sample
    Write("SHORTSMP.S3M", s3m.Build());
    EXPECT_EQ(RunOnBlaster([] {
                  LoadModule("SHORTSMP.S3M");
                  ADD_FAILURE() << "the load came back, status " << LoadStatus;
              }),
              100);
}

// A sample whose header claims 7FFFFFFFh bytes: the part that fits is
// stored, the file pointer moves past the rest, far beyond the end of the
// file. The next sample is sought and read on its own; a read that finds
// nothing there ends the program with the short read's error 100.
TEST_F(PlayerTest, S3mSampleOfLength7FFFFFFFhMovesPastTheEnd) {
    // The same file is tried with a complete second sample and with one of 20 bytes. The first row
    // shows that the position is set anew after the huge first sample, the second that a real
    // shortage there is still noticed.
    struct Row {
        size_t secondBytes;  // of the 500 the second header promises
        int exitCode;
    };
    for (const Row row : {Row{500, 0}, Row{20, 100}}) {
        S3m s3m;
        s3m.orders = {0, 255};
        s3m.instruments = {S3mInstrument{.data = modwriter::Bytes(65408, 0x90), .length = 0x7FFFFFFF},
                           S3mInstrument{.data = modwriter::Bytes(row.secondBytes, 0xA0), .length = 500}};
        Write("HUGE.S3M", s3m.Build());
        // Copied out of the run and checked after it, since in the second row the load does not
        // return and both stay 0. The stored first length is the 65408 bytes that fit, not the
        // 7FFFFFFFh of the header.
        int32_t firstLength = 0;
        int32_t secondLength = 0;
        EXPECT_EQ(RunOnBlaster([&] {
                      LoadModule("HUGE.S3M");
                      firstLength = Instruments[1].Length;
                      secondLength = Instruments[2].Length;
                  }),
                  row.exitCode)
            << row.secondBytes;
        if (row.exitCode == 0) {
            EXPECT_EQ(firstLength, 65408);
            EXPECT_EQ(secondLength, 500);
        }
    }
}

}  // namespace
