// The Gravis UltraSound's GF1 synthesiser with 1 MB of on-board DRAM.
//
// Ports (base 240h by default): base+0 mix control, base+6 IRQ status,
// base+8/base+9 timer index and data, base+0Bh IRQ/DMA latch (the IRQ latch
// when the mix control write just before it had bit 6 set), base+0Fh register
// control (accepted), base+100h (reads as a delay), base+102h voice select,
// base+103h register select (number + 80h to read), base+104h 16-bit data,
// base+105h 8-bit data (the high byte of the data path), base+107h the DRAM
// byte at the address held in registers 43h/44h.
//
// Voices play 8-bit signed samples from DRAM. Each output frame a running
// voice interpolates linearly between the byte at its integer address and the
// next one, scales by its logarithmic volume and constant-power pan, then
// advances by FC / 1024 bytes; at its end address it wraps to the loop start
// plus the overshoot, or stops and holds at the end. Volume ramps step the
// 12-bit volume every 1, 8, 64 or 512 frames toward their bound. Output is
// stereo at 617400 / N Hz for N active voices (14..32); the card renders up
// to the virtual time of every register write that changes what it plays.
//
// Timer 1 counts in 80 us steps, timer 2 in 320 us steps: a started timer
// expires every (256 - count) steps, a new count taking effect from the next
// period, until a start bit of 0 or a reset stops it (bit 7, which resets the
// expired flags, leaves the timers running). An expiry of a timer whose
// interrupt is enabled in register 45h sets its status bit and, with the
// latches enabled, raises the line chosen through the IRQ latch (on an AT
// board line 2 arrives at the slave controller's line 9). A new edge comes
// only after the status bit has been acknowledged.
//
// Reset (register 4Ch bit 0 = 0) stops every voice, ramp and timer, zeroes
// the volumes and the timer status and control; the output is silent while
// the GF1 is in reset, without the DAC (bit 1) or with the line output off
// (mix control bit 1). The card powers on in reset with its line output off.
// Voices and ramps raise no interrupts here: their IRQ bits are kept but the
// wave and ramp status bits stay 0.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "machine/audio.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace frost {

class Gf1 final : public BusDevice, public AudioSource {
  public:
    struct Config {
        uint16_t base = 0x240;
    };
    static constexpr uint32_t kDramBytes = 1u << 20;
    static constexpr uint32_t kRateBase = 617400;
    static constexpr int kVoices = 32;
    static constexpr int kMinActive = 14;
    // IRQ latch code (1..7) to interrupt line; 0 = none.
    static constexpr std::array<int, 8> kLatchLines = {0, 2, 5, 3, 7, 11, 12, 15};

