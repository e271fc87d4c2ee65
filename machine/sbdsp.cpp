#include "machine/sbdsp.h"

#include <algorithm>

namespace frost {

namespace {
constexpr Nanos kBusyTime = 10'000;         // after each byte written to base+0Ch
constexpr Nanos kResetAnswerTime = 20'000;  // from the end of reset to AAh on base+0Ah
constexpr size_t kUnattachedKeep = 1u << 18;
}  // namespace

SbDsp::SbDsp(Machine& machine, Dma& dma, IrqLine irq, Config config)
    : machine_(machine), dma_(dma), irq_(irq), config_(config) {
    machine.mapPorts(config.base, static_cast<uint16_t>(config.base + 0x0F), *this);
    frameTime_ = machine.now();
    dma.addAccessListener([this] { sync(); });
}

SbDsp::~SbDsp() {
    if (endScheduled_) machine_.cancel(endEvent_);
}

void SbDsp::attach(AudioStream& stream) {
    sync();
    output_.clear();
    outputHead_ = 0;
    frameTime_ = machine_.now();
    stream.addSource(*this);
    attached_ = true;
}

size_t SbDsp::fetchBlock(size_t frames) {
    const size_t unitBytes = sixteen_ ? 2 : 1;
    dmaBytes_.resize(frames * unitBytes);
    const size_t moved = dma_.transferBlock(sixteen_ ? config_.dma16 : config_.dma8, dmaBytes_.data(), frames);
    const size_t from = output_.size();
    output_.resize(from + moved);
    int16_t* out = output_.data() + from;
    const uint8_t* in = dmaBytes_.data();
    if (sixteen_) {
        for (size_t i = 0; i < moved; ++i) {
            const auto value = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
            out[i] = signed_ ? static_cast<int16_t>(value) : static_cast<int16_t>(value - 0x8000);
        }
    } else if (signed_) {
        for (size_t i = 0; i < moved; ++i) out[i] = static_cast<int16_t>(static_cast<int8_t>(in[i]) * 256);
    } else {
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
            if (autoInit_)
                done_ = 0;
            else
                active_ = false;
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
    if (endScheduled_) {
        machine_.cancel(endEvent_);
        endScheduled_ = false;
    }
    if (!active_ || paused_) return;
    const Nanos p = period();
    // The first frame that may take a sample, then one frame per sample left.
    Nanos first = frameTime_;
    if (first < startAt_) first += ((startAt_ - first + p - 1) / p) * p;
    const Nanos end = first + static_cast<Nanos>(length_ - done_) * p;
    endEvent_ = machine_.schedule(end, [this] {
        endScheduled_ = false;
        sync();
        scheduleEnd();
    });
    endScheduled_ = true;
}

void SbDsp::startTransfer(bool sixteen, uint32_t samples, bool autoInit, bool isSigned) {
    outputCommand_ = command_;
    active_ = true;
    paused_ = false;
    sixteen_ = sixteen;
    signed_ = isSigned;
    autoInit_ = autoInit;
    length_ = samples;
    done_ = 0;
    startAt_ = machine_.now();
    scheduleEnd();
}

void SbDsp::stopTransfer() {
    active_ = false;
    paused_ = false;
    scheduleEnd();
}

void SbDsp::reset() {
    stopTransfer();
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
                return 0xFF;
            }
            return 0x7F;
        case 0x0E:
            pending8_ = false;
            return dataReady ? 0xFF : 0x7F;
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
            if (value & 1) {
                resetHigh_ = true;
                reset();
            } else if (resetHigh_) {
                resetHigh_ = false;
                readData_.assign(1, 0xAA);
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

void SbDsp::command(uint8_t value) {
    if (argsHave_ < argsWanted_) {
        args_[argsHave_++] = value;
        if (argsHave_ == argsWanted_) execute();
        return;
    }
    command_ = value;
    argsHave_ = 0;
    if (value == 0x10 || value == 0x40 || value == 0xE0)
        argsWanted_ = 1;
    else if (value == 0x14 || value == 0x41 || value == 0x42 || value == 0x48)
        argsWanted_ = 2;
    else if (value >= 0xB0 && value <= 0xCF)
        argsWanted_ = 3;
    else
        argsWanted_ = 0;
    if (argsWanted_ == 0) execute();
}

void SbDsp::execute() {
    const uint8_t c = command_;
    argsWanted_ = 0;
    argsHave_ = 0;
    const uint16_t word = static_cast<uint16_t>(args_[0] | (args_[1] << 8));
    switch (c) {
        case 0x14:
            startTransfer(false, word + 1u, false, false);
            break;
        case 0x1C:
        case 0x90:
            startTransfer(false, blockSize_ + 1u, true, false);
            break;
        case 0x40:
            timeConstant_ = args_[0];
            scheduleEnd();
            break;
        case 0x48:
            blockSize_ = word;
            break;
        case 0x91:
            startTransfer(false, blockSize_ + 1u, false, false);
            break;
        case 0xD0:
            if (active_ && !sixteen_) paused_ = true;
            scheduleEnd();
            break;
        case 0xD4:
            if (active_ && !sixteen_) paused_ = false;
            scheduleEnd();
            break;
        case 0xD5:
            if (active_ && sixteen_) paused_ = true;
            scheduleEnd();
            break;
        case 0xD6:
            if (active_ && sixteen_) paused_ = false;
            scheduleEnd();
            break;
        case 0xD1:
            speaker_ = true;
            break;  // the SB16 does not mute: only the flag moves
        case 0xD3:
            speaker_ = false;
            break;
        case 0xD8:
            readData_.assign(1, speaker_ ? 0xFF : 0x00);
            readReadyAt_ = machine_.now();
            break;
        case 0xD9:
            if (sixteen_) autoInit_ = false;
            break;
        case 0xDA:
            if (!sixteen_) autoInit_ = false;
            break;
        case 0xE1:
            readData_.assign({4, 5});
            readReadyAt_ = machine_.now();
            break;
        default:
            if (c >= 0xB0 && c <= 0xCF) {
                const uint16_t length = static_cast<uint16_t>(args_[1] | (args_[2] << 8));
                startTransfer(c < 0xC0, length + 1u, (c & 0x04) != 0, (args_[0] & 0x10) != 0);
            }
            break;
    }
}

}  // namespace frost
