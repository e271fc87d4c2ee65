// The UltraSound's GF1 as a program sees it through its ports: DRAM access,
// voice playback (interpolation, loop and stop, ramps, volume, pan), the
// reset and active-voice registers, the timers with their status bits and
// acknowledge, the IRQ latch, and the promises of its status port.
#include "machine/gf1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "board_fixture.h"
#include "dos/api.h"
#include "machine/audio.h"
#include "machine/board.h"
#include "machine/pic.h"

namespace frost::test {
namespace {

constexpr uint16_t kBase = 0x240;

// ---- The register protocol, as a driver speaks it
void SelectVoice(int voice) {
    PortOut(kBase + 0x102, static_cast<uint8_t>(voice));
}
void Set16(uint8_t reg, uint16_t value) {
    PortOut(kBase + 0x103, reg);
    PortOutW(kBase + 0x104, value);
}
void Set8(uint8_t reg, uint8_t value) {
    PortOut(kBase + 0x103, reg);
    PortOut(kBase + 0x105, value);
}
uint8_t Get8(uint8_t reg) {
    PortOut(kBase + 0x103, static_cast<uint8_t>(reg | 0x80));
    return PortIn(kBase + 0x105);
}
uint16_t Get16(uint8_t reg) {
    PortOut(kBase + 0x103, static_cast<uint8_t>(reg | 0x80));
    return PortInW(kBase + 0x104);
}
void SetDramAddress(uint32_t address) {
    Set16(0x43, static_cast<uint16_t>(address));
    Set8(0x44, static_cast<uint8_t>(address >> 16));
}
void Poke(uint32_t address, uint8_t value) {
    SetDramAddress(address);
    PortOut(kBase + 0x107, value);
}
uint8_t Peek(uint32_t address) {
    SetDramAddress(address);
    return PortIn(kBase + 0x107);
}
// An address register pair: high word address bits 19-7, low word bits 6-0
// above a 9-bit fraction.
void SetAddress(uint8_t highReg, uint32_t address, uint16_t fraction9 = 0) {
    Set16(highReg, static_cast<uint16_t>((address >> 7) & 0x1FFF));
    Set16(static_cast<uint8_t>(highReg + 1), static_cast<uint16_t>(((address & 0x7F) << 9) | fraction9));
}

struct VoiceSetup {
    uint32_t start = 0;
    uint16_t startFraction9 = 0;
    uint32_t loopStart = 0;
    uint32_t end = 0;
    uint16_t frequency = 1024;
    uint16_t volume = 0xFFF0;
    uint8_t pan = 0;
    uint8_t mode = 0;  // voice control with bit 0 clear: 0 one-shot, 8 looped
};

void StartVoice(int voice, const VoiceSetup& s) {
    SelectVoice(voice);
    Set8(0x0D, 2);
    Set8(0x00, 2);
    Set16(0x01, s.frequency);
    SetAddress(0x0A, s.start, s.startFraction9);
    SetAddress(0x02, s.loopStart);
    SetAddress(0x04, s.end);
    Set16(0x09, s.volume);
    Set8(0x0C, s.pan);
    Set8(0x00, s.mode);
}

// A GF1 on a machine of its own, not attached to an audio stream, so that
// a test renders exactly the frames it wants to look at.
class Gf1Test : public ::testing::Test {
  protected:
    void SetUp() override { Fresh(); }
    // A new machine with a card just powered on.
    void Fresh() {
        machine_.reset();
        machine_ = std::make_unique<Machine>();
        card_ = &machine_->install<Gf1>(*machine_, AtIrqBus(machine_->pic()));
    }
    void TearDown() override { machine_.reset(); }

    Gf1& card() { return *card_; }
    Machine& m() { return *machine_; }
    // Out of reset with the DAC on and the line output on.
    void Run() {
        Set8(0x4C, 3);
        PortOut(kBase, 0x09);
    }
    std::vector<int16_t> Render(size_t frames) {
        std::vector<int16_t> out(2 * frames);
        card().render(out.data(), frames);
        return out;
    }