    // ---- Register bits, by name
    // Mix control, base+0.
    struct Mix {
        static constexpr uint8_t kLineInOff = 0x01;
        static constexpr uint8_t kLineOutOff = 0x02;
        static constexpr uint8_t kLatchesEnabled = 0x08;
        static constexpr uint8_t kSelectIrqLatch = 0x40;  // the next base+0Bh write sets the IRQ latch
    };
    // IRQ status, base+6; the timer bits are also the timers' interrupt
    // enables in register 45h.
    struct Status {
        static constexpr uint8_t kTimer1 = 0x04;
        static constexpr uint8_t kTimer2 = 0x08;
        static constexpr uint8_t kWave = 0x20;
        static constexpr uint8_t kRamp = 0x40;
    };
    // AdLib-style timer status, base+8.
    struct AdlibStatus {
        static constexpr uint8_t kTimer2 = 0x20;
        static constexpr uint8_t kTimer1 = 0x40;
        static constexpr uint8_t kEither = 0x80;
    };
    // Timer command, base+9 at timer index 4: bit n starts timer n + 1.
    struct TimerCommand {
        static constexpr uint8_t kIndex = 4;
        static constexpr uint8_t kStart1 = 0x01;
        static constexpr uint8_t kClearExpired = 0x80;  // and nothing else in that write
    };
    // Register select, base+103h: the register number, plus this to read it.
    static constexpr uint8_t kSelectForRead = 0x80;
    // Voice control (register 00h) and ramp control (0Dh). Both stop alike:
    // the voice or ramp runs while kStopped and kStopRequest are both 0.
    struct Control {
        static constexpr uint8_t kStopped = 0x01;
        static constexpr uint8_t kStopRequest = 0x02;
        static constexpr uint8_t kStopBits = kStopped | kStopRequest;
        static constexpr uint8_t kRollover = 0x04;  // ramp control only
        static constexpr uint8_t kLoop = 0x08;      // voice control only
        static constexpr uint8_t kIrq = 0x20;
        static constexpr uint8_t kDown = 0x40;
        static constexpr uint8_t kWritable = 0x7F;
        static constexpr bool Runs(uint8_t control) { return (control & kStopBits) == 0; }
    };
    // Ramp rate, register 06h: the increment, and every 1, 8, 64 or 512
    // frames in the top two bits.
    struct RampRate {
        static constexpr uint8_t kIncrement = 0x3F;
        static constexpr int kPeriodShift = 6;
    };
    // Active voices, register 0Eh: N - 1 in the low bits; bits 7-6 read 1.
    struct ActiveVoices {
        static constexpr uint8_t kCount = 0x1F;
        static constexpr uint8_t kReadAsOnes = 0xC0;
    };
    // Reset, register 4Ch.
    struct Reset {
        static constexpr uint8_t kRun = 0x01;  // 0 holds the GF1 in reset
        static constexpr uint8_t kDacEnable = 0x02;
        static constexpr uint8_t kIrqEnable = 0x04;  // voice interrupts only
        static constexpr uint8_t kWritable = kRun | kDacEnable | kIrqEnable;
        static constexpr uint8_t kPlaying = kRun | kDacEnable;
    };

    // `bus` takes the card's line, chosen through the IRQ latch, to the
    // controller input the board wires it to.
    Gf1(Machine& machine, IrqBus bus, Config config);
    Gf1(Machine& machine, IrqBus bus) : Gf1(machine, bus, Config{}) {}

