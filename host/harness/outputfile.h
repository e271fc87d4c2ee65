// The one way every output of every program (WAV, report, screenshot,
// video) reaches its file.
//
// A plain file appears whole or not at all: it is written into an unnamed
// file in the target's folder (Linux O_TMPFILE; where the file system has
// none, a hidden `.NAME.XXXXXX` beside it) and given its name when complete,
// so that a run that fails, is killed or never starts leaves an earlier file
// of that name as it was and, with the unnamed file, nothing else behind. A
// link is written through: the file it names is replaced, the link stays.
//
// A target that exists and is not a plain file (a pipe, a device such as
// /dev/null or /dev/full, a socket) is written directly: there is nothing to
// replace, a reader of a pipe must get the bytes, and a device node must
// never be replaced by a file. A name that leads into /proc (/dev/stdout,
// /dev/fd/N) is one of the process's own open files and is written through
// that descriptor, as the shell set it up.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace frost::host {

// A write to an output failed; what() names the output as the user gave it
// ("cannot write song.wav: No space left on device").
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
  public:
    // Opens the unnamed file (or the target itself, see above); throws
    // OutputError("cannot create TARGET: why") when it cannot.
    explicit OutputFile(const std::filesystem::path& target);
    // Takes an open stream (standard output, say) to write to directly;
    // `name` is for messages. Throws when `stream` is null.
    OutputFile(std::FILE* stream, const std::string& name);
    // Without commit nothing of the file is left.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file_.get(); }
    const std::filesystem::path& target() const { return target_; }
    // Whether the bytes are held back until commit (a plain file), rather
    // than written to the target as they come.
    bool staged() const { return staged_; }
    // The hidden name the bytes are written under until commit: empty when
    // the file has none (an unnamed file) or is written directly.
    const std::filesystem::path& temporary() const { return temporary_; }

    // Flushes and closes the file and gives it its name; throws
    // OutputError("cannot write TARGET: why") when anything of that fails
    // (nothing of the new file is then left).
    void commit();
    // Closes and drops the file; the target stays as it was.
    void discard();

  private:
    // Writes through `fd` from now on; closes it, drops any temporary and
    // throws OutputError when no stream can be made of it.
    void streamOn(int fd);

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::filesystem::path target_;     // as given, for messages
    std::filesystem::path placed_;     // where the file goes (a link's target)
    std::filesystem::path temporary_;  // the hidden name, when there is one
    bool staged_ = false;
    bool unnamed_ = false;  // an O_TMPFILE file, linked in at commit
    std::unique_ptr<std::FILE, FileCloser> file_;
};

// "TARGET: why" for the errno of a failed call, as messages put it.
std::string Because(const std::filesystem::path& target, int error);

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

// Whether output to `file` goes straight to it (see above): it exists and
// is not a plain file or a folder, or it names an open file in /proc.
bool WrittenDirectly(const std::filesystem::path& file);

}  // namespace frost::host
