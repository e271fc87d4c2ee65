/*
 * Emulates a wavetable sound chip: port writes fill voice, timer and control registers, and
 * render() turns the running voices into 16-bit stereo. A register write travels from write() or
 * writeWord() through writeData() to writeRegister(), and readRegister() serves the way back.
 * Ports and rendering share the voice records and the sample memory, so changes to what is heard
 * call catchUp() first, which renders everything up to now in the old state. Two timers run beside
 * this on machine events and can raise the interrupt line when they expire.
 */
#include "machine/gf1.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace frost {

namespace {

// The voice loop reads a byte and the next one as one little-endian word.
static_assert(std::endian::native == std::endian::little);

// In nanoseconds: 80 and 320 microseconds, the steps the constructor gives to the two timers.
constexpr Nanos kTimer1Step = 80'000;
constexpr Nanos kTimer2Step = 320'000;
// Frames from one volume step of a ramp to the next, picked by the upper bits of the voice's ramp
// rate; with the last entry the volume moves once in 512 frames.
constexpr uint32_t kRampPeriods[4] = {1, 8, 64, 512};
// render() cuts longer requests into pieces of this size, so mix_ needs room for just 1024 stereo
// frames.
constexpr size_t kChunkFrames = 1024;
// One sample step at full volume: a full-scale byte at full volume is
// 127 * 91 = 11557, about -9 dBFS, where music plays as loud as on the
// Sound Blaster 16.
constexpr double kFullScale = 91.0;

// Tells writeData() how to take a value from the data port: these registers use all 16 bits, the
// others a single byte.
bool IsWordRegister(uint8_t reg) {
    switch (reg) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x43:
            return true;
        default:
            return false;
    }
}

// Address registers: the high word holds byte address bits 19-7 in its bits
// 12-0, the low word address bits 6-0 in bits 15-9 and a 9-bit fraction.
// Internally an address is (byte << 10) | a 10-bit fraction.
uint32_t WithHighWord(uint32_t address, uint16_t value) {
    // The low seven address bits and the fraction stay as they are, so the two halves can be
    // written in either order. A high word of 0002h puts 2 into bits 19-7, which is byte 256.
    const uint32_t byte = ((address >> 10) & 0x7F) | ((static_cast<uint32_t>(value) & 0x1FFF) << 7);
    return (byte << 10) | (address & 0x3FF);
}

uint32_t WithLowWord(uint32_t address, uint16_t value) {
    const uint32_t byte = ((address >> 10) & ~0x7Fu) | (value >> 9);
    // The register's 9-bit fraction moves up one bit to fill ten. The word 0300h means byte 1 with
    // fraction 100h, stored as 200h, half way to the next byte.
    return (byte << 10) | ((value & 0x1FFu) << 1);
}

uint16_t HighWordOf(uint32_t address) {
    return static_cast<uint16_t>((address >> 17) & 0x1FFF);
}

uint16_t LowWordOf(uint32_t address) {
    // The lowest of the ten fraction bits has no place in the register, so an odd fraction reads
    // back rounded down.
    return static_cast<uint16_t>((((address >> 10) & 0x7F) << 9) | ((address >> 1) & 0x1FF));
}

struct GainTables {
    std::array<double, 4096> amplitude{};
    std::array<double, 16> left{};
    std::array<double, 16> right{};
    GainTables() {
        // The 12-bit volume works like a small floating-point number, with a 4-bit exponent above
        // an 8-bit mantissa: F00h gives 256 / 512 = 0.5, E00h half of that, and FFFh 511 / 512.
        // The loop starts at 1 so that volume 0 stays true silence.
        for (uint32_t v = 1; v < 4096; ++v)
            amplitude[v] = std::ldexp(static_cast<double>(256 + (v & 0xFF)), static_cast<int>(v >> 8) - 24);
        for (int p = 0; p < 16; ++p) {
            // Constant-power panning: the squares of the two gains add up to 1. Position 0 is
            // fully left and 15 fully right; position 7 lies at 42 degrees, with gains of about
            // 0.74 left and 0.67 right.
            const double angle = p / 15.0 * std::numbers::pi / 2;
            left[static_cast<size_t>(p)] = std::cos(angle);
            right[static_cast<size_t>(p)] = std::sin(angle);
        }
    }
};

