// Output files that appear whole or not at all: each is written under a
// temporary name beside its target and renamed into place when complete,
// so that a run that fails, or never starts, leaves an earlier file of that
// name as it was. A target that exists and is not a plain file (a pipe, a
// device such as /dev/null or /dev/stdout) is written directly: there is
// nothing to replace, and a device node must not be replaced by a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace frost::host {

class OutputFile {
  public:
    // Opens the temporary file (or the target itself, see above); throws
    // std::runtime_error("cannot create TARGET: why") when it cannot.
    explicit OutputFile(const std::filesystem::path& target);
    // Takes an open stream (standard output, say) to write to directly;
    // `name` is for messages. Throws when `stream` is null.
    OutputFile(std::FILE* stream, const std::string& name);
    // Without commit the temporary file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file_.get(); }
    const std::filesystem::path& target() const { return target_; }
    // Whether the bytes go to a plain file (which can be rewound).
    bool plainFile() const { return !temporary_.empty(); }

    // Flushes and closes the file and renames it into place; throws
    // std::runtime_error("cannot write TARGET") when anything of that fails
    // (the temporary file is then removed).
    void commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::filesystem::path target_;     // as given, for messages
    std::filesystem::path placed_;     // where the file goes (a link's target)
    std::filesystem::path temporary_;  // empty when written directly
    std::unique_ptr<std::FILE, FileCloser> file_;
};

// Renames `from` to `to` as std::filesystem::rename does. Renaming onto an
// existing file makes some file systems (ext4) write the renamed file's data
// out before the call returns, which costs more than writing a long sound
// file did; so a plain file in the way is first moved aside, and removed
// once the new one is in place (moved back when that fails). Between the
// two renames the name is free for a moment.
void PutInPlace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// Whether two paths name the same file: the same place once made absolute
// and links resolved, or (when both exist) the same file under two names.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace frost::host
