/*
 * Derives the beam position from machine time alone, so status reads need no per-line events; a
 * single timer, set again at each retrace, counts frames and calls the host. Port writes and
 * loadDac() change the same DAC array, which scanOut() combines with machine memory into a
 * picture. Nothing is latched at retrace: scanOut() shows memory, DAC and mask as they are when it
 * is called, so the moment of the call matters.
 */
#include "machine/vga.h"

#include <algorithm>

#include "machine/muldiv.h"
#include "machine/vga_font.h"

namespace frost {

namespace {
// One line is 800 dots at 25.175 MHz: 32000000 / 1007 ns.
constexpr int64_t kLineNum = 32'000'000;
constexpr int64_t kLineDen = 1007;
}  // namespace

Nanos Vga::lineStart(int64_t line) {
    return MulDivCeil(line, kLineNum, kLineDen);
}

int64_t Vga::lineAt(Nanos time) {
    return MulDivFloor(time, kLineDen, kLineNum);
}

Nanos Vga::lastScanOut(Nanos time) {
    if (time < retraceStart(0)) return -1;
    int64_t frame = lineAt(time) / kLinesPerFrame;
    if (retraceStart(frame) > time) --frame;
    return retraceStart(frame);
}

Vga::Vga(Machine& machine) : machine_(machine), retrace_(machine) {
    machine.mapPorts(0x3C6, 0x3C9, *this);
    machine.mapPorts(0x3DA, 0x3DA, *this);
    // The first retrace still to come.
    const int64_t line = lineAt(machine.now());
    nextFrame_ = line / kLinesPerFrame;
    // The comparison is strict, so a retrace due exactly now is still scheduled.
    if (retraceStart(nextFrame_) < machine.now()) ++nextFrame_;
    scheduleRetrace();
}

void Vga::scheduleRetrace() {
    // The time comes from the frame number, not from the last callback, so delays do not add up.
    // The callback holds this, so the object must stay at its address while the timer is set.
    retrace_.schedule(retraceStart(nextFrame_), [this] { retraceDue(); });
}

void Vga::retraceDue() {
    ++framesShown_;
    ++nextFrame_;
    // The next retrace is set before the hooks run, so they find the frame counters and the timer
    // already moved on.
    scheduleRetrace();
    if (HostHooks* hooks = machine_.hooks()) {
        hooks->frameShown();
        hooks->pace();
    }
}

uint8_t Vga::read(uint16_t port, Nanos& stableUntil) {
    switch (port) {
        case 0x3DA: {
            const int64_t line = lineAt(machine_.now());
            const int64_t frameFirst = line - line % kLinesPerFrame;
            const int position = static_cast<int>(line - frameFirst);
            uint8_t status = 0;
            // edge is the line at which the status next changes, counted within the frame. At
            // position 50 it is 400, at 413 it is 414, and after the retrace it stays 449, the
            // start of the next frame.
            int edge = kLinesPerFrame;
            if (position < kDisplayedLines) {
                edge = kDisplayedLines;
            } else if (position < kRetraceLine) {
                status = 0x01;
                edge = kRetraceLine;
            } else if (position < kRetraceLine + kRetraceLines) {
                status = 0x09;
                edge = kRetraceLine + kRetraceLines;
            } else {
                status = 0x01;
            }
            stableUntil = lineStart(frameFirst + edge);
            return status;
        }
        case 0x3C6:
            return pixelMask_;
        case 0x3C7:
            return readMode_ ? 0x03 : 0x00;  // DAC state
        case 0x3C8:
            return writeIndex_;
        case 0x3C9: {
            // Reading has a side effect: three reads give red, green and blue, then the index
            // moves on. The highest offset is 255 * 3 + 2 = 767, the last byte of dac_.
            const uint8_t value = dac_[readIndex_ * 3u + static_cast<unsigned>(readComponent_)];
            if (++readComponent_ == 3) {
                readComponent_ = 0;
                ++readIndex_;  // 255 wraps to 0
            }
            return value;
        }
        default:
            return 0xFF;
    }
}

void Vga::write(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x3C6:
            pixelMask_ = value;
            break;
        case 0x3C7:
            readIndex_ = value;
            // Drops a half-read colour, so the next data read begins with red. The write index and
            // its component are separate and stay as they were.
            readComponent_ = 0;
            readMode_ = true;
            break;
        case 0x3C8:
            writeIndex_ = value;
            writeComponent_ = 0;
            readMode_ = false;
            break;
        case 0x3C9:
            // Each component is stored at once, so a colour with only its red written already
            // affects scanOut().
            dac_[writeIndex_ * 3u + static_cast<unsigned>(writeComponent_)] =
                static_cast<uint8_t>(value & 0x3F);
            if (++writeComponent_ == 3) {
                writeComponent_ = 0;
                ++writeIndex_;  // 255 wraps to 0
            }
            break;
        default:
            break;
    }
}

