// The Sound Blaster 16 DSP, answering the 1.x and 2.0/Pro commands as well.
//
// Ports base+6 (reset), base+0Ah (read data), base+0Ch (write; bit 7 of a
// read = busy), base+0Eh (data available in bit 7; reading acknowledges the
// 8-bit interrupt), base+0Fh (acknowledges the 16-bit interrupt).
//
// Output is mono at the time-constant rate 1000000 / (256 - tc). While a
// transfer runs the DSP takes one sample from its DMA channel for each
// output frame. The DSP catches up before any DMA register access or DSP
// register change and at the end of each block, taking the samples of all
// frames due in one block move (nothing can change the DMA state or the
// memory in between), so every sample is taken with the DMA state of its
// own frame and before the
// interrupt that lets a program rewrite the block; memory written by the
// program while its block is playing may be seen up to one catch-up late.
// After length + 1 samples it raises its interrupt and, in single-cycle
// mode, goes idle. A start takes its first sample in the first frame that
// begins after the command, except a restart in time: a single-cycle block
// started before the first frame after the previous block's end is over
// goes on in that frame, so blocks restarted from the interrupt follow each
// other without a gap, as an auto-initialised transfer does. A masked
// channel delivers nothing: that frame is silent and the block does not
// advance; between blocks the DAC holds its last level until a reset.
// Samples enter the audio stream centred: 8-bit 80h and 16-bit 8000h
// (unsigned) are silence.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

#include "machine/audio.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace frost {

class SbDsp final : public BusDevice, public AudioSource {
  public:
    // Port base and DMA channels; the board hands it its interrupt line.
    struct Config {
        uint16_t base = 0x220;
        int dma8 = 1;
        int dma16 = 5;
    };
    // ---- Register bits, by name
    // base+6: writing kResetBit then 0 resets the DSP, which then puts
    // kResetAnswer on the read-data port.
    static constexpr uint8_t kResetBit = 0x01;
    static constexpr uint8_t kResetAnswer = 0xAA;
    // base+0Ch (read: busy) and base+0Eh (data available) answer in bit 7;
    // the other bits read 1.
    struct Status {
        static constexpr uint8_t kFlag = 0x80;
        static constexpr uint8_t kOthers = 0x7F;
    };
    // Program-output commands: Bxh 16-bit, Cxh 8-bit, bit 2 auto-init; the
    // mode byte after them, bit 4 signed.
    struct ProgramOutput {
        static constexpr uint8_t kEightBit = 0xC0;  // the command's high nibble
        static constexpr uint8_t kAutoInit = 0x04;
        static constexpr uint8_t kModeSigned = 0x10;
    };

    // One command of the DSP: the command bytes `first`..`last`, the number
    // of argument bytes that follow, and what it does with them.
    struct Command {
        uint8_t first;
        uint8_t last;
        uint8_t args;
        const char* what;
        void (*run)(SbDsp&);
    };
    // The whole command set; a byte not in it takes no arguments and does nothing.
    static std::span<const Command> commands() { return kCommands; }
    static const Command* findCommand(uint8_t value);

    SbDsp(Machine& machine, Dma& dma, IrqLine irq, Config config);
    SbDsp(Machine& machine, Dma& dma, IrqLine irq) : SbDsp(machine, dma, irq, Config{}) {}

    const char* name() const override { return "Sound Blaster 16 DSP"; }
    uint8_t read(uint16_t port, Nanos& stableUntil) override;
    void write(uint16_t port, uint8_t value) override;

    // AudioSource
    const char* audioName() const override { return "Sound Blaster DSP"; }
    int channels() const override { return 1; }
    AudioRate rate() const override { return AudioRate{1000000, static_cast<uint32_t>(256 - timeConstant_)}; }
    void render(int16_t* out, size_t frames) override;

    // Registers the DSP with the machine's audio stream; its frames start now.
    void attach(AudioStream& stream);

    // ---- State, for tests and reports
    const Config& config() const { return config_; }
    const IrqLine& irq() const { return irq_; }
    bool speakerOn() const { return speaker_; }
    bool transferActive() const { return active_; }
    bool sixteenBit() const { return sixteen_; }
    uint32_t samplesDone() const { return done_; }  // samples of the running block done
    bool interruptPending8() const { return pending8_; }
    bool interruptPending16() const { return pending16_; }
    uint64_t interruptsRaised() const { return interrupts_; }
    uint64_t samplesFetched() const { return fetched_; }
    // The last command that started output (14h, 1Ch, 90h, 91h, B0h-CFh); 0 before any.
    uint8_t outputCommand() const { return outputCommand_; }
    // Output frames produced but not yet taken by the audio stream (when no
    // stream is attached, the most recent ones, up to a second's worth).
    std::vector<int16_t> takeOutput();
    // Renders every frame that has ended by now.
    void sync();

  private:
    static const std::array<Command, 20> kCommands;

    void command(uint8_t value);
    void execute();
    uint16_t argWord() const { return static_cast<uint16_t>(args_[0] | (args_[1] << 8)); }
    void setPaused(bool sixteen, bool paused);
    // Puts `bytes` on the read-data port at once.
    void answer(std::initializer_list<uint8_t> bytes);
    void startTransfer(bool sixteen, uint32_t samples, bool autoInit, bool isSigned);
    void stopTransfer();
    void reset();
    void scheduleEnd();
    Nanos period() const { return static_cast<Nanos>(256 - timeConstant_) * 1000; }
    // Takes up to `frames` samples of the running block from DMA into the
    // output; returns how many the channel delivered.
    size_t fetchBlock(size_t frames);

    Machine& machine_;
    Dma& dma_;
    IrqLine irq_;
    Config config_;
    bool attached_ = false;

    // Frame timeline: start time of the next frame not yet rendered.
    Nanos frameTime_ = 0;
    std::vector<int16_t> output_;  // frames from output_[outputHead_] not yet taken
    size_t outputHead_ = 0;
    std::vector<uint8_t> dmaBytes_;
    int16_t level_ = 0;  // what the DAC puts out between blocks

    // Command parser.
    uint8_t command_ = 0;
    uint8_t args_[3] = {};
    int argsWanted_ = 0;
    int argsHave_ = 0;

    Nanos busyUntil_ = 0;
    uint8_t timeConstant_ = 211;  // 22222 Hz
    bool speaker_ = false;
    uint16_t blockSize_ = 0x7FF;  // for 48h / 91h

    // Reset protocol.
    bool resetHigh_ = false;
    std::deque<uint8_t> readData_;
    Nanos readReadyAt_ = 0;

    // Running transfer.
    bool active_ = false;
    bool paused_ = false;
    bool sixteen_ = false;
    bool signed_ = false;
    bool autoInit_ = false;
    Nanos startAt_ = 0;        // no sample is taken by a frame that begins before this
    Nanos blockEndedAt_ = -1;  // end of the last frame of the last single-cycle block
    uint32_t length_ = 0;
    uint32_t done_ = 0;
    bool pending8_ = false;
    bool pending16_ = false;
    uint64_t interrupts_ = 0;
    uint64_t fetched_ = 0;
    uint8_t outputCommand_ = 0;
    TimerHandle endEvent_;
};

}  // namespace frost
