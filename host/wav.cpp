#include "host/wav.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <bit>
#include <stdexcept>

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

WavWriter::WavWriter(const std::filesystem::path& file, int rate)
    : file_(std::make_unique<OutputFile>(file)), path_(file), rate_(rate) {
    start();
}

WavWriter::WavWriter(std::FILE* stream, const std::string& name, int rate)
    : file_(std::make_unique<OutputFile>(stream, name)), path_(name), rate_(rate) {
    start();
}

void WavWriter::start() {
    pending_.reserve(kPendingBytes);
    struct stat status {};
    // A file opened for appending (a shell's >>) cannot have its header
    // rewritten in place either.
    const int fd = ::fileno(file_->stream());
    seekable_ = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                (::fcntl(fd, F_GETFL) & O_APPEND) == 0 && std::ftell(file_->stream()) == 0;
    const auto header = Header(rate_, seekable_ ? 0 : kUnknownLength);
    if (std::fwrite(header.data(), 1, header.size(), file_->stream()) != header.size()) failed_ = true;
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
    if (std::fwrite(pending_.data(), 1, pending_.size(), file_->stream()) != pending_.size()) failed_ = true;
    pending_.clear();
}

void WavWriter::close() {
    if (!file_) return;
    flushPending();
    const std::unique_ptr<OutputFile> file = std::move(file_);
    const auto header = Header(rate_, frames_);
    if (seekable_ && (std::fseek(file->stream(), 0, SEEK_SET) != 0 ||
                      std::fwrite(header.data(), 1, header.size(), file->stream()) != header.size()))
        failed_ = true;
    if (failed_) throw std::runtime_error("cannot write " + path_.string());
    file->commit();
}

void WavWriter::discard() {
    file_.reset();
}

}  // namespace frost::host