    std::unique_ptr<Machine> machine_;
    Gf1* card_ = nullptr;
};

// Full scale at full volume sits at 91 per sample step (a full-scale byte
// at 127 * 91 = 11557, about -9 dBFS); a volume of e, m gives
// (256 + m) * 2^e / 2^24 of it.
constexpr double kStep = 91.0;
double Level(int sample, uint16_t volume16, double panGain = 1.0) {
    return sample * kStep * Gf1::amplitude(static_cast<uint16_t>(volume16 >> 4)) * panGain;
}

TEST_F(Gf1Test, DramPortReadsWhatWasWrittenAndWrapsAtOneMegabyte) {
    struct Case {
        uint32_t written;
        uint32_t lands;
    };
    const Case cases[] = {
        {0x00000, 0x00000}, {0x00100, 0x00100},  {0x0FFFF, 0x0FFFF},  {0x10000, 0x10000},
        {0xFFFFF, 0xFFFFF}, {0x100005, 0x00005}, {0xABCDEF, 0xBCDEF},
    };
    uint8_t value = 0x11;
    for (const Case& c : cases) {
        Poke(c.written, value);
        EXPECT_EQ(card().dram(c.lands), value) << std::hex << c.written;
        EXPECT_EQ(Peek(c.lands), value) << std::hex << c.written;
        // The port does not move on: a second read gives the same byte.
        EXPECT_EQ(PortIn(kBase + 0x107), value);
        value = static_cast<uint8_t>(value + 0x22);
    }
    // The probe's pattern: AAh at 0, 55h at 100h, 0 still holds AAh.
    Poke(0, 0xAA);
    Poke(0x100, 0x55);
    EXPECT_EQ(Peek(0), 0xAA);
}

TEST_F(Gf1Test, ControlRegistersReadBackTheirStopBits) {
    struct Case {
        uint8_t written;
        uint8_t reads;
    };
    // Bit 1 (stop) also stops at once, so it reads back with bit 0.
    const Case cases[] = {{0x00, 0x00}, {0x02, 0x03}, {0x01, 0x01}, {0x08, 0x08}, {0x40, 0x40}, {0x23, 0x23}};
    Run();
    SelectVoice(5);
    for (const Case& c : cases) {
        Set8(0x00, c.written);
        EXPECT_EQ(Get8(0x00), c.reads) << "voice control " << int{c.written};
        Set8(0x0D, c.written);
        EXPECT_EQ(Get8(0x0D), c.reads) << "ramp control " << int{c.written};
    }
    // Address and volume registers read back what was written.
    SetAddress(0x0A, 0x12345, 0x1AB);
    EXPECT_EQ(Get16(0x0A), 0x12345 >> 7);
    EXPECT_EQ(Get16(0x0B), ((0x12345 & 0x7F) << 9) | 0x1AB);
    Set16(0x09, 0xABC0);
    EXPECT_EQ(Get16(0x09), 0xABC0);
}

// The data path is 16 bits wide with base+105h as its high byte: a 16-bit
// register takes a word at base+104h or its two bytes, low byte first; an
// 8-bit register takes a byte at base+105h or the high byte of a word.
TEST_F(Gf1Test, DataPortsCarryWordsAndBytesAlike) {
    struct Case {
        uint8_t reg;
        bool asWord;
        uint16_t written;
        uint16_t reads;  // through the word port
    };
    const Case cases[] = {
        {0x01, true, 0x1234, 0x1234},
        {0x01, false, 0xBEEF, 0xBEEF},
        {0x0C, true, 0x0900, 0x0900},
        {0x0C, false, 0x000A, 0x0A00},
    };
    SelectVoice(9);
    for (const Case& c : cases) {
        PortOut(kBase + 0x103, c.reg);
        if (c.asWord) {
            PortOutW(kBase + 0x104, c.written);
        } else if (c.reg == 0x01) {
            PortOut(kBase + 0x104, static_cast<uint8_t>(c.written));
            PortOut(kBase + 0x105, static_cast<uint8_t>(c.written >> 8));
        } else {
            PortOut(kBase + 0x105, static_cast<uint8_t>(c.written));
        }
        EXPECT_EQ(Get16(c.reg), c.reads) << "register " << int{c.reg};
        EXPECT_EQ(Get8(c.reg), c.reads >> 8) << "register " << int{c.reg};
    }
    EXPECT_EQ(card().voice(9).frequency, 0xBEEF);
    EXPECT_EQ(card().voice(9).pan, 0x0A);
    // A register selected for reading takes no writes.
    PortOut(kBase + 0x103, 0x81);
    PortOutW(kBase + 0x104, 0x0001);
    EXPECT_EQ(card().voice(9).frequency, 0xBEEF);
}

TEST_F(Gf1Test, VoiceInterpolatesBetweenTheByteAtItsAddressAndTheNext) {
    Run();
    Poke(100, 0);
    Poke(101, 64);
    Poke(102, static_cast<uint8_t>(-64));
    // A quarter byte per frame from address 100: 0, 16, 32, 48, 64, 32, 0, -32, -64.
    StartVoice(0, {.start = 100, .loopStart = 100, .end = 200, .frequency = 256});
    const std::vector<int16_t> out = Render(9);
    const int expected[] = {0, 16, 32, 48, 64, 32, 0, -32, -64};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(out[2 * i], Level(expected[i], 0xFFF0), 1.0) << "frame " << i;
        EXPECT_EQ(out[2 * i + 1], 0) << "pan 0 is all left";
    }
    // A start between two bytes: half way from 64 toward -64 is 0, then a
    // quarter step each frame.
    StartVoice(1, {.start = 101, .startFraction9 = 256, .loopStart = 100, .end = 200, .frequency = 256});
    SelectVoice(0);
    Set8(0x00, 3);
    const std::vector<int16_t> half = Render(2);
    EXPECT_NEAR(half[0], 0, 1.0);
    EXPECT_NEAR(half[2], Level(-32, 0xFFF0), 1.0);
    // The last byte of DRAM interpolates toward byte 0: addresses wrap at 1 MB.
    SelectVoice(1);
    Set8(0x00, 3);
    Poke(0xFFFFF, 0);
    Poke(0, 64);
    StartVoice(2, {.start = 0xFFFFF, .startFraction9 = 256, .loopStart = 0, .end = 0xFFFFF, .frequency = 0});
    EXPECT_NEAR(Render(1)[0], Level(32, 0xFFF0), 1.0);
}

TEST_F(Gf1Test, EndAddressWrapsWithTheOvershootOrStopsAndHolds) {
    Run();
    // Bytes 1000..1011 hold 0..11, so each frame's output names its address.
    for (uint32_t a = 1000; a < 1012; ++a) Poke(a, static_cast<uint8_t>(a - 1000));
    struct Case {
        uint8_t mode;
        uint32_t start;
        std::vector<int> addresses;  // relative to 1000, one per frame; -1 silent
        uint8_t controlAfter;
        uint32_t positionAfter;
    };
    // Three bytes a frame with the end at 1010 and the loop start at 1000:
    // 9 + 3 passes the end by 2 and goes on at 1002. Moving down, 0 - 3
    // passes the loop start by 3 and goes on at 1007.
    const Case cases[] = {
        {0x08, 1000, {0, 3, 6, 9, 2, 5, 8, 1, 4, 7, 0}, 0x08, 1003},
        {0x00, 1000, {0, 3, 6, 9, -1, -1, -1}, 0x01, 1010},
        {0x48, 1009, {9, 6, 3, 0, 7, 4, 1, 8, 5, 2, 9}, 0x48, 1006},
        {0x40, 1009, {9, 6, 3, 0, -1, -1}, 0x41, 1000},
    };
    for (const Case& c : cases) {
        StartVoice(0,
                   {.start = c.start, .loopStart = 1000, .end = 1010, .frequency = 3 * 1024, .mode = c.mode});
        const std::vector<int16_t> out = Render(c.addresses.size());
        for (size_t i = 0; i < c.addresses.size(); ++i) {
            const double want = c.addresses[i] < 0 ? 0.0 : Level(c.addresses[i], 0xFFF0);
            EXPECT_NEAR(out[2 * i], want, 1.0) << "mode " << int{c.mode} << " frame " << i;
        }
        SelectVoice(0);
        EXPECT_EQ(Get8(0x00), c.controlAfter) << "mode " << int{c.mode};
        EXPECT_EQ(card().voice(0).position, c.positionAfter) << "mode " << int{c.mode};
    }
}

TEST_F(Gf1Test, LoopShorterThanOneStepWrapsAsOftenAsNeeded) {
    Run();
    for (uint32_t a = 500; a < 504; ++a) Poke(a, static_cast<uint8_t>(10 * (a - 499)));
    // Loop 500..503 (3 bytes) at 7 bytes a frame: 500, 507 -> 501, 508 -> 502, 509 -> 500.
    StartVoice(2, {.start = 500, .loopStart = 500, .end = 503, .frequency = 7 * 1024, .mode = 0x08});
    const std::vector<int16_t> out = Render(4);
    const int bytes[] = {10, 20, 30, 10};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[2 * i], Level(bytes[i], 0xFFF0), 1.0) << i;
}

