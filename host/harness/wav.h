// A 16-bit stereo PCM WAV file written as the sound comes. The header's
// sizes are filled in when the file is closed; a pipe or device, which
// cannot be rewound, gets the sizes of a stream of unknown length. A plain
// file gets its name when closed (OutputFile). A file whose sound passes
// 4 GiB, which a RIFF header cannot say, is made RF64 when it is closed (the
// successor sox and FFmpeg write: an "RF64" form whose "ds64" chunk holds
// the 64-bit sizes); below that the header is the plain 44-byte WAV one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/harness/outputfile.h"

namespace frost::host {

// Whether the sound of `frames` stereo frames is too long for a RIFF header.
bool NeedsRf64(uint64_t frames);
// Turns the complete 44-byte-header WAV of `frames` frames in `fd` into
// RF64. With `insertRange` a file system that can open a gap at the start
// of a file (ext4, XFS) gets one block more in front and the sound stays
// put; otherwise the sound moves up by 36 bytes. False, errno set, on a
// failed read or write.
bool MakeRf64(int fd, int rate, uint64_t frames, bool insertRange);

class WavWriter {
  public:
    // Throws std::runtime_error when the file cannot be created.
    WavWriter(const std::filesystem::path& file, int rate);
    // Writes into an open stream (standard output), which it closes at the
    // end; `name` is what messages call it.
    WavWriter(std::FILE* stream, const std::string& name, int rate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Throws OutputError once a write has failed (the first failure of the
    // writing thread shows at the next call), so that a run stops then.
    void write(const int16_t* stereo, size_t frames);
    // Completes the header and closes the file; throws OutputError on a
    // write error.
    void close();
    // Drops what was written: a file of the name stays as it was before.
    void discard();
    uint64_t frames() const { return frames_; }

  private:
    void start();
    void flushPending();
    std::unique_ptr<OutputFile> file_;
    std::filesystem::path path_;
    int rate_;
    uint64_t frames_ = 0;
    int failure_ = 0;        // errno of the first write that failed
    bool seekable_ = false;  // a plain file, whose header is rewritten at the end
    // The sound comes in 10 ms blocks; it reaches the file in writes of about
    // a megabyte, which costs the kernel far less than many small ones, made
    // on a thread of their own.
    static constexpr size_t kPendingBytes = 1 << 20;
    class BlockWriter;
    std::unique_ptr<BlockWriter> writer_;
    std::vector<uint8_t> pending_;  // samples not yet queued, little-endian
};

}  // namespace frost::host