const GainTables& Gains() {
    // Built on the first call and shared by all voices from then on.
    static const GainTables tables;
    return tables;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FROST_GF1_AVX2 1
// Eight frames at a time where the processor has AVX2: the arithmetic of
// the SSE2 loop in renderVoice lane by lane (so the same bits). The byte
// pairs are loaded one by one: a gather is slower on some processors.
// Mixes the first count / 8 * 8 frames from position p and returns how
// many that is.
__attribute__((target("avx2"))) size_t MixEightAtATime(const int8_t* dram, uint32_t p, uint32_t delta,
                                                       float left, float right, float* m, size_t count) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)),
                                  _mm256_mullo_epi32(steps, _mm256_set1_epi32(static_cast<int32_t>(delta))));
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(8 * delta));
    const __m256i fractionMask = _mm256_set1_epi32(0x3FF);
    const __m256 gainLeft = _mm256_set1_ps(left);
    const __m256 gainRight = _mm256_set1_ps(right);
    uint32_t q = p;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint16_t pair[8];
        // Each load fetches the byte at the address and the one after it, the two ends of the
        // interpolation. The sum may wrap at 32 bits, which is how a backward delta subtracts.
        for (uint32_t k = 0; k < 8; ++k) std::memcpy(&pair[k], dram + ((q + k * delta) >> 10), 2);
        q += 8 * delta;
        __m128i lo = _mm_cvtsi32_si128(pair[0]);
        lo = _mm_insert_epi16(lo, pair[1], 2);
        lo = _mm_insert_epi16(lo, pair[2], 4);
        lo = _mm_insert_epi16(lo, pair[3], 6);
        __m128i hi = _mm_cvtsi32_si128(pair[4]);
        hi = _mm_insert_epi16(hi, pair[5], 2);
        hi = _mm_insert_epi16(hi, pair[6], 4);
        hi = _mm_insert_epi16(hi, pair[7], 6);
        // Every 32-bit lane now holds one byte pair in its low half and zeros above.
        const __m256i pairs = _mm256_set_m128i(hi, lo);
        // Shifting up and back with sign splits a lane into the byte at the address (a) and the
        // byte after it (b), both sign-extended.
        const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 24), 24);
        const __m256i b = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 24);
        const __m256i product = _mm256_madd_epi16(_mm256_sub_epi32(b, a), _mm256_and_si256(at, fractionMask));
        const __m256 sample = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_slli_epi32(a, 10), product));
        const __m256 l = _mm256_mul_ps(sample, gainLeft);
        const __m256 r = _mm256_mul_ps(sample, gainRight);
        // Within each 128-bit half: frames 0, 1 | 4, 5 and 2, 3 | 6, 7.
        const __m256 low = _mm256_unpacklo_ps(l, r);
        const __m256 high = _mm256_unpackhi_ps(l, r);
        float* to = m + 2 * i;
        // The permutes restore frame order across the two halves: 0x20 collects frames 0 to 3, and
        // 0x31 frames 4 to 7.
        _mm256_storeu_ps(to, _mm256_add_ps(_mm256_loadu_ps(to), _mm256_permute2f128_ps(low, high, 0x20)));
        _mm256_storeu_ps(to + 8,
                         _mm256_add_ps(_mm256_loadu_ps(to + 8), _mm256_permute2f128_ps(low, high, 0x31)));
        at = _mm256_add_epi32(at, advance);
    }
    return i;
}