TEST_F(Gf1Test, RampsStepOnTheirPeriodAndEndExactlyOnTheirBound) {
    Run();
    Poke(0, 100);
    struct Case {
        uint8_t rate;     // bits 7-6 period select, bits 5-0 increment
        uint8_t control;  // 0 up, 40h down
        uint8_t from;     // starting volume level (bits 15-8)
        uint8_t bound;    // the level it runs to
        size_t frames;    // until it stops
    };
    const Case cases[] = {
        {0x1F, 0x00, 0x4E, 0xF1, 85},         // 2608 / 31 = 84.1 steps of one frame
        {0x50, 0x00, 0x40, 0x80, 64 * 8},     // 1024 / 16 steps of 8 frames
        {0x81, 0x40, 0x30, 0x20, 256 * 64},   // 256 steps of 64 frames, downward
        {0xC8, 0x40, 0x90, 0x10, 256 * 512},  // 2048 / 8 steps of 512 frames
    };
    for (const Case& c : cases) {
        StartVoice(3, {.start = 0,
                       .loopStart = 0,
                       .end = 1,
                       .frequency = 0,
                       .volume = static_cast<uint16_t>(c.from << 8)});
        Set8(0x06, c.rate);
        const bool up = c.control == 0;
        Set8(0x07, up ? c.from : c.bound);
        Set8(0x08, up ? c.bound : c.from);
        Set8(0x0D, c.control);
        Render(c.frames - 1);
        const Gf1::VoiceView before = card().voice(3);
        EXPECT_EQ(before.rampControl & 3, 0) << "still running one frame early, rate " << int{c.rate};
        EXPECT_NE(before.volume, c.bound << 4);
        Render(1);
        SelectVoice(3);
        EXPECT_EQ(Get8(0x0D) & 3, 1) << "ran out: stopped, no stop request, rate " << int{c.rate};
        EXPECT_EQ(Get16(0x09), c.bound << 8) << "clamped to the bound, rate " << int{c.rate};
        Render(600);
        EXPECT_EQ(Get16(0x09), c.bound << 8) << "and stays there";
    }
    // A stop request freezes a ramp where it stands.
    StartVoice(3, {.volume = 0x1000});
    Set8(0x06, 0x01);
    Set8(0x08, 0xF0);
    Set8(0x0D, 0x00);
    Render(10);
    Set8(0x0D, 0x02);
    Render(10);
    EXPECT_EQ(Get8(0x0D) & 3, 3);
    EXPECT_EQ(Get16(0x09), 0x1000 + (10 << 4));
}

