#include "machine/audio.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace frost {

// 128-bit products keep clock conversions exact over any run length.
__extension__ typedef __int128 Wide;

namespace {

struct ResamplerDeleter {
    void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
};
using Resampler = std::unique_ptr<SpeexResamplerState, ResamplerDeleter>;

constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;

// floor(a * b / c) without overflow for the clock's range.
int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
    const Wide p = static_cast<Wide>(a) * b;
    Wide q = p / c;
    if ((p % c != 0) && ((p < 0) != (c < 0))) --q;
    return static_cast<int64_t>(q);
}

int64_t MulDivCeil(int64_t a, int64_t b, int64_t c) {
    return -MulDivFloor(-a, b, c);
}

int16_t Clamp16(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

// One device as the stream sees it: where its own timeline stands, its
// resampler, and its resampled output waiting to be mixed.
struct AudioStream::Channel {
    AudioSource* source = nullptr;
    int channels = 1;
    AudioRate rate;
    Nanos origin = 0;      // time of frame 0 at the current rate
    int64_t rendered = 0;  // frames rendered since origin
    Resampler resampler;
    // A device that plays only zeros costs no resampling: the resampler runs
    // from the first non-zero frame until its output has died away again.
    bool active = false;
    int64_t zeroRun = 0;       // trailing zero frames fed while active
    int64_t writePos = 0;      // host frame that the next resampled frame belongs to
    std::deque<int16_t> fifo;  // resampled stereo frames, the first one is host frame fifoStart
    int64_t fifoStart = 0;
    std::vector<int16_t> out;
};

AudioSource::~AudioSource() {
    if (stream_) stream_->removeSource(*this);
}

void AudioSource::catchUp() {
    if (stream_) stream_->update(*this);
}

AudioStream::AudioStream(Machine& machine, int hostRate) : machine_(machine), hostRate_(hostRate) {
    if (hostRate < 8000 || hostRate > 384000) throw std::invalid_argument("host audio rate out of range");
    blockEvent_ = machine_.schedule(machine_.now() + kBlockPeriod, [this] { blockDue(); });
    blockScheduled_ = true;
}

AudioStream::~AudioStream() {
    if (blockScheduled_) machine_.cancel(blockEvent_);
    for (auto& channel : channels_) channel->source->stream_ = nullptr;
}

void AudioStream::addSource(AudioSource& source) {
    if (source.stream_) throw std::logic_error("audio source already attached");
    auto channel = std::make_unique<Channel>();
    channel->source = &source;
    channel->channels = source.channels() == 2 ? 2 : 1;
    channel->rate = source.rate();
    channel->origin = machine_.now();
    channel->fifoStart = produced_;
    source.stream_ = this;
    channels_.push_back(std::move(channel));
}

void AudioStream::removeSource(AudioSource& source) {
    std::erase_if(channels_, [&](const std::unique_ptr<Channel>& c) { return c->source == &source; });
    source.stream_ = nullptr;
}

AudioStream::Channel* AudioStream::channelOf(AudioSource& source) {
    for (auto& channel : channels_)
        if (channel->source == &source) return channel.get();
    return nullptr;
}

void AudioStream::update(AudioSource& source) {
    if (Channel* channel = channelOf(source)) render(*channel, machine_.now());
}

void AudioStream::render(Channel& channel, Nanos until) {
    const AudioRate rate = channel.source->rate();
    if (!(rate == channel.rate)) {
        // Everything rendered so far used the old rate; the new one starts at
        // the next frame boundary of the old timeline.
        channel.origin += MulDivCeil(
            channel.rendered, static_cast<int64_t>(channel.rate.den) * kNanosPerSecond, channel.rate.num);
        channel.rendered = 0;
        channel.rate = rate;
        if (channel.resampler) {
            speex_resampler_set_rate_frac(
                channel.resampler.get(), rate.num, rate.den * static_cast<uint32_t>(hostRate_),
                static_cast<uint32_t>(std::lround(rate.hz())), static_cast<uint32_t>(hostRate_));
        }
    }
    if (rate.num == 0 || until <= channel.origin) return;
    const int64_t target =
        MulDivFloor(until - channel.origin, rate.num, static_cast<int64_t>(rate.den) * kNanosPerSecond);
    const int64_t due = target - channel.rendered;
    if (due <= 0) return;
    const Nanos chunkStart =
        channel.origin +
        MulDivCeil(channel.rendered, static_cast<int64_t>(rate.den) * kNanosPerSecond, rate.num);
    scratch_.assign(static_cast<size_t>(due) * channel.channels, 0);
    channel.source->render(scratch_.data(), static_cast<size_t>(due));
    channel.rendered = target;

    const bool allZero = std::all_of(scratch_.begin(), scratch_.end(), [](int16_t s) { return s == 0; });
    if (!channel.active) {
        if (allZero) return;
        // Sound starts: a fresh resampler, its output aligned with the time
        // of this chunk's first frame.
        const uint32_t inHz = static_cast<uint32_t>(std::max(1L, std::lround(rate.hz())));
        int error = 0;
        channel.resampler.reset(speex_resampler_init_frac(
            static_cast<uint32_t>(channel.channels), rate.num, rate.den * static_cast<uint32_t>(hostRate_),
            inHz, static_cast<uint32_t>(hostRate_), kQuality, &error));
        if (!channel.resampler) throw std::runtime_error("cannot create the audio resampler");
        speex_resampler_skip_zeros(channel.resampler.get());
        channel.active = true;
        channel.zeroRun = 0;
        channel.writePos = MulDivCeil(chunkStart, hostRate_, kNanosPerSecond);
    }
    feed(channel, scratch_.data(), static_cast<size_t>(due));
    if (allZero) {
        channel.zeroRun += due;
    } else {
        int64_t run = 0;
        for (int64_t i = due - 1; i >= 0; --i) {
            bool zero = true;
            for (int c = 0; c < channel.channels; ++c) zero = zero && scratch_[i * channel.channels + c] == 0;
            if (!zero) break;
            ++run;
        }
        channel.zeroRun = run;
    }
    // Once enough silence has gone through, the resampler's output is silent
    // too: stop resampling until the device makes sound again.
    const int64_t idleAfter = 2 * speex_resampler_get_input_latency(channel.resampler.get()) + 32;
    if (channel.zeroRun >= idleAfter) channel.active = false;
}

void AudioStream::feed(Channel& channel, const int16_t* input, size_t frames) {
    const int channels = channel.channels;
    const double ratio = static_cast<double>(hostRate_) / std::max(1.0, channel.rate.hz());
    while (frames > 0) {
        uint32_t inLen = static_cast<uint32_t>(std::min<size_t>(frames, 4096));
        uint32_t outCap = static_cast<uint32_t>(std::ceil(inLen * ratio)) + 64;
        channel.out.resize(static_cast<size_t>(outCap) * channels);
        uint32_t outLen = outCap;
        if (channels == 2)
            speex_resampler_process_interleaved_int(channel.resampler.get(), input, &inLen,
                                                    channel.out.data(), &outLen);
        else
            speex_resampler_process_int(channel.resampler.get(), 0, input, &inLen, channel.out.data(),
                                        &outLen);
        input += static_cast<size_t>(inLen) * channels;
        frames -= inLen;

        // Place the output at writePos: frames already mixed are dropped,
        // frames that overlap a previous run's tail are added to it.
        for (uint32_t i = 0; i < outLen; ++i, ++channel.writePos) {
            if (channel.writePos < produced_) continue;
            const int16_t left = channel.out[static_cast<size_t>(i) * channels];
            const int16_t right = channel.out[static_cast<size_t>(i) * channels + (channels - 1)];
            if (channel.fifo.empty()) channel.fifoStart = channel.writePos;
            const int64_t index = channel.writePos - channel.fifoStart;
            const int64_t have = static_cast<int64_t>(channel.fifo.size() / 2);
            if (index < have) {
                int16_t& l = channel.fifo[static_cast<size_t>(index) * 2];
                int16_t& r = channel.fifo[static_cast<size_t>(index) * 2 + 1];
                l = Clamp16(l + left);
                r = Clamp16(r + right);
                continue;
            }
            for (int64_t gap = have; gap < index; ++gap) {
                channel.fifo.push_back(0);
                channel.fifo.push_back(0);
            }
            channel.fifo.push_back(left);
            channel.fifo.push_back(right);
        }
        if (inLen == 0 && outLen == 0) break;  // cannot happen with a sane resampler
    }
}

void AudioStream::produceUntil(int64_t hostFrame) {
    const int64_t count = hostFrame - produced_;
    if (count <= 0) return;
    std::vector<int32_t>& sum = sum_;
    sum.assign(static_cast<size_t>(count) * 2, 0);
    for (auto& channel : channels_) {
        auto& fifo = channel->fifo;
        if (fifo.empty()) continue;
        const int64_t first = std::max(channel->fifoStart, produced_);
        const int64_t last = std::min(channel->fifoStart + static_cast<int64_t>(fifo.size() / 2), hostFrame);
        for (int64_t f = first; f < last; ++f) {
            const size_t from = static_cast<size_t>(f - channel->fifoStart) * 2;
            const size_t to = static_cast<size_t>(f - produced_) * 2;
            sum[to] += fifo[from];
            sum[to + 1] += fifo[from + 1];
        }
        // Drop what has been mixed.
        const int64_t used =
            std::clamp<int64_t>(hostFrame - channel->fifoStart, 0, static_cast<int64_t>(fifo.size() / 2));
        fifo.erase(fifo.begin(), fifo.begin() + used * 2);
        channel->fifoStart += used;
    }
    mix_.resize(sum.size());
    for (size_t i = 0; i < sum.size(); ++i) mix_[i] = Clamp16(sum[i]);
    produced_ = hostFrame;
    if (sink_) sink_(mix_.data(), static_cast<size_t>(count));
}

void AudioStream::blockDue() {
    const Nanos now = machine_.now();
    blockEvent_ = machine_.schedule(now + kBlockPeriod, [this] { blockDue(); });
    for (auto& channel : channels_) render(*channel, now);
    // Mix what every sounding device has delivered: its resampler holds back
    // a few of its own frames (8 ms at 4 kHz), so the stream waits for them,
    // but never stays more than kMaxLag behind the clock.
    int64_t target = now > kLag ? MulDivFloor(now - kLag, hostRate_, kNanosPerSecond) : 0;
    for (auto& channel : channels_)
        if (channel->active) target = std::min(target, channel->writePos);
    if (now > kMaxLag) target = std::max(target, MulDivFloor(now - kMaxLag, hostRate_, kNanosPerSecond));
    produceUntil(target);
}

void AudioStream::flush() {
    const Nanos now = machine_.now();
    for (auto& channel : channels_) {
        render(*channel, now);
        if (!channel->active) continue;
        // Push the resampler's remaining output out with silence.
        const size_t tail =
            static_cast<size_t>(2 * speex_resampler_get_input_latency(channel->resampler.get()) + 32);
        std::vector<int16_t> silence(tail * channel->channels, 0);
        feed(*channel, silence.data(), tail);
        channel->active = false;
    }
    produceUntil(MulDivFloor(now, hostRate_, kNanosPerSecond));
}

}  // namespace frost
