// Finding the UltraSound: ULTRASND, the port probe, the port table and
// single DRAM bytes, on the stand-in PC.
#include <gtest/gtest.h>

#include "machine/gf1.h"
#include "tests/ultrasound/gus_support.h"

using namespace frosttest;

namespace {

struct UltrasndCase {
    const char* text;
    uint16_t irqBefore;  // DeviceIrq when ParseUltrasnd runs
    uint16_t result;
    uint16_t port;  // DevicePort afterwards (it starts at 123h)
    uint16_t irq;
};

class ParseUltrasndTable : public ::testing::TestWithParam<UltrasndCase> {};

TEST_P(ParseUltrasndTable, PortAndInterruptLine) {
    const UltrasndCase c = GetParam();
    UltrasndCase got{};
    ASSERT_EQ(RunWith(c.text,
                      [&] {
                          DevicePort = 0x123;
                          DeviceIrq = c.irqBefore;
                          got.result = ParseUltrasnd();
                          got.port = DevicePort;
                          got.irq = DeviceIrq;
                      }),
              0);
    EXPECT_EQ(got.result, c.result) << c.text;
    EXPECT_EQ(got.port, c.port) << c.text;
    EXPECT_EQ(got.irq, c.irq) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Ultrasnd, ParseUltrasndTable,
    ::testing::Values(
        UltrasndCase{"220,1,1,11,5", 0, 0x220, 0x220, 11}, UltrasndCase{"240,5,5,7,7", 0, 0x240, 0x240, 7},
        UltrasndCase{"210,1,1,2,2", 0, 0x210, 0x210, 2}, UltrasndCase{"270,1,1,15,15", 0, 0x270, 0x270, 15},
        // four fields: no interrupt line, the PC timer paces
        UltrasndCase{"220,1,1,5", 0, 0x220, 0x220, 0}, UltrasndCase{"240", 0, 0x240, 0x240, 0},
        // only the first three characters are the port
        UltrasndCase{"220x,1,1,5,5", 0, 0x220, 0x220, 5},
        // the language's number reading: blanks, hexadecimal
        UltrasndCase{"$F0,1,1,5,5", 0, 0x240, 0x240, 5}, UltrasndCase{"240,1,1, 12,12", 0, 0x240, 0x240, 12},
        // no range check on the line; a field that is no number gives 0
        UltrasndCase{"240,1,1,-3,5", 0, 0x240, 0x240, 65533}, UltrasndCase{"240,1,1,x,5", 0, 0x240, 0x240, 0},
        // a line already known is kept
        UltrasndCase{"240,1,1,5,5", 9, 0x240, 0x240, 9},
        // no port named: nothing changes
        UltrasndCase{"280,1,1,5,5", 0, 0, 0x123, 0}, UltrasndCase{"200,1,1,5,5", 0, 0, 0x123, 0},
        UltrasndCase{"24,1,1,5,5", 0, 0, 0x123, 0}, UltrasndCase{"", 0, 0, 0x123, 0}));

TEST(GusFindPort, AKnownPortFillsTheTableWithoutAProbe) {
    GusPortRecord table{};
    std::vector<PortAccess> trace;
    ASSERT_EQ(RunWith("",
                      [&] {
                          DevicePort = 0x220;
                          trace = Traced([] { GusFindPort(); });
                          table = GusPortTable;
                      }),
              0);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(table.VoiceSelectPort, 0x322);
    EXPECT_EQ(table.RegisterSelectPort, 0x323);
    EXPECT_EQ(table.DataLowPort, 0x324);
    EXPECT_EQ(table.DataHighPort, 0x325);
    EXPECT_EQ(table.DramPort, 0x327);
}

TEST(GusFindPort, WithoutACardProbesAllSevenPortsInOrderAndLeaves200h) {
    GusPortRecord table{};
    std::vector<PortAccess> trace;
    uint16_t port = 0;
    ASSERT_EQ(RunOn("", NoUltrasound,
                    [&] {
                        trace = Traced([] { GusFindPort(); });
                        port = DevicePort;
                        table = GusPortTable;
                    }),
              0);
    EXPECT_EQ(port, 0x200);
    EXPECT_EQ(table.VoiceSelectPort, 0x102);  // untouched
    EXPECT_EQ(table.DramPort, 0x107);
    // Each probe starts by holding the GF1 in reset at its base + 103h.
    std::vector<uint16_t> bases;
    for (const auto& a : trace)
        if (a.write && (a.port & 0xF0F) == 0x303 && a.value == 0x4C &&
            (bases.empty() || bases.back() != a.port - 0x103))
            bases.push_back(static_cast<uint16_t>(a.port - 0x103));
    EXPECT_EQ(bases, (std::vector<uint16_t>{0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270}));
    // One probe: reset, two delays, run, AAh at 0, 55h at 100h, read 0.
    std::vector<PortAccess> probe;
    for (const auto& a : trace)
        if (a.port >= 0x310 && a.port <= 0x317) probe.push_back(a);
    const Tokens t = Decode(probe, 0x210);
    Tokens expected = {"4C=00"};
    for (int i = 0; i < 14; ++i) expected.push_back("delay?");
    for (const char* s :
         {"4C=01", "43=0000", "44=00", "dram=AA", "43=0100", "44=00", "dram=55", "43=0000", "44=00", "dram?"})
        expected.push_back(s);
    EXPECT_EQ(t, expected);
}

TEST(GusPokeAndPeek, WriteTheAddressWordThenItsHighByteThenTheData) {
    std::vector<PortAccess> trace;
    bool interruptsOn = false;
    ASSERT_EQ(RunWith("",
                      [&] {
                          DevicePort = 0x240;
                          trace = Traced([] {
                              GusPoke(0x1ABCD, 0x5A);
                              GusPeek(0x20010);
                          });
                          interruptsOn = (SaveFlags() & FlagInterrupt) != 0;
                      }),
              0);
    ASSERT_EQ(trace.size(), 10u);
    const std::vector<std::tuple<uint16_t, uint16_t, bool, bool>> expected = {
        {0x343, 0x43, true, false},  {0x344, 0xABCD, true, true}, {0x343, 0x44, true, false},
        {0x345, 0x01, true, false},  {0x347, 0x5A, true, false},  {0x343, 0x43, true, false},
        {0x344, 0x0010, true, true}, {0x343, 0x44, true, false},  {0x345, 0x02, true, false}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [port, value, write, word] = expected[i];
        EXPECT_EQ(trace[i].port, port) << i;
        EXPECT_EQ(trace[i].value, value) << i;
        EXPECT_EQ(trace[i].write, write) << i;
        EXPECT_EQ(trace[i].word, word) << i;
    }
    EXPECT_EQ(trace[9].port, 0x347);
    EXPECT_FALSE(trace[9].write);
    EXPECT_TRUE(interruptsOn);
}

struct ProbeCase {
    uint16_t cardAt;       // 0: no card
    const char* ultrasnd;  // "" for none
    int16_t requested;
    int16_t result;
    uint16_t port;
};

class DetectUltrasound : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DetectUltrasound, ProbedOnlyWhenAskedForAndAcceptedUpTo260h) {
    const ProbeCase& c = GetParam();
    int16_t result = 0;
    uint16_t port = 0;
    uint8_t dram0 = 0;
    ASSERT_EQ(RunOn(
                  c.ultrasnd,
                  [&](frost::PcConfig& config) {
                      config.ultrasound = c.cardAt != 0;
                      config.ultrasoundPort = c.cardAt;
                      config.environment.erase("BLASTER");
                  },
                  [&] {
                      InitPlayerUnit();
                      result = DetectDevice(c.requested);
                      port = DevicePort;
                      if (c.cardAt != 0) dram0 = M().find<frost::Gf1>()->dram(0);
                  }),
              0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(port, c.port);
    // A probe that reached the card left its test byte in DRAM.
    if (c.cardAt != 0 && c.requested == 1 && c.ultrasnd[0] == 0) {
        EXPECT_EQ(dram0, 0xAA);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DetectUltrasound,
                         ::testing::Values(ProbeCase{0x240, "", 1, 1, 0x240},
                                           ProbeCase{0x210, "", 1, 1, 0x210},
                                           ProbeCase{0x260, "", 1, 1, 0x260},
                                           // found at 270h, but the probe's answer must lie in 210h..260h
                                           ProbeCase{0x270, "", 1, -1, 0x270},
                                           // named in ULTRASND, 270h is taken without a probe
                                           ProbeCase{0x270, "270,1,1,7,7", 0, 1, 0x270},
                                           // automatic detection never probes
                                           ProbeCase{0x240, "", 0, -1, 0}, ProbeCase{0, "", 1, -1, 0x200}));

}  // namespace
