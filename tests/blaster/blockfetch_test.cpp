// Moving DMA data in blocks must give exactly what moving it one unit at a
// time gives: the 8237 on its own over seeded random programs, and the DSP
// over a run whose DMA registers and memory change in the middle of blocks.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "dos/api.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/sbdsp.h"

namespace frost {
namespace {

constexpr Nanos kUs = 1000;

void ProgramChannel(int c, uint8_t mode, uint8_t page, uint16_t address, uint16_t count) {
    static const uint8_t pages[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    const bool high = c >= 4;
    const uint16_t maskPort = high ? 0xD4 : 0x0A;
    const uint16_t addressPort =
        high ? static_cast<uint16_t>(0xC0 + (c - 4) * 4) : static_cast<uint16_t>(c * 2);
    const uint16_t countPort =
        high ? static_cast<uint16_t>(addressPort + 2) : static_cast<uint16_t>(addressPort + 1);
    PortOut(maskPort, static_cast<uint8_t>((c & 3) | 4));
    PortOut(high ? 0xD8 : 0x0C, 0);
    PortOut(high ? 0xD6 : 0x0B, static_cast<uint8_t>(mode | (c & 3)));
    PortOut(addressPort, static_cast<uint8_t>(address));
    PortOut(addressPort, static_cast<uint8_t>(address >> 8));
    PortOut(pages[c], page);
    PortOut(countPort, static_cast<uint8_t>(count));
    PortOut(countPort, static_cast<uint8_t>(count >> 8));
    PortOut(maskPort, static_cast<uint8_t>(c & 3));
}

struct Step {
    size_t units;
    bool unmaskFirst;
};

struct Outcome {
    std::vector<uint8_t> bytes;
    std::vector<size_t> moved;
    std::vector<Dma::Channel> states;
    bool operator==(const Outcome& o) const {
        if (bytes != o.bytes || moved != o.moved || states.size() != o.states.size()) return false;
        for (size_t i = 0; i < states.size(); ++i) {
            const Dma::Channel& a = states[i];
            const Dma::Channel& b = o.states[i];
            if (a.currentAddress != b.currentAddress || a.currentCount != b.currentCount ||
                a.masked != b.masked || a.terminalCount != b.terminalCount)
                return false;
        }
        return true;
    }
};

TEST(DmaBlockTransfer, MovesWhatUnitTransfersMoveOverRandomPrograms) {
    Machine m;
    Dma& dma = m.install<Dma>(m);
    std::mt19937 random(20261224);
    // Memory with a pattern that differs from byte to byte, near the top of
    // conventional memory too (page 10h wraps at its end).
    for (uint32_t a = 0; a < kConventionalBytes; ++a) *m.at(a) = static_cast<uint8_t>(a * 131 + (a >> 9));

    for (int program = 0; program < 400; ++program) {
        const int c = static_cast<int>(random() % 8);
        static const uint8_t kinds[] = {0x00, 0x04, 0x08, 0x08, 0x08};  // verify, write, read (most)
        const uint8_t mode = static_cast<uint8_t>(kinds[random() % 5] | (random() % 2 ? 0x10 : 0) |
                                                  (random() % 4 == 0 ? 0x20 : 0) | 0x40);
        const uint8_t page = static_cast<uint8_t>(random() % 3 == 0 ? 0x10 : random() % 0x12);
        // Addresses near both ends of the page, counts short and long.
        const uint16_t address = static_cast<uint16_t>(random() % 2 ? random() % 64 : 0xFFFF - random() % 64);
        const uint16_t count = static_cast<uint16_t>(random() % 2 ? random() % 100 : random() % 0x10000);
        std::vector<Step> steps;
        for (int s = 0; s < 6; ++s) steps.push_back({random() % 3000, random() % 3 == 0});

        auto run = [&](bool blocks) {
            PortIn(0x08);  // the status read clears the terminal-count flags
            PortIn(0xD0);
            ProgramChannel(c, mode, page, address, count);
            Outcome o;
            for (const Step& s : steps) {
                if (s.unmaskFirst) PortOut(c >= 4 ? 0xD4 : 0x0A, static_cast<uint8_t>(c & 3));
                std::vector<uint8_t> bytes(s.units * (c >= 4 ? 2 : 1), 0xA5);
                size_t moved = 0;
                if (blocks) {
                    moved = dma.transferBlock(c, bytes.data(), s.units);
                } else {
                    uint16_t value = 0;
                    while (moved < s.units && dma.transfer(c, value)) {
                        bytes[moved * (c >= 4 ? 2 : 1)] = static_cast<uint8_t>(value);
                        if (c >= 4) bytes[moved * 2 + 1] = static_cast<uint8_t>(value >> 8);
                        ++moved;
                    }
                }
                bytes.resize(moved * (c >= 4 ? 2 : 1));
                o.bytes.insert(o.bytes.end(), bytes.begin(), bytes.end());
                o.moved.push_back(moved);
                o.states.push_back(dma.channel(c));
            }
            return o;
        };
        const Outcome units = run(false);
        const Outcome blocks = run(true);
        ASSERT_TRUE(units == blocks) << "program " << program << ": channel " << c << " mode " << int{mode}
                                     << " page " << int{page} << " address " << address << " count " << count;
    }
}

// One run of the DSP playing an auto-initialised 8-bit block while the
// program rewrites the block's memory, masks and unmasks the channel, points
// it elsewhere and pauses the DSP, each in the middle of a block. With
// `everyFrame` the DSP is brought up to date after every frame, so each
// catch-up takes one sample; otherwise it catches up only when it must.
struct DspRun {
    std::vector<int16_t> output;
    uint64_t fetched = 0;
    uint64_t interrupts = 0;
    uint16_t address = 0;
    uint16_t count = 0;
};

DspRun PlayWithChangesMidBlock(bool everyFrame) {
    Machine m;
    Dma& dma = m.install<Dma>(m);
    SbDsp& dsp = m.install<SbDsp>(m, dma, IrqLine(m.pic(), 7));
    m.setVector(0x0F, [] {
        PortIn(0x22E);
        PortOut(0x20, 0x20);
    });
    PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~0x80));
    for (uint32_t i = 0; i < 0x200; ++i) *m.at(0x40000 + i) = static_cast<uint8_t>(i * 7 + 3);

