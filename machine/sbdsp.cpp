#include "machine/sbdsp.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace frost {

namespace {
constexpr Nanos kBusyTime = 10'000;         // after each byte written to base+0Ch
constexpr Nanos kResetAnswerTime = 20'000;  // from the end of reset to AAh on base+0Ah
constexpr size_t kUnattachedKeep = 1u << 18;
}  // namespace

SbDsp::SbDsp(Machine& machine, Dma& dma, IrqLine irq, Config config)
    : machine_(machine), dma_(dma), irq_(irq), config_(config), endEvent_(machine) {
    machine.mapPorts(config.base, static_cast<uint16_t>(config.base + 0x0F), *this);
    frameTime_ = machine.now();
    dma.addAccessListener([this] { sync(); });
}

void SbDsp::attach(AudioStream& stream) {
    // Frames produced so far are dropped and the timeline restarts now, so the stream gets no
    // backlog.
    sync();
    output_.clear();
    outputHead_ = 0;
    frameTime_ = machine_.now();
    stream.addSource(*this);
    attached_ = true;
}

// The caller limits `frames` to what is left of the block. The output grows only by the samples
// the channel delivered, and the last of them becomes the level held after the block.
size_t SbDsp::fetchBlock(size_t frames) {
    const size_t unitBytes = sixteen_ ? 2 : 1;
    dmaBytes_.resize(frames * unitBytes);
    const size_t moved =
        dma_.transferBlock(sixteen_ ? config_.dma16 : config_.dma8, dmaBytes_.data(), frames);
    const size_t from = output_.size();
    output_.resize(from + moved);
    int16_t* out = output_.data() + from;
    const uint8_t* in = dmaBytes_.data();
    if (sixteen_) {
        for (size_t i = 0; i < moved; ++i) {
            const auto value = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
            // Unsigned samples are centred by subtracting the midpoint: 8000h becomes 0, 0000h
            // becomes -32768 and FFFFh becomes 32767.
            out[i] = signed_ ? static_cast<int16_t>(value) : static_cast<int16_t>(value - 0x8000);
        }
    } else if (signed_) {
        for (size_t i = 0; i < moved; ++i) out[i] = static_cast<int16_t>(static_cast<int8_t>(in[i]) * 256);
    } else {
        // Scaled to the 16-bit range: 80h gives 0, FFh gives 127 * 256 = 32512.
        for (size_t i = 0; i < moved; ++i) out[i] = static_cast<int16_t>((in[i] - 128) * 256);
    }
    done_ += static_cast<uint32_t>(moved);
    fetched_ += moved;
    if (moved > 0) level_ = out[moved - 1];
    return moved;
}

void SbDsp::sync() {
    const Nanos now = machine_.now();
    const Nanos p = period();
    if (frameTime_ + p > now) return;
    int64_t left = (now - frameTime_) / p;
    auto hold = [this, p, &left](int64_t frames, int16_t level) {
        output_.insert(output_.end(), static_cast<size_t>(frames), level);
        frameTime_ += frames * p;
        left -= frames;
    };
    while (left > 0) {
        // Between blocks the DAC holds the last level it was given.
        if (!active_ || paused_ || done_ >= length_) {
            hold(left, level_);
            break;
        }
        if (frameTime_ < startAt_) {
            // No sample is taken by a frame that begins before the start.
            hold(std::min<int64_t>(left, (startAt_ - frameTime_ + p - 1) / p), level_);
            continue;
        }
        const auto wanted = static_cast<size_t>(std::min<int64_t>(left, length_ - done_));
        const size_t moved = fetchBlock(wanted);
        frameTime_ += static_cast<Nanos>(moved) * p;
        left -= static_cast<int64_t>(moved);
        if (moved < wanted) {
            // A masked channel delivers nothing: every frame from here on is
            // silent and the block does not advance.
            level_ = 0;
            hold(left, 0);
            break;
        }
        if (done_ == length_) {
            // The block's last sample has played when this frame ends;
            // the interrupt comes at that moment.
            if (sixteen_)
                pending16_ = true;
            else
                pending8_ = true;
            ++interrupts_;
            irq_.raise();
            if (autoInit_) {
                done_ = 0;
            } else {
                active_ = false;
                blockEndedAt_ = frameTime_;
            }
        }
    }
    if (!attached_ && output_.size() - outputHead_ > kUnattachedKeep) {
        output_.erase(output_.begin(), output_.end() - static_cast<long>(kUnattachedKeep));
        outputHead_ = 0;
    }
}