bool HasAvx2() {
    // The processor is asked once and the answer kept, since renderVoice() may need it for every
    // run.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

double Gf1::amplitude(uint16_t volume12) {
    return Gains().amplitude[volume12 & 0xFFF];
}

// The sample memory gets one byte more than its address range, because interpolation at the last
// address also reads the byte behind it; pokeDram() keeps that byte equal to byte 0. calloc starts
// the memory at zero, and mix_ holds a left and a right value for each frame of a chunk.
Gf1::Gf1(Machine& machine, IrqBus bus, Config config)
    : machine_(machine),
      bus_(bus),
      config_(config),
      dram_(static_cast<int8_t*>(std::calloc(kDramBytes + 1, 1))),
      mix_(2 * kChunkFrames, 0.0f) {
    // The chip answers in two port blocks, one at the base and one 100h above it.
    machine.mapPorts(config.base, static_cast<uint16_t>(config.base + 0x0F), *this);
    machine.mapPorts(static_cast<uint16_t>(config.base + 0x100), static_cast<uint16_t>(config.base + 0x107),
                     *this);
    if (!dram_) throw std::bad_alloc();
    timers_[0].step = kTimer1Step;
    timers_[0].bit = Status::kTimer1;
    timers_[1].step = kTimer2Step;
    timers_[1].bit = Status::kTimer2;
}

void Gf1::attach(AudioStream& stream) {
    stream.addSource(*this);
}

Gf1::VoiceView Gf1::voice(int index) const {
    // The index wraps at 32. Addresses are handed out as whole bytes, and the position's 10-bit
    // fraction goes into a field of its own.
    const Voice& v = voices_[static_cast<size_t>(index & 31)];
    return VoiceView{
        v.control,         v.frequency, v.position >> 10, static_cast<uint16_t>(v.position & 0x3FF),
        v.loopStart >> 10, v.end >> 10, v.volume,         v.pan,
        v.rampRate,        v.rampStart, v.rampEnd,        v.rampControl};
}

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

uint8_t Gf1::read(uint16_t port, Nanos& stableUntil) {
    // Even a read ends the chance to reach the IRQ latch through port 0Bh.
    irqLatchNext_ = false;
    switch (base(port)) {
        case 0x06:
        case 0x08: {
            // The timer bits change on their own only at the expiry of a
            // timer that may still set its bit; otherwise the answer is a
            // plain register's, with no promise.
            Nanos until = std::numeric_limits<Nanos>::max();
            for (const Timer& t : timers_)
                if (t.running && (timerControl_ & t.bit) && !(status_ & t.bit))
                    until = std::min(until, t.next);
            if (until != std::numeric_limits<Nanos>::max()) stableUntil = until;
            if (base(port) == 0x06) return status_;
            // Port 08h reports the same two timer bits in the AdLib layout, with a summary bit
            // when either is set.
            uint8_t adlib = 0;
            if (status_ & Status::kTimer1) adlib |= AdlibStatus::kTimer1;
            if (status_ & Status::kTimer2) adlib |= AdlibStatus::kTimer2;
            if (adlib) adlib |= AdlibStatus::kEither;
            return adlib;
        }
        case 0x102:
            return voiceSelect_;
        case 0x103:
            return registerSelect_;
        case 0x104:
            return static_cast<uint8_t>(readRegister(registerSelect_));
        case 0x105:
            // The 8-bit registers appear at this port, since readRegister() puts their value into
            // the high byte; the low port reads 0 for them.
            return static_cast<uint8_t>(readRegister(registerSelect_) >> 8);
        case 0x107:
            return static_cast<uint8_t>(dram_[dramAddress()]);
        default:
            return 0xFF;  // base+100h and the rest: a read that only takes its time
    }
}

uint16_t Gf1::readWord(uint16_t port, Nanos& stableUntil) {
    // A word read takes both halves from one look at the register, while two byte reads call
    // readRegister() twice.
    if (base(port) != 0x104) return Device::readWord(port, stableUntil);
    irqLatchNext_ = false;
    return readRegister(registerSelect_);
}

void Gf1::write(uint16_t port, uint8_t value) {
    // A write to the latch port reaches the IRQ latch only right after a mix
    // control write with bit 6 set; any other access in between ends that.
    const bool latchSelected = irqLatchNext_;
    irqLatchNext_ = false;
    switch (base(port)) {
        case 0x00:
            catchUp();
            mixControl_ = value;
            irqLatchNext_ = (value & Mix::kSelectIrqLatch) != 0;
            break;
        case 0x08:
            timerIndex_ = value;
            break;
        case 0x09:
            // Timer commands get through only while the timer index is the one last written to
            // port 08h.
            if (timerIndex_ == TimerCommand::kIndex) timerWrite(value);
            break;
        case 0x0B:
            if (latchSelected)
                irqLatch_ = value;
            else
                dmaLatch_ = value;
            break;
        case 0x102:
            voiceSelect_ = value;
            break;
        case 0x103:
            registerSelect_ = value;
            break;
        case 0x104:
            // The low byte just waits here; it is the write of the high byte to base+105h that
            // changes the register.
            dataLow_ = value;
            break;
        case 0x105:
            writeData(value, false);
            break;
        case 0x107:
            pokeDram(dramAddress(), value);
            break;
        default:
            break;  // base+0Fh register control and the rest: accepted
    }
}

void Gf1::writeWord(uint16_t port, uint16_t value) {
    if (base(port) != 0x104) {
        Device::writeWord(port, value);
        return;
    }
    irqLatchNext_ = false;
    writeData(value, true);
}

void Gf1::pokeDram(uint32_t address, uint8_t value) {
    catchUp();  // a voice may be playing these bytes
    address %= kDramBytes;
    dram_[address] = static_cast<int8_t>(value);
    // Keeps the copy behind the last address in step, so that interpolation across the end of
    // memory meets byte 0.
    if (address == 0) dram_[kDramBytes] = static_cast<int8_t>(value);
}

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

void Gf1::writeData(uint16_t value, bool word) {
    const uint8_t reg = registerSelect_;
    if (reg & kSelectForRead) return;  // selected for reading
    // A low byte of 34h and then a high byte of 12h give 1234h for a word register. An 8-bit
    // register takes the 12h alone, and from a 16-bit write likewise the upper half.
    uint16_t data = 0;
    if (IsWordRegister(reg))
        data = word ? value : static_cast<uint16_t>(dataLow_ | (value << 8));
    else
        data = word ? static_cast<uint16_t>(value >> 8) : value;
    writeRegister(reg, data);
}

void Gf1::writeRegister(uint8_t reg, uint16_t value) {
    // Registers below 0Eh belong to the voice chosen by the voice select port, whose number wraps
    // at 32.
    if (reg < 0x0E) {
        writeVoiceRegister(voices_[voiceSelect_ & 31], reg, value);
        return;
    }
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (reg) {
        case 0x0E:
            catchUp();  // everything so far at the old rate
            // The register holds the voice count less one, so a field of 19 means 20 voices; the
            // clamp keeps the count within the chip's limits.
            activeVoices_ = std::clamp((byte & ActiveVoices::kCount) + 1, kMinActive, kVoices);
            break;
        case 0x41:
            dramDma_ = byte;
            break;
        case 0x43:
            dramLow_ = value;
            break;
        case 0x44:
            dramHigh_ = byte;
            break;
        case 0x45:
            // Clearing an enable bit clears that timer's status bit.
            for (const Timer& t : timers_)
                if (!(byte & t.bit)) status_ = static_cast<uint8_t>(status_ & ~t.bit);
            timerControl_ = byte;
            break;
        case 0x46:
            // A running timer keeps the expiry already scheduled; the new count first matters for
            // its next period or start.
            timers_[0].count = byte;
            break;
        case 0x47:
            timers_[1].count = byte;
            break;
        case 0x49:
            sampling_ = byte;
            break;
        case 0x4C:
            // The order matters: frames up to now are rendered while the voices still run, and
            // only then may enterReset() stop them.
            catchUp();
            reset_ = static_cast<uint8_t>(byte & Reset::kWritable);
            if (!(reset_ & Reset::kRun)) enterReset();
            // Every bit of the playing mask has to be set; the flag then stays true, whatever is
            // written later.
            if ((reset_ & Reset::kPlaying) == Reset::kPlaying) dacEverEnabled_ = true;
            break;
        default:
            break;
    }
}

void Gf1::writeVoiceRegister(Voice& v, uint8_t reg, uint16_t value) {
    // Voice registers shape the sound, so the frames due by now are rendered with the old values
    // first.
    catchUp();
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (reg) {
        case 0x00: {
            // A stop request stops the voice at once and reads back as stopped.
            uint8_t control = static_cast<uint8_t>(byte & Control::kWritable);
            if (control & Control::kStopRequest) control |= Control::kStopped;
            v.control = control;
            // The voice's number comes from its place in the array. A start counts only for a
            // voice among the active ones, and only while the chip is set to play.
            const bool voicePlays = static_cast<int>(&v - voices_.data()) < activeVoices_;
            if (Control::Runs(control) && voicePlays && (reset_ & Reset::kPlaying) == Reset::kPlaying)
                voiceEverStarted_ = true;
            break;
        }
        case 0x01:
            v.frequency = value;
            break;
        case 0x02:
            v.loopStart = WithHighWord(v.loopStart, value);
            break;
        case 0x03:
            v.loopStart = WithLowWord(v.loopStart, value);
            break;
        case 0x04:
            v.end = WithHighWord(v.end, value);
            break;
        case 0x05:
            v.end = WithLowWord(v.end, value);
            break;
        case 0x06:
            v.rampRate = byte;
            break;
        case 0x07:
            v.rampStart = byte;
            break;
        case 0x08:
            v.rampEnd = byte;
            break;
        case 0x09:
            // The volume sits in the upper twelve bits of the register: FFF0h is FFFh, the loudest
            // entry of the amplitude table.
            v.volume = static_cast<uint16_t>(value >> 4);
            break;
        case 0x0A:
            v.position = WithHighWord(v.position, value);
            break;
        case 0x0B:
            v.position = WithLowWord(v.position, value);
            break;
        case 0x0C:
            v.pan = static_cast<uint8_t>(byte & 0x0F);
            break;
        case 0x0D: {
            uint8_t control = static_cast<uint8_t>(byte & Control::kWritable);
            if (control & Control::kStopRequest) control |= Control::kStopped;
            v.rampControl = control;
            // A write to the ramp control restarts the wait, so the first volume step comes a full
            // ramp period later.
            v.rampCount = 0;
            break;
        }
        default:
            break;
    }
}

uint16_t Gf1::readRegister(uint8_t select) {
    // Reading works with or without the select-for-read bit; that bit matters to writeData(),
    // which drops the write when it is set.
    const uint8_t reg = static_cast<uint8_t>(select & ~kSelectForRead);
    // The data path is 16 bits wide: 8-bit registers answer in its high byte.
    auto byte = [](unsigned v) { return static_cast<uint16_t>((v & 0xFF) << 8); };
    if (reg < 0x0E) {
        const Voice& v = voices_[voiceSelect_ & 31];
        // Positions and the voice's stop bit move while it runs, the volume
        // and the ramp's stop bit while its ramp runs: those are read as of now.
        const bool running = Control::Runs(v.control);
        const bool ramping = Control::Runs(v.rampControl);
        if ((running && (reg == 0x00 || reg == 0x0A || reg == 0x0B)) ||
            (ramping && (reg == 0x09 || reg == 0x0D)))
            catchUp();
        switch (reg) {
            case 0x00:
                return byte(v.control);
            case 0x01:
                return v.frequency;
            case 0x02:
                return HighWordOf(v.loopStart);
            case 0x03:
                return LowWordOf(v.loopStart);
            case 0x04:
                return HighWordOf(v.end);
            case 0x05:
                return LowWordOf(v.end);
            case 0x06:
                return byte(v.rampRate);
            case 0x07:
                return byte(v.rampStart);
            case 0x08:
                return byte(v.rampEnd);
            case 0x09:
                return static_cast<uint16_t>(v.volume << 4);
            case 0x0A:
                return HighWordOf(v.position);
            case 0x0B:
                return LowWordOf(v.position);
            case 0x0C:
                return byte(v.pan);
            // Only 0Dh, the ramp control, is left at this point.
            default:
                return byte(v.rampControl);
        }
    }
    switch (reg) {
        case 0x0E:
            return byte(ActiveVoices::kReadAsOnes | static_cast<unsigned>(activeVoices_ - 1));
        case 0x41:
            return byte(dramDma_);
        case 0x43:
            return dramLow_;
        case 0x44:
            return byte(dramHigh_);
        case 0x45:
            return byte(timerControl_);
        case 0x46:
            return byte(timers_[0].count);
        case 0x47:
            return byte(timers_[1].count);
        case 0x49:
            return byte(sampling_);
        case 0x4C:
            return byte(reset_);
        default:
            return 0xFFFF;
    }
}

void Gf1::enterReset() {
    // Voices are stopped and muted, but their addresses, frequencies and pan survive, and so does
    // the sample memory. The caller has already rendered up to now.
    for (Voice& v : voices_) {
        v.control = Control::kStopBits;
        v.rampControl = Control::kStopBits;
        v.volume = 0;
        v.rampCount = 0;
    }
    // Cancels the pending expiries, so that a timer stays quiet until a program starts it again.
    for (Timer& t : timers_) stopTimer(t);
    status_ = 0;
    timerControl_ = 0;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

void Gf1::timerWrite(uint8_t value) {
    // A clear command stands alone: start bits in the same byte are ignored, and the timers go on
    // as they were.
    if (value & TimerCommand::kClearExpired) {
        status_ = static_cast<uint8_t>(status_ & ~(Status::kTimer1 | Status::kTimer2));
        return;
    }
    for (size_t i = 0; i < timers_.size(); ++i) {
        Timer& t = timers_[i];
        const bool start = (value >> i) & TimerCommand::kStart1;
        // A start bit for a timer that already runs changes nothing, so writing the same command
        // again does not shift its phase.
        if (start && !t.running) startTimer(t);
        if (!start && t.running) stopTimer(t);
    }
}

void Gf1::startTimer(Timer& t) {
    t.running = true;
    // The expiry is kept as an absolute time, because read() promises a stable status up to it and
    // timerExpired() builds the next one on it. The callback refers to t itself, so the elements
    // of timers_ must stay in place while an event is pending.
    t.next = machine_.now() + timerPeriod(t);
    t.event.schedule(t.next, [this, &t] { timerExpired(t); });
}

void Gf1::stopTimer(Timer& t) {
    t.event.cancel();
    t.running = false;
}

void Gf1::timerExpired(Timer& t) {
    // A status bit brings at most one interrupt until it is cleared. While the bit is still set,
    // or the timer is not enabled, the expiry passes silently and the timer just goes on.
    if ((timerControl_ & t.bit) && !(status_ & t.bit)) {
        status_ |= t.bit;
        timerEverStarted_ = true;
        // The status bit is set even when no line can be raised, so a program may poll instead of
        // taking interrupts.
        const int line = irqLine();
        if ((mixControl_ & Mix::kLatchesEnabled) && line) {
            bus_.line(line).raise();
            ++interrupts_;
        }
    }
    // The next period uses the count as it stands now.
    t.next += timerPeriod(t);
    // The new expiry was counted from the planned one, not from the clock, so the periods add up
    // without drift.
    t.event.schedule(t.next, [this, &t] { timerExpired(t); });
}

// ---------------------------------------------------------------------------
// Voices
// ---------------------------------------------------------------------------

void Gf1::render(int16_t* out, size_t frames) {
    while (frames > 0) {
        const size_t n = std::min(frames, kChunkFrames);
        float* mix = mix_.data();
        // Stays false when no voice had any gain; the chunk is then filled with zeros without
        // converting the mix.
        bool sounding = false;
        // Voices are worked through even while the output is off, so that positions, ramps and
        // stop bits keep moving. Without the run bit nothing moves.
        if (reset_ & Reset::kRun) {
            std::fill(mix, mix + 2 * n, 0.0f);
            for (int i = 0; i < activeVoices_; ++i) {
                Voice& v = voices_[static_cast<size_t>(i)];
                // A voice that neither runs nor ramps has nothing to do.
                if (!Control::Runs(v.control) && !Control::Runs(v.rampControl)) continue;
                sounding |= renderVoice(v, mix, n);
            }
        }
        if (sounding && outputOn()) {
            // Rounded to the nearest step, away from zero at halves.
            size_t i = 0;
#if defined(__SSE2__)
            // Eight samples at a time, the same operations as the loop below:
            // clamp, add a half of the sample's sign, cut the fraction.
            const __m128 low = _mm_set1_ps(-32768.0f);
            const __m128 high = _mm_set1_ps(32767.0f);
            const __m128 sign = _mm_set1_ps(-0.0f);
            const __m128 half = _mm_set1_ps(0.5f);
            for (; i + 8 <= 2 * n; i += 8) {
                const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(mix + i), low), high);
                const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(mix + i + 4), low), high);
                const __m128i ra = _mm_cvttps_epi32(_mm_add_ps(a, _mm_or_ps(half, _mm_and_ps(a, sign))));
                const __m128i rb = _mm_cvttps_epi32(_mm_add_ps(b, _mm_or_ps(half, _mm_and_ps(b, sign))));
                // The clamp has already brought the values into the 16-bit range, so packing does
                // not alter them.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(ra, rb));
            }
#endif
            for (; i < 2 * n; ++i) {
                // The voices add up in floating point, and this is the point where the sum is
                // clipped. 32767 + 0.5 is cut back to 32767, so rounding cannot leave the range.
                const float x = std::clamp(mix[i], -32768.0f, 32767.0f);
                out[i] = static_cast<int16_t>(x >= 0 ? x + 0.5f : x - 0.5f);
            }
        } else {
            std::fill(out, out + 2 * n, 0);
        }
        out += 2 * n;
        frames -= n;
    }
}

