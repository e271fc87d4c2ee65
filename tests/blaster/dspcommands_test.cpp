// The DSP's command set, byte by byte: how many argument bytes each command
// byte takes, and what the commands that change state do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/api.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/sbdsp.h"

namespace frost {
namespace {

// The argument bytes of every command byte, as the SB16 takes them.
int ExpectedArguments(int command) {
    // Command bytes without a case of their own, unknown ones included, fall to the default and
    // count as taking no argument unless they lie in B0h to CFh.
    switch (command) {
        case 0x10:
        case 0x40:
        case 0xE0:
            return 1;
        case 0x14:
        case 0x41:
        case 0x42:
        case 0x48:
            return 2;
        default:
            // These 32 commands share one form, a mode byte and then the block length, low byte
            // first. In B6h 10h 0Fh 00h the length is 000Fh, one less than the 16 samples of the
            // block.
            return command >= 0xB0 && command <= 0xCF ? 3 : 0;
    }
}

// Members are built in declaration order, and the order matters: the devices are installed into m,
// and dsp's initialiser already uses dma.
struct Dsp {
    Machine m;
    Dma& dma = m.install<Dma>(m);
    SbDsp& dsp = m.install<SbDsp>(m, dma, IrqLine(m.pic(), 7));

    void send(const std::vector<int>& bytes) {
        for (int b : bytes) {
            // Bit 7 of the write port is set while the DSP cannot take a byte, so it is polled
            // again before each one. The loop has no limit and hangs if the bit never clears.
            while (PortIn(0x22C) & 0x80) {
            }
            PortOut(0x22C, static_cast<uint8_t>(b));
        }
    }
    // The bytes waiting on the read-data port.
    std::vector<int> answer() {
        // Bit 7 of 22Eh says a byte is waiting, and each read of 22Ah takes one away. The call
        // therefore empties the queue, and with nothing waiting it returns an empty vector.
        std::vector<int> bytes;
        while (PortIn(0x22E) & 0x80) bytes.push_back(PortIn(0x22A));
        return bytes;
    }
};

TEST(DspCommands, EveryCommandByteTakesItsArgumentsAndNoMore) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int c = 0; c < 256; ++c) {
        const SbDsp::Command* entry = SbDsp::findCommand(static_cast<uint8_t>(c));
        // A byte without a table entry gives a null pointer, which is held to the same zero
        // arguments as a known command that takes none.
        EXPECT_EQ(entry ? entry->args : 0, ExpectedArguments(c)) << std::hex << c;
        // Sent with its arguments, the command leaves the parser ready for the
        // next command: the version query right after it is answered.
        Dsp d;
        d.send({c});
        for (int i = 0; i < ExpectedArguments(c); ++i) d.send({0x01});
        // If the parser still wanted an argument, it would swallow E1h as that argument and no
        // version would come back.
        d.send({0xE1});
        // D8h and E1h leave an answer of their own unread, so for them this also requires that the
        // second query's answer replaces the earlier bytes.
        EXPECT_EQ(d.answer(), (std::vector<int>{4, 5})) << std::hex << c;
    }
}

TEST(DspCommands, TableEntriesAreOrderedAndDoNotOverlap) {
    // The lowest byte the next entry may start at. After an entry ending at BFh it is C0h, so a
    // start at BFh fails, while gaps between entries are allowed.
    int next = 0;
    for (const SbDsp::Command& c : SbDsp::commands()) {
        EXPECT_GE(c.first, next) << c.what;
        EXPECT_LE(c.first, c.last) << c.what;
        EXPECT_NE(c.run, nullptr) << c.what;
        next = c.last + 1;
    }
}

struct Effect {
    const char* name;
    std::vector<int> bytes;
    std::function<void(Dsp&)> check;
};

