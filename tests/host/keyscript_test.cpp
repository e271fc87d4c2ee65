/*
 * Tests how a comma-separated key script is split into keys pressed at a given second and keys
 * handed over when the program waits for one. ParseKeyScript returns no script and fills the error
 * text when an entry is bad, and AppendKeyScript joins a second script to a first under the same
 * limit on keys. Most tests pass in a small keyboard in place of the full key table. ParseSeconds,
 * which reads times, is tested by itself.
 */
#include "host/harness/keyscript.h"

#include <gtest/gtest.h>

#include <set>

namespace frost::host {
namespace {

// A keyboard that knows a handful of names, so these tests do not depend on
// the full key table.
bool SmallKeyboard(std::string_view name) {
    // The set holds lower-case names and compares them exactly, so a script with "A" passes only
    // because the parser lowers the name before it asks.
    static const std::set<std::string_view> names = {"space", "esc", "enter", "a", "f1", "ctrl-break", "up"};
    return names.count(name) > 0;
}

KeyScript Parse(std::string_view list) {
    std::string error;
    auto script = ParseKeyScript(list, SmallKeyboard, error);
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // here and the test goes on with an empty script.
    EXPECT_TRUE(script.has_value()) << error;
    return script.value_or(KeyScript{});
}

TEST(KeyScript, TimedAndWaitingEntriesSeparate) {
    // The '=' decides where an entry goes: 2.5=space and 0=esc are timed and come out sorted,
    // while enter, the three a from 3*a and ctrl-break keep the order they were written in.
    const KeyScript s = Parse("2.5=space,enter,3*a,0=esc,ctrl-break");
    EXPECT_EQ(s.timed, (std::vector<TimedKey>{{0.0, "esc"}, {2.5, "space"}}));
    EXPECT_EQ(s.onWait, (std::vector<std::string>{"enter", "a", "a", "a", "ctrl-break"}));
}

TEST(KeyScript, TimedKeysSortedStableAndNamesCaseInsensitive) {
    // Up and f1 share second 1, and A and space share second 3; each pair must keep its written
    // order. Spaces around entries and around '=' are dropped.
    const KeyScript s = Parse(" 3=A , 1=Up,3=space,1 = f1 ");
    EXPECT_EQ(s.timed, (std::vector<TimedKey>{{1.0, "up"}, {1.0, "f1"}, {3.0, "a"}, {3.0, "space"}}));
    EXPECT_TRUE(s.onWait.empty());
}

TEST(KeyScript, AppendKeepsOrderOfWaitingKeys) {
    KeyScript s = Parse("a,5=esc");
    // Waiting keys of the second script go behind those of the first, but timed keys are merged by
    // time, so the later 1=space comes before 5=esc.
    AppendKeyScript(s, Parse("enter,1=space"));
    EXPECT_EQ(s.onWait, (std::vector<std::string>{"a", "enter"}));
    EXPECT_EQ(s.timed, (std::vector<TimedKey>{{1.0, "space"}, {5.0, "esc"}}));
}

// "N*KEY" entries repeated: a list of `entries` entries of `each` keys.
std::string Repeated(int entries, int each, const char* key = "a") {
    // Repeated(3, 2) gives "2*a,2*a,2*a"; the comma goes before every entry but the first, since a
    // trailing one would be an empty entry.
    std::string list;
    for (int i = 0; i < entries; ++i) list += (i ? "," : "") + std::to_string(each) + "*" + key;
    return list;
}

// The whole script is bounded, counts expanded, whatever each entry holds.
TEST(KeyScript, TheWholeScriptHoldsAtMost100000Keys) {
    struct Row {
        std::string list;
        bool accepted;
    };
    // Ten entries of 10000 reach the limit exactly, and one more key, waiting or timed, is too
    // many. The last row shows that the number of entries is not limited in itself.
    const std::vector<Row> rows = {
        {Repeated(10, 10000), true},           {Repeated(10, 10000) + ",a", false},
        {Repeated(10, 10000) + ",1=a", false}, {Repeated(12000, 10000), false},
        {Repeated(100000, 1), true},
    };
    for (const Row& row : rows) {
        std::string error;
        const auto script = ParseKeyScript(row.list, SmallKeyboard, error);
        EXPECT_EQ(script.has_value(), row.accepted) << row.list.size() << " characters";
        if (script) {
            // This holds because each accepted row is exactly at the limit; a shorter accepted row
            // would need its own expected size.
            EXPECT_EQ(script->size(), kMostScriptKeys);
        } else {
            EXPECT_EQ(error, "the key script holds more than 100000 keys in all");
        }
    }
    // Two scripts within the bound each, but not together.
    KeyScript first = Parse(Repeated(6, 10000));
    // The timed key counts as well: 60000 + 40001 is one over the limit. The refused append must
    // leave the first script at 60000 keys, so that 40000 more still fit afterwards.
    const KeyScript second = Parse(Repeated(4, 10000) + ",2=esc");
    EXPECT_FALSE(AppendKeyScript(first, second));
    EXPECT_EQ(first.size(), 60000u);
    EXPECT_TRUE(AppendKeyScript(first, Parse(Repeated(4, 10000))));
    EXPECT_EQ(first.size(), kMostScriptKeys);
}

struct BadScript {
    const char* list;
    const char* errorPart;
};

class KeyScriptErrors : public ::testing::TestWithParam<BadScript> {};

// The message must quote what was wrong and stay on one line.
TEST_P(KeyScriptErrors, RejectedWithTheEntryNamed) {
    std::string error;
    EXPECT_FALSE(ParseKeyScript(GetParam().list, SmallKeyboard, error).has_value());
    EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
}

// An entry takes either a time or a count, so "1=2*a" is refused, and times are plain decimals, so
// "1e3" is too.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyScriptErrors,
    ::testing::Values(BadScript{"", "empty entry"}, BadScript{"space,,esc", "empty entry"},
                      BadScript{"space,", "empty entry"}, BadScript{"spcae", "'spcae'"},
                      BadScript{"x=space", "'x=space'"}, BadScript{"-1=space", "'-1=space'"},
                      BadScript{"1e3=space", "'1e3=space'"}, BadScript{"nan=a", "'nan=a'"},
                      BadScript{"2=", "no key name"}, BadScript{"0*a", "'0*a'"}, BadScript{"-2*a", "'-2*a'"},
                      BadScript{"two*a", "'two*a'"}, BadScript{"3*", "no key name"},
                      BadScript{"1=2*a", "'1=2*a'"}, BadScript{"f13", "'f13'"},
                      BadScript{"99999999999=a",
                                "'99999999999=a': the time before '=' must be a number of "
                                "seconds from 0 to 1000000"}));

TEST(ParseSeconds, AcceptsPlainDecimalsOnly) {
    EXPECT_EQ(ParseSeconds("0"), 0.0);
    EXPECT_EQ(ParseSeconds("12"), 12.0);
    EXPECT_EQ(ParseSeconds("0.25"), 0.25);
    // Up to a million seconds: far past any run, well inside the PC clock.
    EXPECT_EQ(ParseSeconds("1000000"), 1e6);
    // The upper bound is inclusive, and just above it is already refused. The result is an
    // optional, so these lines check that there is no value; a parsed 0 would still count as one.
    EXPECT_FALSE(ParseSeconds("1000000.5"));
    EXPECT_FALSE(ParseSeconds("99999999999"));
    EXPECT_FALSE(ParseSeconds(""));
    EXPECT_FALSE(ParseSeconds("+1"));
    EXPECT_FALSE(ParseSeconds("1s"));
    EXPECT_FALSE(ParseSeconds("inf"));
}

}  // namespace
}  // namespace frost::host

namespace frost::host {
namespace {

// The count of one entry runs from 1 to 10000, and the words say both ends.
TEST(KeyScript, ARepeatCountNamesItsRange) {
    // A count that is no number gets the same message as one out of range. This call takes no
    // keyboard function.
    for (const char* entry : {"0*a", "10001*a", "x*a"}) {
        std::string error;
        EXPECT_FALSE(ParseKeyScript(entry, error).has_value()) << entry;
        EXPECT_EQ(error, std::string("bad key script entry '") + entry +
                             "': the count before '*' must be a whole number from 1 to 10000");
    }
    std::string error;
    EXPECT_TRUE(ParseKeyScript("10000*a", error).has_value()) << error;
}

}  // namespace
}  // namespace frost::host
