#include "host/harness/wav.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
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
    // Sizes that do not fit (past 4 GiB) are RF64's business (MakeRf64).
    uint32_t data = static_cast<uint32_t>(frames * kChannels * kBytesPerSample);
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

// pwrite all of `bytes` at `at`; false (errno set) when it cannot.
bool WriteAt(int fd, const uint8_t* bytes, size_t size, uint64_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Moves `length` bytes at `from` to `to` (> from) in the same file, from
// the end backwards so that nothing is overwritten before it is read.
bool MoveUp(int fd, uint64_t from, uint64_t to, uint64_t length) {
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t left = length;
    while (left > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        left -= piece;
        size_t got = 0;
        while (got < piece) {
            const ssize_t n =
                ::pread(fd, buffer.data() + got, piece - got, static_cast<off_t>(from + left + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            got += static_cast<size_t>(n);
        }
        if (!WriteAt(fd, buffer.data(), piece, to + left)) return false;
    }
    return true;
}

}  // namespace

bool NeedsRf64(uint64_t frames) {
    return frames * kChannels * kBytesPerSample > 0xFFFFFFFFull - (kHeaderBytes - 8);
}

bool MakeRf64(int fd, int rate, uint64_t frames, bool insertRange) {
    constexpr size_t kRf64Bytes = 80;  // RF64, ds64, fmt and data chunk headers
    const uint64_t data = frames * kChannels * kBytesPerSample;
    size_t headerBytes = kRf64Bytes;
    struct stat st {};
    const uint64_t block =
        ::fstat(fd, &st) == 0 && st.st_blksize >= 64 ? static_cast<uint64_t>(st.st_blksize) : 4096;
    // Where the file system can open a gap at the start (ext4, XFS), the
    // sound stays where it is and a JUNK chunk fills the rest of the gap;
    // elsewhere the sound moves up by the 36 bytes RF64 needs more.
    if (insertRange && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(block)) == 0) {
        headerBytes = static_cast<size_t>(block) + kHeaderBytes;
    } else if (!MoveUp(fd, kHeaderBytes, kRf64Bytes, data)) {
        return false;
    }
    std::vector<uint8_t> h(headerBytes, 0);
    const auto put = [&h](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    const auto tag = [&h](size_t at, const char* text) {
        for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<uint8_t>(text[i]);
    };
    tag(0, "RF64");
    put(4, 0xFFFFFFFFu, 4);
    tag(8, "WAVE");
    tag(12, "ds64");
    put(16, 28, 4);
    put(20, headerBytes + data - 8, 8);  // RIFF size
    put(28, data, 8);                    // data size
    put(36, frames, 8);                  // sample count (frames)
    put(44, 0, 4);                       // no table of other chunk sizes
    tag(48, "fmt ");
    put(52, 16, 4);
    put(56, 1, 2);
    put(58, kChannels, 2);
    put(60, static_cast<uint32_t>(rate), 4);
    put(64, static_cast<uint32_t>(rate * kChannels * kBytesPerSample), 4);
    put(68, kChannels * kBytesPerSample, 2);
    put(70, 8 * kBytesPerSample, 2);
    if (headerBytes > kRf64Bytes) {
        tag(72, "JUNK");
        put(76, headerBytes - kRf64Bytes - 8, 4);
    }
    tag(headerBytes - 8, "data");
    put(headerBytes - 4, 0xFFFFFFFFu, 4);
    return WriteAt(fd, h.data(), h.size(), 0);
}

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
    // The errno of the first write that failed (0: none yet).
    int failure() const { return failure_.load(); }
    // Waits until every block is written; false if any write failed.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            work_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        return failure_.load() == 0;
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
            // Once a write failed the rest is dropped: the run stops.
            if (failure_.load() == 0 && std::fwrite(block.data(), 1, block.size(), stream_) != block.size())
                failure_.store(errno != 0 ? errno : EIO);
            lock.lock();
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
    std::atomic<int> failure_{0};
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
    if (std::fwrite(header.data(), 1, header.size(), file_->stream()) != header.size())
        failure_ = errno != 0 ? errno : EIO;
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
    // A write that failed (a full disk) ends the run at once: nothing
    // after it could reach the file.
    if (failure_ == 0) failure_ = writer_->failure();
    if (failure_ != 0) throw OutputError("cannot write " + Because(path_, failure_));
}

void WavWriter::flushPending() {
    if (pending_.empty()) return;
    writer_->push(std::move(pending_));
    pending_ = writer_->block(kPendingBytes);
}

void WavWriter::close() {
    if (!file_) return;
    flushPending();
    writer_->finish();
    if (failure_ == 0) failure_ = writer_->failure();
    writer_.reset();
    const std::unique_ptr<OutputFile> file = std::move(file_);
    if (failure_ == 0 && seekable_) {
        std::FILE* stream = file->stream();
        if (std::fflush(stream) != 0) {
            failure_ = errno;
        } else if (NeedsRf64(frames_)) {
            // Past 4 GiB the RIFF sizes do not reach: RF64 says them.
            if (!MakeRf64(::fileno(stream), rate_, frames_, true)) failure_ = errno != 0 ? errno : EIO;
        } else {
            const auto header = Header(rate_, frames_);
            if (std::fseek(stream, 0, SEEK_SET) != 0 ||
                std::fwrite(header.data(), 1, header.size(), stream) != header.size())
                failure_ = errno != 0 ? errno : EIO;
        }
    }
    if (failure_ != 0) throw OutputError("cannot write " + Because(path_, failure_));
    file->commit();
}

void WavWriter::discard() {
    writer_.reset();
    file_.reset();
}

}  // namespace frost::host