TEST(DspCommands, EachCommandDoesWhatItSays) {
    const std::vector<Effect> effects = {
        {"14h starts 8-bit single-cycle output",
         {0x14, 0x0F, 0x00},
         [](Dsp& d) {
             EXPECT_TRUE(d.dsp.transferActive());
             EXPECT_FALSE(d.dsp.sixteenBit());
             EXPECT_EQ(d.dsp.outputCommand(), 0x14);
         }},
        {"1Ch starts 8-bit auto-init output",
         {0x48, 0x0F, 0x00, 0x1C},
         [](Dsp& d) {
             // 1Ch takes no arguments, so the block length has to be set by 48h beforehand.
             EXPECT_TRUE(d.dsp.transferActive());
             EXPECT_EQ(d.dsp.outputCommand(), 0x1C);
         }},
        {"90h and 91h start high-speed output",
         {0x90},
         [](Dsp& d) {
             EXPECT_TRUE(d.dsp.transferActive());
             EXPECT_EQ(d.dsp.outputCommand(), 0x90);
         }},
        {"91h",
         {0x91},
         [](Dsp& d) {
             EXPECT_TRUE(d.dsp.transferActive());
             EXPECT_EQ(d.dsp.outputCommand(), 0x91);
         }},
        {"40h sets the time constant",
         {0x40, 156},
         [](Dsp& d) {
             // The rate is a fraction: 1000000 / (256 - 156) is 10000 samples a second. Both
             // halves are compared, so it must stay unreduced.
             EXPECT_EQ(d.dsp.rate().num, 1000000u);
             EXPECT_EQ(d.dsp.rate().den, 100u);
         }},
        {"41h leaves the rate to the time constant",
         {0x41, 0xAC, 0x44},
         [](Dsp& d) { EXPECT_EQ(d.dsp.rate().den, 256u - 211u); }},
        {"B6h starts 16-bit auto-init output",
         {0xB6, 0x10, 0x0F, 0x00},
         [](Dsp& d) {
             EXPECT_TRUE(d.dsp.transferActive());
             EXPECT_TRUE(d.dsp.sixteenBit());
             EXPECT_EQ(d.dsp.outputCommand(), 0xB6);
         }},
        {"C0h starts 8-bit single-cycle output",
         {0xC0, 0x00, 0x0F, 0x00},
         [](Dsp& d) {
             EXPECT_TRUE(d.dsp.transferActive());
             EXPECT_FALSE(d.dsp.sixteenBit());
             EXPECT_EQ(d.dsp.outputCommand(), 0xC0);
         }},
        {"D1h speaker on, D8h reports it",
         {0xD1, 0xD8},
         [](Dsp& d) {
             EXPECT_TRUE(d.dsp.speakerOn());
             EXPECT_EQ(d.answer(), (std::vector<int>{0xFF}));
         }},
        {"D3h speaker off, D8h reports it",
         {0xD1, 0xD3, 0xD8},
         [](Dsp& d) {
             // D1h was sent first, so that D3h has a speaker to turn off.
             EXPECT_FALSE(d.dsp.speakerOn());
             EXPECT_EQ(d.answer(), (std::vector<int>{0x00}));
         }},
        {"E1h answers version 4.05",
         {0xE1},
         [](Dsp& d) {
             EXPECT_EQ(d.answer(), (std::vector<int>{4, 5}));
         }},
        {"E0h gives no answer", {0xE0, 0x55}, [](Dsp& d) { EXPECT_TRUE(d.answer().empty()); }},
        {"an unknown byte changes nothing",
         {0x01},
         [](Dsp& d) {
             EXPECT_FALSE(d.dsp.transferActive());
             EXPECT_TRUE(d.answer().empty());
         }},
    };
    for (const Effect& e : effects) {
        SCOPED_TRACE(e.name);
        // A new machine for each row keeps one command's state out of the next check.
        Dsp d;
        d.send(e.bytes);
        e.check(d);
    }
}

// Channels 1 (8-bit) and 5 (16-bit) in auto-init mode over 32K transfers, unmasked.
void ProgramChannels() {
    struct Ports {
        uint16_t mask, clear, mode, address, count;
    };
    // Channel 5 is channel 1 of the second controller, so the same values serve both sets of
    // ports.
    for (const Ports& p : {Ports{0x0A, 0x0C, 0x0B, 0x02, 0x03}, Ports{0xD4, 0xD8, 0xD6, 0xC4, 0xC6}}) {
        // Bit 2 masks the channel selected by the low bits, so no transfer can start while it is
        // half programmed.
        PortOut(p.mask, 0x05);
        // Resets the controller's byte flip-flop. Without it the address and count pairs below
        // could be taken high byte first.
        PortOut(p.clear, 0);
        PortOut(p.mode, 0x59);
        PortOut(p.address, 0);
        PortOut(p.address, 0);
        // The count register holds one less than the number of transfers: 7FFFh gives 32768.
        PortOut(p.count, 0xFF);
        PortOut(p.count, 0x7F);
        PortOut(p.mask, 0x01);
    }
}