TEST_F(Gf1Test, VolumeIsLogarithmicAndPanIsConstantPower) {
    Run();
    Poke(0, 127);
    Poke(1, 127);
    struct Case {
        uint16_t volume;
        uint8_t pan;
        double left;  // fraction of the full-scale level
        double right;
    };
    const double c7 = std::cos(7 / 15.0 * std::numbers::pi / 2);
    const double s7 = std::sin(7 / 15.0 * std::numbers::pi / 2);
    const Case cases[] = {
        {0xF000, 0, 0.5, 0.0},             // (256 + 0) * 2^15 / 2^24
        {0xE000, 0, 0.25, 0.0},            // one exponent step is 6 dB
        {0xF800, 0, 0.75, 0.0},            // the mantissa is linear inside a step
        {0xFFF0, 15, 0.0, 511.0 / 512.0},  // the loudest, all right
        {0xFFF0, 7, 511.0 / 512 * c7, 511.0 / 512 * s7},
        {0x8000, 0, 1.0 / 256, 0.0},
        {0x0000, 0, 0.0, 0.0},  // 0 is silence
    };
    for (const Case& c : cases) {
        StartVoice(
            4, {.start = 0, .loopStart = 0, .end = 100, .frequency = 0, .volume = c.volume, .pan = c.pan});
        const std::vector<int16_t> out = Render(1);
        EXPECT_NEAR(out[0], 127 * kStep * c.left, 1.0) << std::hex << c.volume << " pan " << int{c.pan};
        EXPECT_NEAR(out[1], 127 * kStep * c.right, 1.0) << std::hex << c.volume << " pan " << int{c.pan};
        SelectVoice(4);
        Set8(0x00, 3);
    }
    // The two sides of a centre-ish pan carry equal power together.
    EXPECT_NEAR(c7 * c7 + s7 * s7, 1.0, 1e-12);
}

