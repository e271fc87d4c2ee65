// The machine's audio stream: every sound device renders its own output at
// its own rate, and the stream resamples each one (libsoxr, high quality; a
// device at exactly the host rate passes through untouched) and mixes them
// into one host stream, 16-bit stereo at the host rate (44100 Hz by default).
//
// A device renders up to the current virtual time before any register change
// takes effect (AudioSource::catchUp), so each write is heard at the sample
// where it happened. The host stream itself is produced in blocks on a
// periodic event (every 10 ms of PC time), a little behind the clock so that
// every resampler has delivered the frames being mixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/machine.h"

namespace frost {

// A sample rate as a fraction: num / den frames per second (the DSP's
// 1000000 / (256 - tc) and the speaker's 1193182 / 24 are not whole numbers).
struct AudioRate {
    uint32_t num = 44100;
    uint32_t den = 1;
    double hz() const { return static_cast<double>(num) / den; }
    bool operator==(const AudioRate&) const = default;
};

class AudioStream;

// What every sound device implements.
class AudioSource {
  public:
    AudioSource() = default;
    virtual ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    virtual const char* audioName() const = 0;
    // 1 (mono, played on both sides) or 2 (interleaved left, right). Fixed.
    virtual int channels() const = 0;
    // The device's current output rate. It may change: the device calls
    // catchUp() first, so everything rendered so far used the old rate.
    virtual AudioRate rate() const = 0;
    // Renders the next `frames` frames, continuing where the last call ended;
    // writes every one of them.
    virtual void render(int16_t* out, size_t frames) = 0;

  protected:
    // Renders this device's output up to the current virtual time. Call it
    // before any change that alters what the device plays from now on.
    void catchUp();

  private:
    friend class AudioStream;
    AudioStream* stream_ = nullptr;
};

class AudioStream final : public Machine::Part {
  public:
    using Sink = std::function<void(const int16_t* stereo, size_t frames)>;

    // Length of one block of the host stream, in PC time.
    static constexpr Nanos kBlockPeriod = 10'000'000;
    // How far the mixed host stream stays behind the clock while running:
    // at least kLag, longer while a device's resampler still holds output
    // back (its filter works on blocks: up to about 100 ms at 4 kHz), never
    // more than kMaxLag.
    static constexpr Nanos kLag = 4'000'000;
    static constexpr Nanos kMaxLag = 150'000'000;

    AudioStream(Machine& machine, int hostRate = 44100);
    ~AudioStream() override;

    int hostRate() const { return hostRate_; }
    // Registers a device; its output starts at the current time.
    void addSource(AudioSource& source);
    void removeSource(AudioSource& source);
    // Renders `source` up to now (what AudioSource::catchUp calls).
    void update(AudioSource& source);

    // Receives each block of the host stream (interleaved stereo frames).
    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Ends the stream at the current time: renders every device up to now,
    // lets the resamplers run out, and hands the sink every frame up to now.
    void flush();
    // Host frames handed to the sink so far.
    uint64_t framesProduced() const { return produced_; }

  private:
    struct Channel;
    Channel* channelOf(AudioSource& source);
    void render(Channel& channel, Nanos until);
    void feed(Channel& channel, const int16_t* input, size_t frames);
    // Puts resampled (or passed-through) frames into the channel's queue at
    // its writePos.
    void place(Channel& channel, const int16_t* frames, size_t count, int channels);
    // Ends the channel's resampler: everything it holds goes to the queue.
    void drain(Channel& channel);
    void produceUntil(int64_t hostFrame);
    void blockDue();

    Machine& machine_;
    int hostRate_;
    std::vector<std::unique_ptr<Channel>> channels_;
    Sink sink_;
    int64_t produced_ = 0;  // index of the next host frame to mix
    std::vector<int16_t> scratch_;
    std::vector<int32_t> sum_;
    std::vector<int16_t> mix_;
    TimerHandle blockEvent_;
};

}  // namespace frost
