#include "host/harness/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace frost::host {

namespace {

namespace fs = std::filesystem;

// The mode a new file gets from the process's umask (0666 less it), as
// fopen would give it; mkstemp makes its files 0600.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const fs::path& target) : target_(target), placed_(target) {
    const std::string cannot = "cannot create " + target.string();
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw std::runtime_error(cannot + ": it is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
        file_.reset(std::fopen(target.c_str(), "wb"));
        if (!file_) throw std::runtime_error(cannot + ": " + std::strerror(errno));
        return;
    }
    // A link is followed: the file it names is replaced, the link stays.
    std::error_code error;
    if (fs::is_symlink(target, error)) {
        const fs::path resolved = fs::weakly_canonical(target, error);
        if (!error) placed_ = resolved;
    }
    const fs::path folder = placed_.has_parent_path() ? placed_.parent_path() : fs::path(".");
    std::string name = (folder / ("." + placed_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error(cannot + ": " + std::strerror(errno));
    temporary_ = name;
    // The finished file keeps the mode of the one it replaces, or gets
    // that of a new file.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
        ::close(fd);
        ::unlink(temporary_.c_str());
        throw std::runtime_error(cannot + ": " + std::strerror(errno));
    }
}

OutputFile::OutputFile(std::FILE* stream, const std::string& name)
    : target_(name), placed_(name), file_(stream) {
    if (!file_) throw std::runtime_error("cannot write " + name);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::commit() {
    if (!file_) return;
    const bool flushed = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
    const bool closed = std::fclose(file_.release()) == 0;
    bool placed = flushed && closed;
    if (placed && !temporary_.empty()) {
        std::error_code error;
        PutInPlace(temporary_, placed_, error);
        placed = !error;
    }
    if (!placed) {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        throw std::runtime_error("cannot write " + target_.string());
    }
    temporary_.clear();
}

void OutputFile::discard() {
    file_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void PutInPlace(const fs::path& from, const fs::path& to, std::error_code& error) {
    error.clear();
    struct stat st {};
    const std::string aside = from.string() + ".old";
    const bool moveAside = ::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           ::lstat(aside.c_str(), &st) != 0 && ::rename(to.c_str(), aside.c_str()) == 0;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error.assign(errno, std::generic_category());
        if (moveAside) ::rename(aside.c_str(), to.c_str());
        return;
    }
    if (moveAside) ::unlink(aside.c_str());
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) {
        const bool same = fs::equivalent(a, b, error);
        if (!error) return same;
    }
    const auto place = [](const fs::path& p) {
        std::error_code ignored;
        const fs::path absolute = fs::absolute(p, ignored).lexically_normal();
        const fs::path resolved = fs::weakly_canonical(absolute, ignored);
        return ignored ? absolute : resolved;
    };
    return place(a) == place(b);
}

}  // namespace frost::host