void SbDsp::render(int16_t* out, size_t frames) {
    sync();
    const size_t have = std::min(frames, output_.size() - outputHead_);
    std::copy_n(output_.begin() + static_cast<long>(outputHead_), have, out);
    // Frames requested beyond those produced are filled with silence.
    std::fill(out + have, out + frames, int16_t{0});
    outputHead_ += have;
    if (outputHead_ == output_.size()) {
        output_.clear();
        outputHead_ = 0;
    } else if (outputHead_ >= 4096 && 2 * outputHead_ >= output_.size()) {
        output_.erase(output_.begin(), output_.begin() + static_cast<long>(outputHead_));
        outputHead_ = 0;
    }
}

std::vector<int16_t> SbDsp::takeOutput() {
    sync();
    std::vector<int16_t> result(output_.begin() + static_cast<long>(outputHead_), output_.end());
    output_.clear();
    outputHead_ = 0;
    return result;
}

void SbDsp::scheduleEnd() {
    endEvent_.cancel();
    if (!active_ || paused_) return;
    const Nanos p = period();
    // The first frame that may take a sample, then one frame per sample left.
    Nanos first = frameTime_;
    if (first < startAt_) first += ((startAt_ - first + p - 1) / p) * p;
    const Nanos end = first + static_cast<Nanos>(length_ - done_) * p;
    endEvent_.schedule(end, [this] {
        sync();
        scheduleEnd();
    });
}

void SbDsp::startTransfer(bool sixteen, uint32_t samples, bool autoInit, bool isSigned) {
    // The frame in progress began at frameTime_: a restart that comes while
    // it is the first frame after the last block plays on in it.
    const bool inTime = !active_ && frameTime_ == blockEndedAt_;
    startAt_ = inTime ? frameTime_ : machine_.now();
    outputCommand_ = command_;
    active_ = true;
    paused_ = false;
    sixteen_ = sixteen;
    signed_ = isSigned;
    autoInit_ = autoInit;
    length_ = samples;
    done_ = 0;
    scheduleEnd();
}

void SbDsp::stopTransfer() {
    active_ = false;
    paused_ = false;
    scheduleEnd();
}

void SbDsp::reset() {
    stopTransfer();
    blockEndedAt_ = -1;
    level_ = 0;
    pending8_ = false;
    pending16_ = false;
    speaker_ = false;
    argsWanted_ = 0;
    argsHave_ = 0;
    readData_.clear();
}

uint8_t SbDsp::read(uint16_t port, Nanos& stableUntil) {
    sync();
    const Nanos now = machine_.now();
    const bool dataReady = !readData_.empty() && now >= readReadyAt_;
    // The data, write and data-available ports change on their own only
    // through an event, the busy time running out, or the reset answer
    // arriving. The other ports answer the same always: no promise, so a
    // counted loop of reads on them lasts as long as on a PC.
    const uint16_t reg = static_cast<uint16_t>(port - config_.base);
    if (reg == 0x0A || reg == 0x0C || reg == 0x0E) {
        stableUntil = machine_.nextEventTime();
        if (!readData_.empty() && now < readReadyAt_) stableUntil = std::min(stableUntil, readReadyAt_);
    }
    switch (reg) {
        case 0x0A: {
            if (!dataReady) return 0xFF;
            const uint8_t value = readData_.front();
            readData_.pop_front();
            return value;
        }
        case 0x0C:
            if (now < busyUntil_) {
                stableUntil = std::min(stableUntil, busyUntil_);
                return Status::kFlag | Status::kOthers;
            }
            return Status::kOthers;
        case 0x0E:
            pending8_ = false;
            return dataReady ? Status::kFlag | Status::kOthers : Status::kOthers;
        case 0x0F:
            pending16_ = false;
            return 0xFF;
        default:
            return 0xFF;
    }
}

void SbDsp::write(uint16_t port, uint8_t value) {
    sync();
    catchUp();
    switch (port - config_.base) {
        case 0x06:
            if (value & kResetBit) {
                resetHigh_ = true;
                reset();
            } else if (resetHigh_) {
                resetHigh_ = false;
                readData_.assign(1, kResetAnswer);
                readReadyAt_ = machine_.now() + kResetAnswerTime;
            }
            break;
        case 0x0C:
            busyUntil_ = machine_.now() + kBusyTime;
            command(value);
            break;
        default:
            break;
    }
}