// Pause and continue act only on output of their own width.
TEST(DspCommands, PauseContinueAndExitAutoInitActOnTheirOwnWidth) {
    struct Case {
        int start;          // B6h (16-bit) or C6h (8-bit) auto-init output
        int pause, resume;  // commands sent while it runs
        bool pauses;        // whether the output stops taking samples
    };
    for (const Case& c : {Case{0xC6, 0xD0, 0xD4, true}, Case{0xC6, 0xD5, 0xD6, false},
                          Case{0xB6, 0xD5, 0xD6, true}, Case{0xB6, 0xD0, 0xD4, false}}) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.pause));
        Dsp d;
        ProgramChannels();
        // A length of 0FFFh makes blocks of 4096 samples.
        d.send({0x40, 156, c.start, 0x00, 0xFF, 0x0F});
        d.m.advance(1'000'000);
        d.dsp.sync();
        const uint64_t before = d.dsp.samplesFetched();
        // Without this, output that never started would look the same as paused output below.
        EXPECT_GT(before, 0u);
        d.send({c.pause});
        d.m.advance(1'000'000);
        d.dsp.sync();
        const uint64_t paused = d.dsp.samplesFetched();
        EXPECT_EQ(paused == before, c.pauses);
        d.send({c.resume});
        d.m.advance(1'000'000);
        d.dsp.sync();
        // Holds in every row: paused output has resumed, and output the pause did not touch has
        // kept running.
        EXPECT_GT(d.dsp.samplesFetched(), paused);
    }
}

// Auto-init output starts its block again at the end; single-cycle output stops.
TEST(DspCommands, AutoInitCommandsRunOnAndSingleCycleCommandsStop) {
    struct Case {
        std::vector<int> bytes;  // 16-sample blocks
        bool runsOn;
    };
    // Bit 2 of the B0h and C0h commands selects auto-init: B4h and C6h have it, B0h and C2h do
    // not.
    for (const Case& c : {Case{{0x14, 0x0F, 0x00}, false}, Case{{0x48, 0x0F, 0x00, 0x1C}, true},
                          Case{{0x48, 0x0F, 0x00, 0x90}, true}, Case{{0x48, 0x0F, 0x00, 0x91}, false},
                          Case{{0xB0, 0x00, 0x0F, 0x00}, false}, Case{{0xB4, 0x00, 0x0F, 0x00}, true},
                          Case{{0xC2, 0x00, 0x0F, 0x00}, false}, Case{{0xC6, 0x00, 0x0F, 0x00}, true}}) {
        SCOPED_TRACE(c.bytes.front());
        Dsp d;
        ProgramChannels();
        d.send({0x40, 156});
        d.send(c.bytes);
        d.m.advance(10'000'000);
        d.dsp.sync();
        EXPECT_EQ(d.dsp.transferActive(), c.runsOn);
        // Single-cycle output may raise one interrupt at its end, so only a second one proves that
        // the block started again.
        EXPECT_EQ(d.dsp.interruptsRaised() > 1, c.runsOn);
    }
}

TEST(DspCommands, ExitAutoInitEndsOnlyOutputOfItsOwnWidth) {
    struct Case {
        int start, exit;
        bool ends;
    };
    for (const Case& c :
         {Case{0xC6, 0xDA, true}, Case{0xC6, 0xD9, false}, Case{0xB6, 0xD9, true}, Case{0xB6, 0xDA, false}}) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.exit));
        Dsp d;
        ProgramChannels();
        // The exit command follows the start with no advance between them, so it arrives while
        // auto-init output is active. DAh addresses 8-bit output and D9h 16-bit output.
        d.send({0x40, 156, c.start, 0x00, 0x0F, 0x00, c.exit});
        d.m.advance(10'000'000);
        d.dsp.sync();
        EXPECT_EQ(d.dsp.transferActive(), !c.ends);
    }
}

}  // namespace
}  // namespace frost