// Adds one voice to the mix and returns whether it had any gain. The time is cut into runs in
// which the volume is constant and the position meets a bound only at the last advance. After each
// run the loop or stop is handled and a ramp step taken if due, and the next run starts from the
// new state.
bool Gf1::renderVoice(Voice& v, float* mix, size_t frames) {
    const int8_t* dram = dram_.get();
    const GainTables& gains = Gains();
    size_t done = 0;
    bool sounded = false;
    while (done < frames) {
        const bool running = Control::Runs(v.control);
        const bool ramping = Control::Runs(v.rampControl);
        // Once the voice and its ramp have both stopped, the rest of the mix is left as it is.
        if (!running && !ramping) break;
        size_t count = frames - done;
        uint32_t rampPeriod = 1;
        if (ramping) {
            rampPeriod = kRampPeriods[v.rampRate >> RampRate::kPeriodShift];
            // The run ends where the next volume step is due: with a period of 64 and 60 frames
            // counted, 4 are left. The inner minimum covers a ramp rate changed to a shorter
            // period meanwhile: period 8 with 60 counted gives 8 - 7 = 1 frame, where a plain
            // subtraction would wrap around.
            count = std::min<size_t>(count, rampPeriod - std::min(v.rampCount, rampPeriod - 1));
        }
        if (running) {
            const int64_t pos = v.position;
            const int64_t loopStart = v.loopStart;
            const int64_t end = v.end;
            // In position units, 1024 to a byte: a frequency of 1024 plays one byte per frame, 512
            // plays at half that speed.
            const int64_t step = v.frequency;
            const bool down = (v.control & Control::kDown) != 0;
            // Frames up to and including the one whose advance reaches the
            // end (moving up) or passes below the loop start (moving down).
            // Most runs end well before the bound: no division for those.
            const int64_t reach = static_cast<int64_t>(count - 1) * step;
            // Moving up from 8192 to an end of 10240 by 1024, the bound allows 2047 / 1024 + 1 = 2
            // frames, at bytes 8 and 9. Moving down from 2048 to a loop start of 0 it allows 2048
            // / 1024 + 1 = 3, at bytes 2, 1 and 0. A voice already past its bound gets one frame,
            // and a step of 0 sets no limit.
            int64_t toBound = std::numeric_limits<int64_t>::max();
            if (!down) {
                if (pos >= end)
                    toBound = 1;
                else if (step > 0 && end - 1 - pos < reach)
                    toBound = (end - 1 - pos) / step + 1;
            } else {
                if (pos < loopStart)
                    toBound = 1;
                else if (step > 0 && pos - loopStart < reach)
                    toBound = (pos - loopStart) / step + 1;
            }
            count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), toBound));
            // Backward play adds the step's two's complement, so the loops below need no case for
            // the direction.
            const uint32_t delta = down ? static_cast<uint32_t>(-step) : static_cast<uint32_t>(step);

            // The interpolated sample carries 10 fraction bits; the two bytes
            // come in one load (the byte past the last address mirrors byte 0).
            const double amplitude = gains.amplitude[v.volume & 0xFFF];
            // Volume and pan hold for the whole run, so the gains are worked out once. The
            // division by 1024 takes the sample's fraction bits out again here instead of in every
            // frame.
            const float left = static_cast<float>(amplitude * gains.left[v.pan & 15] / 1024 * kFullScale);
            const float right = static_cast<float>(amplitude * gains.right[v.pan & 15] / 1024 * kFullScale);
            uint32_t p = v.position;
            // With both gains at zero, as at volume 0, the position jumps ahead without reading a
            // sample.
            if (left != 0 || right != 0) {
                sounded = true;
                float* m = mix + 2 * done;
                size_t i = 0;
#if defined(FROST_GF1_AVX2)
                // The loops share i and p, and each takes what the wider one before it left: with
                // AVX2, a run of 15 frames splits into 8, 4 and 3.
                if (count >= 8 && HasAvx2()) {
                    i = MixEightAtATime(dram, p, delta, left, right, m, count);
                    p += static_cast<uint32_t>(i) * delta;
                }
#endif
#if defined(__SSE2__)
                // Four frames at a time: the same arithmetic as the loop
                // below, lane by lane, so both give the same bits.
                if (count - i >= 4) {
                    const size_t first = i;
                    __m128i at = _mm_add_epi32(
                        _mm_set1_epi32(static_cast<int32_t>(p)),
                        _mm_setr_epi32(0, static_cast<int32_t>(delta), static_cast<int32_t>(2 * delta),
                                       static_cast<int32_t>(3 * delta)));
                    const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * delta));
                    const __m128i fractionMask = _mm_set1_epi32(0x3FF);
                    const __m128 gainLeft = _mm_set1_ps(left);
                    const __m128 gainRight = _mm_set1_ps(right);
                    uint32_t q = p;
                    for (; i + 4 <= count; i += 4) {
                        // The four addresses in plain registers as well, for the loads.
                        uint16_t pair[4];
                        // q runs in step with the lanes of at: q supplies the byte addresses, the
                        // lanes supply the fractions.
                        for (uint32_t k = 0; k < 4; ++k)
                            std::memcpy(&pair[k], dram + ((q + k * delta) >> 10), 2);
                        q += 4 * delta;
                        __m128i pairs = _mm_cvtsi32_si128(pair[0]);
                        pairs = _mm_insert_epi16(pairs, pair[1], 2);
                        pairs = _mm_insert_epi16(pairs, pair[2], 4);
                        pairs = _mm_insert_epi16(pairs, pair[3], 6);
                        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(pairs, 24), 24);
                        const __m128i b = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 24);
                        // (b - a) and the fraction both fit 16 bits, and the
                        // fraction's upper half is 0: one 16 x 16 product per lane.
                        const __m128i product =
                            _mm_madd_epi16(_mm_sub_epi32(b, a), _mm_and_si128(at, fractionMask));
                        const __m128 sample = _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(a, 10), product));
                        const __m128 l = _mm_mul_ps(sample, gainLeft);
                        const __m128 r = _mm_mul_ps(sample, gainRight);
                        float* to = m + 2 * i;
                        _mm_storeu_ps(to, _mm_add_ps(_mm_loadu_ps(to), _mm_unpacklo_ps(l, r)));
                        _mm_storeu_ps(to + 4, _mm_add_ps(_mm_loadu_ps(to + 4), _mm_unpackhi_ps(l, r)));
                        at = _mm_add_epi32(at, advance);
                    }
                    // Moves p past the frames just mixed, since the loop below goes on from p and
                    // not from q.
                    p += static_cast<uint32_t>(i - first) * delta;
                }