    const char* name() const override { return "Gravis UltraSound GF1"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;
    uint16_t readWord(uint16_t port, Nanos& stableUntil) override;
    void writeWord(uint16_t port, uint16_t value) override;

    // AudioSource
    const char* audioName() const override { return "UltraSound GF1"; }
    int channels() const override { return 2; }
    AudioRate rate() const override { return AudioRate{kRateBase, static_cast<uint32_t>(activeVoices_)}; }
    void render(int16_t* out, size_t frames) override;

    // Registers the card with the machine's audio stream; its frames start now.
    void attach(AudioStream& stream);

    // ---- State, for tests and reports
    struct VoiceView {
        uint8_t control;
        uint16_t frequency;
        uint32_t position;          // DRAM byte address (20 bits)
        uint16_t positionFraction;  // 1/1024 of a byte
        uint32_t loopStart;
        uint32_t end;
        uint16_t volume;  // the 12-bit volume
        uint8_t pan;
        uint8_t rampRate;
        uint8_t rampStart;
        uint8_t rampEnd;
        uint8_t rampControl;
        bool running() const { return Control::Runs(control); }
    };
    const Config& config() const { return config_; }
    VoiceView voice(int index) const;
    int activeVoices() const { return activeVoices_; }
    uint8_t resetRegister() const { return reset_; }
    uint8_t mixControl() const { return mixControl_; }
    uint8_t irqStatus() const { return status_; }
    uint8_t timerControl() const { return timerControl_; }
    // Interrupt line the latch selects (0 when none).
    int irqLine() const { return kLatchLines[irqLatch_ & 7]; }
    bool timerRunning(int timer) const { return timers_[timer & 1].running; }
    uint64_t interruptsRaised() const { return interrupts_; }
    uint8_t dram(uint32_t address) const { return dram_[address % kDramBytes]; }
    // What a program has done with the card: taken it out of reset with the
    // DAC enabled, and then started a voice or a timer with its interrupt.
    bool dacEverEnabled() const { return dacEverEnabled_; }
    bool voiceEverStarted() const { return voiceEverStarted_; }
    bool timerEverStarted() const { return timerEverStarted_; }
    // Amplitude of a 12-bit volume as a fraction of full scale.
    static double amplitude(uint16_t volume12);

  private:
    struct Voice {
        uint8_t control = Control::kStopBits;
        uint16_t frequency = 0;
        // Addresses in 1/1024 bytes: (byte address << 10) | fraction.
        uint32_t position = 0;
        uint32_t loopStart = 0;
        uint32_t end = 0;
        uint16_t volume = 0;  // 12 bits
        uint8_t pan = 7;
        uint8_t rampRate = 0;
        uint8_t rampStart = 0;
        uint8_t rampEnd = 0;
        uint8_t rampControl = Control::kStopBits;
        uint32_t rampCount = 0;  // frames since the ramp's last step
    };
    struct Timer {
        explicit Timer(Machine& machine) : event(machine) {}
        bool running = false;
        uint8_t count = 0;
        Nanos step = 0;
        uint8_t bit = 0;  // status bit, and enable bit in register 45h
        Nanos next = 0;
        TimerHandle event;  // the next expiry while running
    };

    uint16_t base(uint16_t port) const { return static_cast<uint16_t>(port - config_.base); }
    void touchPort(uint16_t offset, bool write);
    void writeData(uint16_t value, bool word);
    uint16_t readRegister(uint8_t reg);
    void writeRegister(uint8_t reg, uint16_t value);
    void writeVoiceRegister(Voice& v, uint8_t reg, uint16_t value);
    void enterReset();
    uint32_t dramAddress() const { return ((static_cast<uint32_t>(dramHigh_) & 0x0F) << 16) | dramLow_; }
    void pokeDram(uint32_t address, uint8_t value);

    void timerWrite(uint8_t value);
    void startTimer(Timer& t);
    void stopTimer(Timer& t);
    void timerExpired(Timer& t);
    Nanos timerPeriod(const Timer& t) const { return static_cast<Nanos>(256 - t.count) * t.step; }
    bool outputOn() const {
        return (reset_ & Reset::kPlaying) == Reset::kPlaying && !(mixControl_ & Mix::kLineOutOff);
    }

    // Adds the voice's next `frames` frames to `mix`; false when it added nothing.
    bool renderVoice(Voice& v, float* mix, size_t frames);
    void stepRamp(Voice& v);

    Machine& machine_;
    IrqBus bus_;
    Config config_;
    // The DRAM plus one byte past its end that mirrors byte 0, so that the
    // interpolation at the last address reads the byte it wraps to.
    // Zeroed by the allocator (calloc): pages no sample reaches are never
    // touched, which matters for a run that lasts a fraction of a second.
    struct FreeBytes {
        void operator()(int8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<int8_t[], FreeBytes> dram_;
    std::array<Voice, kVoices> voices_{};
    std::vector<float> mix_;  // both sides of one chunk, all voices

    uint8_t voiceSelect_ = 0;
    uint8_t registerSelect_ = 0;
    uint8_t dataLow_ = 0;  // low byte written to base+104h, waiting for its high byte
    uint8_t reset_ = 0;    // in reset from power-on
    uint8_t mixControl_ = Mix::kLineInOff | Mix::kLineOutOff;
    bool irqLatchNext_ = false;
    uint8_t irqLatch_ = 0;
    uint8_t dmaLatch_ = 0;
    uint8_t status_ = 0;
    uint8_t timerControl_ = 0;  // register 45h
    uint8_t timerIndex_ = 0;    // base+8
    uint8_t dramDma_ = 0;       // register 41h
    uint8_t sampling_ = 0;      // register 49h
    uint16_t dramLow_ = 0;      // register 43h
    uint8_t dramHigh_ = 0;      // register 44h
    int activeVoices_ = kMinActive;
    std::array<Timer, 2> timers_{Timer(machine_), Timer(machine_)};
    uint64_t interrupts_ = 0;

    bool dacEverEnabled_ = false;
    bool voiceEverStarted_ = false;
    bool timerEverStarted_ = false;
};

}  // namespace frost
