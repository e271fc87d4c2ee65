// The VGA: the DAC (3C7h read index, 3C8h write index, 3C9h data, 3C6h pixel
// mask), input status 1 at 3DAh with the frame timing, and the scan-out of
// mode 13h (320x200 at A000h) and 80x25 text (B800h).
//
// Timing: 449 lines of 800 dots at 25.175 MHz (31.47 kHz, 70.086 Hz, a frame
// of 14.268 ms), from time 0 on. Lines 0-399 are displayed; 3DAh bit 0
// (display disabled) is set from line 400 to the end of the frame, bit 3
// (vertical retrace) for lines 412 and 413, about 64 us. A read of 3DAh
// promises its answer until the next of those edges. At the start of every
// retrace the VGA scans out a frame: it counts it and tells the host, which
// may then take the picture with scanOut().
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/machine.h"

namespace frost {

// A picture as the monitor shows it: width x height RGB pixels, 8 bits each.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Frame&) const = default;
};

class Vga final : public BusDevice {
  public:
    static constexpr int kLinesPerFrame = 449;
    static constexpr int kDisplayedLines = 400;
    static constexpr int kRetraceLine = 412;
    static constexpr int kRetraceLines = 2;
    static constexpr uint32_t kModeBase13h = 0xA0000;
    static constexpr uint32_t kTextBase = 0xB8000;

    // Start of scan line `line` (counted from time 0), and the line at `time`.
    static Nanos lineStart(int64_t line);
    static int64_t lineAt(Nanos time);
    // Start of the vertical retrace of frame `frame` (frame 0 starts at time 0).
    static Nanos retraceStart(int64_t frame) { return lineStart(frame * kLinesPerFrame + kRetraceLine); }
    // When the frame on screen at `time` was scanned out: the start of the
    // last retrace at or before `time`, or -1 before the first one. What the
    // monitor shows at `time` is what scanOut() gave at that moment, so a
    // picture of it is taken then (a DAC or memory change after it shows
    // only from the next retrace on).
    static Nanos lastScanOut(Nanos time);

    explicit Vga(Machine& machine);

    const char* name() const override { return "VGA"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;

    // Mode set as the BIOS does it (03h text, 13h 256 colours); the BIOS then
    // clears memory and loads the palette itself. Bit 7 is ignored here.
    void setMode(uint8_t mode) { mode_ = static_cast<uint8_t>(mode & 0x7F); }
    uint8_t mode() const { return mode_; }

    // The 256 DAC entries, red, green, blue, 6-bit levels.
    const uint8_t* dac() const { return dac_.data(); }
    // Loads `count` entries from `first` on (6-bit masked, wrapping at 255).
    void loadDac(int first, const uint8_t* rgb, int count);
    bool dacAllBlack() const;

    uint64_t framesShown() const { return framesShown_; }
    // The picture the current memory and DAC give: 320x200 in mode 13h,
    // 640x400 (80x25 cells of 8x16) in text mode.
    Frame scanOut() const;

    // 6-bit DAC level to 8 bits.
    static uint8_t widen(uint8_t level) { return static_cast<uint8_t>((level << 2) | (level >> 4)); }

  private:
    void scheduleRetrace();
    void retraceDue();

    Machine& machine_;
    uint8_t mode_ = 0x03;
    std::array<uint8_t, 768> dac_{};
    uint8_t writeIndex_ = 0;
    int writeComponent_ = 0;
    uint8_t readIndex_ = 0;
    int readComponent_ = 0;
    bool readMode_ = false;  // the last index written was the read index
    uint8_t pixelMask_ = 0xFF;
    uint64_t framesShown_ = 0;
    int64_t nextFrame_ = 0;  // frame whose retrace comes next
    TimerHandle retrace_;
};

}  // namespace frost
