#include "machine/audio.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "machine/muldiv.h"

namespace frost {

namespace {

struct ResamplerDeleter {
    void operator()(soxr* state) const { soxr_delete(state); }
};
using Resampler = std::unique_ptr<soxr, ResamplerDeleter>;

// Zero input frames after which a resampler's output has died away: its
// filter reaches less than 90 input frames either side of a sample at every
// rate the devices use, so this leaves room to spare.
constexpr int64_t kQuietFrames = 256;

Resampler MakeResampler(double inHz, int hostRate, int channels) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;  // silence stays silence, and runs repeat exactly
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // Small transform blocks: less output held back, at little cost.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    Resampler r(
        soxr_create(inHz, hostRate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
    if (error || !r) throw std::runtime_error("cannot create the audio resampler");
    return r;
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
    // Before this time no further frame is due at the current rate, so a
    // catch-up has nothing to render (most come within one frame).
    Nanos nextDue = 0;
    Resampler resampler;
    // A device that plays only zeros costs no resampling: the resampler runs
    // from the first non-zero frame until its output has died away again.
    bool active = false;
    int64_t zeroRun = 0;   // trailing zero frames fed while active
    int64_t writePos = 0;  // host frame that the next resampled frame belongs to
    // Resampled stereo frames from fifo[head]; that one is host frame fifoStart.
    std::vector<int16_t> fifo;
    size_t head = 0;
    int64_t fifoStart = 0;
    std::vector<int16_t> out;

    int64_t queued() const { return static_cast<int64_t>((fifo.size() - head) / 2); }
    // Frames at exactly the host rate need no resampler.
    bool passThrough(int hostRate) const {
        return rate.den != 0 && rate.num % rate.den == 0 &&
               rate.num / rate.den == static_cast<uint32_t>(hostRate);
    }
};

AudioSource::~AudioSource() {
    if (stream_) stream_->removeSource(*this);
}

void AudioSource::catchUp() {
    if (stream_) stream_->update(*this);
}

AudioStream::AudioStream(Machine& machine, int hostRate)
    : machine_(machine), hostRate_(hostRate), blockEvent_(machine) {
    if (hostRate < 8000 || hostRate > 384000) throw std::invalid_argument("host audio rate out of range");
    blockEvent_.schedule(machine_.now() + kBlockPeriod, [this] { blockDue(); });
}

AudioStream::~AudioStream() {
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
    const bool sameRate = rate == channel.rate;
    if (sameRate && until < channel.nextDue) return;
    if (!sameRate) {
        if (channel.active) {
            // The running resampler cannot change its ratio: it gets the
            // silence its filter needs to ring out and ends; the frames at
            // the new rate start a fresh one, whose output is added to that
            // tail where they overlap.
            if (channel.resampler) {
                const std::vector<int16_t> silence(static_cast<size_t>(kQuietFrames) * channel.channels, 0);
                feed(channel, silence.data(), static_cast<size_t>(kQuietFrames));
                drain(channel);
            }
            channel.active = false;
        }
        // Everything rendered so far used the old rate; the new one starts at
        // the next frame boundary of the old timeline.
        channel.origin += MulDivCeil(
            channel.rendered, static_cast<int64_t>(channel.rate.den) * kNanosPerSecond, channel.rate.num);
        channel.rendered = 0;
        channel.nextDue = 0;
        channel.rate = rate;
    }
    if (rate.num == 0 || until <= channel.origin) return;
    const int64_t target =
        MulDivFloor(until - channel.origin, rate.num, static_cast<int64_t>(rate.den) * kNanosPerSecond);
    const int64_t due = target - channel.rendered;
    const int64_t nanosPerSecondOfFrames = static_cast<int64_t>(rate.den) * kNanosPerSecond;
    if (due <= 0) {
        channel.nextDue = channel.origin + MulDivCeil(channel.rendered + 1, nanosPerSecondOfFrames, rate.num);
        return;
    }
    const Nanos chunkStart = channel.origin + MulDivCeil(channel.rendered, nanosPerSecondOfFrames, rate.num);
    const int64_t firstFrame = channel.rendered;
    scratch_.resize(static_cast<size_t>(due) * channel.channels);  // the source writes every frame
    channel.source->render(scratch_.data(), static_cast<size_t>(due));
    channel.rendered = target;
    channel.nextDue = channel.origin + MulDivCeil(target + 1, nanosPerSecondOfFrames, rate.num);

    // Trailing zero frames of the chunk (all of them when it is silent).
    const auto lastSound = std::find_if(scratch_.rbegin(), scratch_.rend(), [](int16_t s) { return s != 0; });
    const int64_t trailingZeros = static_cast<int64_t>(lastSound - scratch_.rbegin()) / channel.channels;
    const bool allZero = lastSound == scratch_.rend();

    if (channel.passThrough(hostRate_)) {
        // Frame k of this rate is host frame k after the one at the origin.
        if (allZero) return;
        channel.writePos = MulDivCeil(channel.origin, hostRate_, kNanosPerSecond) + firstFrame;
        place(channel, scratch_.data(), static_cast<size_t>(due), channel.channels);
        return;
    }

    if (!channel.active) {
        if (allZero) return;
        // Sound starts: a fresh resampler, its output aligned with the time
        // of this chunk's first frame.
        channel.resampler = MakeResampler(rate.hz(), hostRate_, channel.channels);
        channel.active = true;
        channel.zeroRun = 0;
        channel.writePos = MulDivCeil(chunkStart, hostRate_, kNanosPerSecond);
    }
    feed(channel, scratch_.data(), static_cast<size_t>(due));
    channel.zeroRun = allZero ? channel.zeroRun + due : trailingZeros;
    // Once enough silence has gone through, the resampler's output is silent
    // too: stop resampling until the device makes sound again.
    if (channel.zeroRun >= kQuietFrames) {
        drain(channel);
        channel.active = false;
    }
}

void AudioStream::feed(Channel& channel, const int16_t* input, size_t frames) {
    const int channels = channel.channels;
    const double ratio = static_cast<double>(hostRate_) / std::max(1.0, channel.rate.hz());
    // The resampler may hand out more than this input's share at once (it
    // works on blocks): room for a few blocks more.
    const size_t outCap = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 4096;
    channel.out.resize(outCap * channels);
    for (;;) {
        size_t used = 0;
        size_t made = 0;
        if (soxr_process(channel.resampler.get(), input, frames, &used, channel.out.data(), outCap, &made))
            throw std::runtime_error("audio resampler failed");
        place(channel, channel.out.data(), made, channels);
        input += used * channels;
        frames -= used;
        if (frames == 0 && made < outCap) break;
    }
}

void AudioStream::drain(Channel& channel) {
    if (!channel.resampler) return;
    const size_t outCap = 4096;
    channel.out.resize(outCap * channel.channels);
    for (;;) {
        size_t made = 0;
        if (soxr_process(channel.resampler.get(), nullptr, 0, nullptr, channel.out.data(), outCap, &made))
            throw std::runtime_error("audio resampler failed");
        place(channel, channel.out.data(), made, channel.channels);
        if (made < outCap) break;
    }
    channel.resampler.reset();
}

void AudioStream::place(Channel& channel, const int16_t* frames, size_t count, int channels) {
    // Frames already mixed are dropped.
    if (channel.writePos < produced_) {
        const int64_t skip = std::min<int64_t>(produced_ - channel.writePos, static_cast<int64_t>(count));
        frames += skip * channels;
        count -= static_cast<size_t>(skip);
        channel.writePos += skip;
    }
    if (count == 0) return;
    auto& fifo = channel.fifo;
    if (channel.head == fifo.size()) {
        fifo.clear();
        channel.head = 0;
        channel.fifoStart = channel.writePos;
    }
    // Frames that overlap a previous run's tail are added to it.
    const int64_t index = channel.writePos - channel.fifoStart;
    const int64_t have = channel.queued();
    size_t i = 0;
    if (index < have) {
        int16_t* at = fifo.data() + channel.head + static_cast<size_t>(index) * 2;
        const size_t overlap =
            static_cast<size_t>(std::min<int64_t>(have - index, static_cast<int64_t>(count)));
        for (; i < overlap; ++i) {
            at[2 * i] = Clamp16(at[2 * i] + frames[i * channels]);
            at[2 * i + 1] = Clamp16(at[2 * i + 1] + frames[i * channels + (channels - 1)]);
        }
    } else if (index > have) {
        fifo.resize(fifo.size() + static_cast<size_t>(index - have) * 2, 0);
    }
    const size_t rest = count - i;
    if (rest > 0) {
        const size_t from = fifo.size();
        fifo.resize(from + rest * 2);
        int16_t* to = fifo.data() + from;
        const int16_t* src = frames + i * channels;
        if (channels == 2) {
            std::copy(src, src + rest * 2, to);
        } else {
            for (size_t k = 0; k < rest; ++k) to[2 * k] = to[2 * k + 1] = src[k];
        }
    }
    channel.writePos += static_cast<int64_t>(count);
}

void AudioStream::produceUntil(int64_t hostFrame) {
    const int64_t start = produced_;
    const int64_t count = hostFrame - start;
    if (count <= 0) return;
    // The usual case, one device with sound for the whole block, is handed
    // on from that device's queue as it stands.
    const Channel* only = nullptr;
    int sounding = 0;
    for (const auto& channel : channels_) {
        const int64_t have = channel->queued();
        if (have == 0 || channel->fifoStart >= hostFrame || channel->fifoStart + have <= start) continue;
        ++sounding;
        if (channel->fifoStart <= start && channel->fifoStart + have >= hostFrame) only = channel.get();
    }
    const int16_t* block = nullptr;
    if (sounding == 1 && only) {
        block = only->fifo.data() + only->head + static_cast<size_t>(start - only->fifoStart) * 2;
    } else {
        std::vector<int32_t>& sum = sum_;
        sum.assign(static_cast<size_t>(count) * 2, 0);
        for (const auto& channel : channels_) {
            const int64_t first = std::max(channel->fifoStart, start);
            const int64_t last = std::min(channel->fifoStart + channel->queued(), hostFrame);
            if (last <= first) continue;
            const int16_t* from =
                channel->fifo.data() + channel->head + static_cast<size_t>(first - channel->fifoStart) * 2;
            int32_t* to = sum.data() + static_cast<size_t>(first - start) * 2;
            const size_t n = static_cast<size_t>(last - first) * 2;
            for (size_t k = 0; k < n; ++k) to[k] += from[k];
        }
        mix_.resize(sum.size());
        for (size_t i = 0; i < sum.size(); ++i) mix_[i] = Clamp16(sum[i]);
        block = mix_.data();
    }
    produced_ = hostFrame;
    if (sink_) sink_(block, static_cast<size_t>(count));
    // Drop what has been mixed.
    for (auto& channel : channels_) {
        const int64_t have = channel->queued();
        if (have == 0) continue;
        const int64_t used = std::clamp<int64_t>(hostFrame - channel->fifoStart, 0, have);
        channel->head += static_cast<size_t>(used) * 2;
        channel->fifoStart += used;
        if (channel->head == channel->fifo.size()) {
            channel->fifo.clear();
            channel->head = 0;
        } else if (channel->head >= 16384 && channel->head * 2 >= channel->fifo.size()) {
            channel->fifo.erase(channel->fifo.begin(),
                                channel->fifo.begin() + static_cast<long>(channel->head));
            channel->head = 0;
        }
    }
}

void AudioStream::blockDue() {
    const Nanos now = machine_.now();
    blockEvent_.schedule(now + kBlockPeriod, [this] { blockDue(); });
    for (auto& channel : channels_) render(*channel, now);
    // Mix what every sounding device has delivered: its resampler holds back
    // some of its own output, so the stream waits for it, but never stays
    // more than kMaxLag behind the clock.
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
        drain(*channel);
        channel->active = false;
    }
    produceUntil(MulDivFloor(now, hostRate_, kNanosPerSecond));
}

}  // namespace frost