TEST_F(Gf1Test, SoundNeedsTheGf1OutOfResetTheDacAndTheLineOutput) {
    Poke(0, 100);
    Poke(1, 100);
    struct Case {
        uint8_t reset;
        uint8_t mix;
        bool sound;
    };
    const Case cases[] = {
        {0x07, 0x09, true},  {0x03, 0x08, true},  {0x01, 0x09, false},
        {0x05, 0x09, false}, {0x03, 0x0B, false},  // line out off
    };
    for (const Case& c : cases) {
        Set8(0x4C, 0x03);
        StartVoice(0, {.start = 0, .loopStart = 0, .end = 100, .frequency = 0});
        Set8(0x4C, c.reset);
        PortOut(kBase, c.mix);
        const std::vector<int16_t> out = Render(4);
        EXPECT_EQ(out[6] != 0, c.sound) << "reset " << int{c.reset} << " mix " << int{c.mix};
    }
    // Reset stops every voice and zeroes its volume; nothing plays until a
    // voice is started again.
    Set8(0x4C, 0x00);
    SelectVoice(0);
    EXPECT_EQ(Get8(0x00) & 1, 1);
    EXPECT_EQ(Get16(0x09), 0);
    Set8(0x4C, 0x07);
    EXPECT_EQ(Render(4)[6], 0);
    EXPECT_EQ(Get8(0x4C), 0x07);
}

TEST_F(Gf1Test, ActiveVoicesSetTheRateAndWhichVoicesPlay) {
    Run();
    Poke(0, 100);
    Poke(1, 100);
    struct Case {
        uint8_t written;
        int active;
        double hz;
    };
    const Case cases[] = {
        {0xCD, 14, 44100.0}, {0xDF, 32, 19293.75}, {0xC0, 14, 44100.0},
        {0xD3, 20, 30870.0}, {0x1F, 32, 19293.75},
    };
    for (const Case& c : cases) {
        Set8(0x0E, c.written);
        EXPECT_EQ(card().activeVoices(), c.active) << std::hex << int{c.written};
        EXPECT_DOUBLE_EQ(card().rate().hz(), c.hz) << std::hex << int{c.written};
        EXPECT_EQ(Get8(0x0E), 0xC0 | (c.active - 1));
        // The last active voice plays, the first one past it does not.
        for (int v : {c.active - 1, c.active}) {
            if (v >= Gf1::kVoices) continue;
            StartVoice(v, {.start = 0, .loopStart = 0, .end = 100, .frequency = 0});
            EXPECT_EQ(Render(1)[0] != 0, v < c.active) << "voice " << v << " of " << c.active;
            SelectVoice(v);
            Set8(0x00, 3);
        }
    }
}