void Vga::loadDac(int first, const uint8_t* rgb, int count) {
    for (int i = 0; i < count; ++i) {
        // With first = 254 and count = 4 this fills entries 254, 255, 0 and 1. The port indexes
        // are not touched.
        const int entry = (first + i) & 0xFF;
        for (int c = 0; c < 3; ++c) dac_[entry * 3 + c] = static_cast<uint8_t>(rgb[i * 3 + c] & 0x3F);
    }
}

bool Vga::dacAllBlack() const {
    return std::all_of(dac_.begin(), dac_.end(), [](uint8_t v) { return v == 0; });
}

Frame Vga::scanOut() const {
    // The DAC widened once per picture.
    std::array<uint8_t, 768> colour{};
    // Level 63 becomes 255 and level 0 stays 0, so the full 8-bit range is used.
    for (size_t i = 0; i < colour.size(); ++i) colour[i] = widen(dac_[i]);
    Frame frame;
    if (mode_ == 0x13) {
        frame.width = 320;
        frame.height = 200;
        frame.rgb.resize(320 * 200 * 3);
        const uint8_t* pixels = machine_.at(kModeBase13h);
        for (int i = 0; i < 320 * 200; ++i) {
            // The mask acts on the pixel value before the lookup: with mask 0x0F, pixel 0x1F shows
            // entry 15.
            const unsigned index = static_cast<unsigned>(pixels[i] & pixelMask_) * 3u;
            std::copy_n(&colour[index], 3, &frame.rgb[static_cast<size_t>(i) * 3]);
        }
        return frame;
    }
    // 80x25 text: character, attribute; foreground = attribute bits 0-3,
    // background = bits 4-6 (bit 7, blink, is shown steady). Colour k is
    // DAC entry k.
    frame.width = 80 * kFontWidth;
    frame.height = 25 * kFontHeight;
    frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
    const uint8_t* text = machine_.at(kTextBase);
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const uint8_t code = text[(row * 80 + column) * 2];
            const uint8_t attribute = text[(row * 80 + column) * 2 + 1];
            // Attribute 0x1E gives foreground 14 and background 1, each then masked like a
            // mode-13h pixel.
            const unsigned fg = static_cast<unsigned>((attribute & 0x0F) & pixelMask_) * 3u;
            const unsigned bg = static_cast<unsigned>(((attribute >> 4) & 0x07) & pixelMask_) * 3u;
            const uint8_t* glyph = FontGlyph(code);
            for (int y = 0; y < kFontHeight; ++y) {
                uint8_t* out = &frame.rgb[((static_cast<size_t>(row) * kFontHeight + y) * frame.width +
                                           column * kFontWidth) *
                                          3];
                for (int x = 0; x < kFontWidth; ++x) {
                    const unsigned c = (glyph[y] & (0x80 >> x)) ? fg : bg;
                    std::copy_n(&colour[c], 3, out + x * 3);
                }
            }
        }
    }
    return frame;
}

}  // namespace frost