// Every command the DSP answers: its byte (or range of bytes), how many
// argument bytes follow it, and what it does once the last one has arrived.
// A byte not listed is a command without arguments that does nothing.
const std::array<SbDsp::Command, 20> SbDsp::kCommands = {{
    {0x10, 0x10, 1, "direct 8-bit output (not played)", [](SbDsp&) {}},
    {0x14, 0x14, 2, "8-bit single-cycle output, length - 1",
     [](SbDsp& d) { d.startTransfer(false, d.argWord() + 1u, false, false); }},
    {0x1C, 0x1C, 0, "8-bit auto-init output, block size from 48h",
     [](SbDsp& d) { d.startTransfer(false, d.blockSize_ + 1u, true, false); }},
    {0x40, 0x40, 1, "time constant",
     [](SbDsp& d) {
         d.timeConstant_ = d.args_[0];
         d.scheduleEnd();
     }},
    {0x41, 0x42, 2, "output / input rate (ignored: the time constant sets the rate)", [](SbDsp&) {}},
    {0x48, 0x48, 2, "block size - 1 for 1Ch, 90h and 91h", [](SbDsp& d) { d.blockSize_ = d.argWord(); }},
    {0x90, 0x90, 0, "8-bit high-speed auto-init output",
     [](SbDsp& d) { d.startTransfer(false, d.blockSize_ + 1u, true, false); }},
    {0x91, 0x91, 0, "8-bit high-speed single-cycle output",
     [](SbDsp& d) { d.startTransfer(false, d.blockSize_ + 1u, false, false); }},
    // Bxh 16-bit, Cxh 8-bit; bit 2 auto-init. Mode byte bit 4 signed, then length - 1.
    {0xB0, 0xCF, 3, "program output: mode, length - 1",
     [](SbDsp& d) {
         const uint16_t length = static_cast<uint16_t>(d.args_[1] | (d.args_[2] << 8));
         d.startTransfer(d.command_ < ProgramOutput::kEightBit, length + 1u,
                         (d.command_ & ProgramOutput::kAutoInit) != 0,
                         (d.args_[0] & ProgramOutput::kModeSigned) != 0);
     }},
    {0xD0, 0xD0, 0, "pause 8-bit output", [](SbDsp& d) { d.setPaused(false, true); }},
    // The SB16 does not mute: only the flag moves.
    {0xD1, 0xD1, 0, "speaker on", [](SbDsp& d) { d.speaker_ = true; }},
    {0xD3, 0xD3, 0, "speaker off", [](SbDsp& d) { d.speaker_ = false; }},
    {0xD4, 0xD4, 0, "continue 8-bit output", [](SbDsp& d) { d.setPaused(false, false); }},
    {0xD5, 0xD5, 0, "pause 16-bit output", [](SbDsp& d) { d.setPaused(true, true); }},
    {0xD6, 0xD6, 0, "continue 16-bit output", [](SbDsp& d) { d.setPaused(true, false); }},
    {0xD8, 0xD8, 0, "speaker status: FFh on, 00h off",
     [](SbDsp& d) { d.answer({static_cast<uint8_t>(d.speaker_ ? 0xFF : 0x00)}); }},
    {0xD9, 0xD9, 0, "leave 16-bit auto-init after this block",
     [](SbDsp& d) {
         if (d.sixteen_) d.autoInit_ = false;
     }},
    {0xDA, 0xDA, 0, "leave 8-bit auto-init after this block",
     [](SbDsp& d) {
         if (!d.sixteen_) d.autoInit_ = false;
     }},
    {0xE0, 0xE0, 1, "identification (no answer)", [](SbDsp&) {}},
    {0xE1, 0xE1, 0, "version: 4, 5", [](SbDsp& d) { d.answer({4, 5}); }},
}};

const SbDsp::Command* SbDsp::findCommand(uint8_t value) {
    for (const Command& c : kCommands)
        if (value >= c.first && value <= c.last) return &c;
    return nullptr;
}

void SbDsp::setPaused(bool sixteen, bool paused) {
    // A pause or continue for the other sample width is ignored. done_ is kept, so playback
    // continues where it stopped.
    if (active_ && sixteen_ == sixteen) paused_ = paused;
    scheduleEnd();
}

void SbDsp::answer(std::initializer_list<uint8_t> bytes) {
    // Replaces any bytes not yet read.
    readData_.assign(bytes);
    readReadyAt_ = machine_.now();
}

void SbDsp::command(uint8_t value) {
    if (argsHave_ < argsWanted_) {
        // While arguments are due, a byte is stored whatever its value, even if it matches a
        // command. args_ holds three bytes, the largest count in the table, so a longer command
        // needs a larger array.
        args_[argsHave_++] = value;
        if (argsHave_ == argsWanted_) execute();
        return;
    }
    command_ = value;
    argsHave_ = 0;
    const Command* c = findCommand(value);
    argsWanted_ = c ? c->args : 0;
    if (argsWanted_ == 0) execute();
}

void SbDsp::execute() {
    // Cleared before the command runs, so the next byte starts a new one. command_ and args_ stay
    // intact for the handler to read.
    argsWanted_ = 0;
    argsHave_ = 0;
    if (const Command* c = findCommand(command_)) c->run(*this);
}

}  // namespace frost