// ---- Timers and interrupts

// Starts a timer as a driver does: count, interrupt enable, start bit.
void StartTimer(int timer, uint8_t count) {
    Set8(timer == 0 ? 0x46 : 0x47, count);
    Set8(0x45, timer == 0 ? 0x04 : 0x08);
    PortOut(kBase + 0x08, 0x04);
    PortOut(kBase + 0x09, timer == 0 ? 0x01 : 0x02);
}

TEST_F(Gf1Test, TimersExpireEveryPeriodAndSetTheirStatusBit) {
    struct Case {
        int timer;
        uint8_t count;
        Nanos period;
        uint8_t bit;
    };
    const Case cases[] = {
        {0, 236, 1600 * kUs, 0x04}, {0, 255, 80 * kUs, 0x04},   {0, 0, 256 * 80 * kUs, 0x04},
        {1, 255, 320 * kUs, 0x08},  {1, 250, 1920 * kUs, 0x08},
    };
    for (const Case& c : cases) {
        Fresh();
        Run();
        PortOut(kBase, 0x49);
        PortOut(kBase + 0x0B, 4);  // line 7
        StartTimer(c.timer, c.count);
        const Nanos started = m().now();
        for (int k = 1; k <= 3; ++k) {
            const Nanos due = started + k * c.period;
            m().runUntil(due - 1);
            EXPECT_EQ(card().irqStatus() & c.bit, 0) << "timer " << c.timer << " count " << int{c.count};
            m().runUntil(due);
            EXPECT_EQ(card().irqStatus(), c.bit) << "timer " << c.timer << " count " << int{c.count};
            EXPECT_EQ(card().interruptsRaised(), static_cast<uint64_t>(k));
            // Acknowledge: the enable bit off clears the status, on again re-arms.
            Set8(0x45, 0);
            EXPECT_EQ(card().irqStatus(), 0);
            Set8(0x45, c.timer == 0 ? 0x04 : 0x08);
        }
    }
}

TEST_F(Gf1Test, NoNewInterruptUntilTheStatusIsAcknowledged) {
    Run();
    PortOut(kBase, 0x49);
    PortOut(kBase + 0x0B, 4);
    StartTimer(0, 236);
    m().runUntil(m().now() + 10 * 1600 * kUs);
    EXPECT_EQ(card().interruptsRaised(), 1u);
    EXPECT_EQ(PortIn(kBase + 6) & 0x04, 0x04);
    // Bit 7 to timer register 4 resets the expired flags too; the timer runs on.
    PortOut(kBase + 0x08, 0x04);
    PortOut(kBase + 0x09, 0x80);
    EXPECT_EQ(PortIn(kBase + 6) & 0x04, 0);
    m().runUntil(m().now() + 1600 * kUs);
    EXPECT_EQ(card().interruptsRaised(), 2u);
    // Stopped by a start bit of 0: no more expiries.
    PortOut(kBase + 0x09, 0x00);
    Set8(0x45, 0);
    Set8(0x45, 4);
    m().runUntil(m().now() + 10 * 1600 * kUs);
    EXPECT_EQ(card().interruptsRaised(), 2u);
    EXPECT_FALSE(card().timerRunning(0));
    // A timer without its interrupt enable runs but sets nothing.
    Set8(0x45, 0);
    PortOut(kBase + 0x08, 0x04);
    PortOut(kBase + 0x09, 0x01);
    m().runUntil(m().now() + 10 * 1600 * kUs);
    EXPECT_EQ(card().irqStatus(), 0);
    EXPECT_EQ(card().interruptsRaised(), 2u);
}

