// The BIOS: timer tick (INT 08h, 1Ch), keyboard (INT 09h, 16h, 1Bh), video
// (INT 10h) and the teletype the console output goes through.
#include <algorithm>
#include <cstring>

#include "dos/costs.h"
#include "dos/dos.h"
#include "machine/pic.h"
#include "machine/speaker.h"
#include "machine/vga.h"

namespace frost {

// ---------------------------------------------------------------------------
// Default palette
// ---------------------------------------------------------------------------

const std::array<uint8_t, 768>& DefaultPalette() {
    static const std::array<uint8_t, 768> palette = [] {
        std::array<uint8_t, 768> p{};
        static constexpr uint8_t ega[16][3] = {
            {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
            {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
            {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
            {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
        static constexpr uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                              0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
        // Level sets (lo, a, b, c, hi) of the nine blocks: brightness high,
        // medium, low; within each saturation high, medium, low.
        static constexpr uint8_t levels[9][5] = {
            {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
            {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
            {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
        // The colour wheel, as indices into a level set (0 lo, 1 a, 2 b, 3 c, 4 hi).
        static constexpr uint8_t wheel[24][3] = {
            {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
            {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
            {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) p[3 * i + c] = ega[i][c];
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) p[3 * (16 + i) + c] = greys[i];
        for (int block = 0; block < 9; ++block)
            for (int k = 0; k < 24; ++k)
                for (int c = 0; c < 3; ++c) p[3 * (32 + 24 * block + k) + c] = levels[block][wheel[k][c]];
        return p;  // 248..255 stay black
    }();
    return palette;
}

// ---------------------------------------------------------------------------
// BIOS data area helpers
// ---------------------------------------------------------------------------

uint8_t Dos::bda(uint16_t offset) const {
    return *const_cast<Machine&>(machine_).at(0x400u + offset);
}
uint16_t Dos::bdaWord(uint16_t offset) const {
    return static_cast<uint16_t>(bda(offset) | (bda(static_cast<uint16_t>(offset + 1)) << 8));
}
void Dos::setBda(uint16_t offset, uint8_t value) {
    *machine_.at(0x400u + offset) = value;
}
void Dos::setBdaWord(uint16_t offset, uint16_t value) {
    setBda(offset, static_cast<uint8_t>(value));
    setBda(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

void Dos::installBios() {
    Machine& m = machine_;
    std::memset(m.at(0x400), 0, 256);
    setBdaWord(kBdaKeyHead, kBdaKeyBufferStart);
    setBdaWord(kBdaKeyTail, kBdaKeyBufferStart);
    setBdaWord(kBdaBufferStartPtr, kBdaKeyBufferStart);
    setBdaWord(kBdaBufferEndPtr, kBdaKeyBufferEnd);
    setBda(kBdaRows, 24);
    setBdaWord(0x13, static_cast<uint16_t>(kArenaEnd / 64));  // conventional memory in KB

    m.setVector(0x08, &Dos::Int08);
    m.setVector(0x09, &Dos::Int09);
    m.setVector(0x10, &Dos::Int10);
    m.setVector(0x16, &Dos::Int16);
    m.setVector(0x1B, &Dos::Int1B);
    m.setVector(0x1C, &Dos::Int1C);
    // Lines nobody claims get a handler that acknowledges them, so a stray
    // request never blocks its controller.
    for (uint8_t v = 0x0A; v <= 0x0F; ++v) m.setVector(v, &Dos::IrqMaster);
    for (uint8_t v = 0x70; v <= 0x77; ++v) m.setVector(v, &Dos::IrqSlave);

    // POST: the timer at its full count (18.2 Hz), the screen in text mode.
    m.portOut(0x43, 0x36);
    m.portOut(0x40, 0x00);
    m.portOut(0x40, 0x00);
    setVideoMode(0x03);
}

// ---------------------------------------------------------------------------
// Timer tick
// ---------------------------------------------------------------------------

void Dos::Int08() {
    Dos& dos = get();
    uint32_t ticks = static_cast<uint32_t>(dos.bdaWord(kBdaTicks)) |
                     (static_cast<uint32_t>(dos.bdaWord(kBdaTicks + 2)) << 16);
    if (++ticks >= kTicksPerDay) {
        ticks = 0;
        dos.setBda(kBdaMidnight, 1);
    }
    dos.setBdaWord(kBdaTicks, static_cast<uint16_t>(ticks));
    dos.setBdaWord(kBdaTicks + 2, static_cast<uint16_t>(ticks >> 16));
    Registers regs;
    dos.machine_.softwareInterrupt(0x1C, regs);
    dos.machine_.portOut(0x20, 0x20);
}

void Dos::Int1C() {}

void Dos::IrqMaster() {
    get().machine_.portOut(0x20, 0x20);
}

void Dos::IrqSlave() {
    Machine& m = get().machine_;
    m.portOut(0xA0, 0x20);
    m.portOut(0x20, 0x20);
}

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------

namespace {

constexpr uint16_t kNone = 0xFFFF;

// Words stored for a make code: plain, with Shift, with Ctrl, with Alt.
struct KeyWords {
    uint16_t plain, shift, ctrl, alt;
};

// Scan codes 00h..58h of the US layout. Letters carry their lower-case form
// here; Caps Lock swaps the plain and shifted columns for them.
constexpr KeyWords kKeys[0x59] = {
    /*00*/ {kNone, kNone, kNone, kNone},
    /*01 Esc*/ {0x011B, 0x011B, 0x011B, 0x0100},
    /*02 1*/ {0x0231, 0x0221, kNone, 0x7800},
    /*03 2*/ {0x0332, 0x0340, 0x0300, 0x7900},
    /*04 3*/ {0x0433, 0x0423, kNone, 0x7A00},
    /*05 4*/ {0x0534, 0x0524, kNone, 0x7B00},
    /*06 5*/ {0x0635, 0x0625, kNone, 0x7C00},
    /*07 6*/ {0x0736, 0x075E, 0x071E, 0x7D00},
    /*08 7*/ {0x0837, 0x0826, kNone, 0x7E00},
    /*09 8*/ {0x0938, 0x092A, kNone, 0x7F00},
    /*0A 9*/ {0x0A39, 0x0A28, kNone, 0x8000},
    /*0B 0*/ {0x0B30, 0x0B29, kNone, 0x8100},
    /*0C -*/ {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    /*0D =*/{0x0D3D, 0x0D2B, kNone, 0x8300},
    /*0E Backspace*/ {0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    /*0F Tab*/ {0x0F09, 0x0F00, 0x9400, 0xA500},
    /*10 q*/ {0x1071, 0x1051, 0x1011, 0x1000},
    /*11 w*/ {0x1177, 0x1157, 0x1117, 0x1100},
    /*12 e*/ {0x1265, 0x1245, 0x1205, 0x1200},
    /*13 r*/ {0x1372, 0x1352, 0x1312, 0x1300},
    /*14 t*/ {0x1474, 0x1454, 0x1414, 0x1400},
    /*15 y*/ {0x1579, 0x1559, 0x1519, 0x1500},
    /*16 u*/ {0x1675, 0x1655, 0x1615, 0x1600},
    /*17 i*/ {0x1769, 0x1749, 0x1709, 0x1700},
    /*18 o*/ {0x186F, 0x184F, 0x180F, 0x1800},
    /*19 p*/ {0x1970, 0x1950, 0x1910, 0x1900},
    /*1A [*/ {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
    /*1B ]*/ {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
    /*1C Enter*/ {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    /*1D Ctrl*/ {kNone, kNone, kNone, kNone},
    /*1E a*/ {0x1E61, 0x1E41, 0x1E01, 0x1E00},
    /*1F s*/ {0x1F73, 0x1F53, 0x1F13, 0x1F00},
    /*20 d*/ {0x2064, 0x2044, 0x2004, 0x2000},
    /*21 f*/ {0x2166, 0x2146, 0x2106, 0x2100},
    /*22 g*/ {0x2267, 0x2247, 0x2207, 0x2200},
    /*23 h*/ {0x2368, 0x2348, 0x2308, 0x2300},
    /*24 j*/ {0x246A, 0x244A, 0x240A, 0x2400},
    /*25 k*/ {0x256B, 0x254B, 0x250B, 0x2500},
    /*26 l*/ {0x266C, 0x264C, 0x260C, 0x2600},
    /*27 ;*/ {0x273B, 0x273A, kNone, 0x2700},
    /*28 '*/ {0x2827, 0x2822, kNone, 0x2800},
    /*29 `*/ {0x2960, 0x297E, kNone, 0x2900},
    /*2A LShift*/ {kNone, kNone, kNone, kNone},
    /*2B \*/ {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    /*2C z*/ {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
    /*2D x*/ {0x2D78, 0x2D58, 0x2D18, 0x2D00},
    /*2E c*/ {0x2E63, 0x2E43, 0x2E03, 0x2E00},
    /*2F v*/ {0x2F76, 0x2F56, 0x2F16, 0x2F00},
    /*30 b*/ {0x3062, 0x3042, 0x3002, 0x3000},
    /*31 n*/ {0x316E, 0x314E, 0x310E, 0x3100},
    /*32 m*/ {0x326D, 0x324D, 0x320D, 0x3200},
    /*33 ,*/ {0x332C, 0x333C, kNone, 0x3300},
    /*34 .*/ {0x342E, 0x343E, kNone, 0x3400},
    /*35 /*/ {0x352F, 0x353F, kNone, 0x3500},
    /*36 RShift*/ {kNone, kNone, kNone, kNone},
    /*37 pad **/ {0x372A, 0x372A, 0x9600, 0x3700},
    /*38 Alt*/ {kNone, kNone, kNone, kNone},
    /*39 Space*/ {0x3920, 0x3920, 0x3920, 0x3920},
    /*3A Caps*/ {kNone, kNone, kNone, kNone},
    /*3B F1*/ {0x3B00, 0x5400, 0x5E00, 0x6800},
    /*3C F2*/ {0x3C00, 0x5500, 0x5F00, 0x6900},
    /*3D F3*/ {0x3D00, 0x5600, 0x6000, 0x6A00},
    /*3E F4*/ {0x3E00, 0x5700, 0x6100, 0x6B00},
    /*3F F5*/ {0x3F00, 0x5800, 0x6200, 0x6C00},
    /*40 F6*/ {0x4000, 0x5900, 0x6300, 0x6D00},
    /*41 F7*/ {0x4100, 0x5A00, 0x6400, 0x6E00},
    /*42 F8*/ {0x4200, 0x5B00, 0x6500, 0x6F00},
    /*43 F9*/ {0x4300, 0x5C00, 0x6600, 0x7000},
    /*44 F10*/ {0x4400, 0x5D00, 0x6700, 0x7100},
    /*45 Num*/ {kNone, kNone, kNone, kNone},
    /*46 Scroll*/ {kNone, kNone, kNone, kNone},
    // Keypad: the shifted column is the digit (Num Lock or Shift).
    /*47 Home 7*/ {0x4700, 0x4737, 0x7700, kNone},
    /*48 Up 8*/ {0x4800, 0x4838, 0x8D00, kNone},
    /*49 PgUp 9*/ {0x4900, 0x4939, 0x8400, kNone},
    /*4A pad -*/ {0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    /*4B Left 4*/ {0x4B00, 0x4B34, 0x7300, kNone},
    /*4C pad 5*/ {0x4C00, 0x4C35, 0x8F00, kNone},
    /*4D Right 6*/ {0x4D00, 0x4D36, 0x7400, kNone},
    /*4E pad +*/ {0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    /*4F End 1*/ {0x4F00, 0x4F31, 0x7500, kNone},
    /*50 Down 2*/ {0x5000, 0x5032, 0x9100, kNone},
    /*51 PgDn 3*/ {0x5100, 0x5133, 0x7600, kNone},
    /*52 Ins 0*/ {0x5200, 0x5230, 0x9200, kNone},
    /*53 Del .*/ {0x5300, 0x532E, 0x9300, kNone},
    /*54*/ {kNone, kNone, kNone, kNone},
    /*55*/ {kNone, kNone, kNone, kNone},
    /*56*/ {kNone, kNone, kNone, kNone},
    /*57 F11*/ {0x8500, 0x8700, 0x8900, 0x8B00},
    /*58 F12*/ {0x8600, 0x8800, 0x8A00, 0x8C00},
};

// Grey keys (E0h-prefixed): plain, Ctrl, Alt. AL is 0 so that INT 16h
// AH=00h hands them over as extended keys.
struct GreyKey {
    uint8_t scan;
    uint16_t plain, ctrl, alt;
};
constexpr GreyKey kGreyKeys[] = {
    {0x47, 0x4700, 0x7700, 0x9700}, {0x48, 0x4800, 0x8D00, 0x9800}, {0x49, 0x4900, 0x8400, 0x9900},
    {0x4B, 0x4B00, 0x7300, 0x9B00}, {0x4D, 0x4D00, 0x7400, 0x9D00}, {0x4F, 0x4F00, 0x7500, 0x9F00},
    {0x50, 0x5000, 0x9100, 0xA000}, {0x51, 0x5100, 0x7600, 0xA100}, {0x52, 0x5200, 0x9200, 0xA200},
    {0x53, 0x5300, 0x9300, 0xA300}, {0x1C, 0x1C0D, 0x1C0A, 0xA600}, {0x35, 0x352F, 0x9500, 0xA400},
};

constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10, kNumLock = 0x20, kCapsLock = 0x40, kInsert = 0x80;

bool IsLetter(uint8_t scan) {
    return (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32);
}

}  // namespace

bool Dos::storeKey(uint16_t word) {
    const uint16_t start = bdaWord(kBdaBufferStartPtr);
    const uint16_t end = bdaWord(kBdaBufferEndPtr);
    const uint16_t tail = bdaWord(kBdaKeyTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= end) next = start;
    if (next == bdaWord(kBdaKeyHead)) return false;  // full: the key is dropped
    setBdaWord(tail, word);
    setBdaWord(kBdaKeyTail, next);
    return true;
}

void Dos::ctrlBreak() {
    setBdaWord(kBdaKeyHead, bdaWord(kBdaBufferStartPtr));
    setBdaWord(kBdaKeyTail, bdaWord(kBdaBufferStartPtr));
    storeKey(0x0000);
    setBda(kBdaBreak, static_cast<uint8_t>(bda(kBdaBreak) | 0x80));
    Registers regs;
    machine_.softwareInterrupt(0x1B, regs);
}

void Dos::keyboardByte(uint8_t code) {
    if (skipCodes_ > 0) {
        --skipCodes_;
        return;
    }
    if (code == 0xE1) {  // Pause: E1 1D 45 E1 9D C5, not passed on
        skipCodes_ = 5;
        return;
    }
    if (code == 0xE0) {
        setBda(kBdaKeyFlags3, static_cast<uint8_t>(bda(kBdaKeyFlags3) | 0x02));
        return;
    }
    const bool grey = (bda(kBdaKeyFlags3) & 0x02) != 0;
    setBda(kBdaKeyFlags3, static_cast<uint8_t>(bda(kBdaKeyFlags3) & ~0x02));
    const bool release = (code & 0x80) != 0;
    const uint8_t scan = static_cast<uint8_t>(code & 0x7F);
    uint8_t flags = bda(kBdaShiftFlags);

    auto setFlag = [&](uint8_t bit, bool on) {
        flags = static_cast<uint8_t>(on ? (flags | bit) : (flags & ~bit));
        setBda(kBdaShiftFlags, flags);
    };
    switch (scan) {
        case 0x2A:
        case 0x36:
            // E0 2A / E0 36 are the keyboard's fake shifts around grey keys.
            if (!grey) setFlag(scan == 0x2A ? kLeftShift : kRightShift, !release);
            return;
        case 0x1D:
            setFlag(kCtrl, !release);
            return;
        case 0x38:
            setFlag(kAlt, !release);
            return;
        case 0x3A:
            if (!release) setFlag(kCapsLock, !(flags & kCapsLock));
            return;
        case 0x45:
            if (!release) setFlag(kNumLock, !(flags & kNumLock));
            return;
        case 0x46:
            // Ctrl with Break (E0 46) or Scroll Lock (46) is Ctrl-Break.
            if (!release && (flags & kCtrl)) {
                ctrlBreak();
            } else if (!release && !grey) {
                setFlag(kScrollLock, !(flags & kScrollLock));
            }
            return;
        default:
            break;
    }
    if (release) return;

    const bool shift = (flags & (kLeftShift | kRightShift)) != 0;
    const bool ctrl = (flags & kCtrl) != 0;
    const bool alt = (flags & kAlt) != 0;
    uint16_t word = kNone;
    if (grey) {
        for (const GreyKey& g : kGreyKeys)
            if (g.scan == scan) word = alt ? g.alt : ctrl ? g.ctrl : g.plain;
    } else if (scan < std::size(kKeys)) {
        const KeyWords& k = kKeys[scan];
        if (alt) {
            word = k.alt;
        } else if (ctrl) {
            word = k.ctrl;
        } else if (scan >= 0x47 && scan <= 0x53) {
            word = (shift != ((flags & kNumLock) != 0)) ? k.shift : k.plain;
        } else if (IsLetter(scan)) {
            word = (shift != ((flags & kCapsLock) != 0)) ? k.shift : k.plain;
        } else {
            word = shift ? k.shift : k.plain;
        }
    }
    if (word == kNone) return;
    if (scan == 0x52 && !ctrl && !alt && (grey || (word & 0xFF) == 0)) setFlag(kInsert, !(flags & kInsert));
    storeKey(word);
}

void Dos::Int09() {
    Dos& dos = get();
    const uint8_t code = dos.machine_.portIn(0x60);
    dos.keyboardByte(code);
    dos.machine_.portOut(0x20, 0x20);
}

void Dos::Int1B() {}

void Dos::Int16() {
    Dos& dos = get();
    Machine& m = dos.machine_;
    Registers& r = m.registers();
    m.setInterruptFlag(true);  // the BIOS lets interrupts in while it serves
    m.advance(kServiceCallCost);
    const uint8_t function = r.AH();
    auto head = [&] { return dos.bdaWord(kBdaKeyHead); };
    auto tail = [&] { return dos.bdaWord(kBdaKeyTail); };
    switch (function) {
        case 0x00:
        case 0x10: {
            if (head() == tail()) {
                if (m.hooks()) m.hooks()->keyWait();
                while (head() == tail()) {
                    m.haltUntilEvent();
                    if (head() == tail() && m.hooks()) m.hooks()->keyStillAwaited();
                }
            }
            const uint16_t at = head();
            r.AX = dos.bdaWord(at);
            uint16_t next = static_cast<uint16_t>(at + 2);
            if (next >= dos.bdaWord(kBdaBufferEndPtr)) next = dos.bdaWord(kBdaBufferStartPtr);
            dos.setBdaWord(kBdaKeyHead, next);
            break;
        }
        case 0x01:
        case 0x11: {
            // A polling read of head and tail that only looks: a program that
            // asks again and again skips ahead to the next event, as the
            // keyboard changes nothing before then.
            const uint32_t both = m.pollMemoryInService(0x400u + kBdaKeyHead, 4);
            if ((both & 0xFFFF) == (both >> 16)) {
                r.Flags |= FlagZero;
            } else {
                r.Flags = static_cast<uint16_t>(r.Flags & ~FlagZero);
                r.AX = dos.bdaWord(head());
            }
            break;
        }
        case 0x02:
        case 0x12:
            r.SetAL(dos.bda(kBdaShiftFlags));
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Video
// ---------------------------------------------------------------------------

void Dos::setVideoMode(uint8_t al) {
    const uint8_t mode = static_cast<uint8_t>(al & 0x7F);
    const bool clear = (al & 0x80) == 0;
    Vga* vga = machine_.find<Vga>();
    if (mode != 0x03 && mode != 0x13) return;
    if (vga) vga->setMode(mode);
    if (mode == 0x13) {
        if (clear) std::memset(machine_.at(Vga::kModeBase13h), 0, 0x10000);
        setBdaWord(kBdaColumns, 40);
    } else {
        if (clear)
            for (uint32_t i = 0; i < 0x8000; i += 2) {
                *machine_.at(Vga::kTextBase + i) = 0x20;
                *machine_.at(Vga::kTextBase + i + 1) = 0x07;
            }
        setBdaWord(kBdaColumns, 80);
    }
    if (vga) vga->loadDac(0, DefaultPalette().data(), 256);
    setBda(kBdaVideoMode, mode);
    setBdaWord(kBdaCursor, 0);
    setBda(kBdaRows, 24);
}

void Dos::consoleWrite(char c) {
    const uint8_t mode = bda(kBdaVideoMode);
    const int columns = mode == 0x13 ? 40 : 80;
    const int rows = 25;
    int column = bda(kBdaCursor);
    int row = bda(kBdaCursor + 1);
    auto scroll = [&] {
        if (row < rows) return;
        row = rows - 1;
        if (mode != 0x03) return;  // graphics modes draw no text here (our choice)
        uint8_t* text = machine_.at(Vga::kTextBase);
        std::memmove(text, text + 160, 160 * (rows - 1));
        for (int i = 0; i < 80; ++i) {
            text[160 * (rows - 1) + 2 * i] = 0x20;
            text[160 * (rows - 1) + 2 * i + 1] = 0x07;
        }
    };
    switch (c) {
        case '\a':
            bell();
            return;
        case '\r':
            column = 0;
            break;
        case '\n':
            ++row;
            scroll();
            break;
        case '\b':
            if (column > 0) --column;
            break;
        default:
            if (mode == 0x03)
                *machine_.at(Vga::kTextBase + 160u * row + 2u * column) = static_cast<uint8_t>(c);
            if (++column >= columns) {
                column = 0;
                ++row;
                scroll();
            }
            break;
    }
    setBda(kBdaCursor, static_cast<uint8_t>(column));
    setBda(kBdaCursor + 1, static_cast<uint8_t>(row));
    console_ += c;
    if (machine_.hooks()) machine_.hooks()->consoleOutput(c);
}

void Dos::waitUntil(Nanos when) {
    while (machine_.now() < when) {
        const Nanos next = machine_.nextEventTime();
        machine_.runUntil(std::min(next, when));
        if (machine_.hooks()) machine_.hooks()->pace();
    }
}

void Dos::bell() {
    // PIT channel 2 in mode 3 at 896 Hz, speaker gate and data on, a quarter
    // of a second, speaker off again. The caller waits for it to finish, so
    // a run of bells plays one after another.
    Machine& m = machine_;
    const uint16_t divisor = static_cast<uint16_t>(PcSpeaker::kClockHz / kBellHz);
    ++bells_;
    const bool flag = m.interruptFlag();
    m.setInterruptFlag(true);
    m.portOut(0x43, 0xB6);
    m.portOut(0x42, static_cast<uint8_t>(divisor));
    m.portOut(0x42, static_cast<uint8_t>(divisor >> 8));
    m.portOut(0x61, static_cast<uint8_t>(m.portIn(0x61) | 0x03));
    waitUntil(m.now() + config_.bellNanoseconds);
    m.portOut(0x61, static_cast<uint8_t>(m.portIn(0x61) & ~0x03));
    m.setInterruptFlag(flag);
}

void Dos::Int10() {
    Dos& dos = get();
    Machine& m = dos.machine_;
    Registers& r = m.registers();
    m.setInterruptFlag(true);
    m.advance(kServiceCallCost);
    switch (r.AH()) {
        case 0x00:
            dos.setVideoMode(r.AL());
            m.advance(kModeSetCost);
            break;
        case 0x02:  // set cursor position (page 0)
            dos.setBda(kBdaCursor, r.DL());
            dos.setBda(kBdaCursor + 1, r.DH());
            break;
        case 0x03:  // read cursor position
            r.DX = dos.bdaWord(kBdaCursor);
            r.CX = 0x0607;
            break;
        case 0x0E:
            dos.consoleWrite(static_cast<char>(r.AL()));
            break;
        case 0x0F:
            r.SetAL(dos.bda(kBdaVideoMode));
            r.SetAH(static_cast<uint8_t>(dos.bdaWord(kBdaColumns)));
            r.SetBH(0);
            break;
        default:
            break;
    }
}

}  // namespace frost
