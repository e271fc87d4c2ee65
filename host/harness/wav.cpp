#include "host/harness/wav.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace frost::host {

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;
constexpr uint32_t kHeaderBytes = 44;

void PutLe(std::array<uint8_t, kHeaderBytes>& header, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Frames of a stream whose length is not known yet (a pipe): the header's
// sizes are then the largest, read as "until the stream ends".
constexpr uint64_t kUnknownLength = UINT64_MAX;

std::array<uint8_t, kHeaderBytes> Header(int rate, uint64_t frames) {
    const uint64_t data64 = frames * kChannels * kBytesPerSample;
    // A RIFF file cannot say more than 4 GB; such a file keeps the maximum.
    uint32_t data =
        data64 > 0xFFFFFFFFull - kHeaderBytes ? 0xFFFFFFFFu - kHeaderBytes : static_cast<uint32_t>(data64);
    uint32_t riff = data + kHeaderBytes - 8;
    if (frames == kUnknownLength) riff = data = 0xFFFFFFFFu;
    std::array<uint8_t, kHeaderBytes> h{};
    const auto tag = [&h](size_t at, const char* text) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(text[i]);
    };
    tag(0, "RIFF");
    PutLe(h, 4, riff, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    PutLe(h, 16, 16, 4);  // format chunk size
    PutLe(h, 20, 1, 2);   // PCM
    PutLe(h, 22, kChannels, 2);
    PutLe(h, 24, static_cast<uint32_t>(rate), 4);
    PutLe(h, 28, static_cast<uint32_t>(rate * kChannels * kBytesPerSample), 4);
    PutLe(h, 32, kChannels * kBytesPerSample, 2);
    PutLe(h, 34, 8 * kBytesPerSample, 2);
    tag(36, "data");
    PutLe(h, 40, data, 4);
    return h;
}

}  // namespace

// Writes blocks to a stream on a thread of its own, in the order given, so
// that the kernel's work of taking a long file overlaps the making of its
// sound. Blocks go back to a pool once written: a fresh megabyte would cost
// its page faults again each time.
class WavWriter::BlockWriter {
  public:
    explicit BlockWriter(std::FILE* stream) : stream_(stream), thread_([this] { run(); }) {}
    ~BlockWriter() { finish(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // An empty block to fill (with room reserved for `bytes`).
    std::vector<uint8_t> block(size_t bytes) {
        std::vector<uint8_t> result;
        {
            std::lock_guard lock(mutex_);
            if (!pool_.empty()) {
                result = std::move(pool_.back());
                pool_.pop_back();
            }
        }
        result.clear();
        result.reserve(bytes);
        return result;
    }
    // Queues a block; waits while the writer is a few blocks behind.
    void push(std::vector<uint8_t> block) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
        queue_.push_back(std::move(block));
        work_.notify_one();
    }
    // Waits until every block is written; false if any write failed.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            work_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        return !failed_;
    }

  private:
    static constexpr size_t kMaxQueued = 4;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::vector<uint8_t> block = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_one();
            lock.unlock();
            const bool written = std::fwrite(block.data(), 1, block.size(), stream_) == block.size();
            lock.lock();
            if (!written) failed_ = true;
            pool_.push_back(std::move(block));
        }
    }

    std::FILE* stream_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> pool_;
    bool closing_ = false;
    bool failed_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

WavWriter::WavWriter(const std::filesystem::path& file, int rate)
    : file_(std::make_unique<OutputFile>(file)), path_(file), rate_(rate) {
    start();
}

WavWriter::WavWriter(std::FILE* stream, const std::string& name, int rate)
    : file_(std::make_unique<OutputFile>(stream, name)), path_(name), rate_(rate) {
    start();
}

void WavWriter::start() {
    struct stat status {};
    // A file opened for appending (a shell's >>) cannot have its header
    // rewritten in place either.
    const int fd = ::fileno(file_->stream());
    seekable_ = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                (::fcntl(fd, F_GETFL) & O_APPEND) == 0 && std::ftell(file_->stream()) == 0;
    const auto header = Header(rate_, seekable_ ? 0 : kUnknownLength);
    if (std::fwrite(header.data(), 1, header.size(), file_->stream()) != header.size()) failed_ = true;
    writer_ = std::make_unique<BlockWriter>(file_->stream());
    pending_ = writer_->block(kPendingBytes);
}

WavWriter::~WavWriter() {
    if (file_) {
        try {
            close();
        } catch (...) {
            // Destruction during unwinding keeps whatever was written.
        }
    }
}

void WavWriter::write(const int16_t* stereo, size_t frames) {
    if (!file_ || frames == 0) return;
    // Little-endian samples, whatever the host's byte order: on a
    // little-endian host the samples are the file's bytes already.
    const size_t samples = frames * kChannels;
    if constexpr (std::endian::native == std::endian::little) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(stereo);
        pending_.insert(pending_.end(), bytes, bytes + samples * kBytesPerSample);
    } else {
        for (size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<uint16_t>(stereo[i]);
            pending_.push_back(static_cast<uint8_t>(v));
            pending_.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    frames_ += frames;
    if (pending_.size() >= kPendingBytes) flushPending();
}

void WavWriter::flushPending() {
    if (pending_.empty()) return;
    writer_->push(std::move(pending_));
    pending_ = writer_->block(kPendingBytes);
}

void WavWriter::close() {
    if (!file_) return;
    flushPending();
    if (!writer_->finish()) failed_ = true;
    writer_.reset();
    const std::unique_ptr<OutputFile> file = std::move(file_);
    const auto header = Header(rate_, frames_);
    if (seekable_ && (std::fseek(file->stream(), 0, SEEK_SET) != 0 ||
                      std::fwrite(header.data(), 1, header.size(), file->stream()) != header.size()))
        failed_ = true;
    if (failed_) throw std::runtime_error("cannot write " + path_.string());
    file->commit();
}

void WavWriter::discard() {
    writer_.reset();
    file_.reset();
}

}  // namespace frost::host