TEST_F(Gf1Test, NewCountTakesEffectFromTheNextPeriodAndAStartKeepsARunningTimersPhase) {
    Run();
    PortOut(kBase, 0x49);
    PortOut(kBase + 0x0B, 4);
    StartTimer(0, 255);  // 80 us
    const Nanos started = m().now();
    m().runUntil(started + 40 * kUs);
    Set8(0x46, 250);  // 480 us from the next period on
    // Expiries at 80 us, then 80 + 480 us; a start bit written again to the
    // running timer changes nothing.
    const Nanos expiries[] = {80 * kUs, 560 * kUs, 1040 * kUs};
    for (const Nanos due : expiries) {
        m().runUntil(started + due - 1);
        EXPECT_EQ(card().irqStatus(), 0) << due;
        m().runUntil(started + due);
        EXPECT_EQ(card().irqStatus(), 0x04) << due;
        Set8(0x45, 0);
        Set8(0x45, 4);
        PortOut(kBase + 0x08, 0x04);
        PortOut(kBase + 0x09, 0x01);
    }
}

TEST_F(Gf1Test, IrqLatchChoosesTheLineTheCardRaises) {
    struct Case {
        uint8_t latch;
        int line;  // at the PIC; -1 none
    };
    const Case cases[] = {{1, 9}, {2, 5}, {3, 3}, {4, 7}, {5, 11}, {6, 12}, {7, 15}, {0, -1}};
    for (const Case& c : cases) {
        Fresh();
        Run();
        PortOut(kBase, 0x49);
        PortOut(kBase + 0x0B, c.latch);
        StartTimer(0, 255);
        m().runUntil(m().now() + 100 * kUs);
        const uint16_t expected = c.line < 0 ? 0 : static_cast<uint16_t>(1u << c.line);
        EXPECT_EQ(m().pic().requests(), expected) << "latch " << int{c.latch};
    }
    // The latch write must follow the mix control write at once: otherwise
    // it goes to the DMA latch, and with the latches disabled nothing is raised.
    struct Order {
        bool between;
        uint8_t mixAfter;
    };
    for (const Order o : {Order{true, 0x49}, Order{false, 0x41}}) {
        Fresh();
        Run();
        PortOut(kBase, 0x49);
        if (o.between) PortIn(kBase + 6);
        PortOut(kBase + 0x0B, 5);
        PortOut(kBase, o.mixAfter);
        StartTimer(0, 255);
        m().runUntil(m().now() + 100 * kUs);
        EXPECT_EQ(m().pic().requests(), 0) << "read between " << o.between;
        EXPECT_EQ(card().irqStatus(), 0x04) << "the status is set all the same";
    }
}

TEST_F(Gf1Test, StatusPortPromisesItsAnswerOnlyUntilTheNextExpiry) {
    Run();
    // Nothing running: each read costs its microsecond.
    Nanos t0 = m().now();
    for (int i = 0; i < 100; ++i) PortIn(kBase + 6);
    EXPECT_EQ(m().now() - t0, 100 * kPortAccessCost);
    // A running timer: a polling loop skips ahead and sees the bit within a
    // microsecond of the expiry, in a handful of reads.
    StartTimer(0, 236);
    const Nanos due = m().now() + 1600 * kUs;
    int reads = 0;
    while (!(PortIn(kBase + 6) & 0x04)) ++reads;
    EXPECT_GE(m().now(), due);
    EXPECT_LE(m().now(), due + kPortAccessCost);
    EXPECT_LT(reads, 10);
    // Once the bit is set it stays until acknowledged: no more promises.
    t0 = m().now();
    for (int i = 0; i < 50; ++i) PortIn(kBase + 6);
    EXPECT_EQ(m().now() - t0, 50 * kPortAccessCost);
}

TEST_F(Gf1Test, ResetStopsTheTimersAndClearsTheirStatus) {
    Run();
    PortOut(kBase, 0x49);
    PortOut(kBase + 0x0B, 4);
    StartTimer(0, 236);
    m().runUntil(m().now() + 2 * kMs);
    EXPECT_EQ(card().irqStatus(), 0x04);
    Set8(0x4C, 0);
    EXPECT_EQ(card().irqStatus(), 0);
    EXPECT_FALSE(card().timerRunning(0));
    EXPECT_EQ(Get8(0x45), 0);
}

