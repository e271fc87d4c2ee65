// The end-of-song rule's row history: a row state read before is a repeat,
// every part of the state tells rows apart, and clearing forgets them all.
#include "player/songend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<RowHistoryRecord> FreshHistory() {
    return std::make_unique<RowHistoryRecord>();  // all zero: clear
}

TEST(RowHistory, TellsTheFirstRepeat) {
    const auto history = FreshHistory();
    const RowStateRecord a{1, 5, 0, 0, 0};
    const RowStateRecord looping{1, 5, 4, 1, 2};  // same row, inside a pattern loop
    EXPECT_TRUE(VisitRow(*history, a));
    EXPECT_TRUE(VisitRow(*history, looping));
    EXPECT_TRUE(VisitRow(*history, {1, 5, 4, 1, 1}));
    EXPECT_FALSE(VisitRow(*history, a));
    EXPECT_FALSE(VisitRow(*history, looping));
    EXPECT_EQ(history->Rows, 3u);
    ClearRowHistory(*history);
    EXPECT_TRUE(VisitRow(*history, a));
}

// States that differ in one field only, at the ends of each field's range:
// none may be taken for another.
TEST(RowHistory, EveryFieldTellsRowsApart) {
    const std::vector<RowStateRecord> states = {
        {0, 0, 0, 0, 0},      {255, 0, 0, 0, 0},    {0, 63, 0, 0, 0},     {0, 0, 63, 0, 0},
        {0, 0, 0, 1, 0},      {0, 0, 0, 0, 15},     {0, 0, 0, 1, 15},     {255, 63, 63, 1, 15},
        {254, 63, 63, 1, 15}, {255, 62, 63, 1, 15}, {255, 63, 62, 1, 15}, {255, 63, 63, 0, 15},
        {255, 63, 63, 1, 14}, {128, 32, 16, 0, 8},  {1, 0, 0, 0, 0},      {0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0},      {0, 0, 0, 0, 1},
    };
    const auto history = FreshHistory();
    for (const RowStateRecord& s : states)
        EXPECT_TRUE(VisitRow(*history, s)) << int{s.Order} << " " << int{s.Row} << " " << s.LoopStartRow
                                           << " " << s.LoopActive << " " << s.LoopCount;
    for (const RowStateRecord& s : states) EXPECT_FALSE(VisitRow(*history, s));
    EXPECT_EQ(history->Rows, states.size());
}

// A song that has read many rows all over the table, then starts a new pass:
// after the clear not one of them is a repeat.
TEST(RowHistory, ClearForgetsEveryRow) {
    const auto history = FreshHistory();
    std::vector<RowStateRecord> played;
    for (int order = 0; order < 256; order += 17)
        for (int row = 0; row < 64; row += 7)
            played.push_back({static_cast<uint8_t>(order), static_cast<uint8_t>(row),
                              static_cast<uint16_t>(row / 2), static_cast<uint16_t>(row % 2),
                              static_cast<uint16_t>(order % 16)});
    for (int pass = 0; pass < 2; ++pass) {
        for (const RowStateRecord& s : played) EXPECT_TRUE(VisitRow(*history, s)) << pass;
        for (const RowStateRecord& s : played) EXPECT_FALSE(VisitRow(*history, s)) << pass;
        ClearRowHistory(*history);
        EXPECT_EQ(history->Rows, 0u);
    }
}

// The engine reads rows 0..63 and counts loops with a nibble; a state beyond
// that is never recorded, so it never ends a song.
TEST(RowHistory, AStateOutsideTheEnginesRangesIsNeverARepeat) {
    const auto history = FreshHistory();
    for (const RowStateRecord& s :
         std::vector<RowStateRecord>{{0, 64, 0, 0, 0}, {0, 0, 64, 0, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 0, 16}}) {
        EXPECT_TRUE(VisitRow(*history, s));
        EXPECT_TRUE(VisitRow(*history, s));
    }
    EXPECT_EQ(history->Rows, 0u);
    // Nor does it stand for a state in range.
    EXPECT_TRUE(VisitRow(*history, {0, 0, 0, 0, 0}));
}

}  // namespace