    const Nanos period = 100 * kUs;  // time constant 156
    auto until = [&](Nanos t) {
        if (everyFrame) {
            while (m.now() + period < t) {
                m.runUntil(m.now() + period);
                dsp.sync();
            }
        }
        m.runUntil(t);
    };
    auto dspWrite = [](uint8_t v) {
        while (PortIn(0x22C) & 0x80) {
        }
        PortOut(0x22C, v);
    };

    ProgramChannel(1, 0x58, 0x04, 0x0000, 63);  // 64 bytes from 40000h, auto-initialise
    for (uint8_t b : {0x40, 156, 0x48, 31, 0, 0x1C}) dspWrite(b);
    const Nanos start = m.now();
    until(start + 1234 * kUs);
    for (uint32_t i = 20; i < 60; ++i) *m.at(0x40000 + i) = static_cast<uint8_t>(0xF0 - i);
    until(start + 2050 * kUs);
    PortOut(0x0A, 0x05);
    until(start + 2500 * kUs);
    PortOut(0x0A, 0x01);
    until(start + 3130 * kUs);
    ProgramChannel(1, 0x58, 0x04, 0x0100, 40);  // another place, another length
    until(start + 4321 * kUs);
    dspWrite(0xD0);
    until(start + 5000 * kUs);
    dspWrite(0xD4);
    until(start + 6555 * kUs);
    PortOut(0x0C, 0);
    PortIn(0x02);  // a read of the address register catches the DSP up too
    until(start + 8000 * kUs);
    DspRun r;
    r.output = dsp.takeOutput();
    r.fetched = dsp.samplesFetched();
    r.interrupts = dsp.interruptsRaised();
    r.address = dma.channel(1).currentAddress;
    r.count = dma.channel(1).currentCount;
    return r;
}

TEST(DspBlockFetch, PlaysWhatFetchingEachSampleOnItsOwnPlays) {
    const DspRun each = PlayWithChangesMidBlock(true);
    const DspRun blocks = PlayWithChangesMidBlock(false);
    // The run did what it is meant to: it played, was held by the mask and
    // the pause, and went through several blocks.
    EXPECT_GT(each.fetched, 50u);
    EXPECT_LT(each.fetched, 80u);
    EXPECT_GE(each.interrupts, 2u);
    ASSERT_EQ(each.output.size(), blocks.output.size());
    EXPECT_EQ(each.output, blocks.output);
    EXPECT_EQ(each.fetched, blocks.fetched);
    EXPECT_EQ(each.interrupts, blocks.interrupts);
    EXPECT_EQ(each.address, blocks.address);
    EXPECT_EQ(each.count, blocks.count);
}

}  // namespace
}  // namespace frost