// ---- On the board: the card's output in the machine's audio stream

class Gf1BoardTest : public BoardTest {};

TEST_F(Gf1BoardTest, EachWriteIsHeardAtItsOwnTimeInTheHostStream) {
    std::vector<int16_t> heard;
    device<AudioStream>().setSink(
        [&heard](const int16_t* s, size_t frames) { heard.insert(heard.end(), s, s + 2 * frames); });
    Set8(0x4C, 3);
    PortOut(kBase, 0x09);
    Poke(0, 100);
    Poke(1, 100);
    // A steady level at volume 0 from the start; full volume from 15.3 ms,
    // stopped at 33.7 ms (between the stream's 10 ms blocks): all panned left.
    StartVoice(0, {.start = 0, .loopStart = 0, .end = 1, .frequency = 0, .volume = 0, .mode = 0x08});
    const auto writeAt = [&](Nanos when, auto&& action) {
        m().runUntil(when);
        action();
    };
    writeAt(15 * kMs + 300 * kUs, [] { Set16(0x09, 0xFFF0); });
    const Nanos on = m().now();
    writeAt(33 * kMs + 700 * kUs, [] { Set8(0x00, 3); });
    const Nanos off = m().now();
    m().runUntil(60 * kMs);
    device<AudioStream>().flush();
    ASSERT_GE(heard.size(), 2u * 2600);
    const auto frameOf = [](Nanos t) { return static_cast<size_t>(t * 44100 / kNanosPerSecond); };
    const double level = Level(100, 0xFFF0);
    const size_t edge = 64;  // the resampler's ringing around a step (1.5 ms)
    for (size_t f = 0; f + 2 < heard.size() / 2; ++f) {
        const int16_t left = heard[2 * f];
        const int16_t right = heard[2 * f + 1];
        if (f + edge < frameOf(on) || (f > frameOf(off) + edge)) {
            EXPECT_EQ(left, 0) << "frame " << f;
        } else if (f > frameOf(on) + edge && f + edge < frameOf(off)) {
            EXPECT_NEAR(left, level, level * 0.01) << "frame " << f;
        }
        EXPECT_NEAR(right, 0, 2) << "frame " << f;
    }
}

TEST_F(Gf1BoardTest, RegisterReadsSeeTheVoiceAsOfNow) {
    Set8(0x4C, 3);
    PortOut(kBase, 0x09);
    // 441 bytes at one byte a frame: the voice reaches its end 10 ms after
    // its start; its ramp (2608 / 31 steps of a frame) runs out after 85
    // frames, 1.93 ms.
    StartVoice(6, {.start = 1000, .loopStart = 1000, .end = 1441, .frequency = 1024, .volume = 0x4E00});
    Set8(0x06, 31);
    Set8(0x07, 0x4E);
    Set8(0x08, 0xF1);
    Set8(0x0D, 0x00);
    const Nanos start = m().now();
    struct Probe {
        Nanos after;
        uint8_t ramp;
        uint8_t voice;
    };
    for (const Probe p : {Probe{1 * kMs, 0, 0}, Probe{3 * kMs, 1, 0}, Probe{11 * kMs, 1, 1}}) {
        m().runUntil(start + p.after);
        SelectVoice(6);
        EXPECT_EQ(Get8(0x0D) & 3, p.ramp) << p.after;
        EXPECT_EQ(Get8(0x00) & 3, p.voice) << p.after;
        if (p.ramp) {
            EXPECT_EQ(Get16(0x09), 0xF100) << p.after;
        }
    }
    EXPECT_EQ(Get16(0x0A), 1441 >> 7);
    EXPECT_EQ(Get16(0x0B), (1441 & 0x7F) << 9);
}

}  // namespace
}  // namespace frost::test