#endif
                for (; i < count; ++i) {
                    const uint32_t index = p >> 10;
                    uint16_t pair;
                    std::memcpy(&pair, dram + index, 2);
                    const int32_t a = static_cast<int8_t>(pair & 0xFF);
                    const int32_t b = static_cast<int8_t>(pair >> 8);
                    // Linear interpolation, scaled by 1024: bytes 10 and 20 with fraction 512 give
                    // 10240 + 10 * 512 = 15360, which stands for 15.
                    const float sample =
                        static_cast<float>((a << 10) + (b - a) * static_cast<int32_t>(p & 0x3FF));
                    m[2 * i] += sample * left;
                    m[2 * i + 1] += sample * right;
                    p += delta;
                }
            } else {
                p += static_cast<uint32_t>(count) * delta;
            }
            // A step down can pass below zero, where p has wrapped, so that case is computed again
            // from pos in signed 64 bits.
            int64_t next = down ? pos - static_cast<int64_t>(count) * step : static_cast<int64_t>(p);
            const int64_t length = end - loopStart;
            // The overshoot is carried into the loop, which keeps the pitch steady: with loop
            // start 1024, end 5120 and next 5632, play goes on at 1024 + 512 = 1536. For an empty
            // or reversed loop the remainder would make no sense, or divide by zero, so the voice
            // is put on the loop start.
            if (!down && next >= end) {
                if (v.control & Control::kLoop)
                    next = length > 0 ? loopStart + (next - end) % length : loopStart;
                else {
                    v.control |= Control::kStopped;
                    next = end;
                }
            } else if (down && next < loopStart) {
                // The mirror case: in the same loop, a next of 0 lies 1024 below the start and
                // goes on at 5120 - 1024 = 4096.
                if (v.control & Control::kLoop)
                    next = length > 0 ? end - (loopStart - next) % length : end;
                else {
                    // Without a loop the voice comes to rest exactly on the loop start and reads
                    // back as stopped.
                    v.control |= Control::kStopped;
                    next = loopStart;
                }
            }
            v.position = static_cast<uint32_t>(next);
        }
        if (ramping) {
            v.rampCount += static_cast<uint32_t>(count);
            // The run was cut to end no later than the step was due, so one step is enough. It
            // comes after the mixing, so the frames of this run were heard at the old volume.
            if (v.rampCount >= rampPeriod) {
                v.rampCount = 0;
                stepRamp(v);
            }
        }
        done += count;
    }
    return sounded;
}

// Moves the volume one step towards the ramp's bound and stops the ramp there. The bounds are
// 8-bit registers that hold the upper bits of the 12-bit volume: ramp end F0h means F00h, so EF0h
// plus an increment of 20h is cut from F10h to F00h. The sum is signed and 32 bits wide, because a
// step down may pass below zero.
void Gf1::stepRamp(Voice& v) {
    const int32_t increment = v.rampRate & RampRate::kIncrement;
    int32_t volume = v.volume;
    if (v.rampControl & Control::kDown) {
        const int32_t bound = v.rampStart << 4;
        volume -= increment;
        // A volume already beyond the bound is set to it by the first step, even against the
        // ramp's direction: 100h on a down ramp with ramp start 20h jumps up to 200h.
        if (volume <= bound) {
            volume = bound;
            v.rampControl |= Control::kStopped;
        }
    } else {
        const int32_t bound = v.rampEnd << 4;
        volume += increment;
        if (volume >= bound) {
            volume = bound;
            v.rampControl |= Control::kStopped;
        }
    }
    v.volume = static_cast<uint16_t>(volume);
}

}  // namespace frost
