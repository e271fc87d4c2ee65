#include "host/harness/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <random>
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

bool StartsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

// The descriptor of this process that `file` names through /proc
// (/dev/stdout is /proc/self/fd/1), if it does: each link on the way is
// followed by hand, so that the /proc entry is seen before it resolves.
std::optional<int> OwnDescriptorNamed(const fs::path& file) {
    std::error_code error;
    fs::path at = fs::absolute(file, error);
    if (error) return std::nullopt;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    for (int hop = 0; hop < 40; ++hop) {
        const fs::path folder = fs::weakly_canonical(at.parent_path(), error);
        if (error) return std::nullopt;
        at = folder / at.filename();
        // /proc/self is a link to /proc/PID: the folder is then that.
        if (folder.filename() == "fd" && StartsWith(folder.string(), own.c_str())) {
            const std::string number = at.filename().string();
            int fd = -1;
            const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), fd);
            if (problem == std::errc() && end == number.data() + number.size() && fd >= 0) return fd;
            return std::nullopt;
        }
        if (!fs::is_symlink(at, error)) return std::nullopt;
        const fs::path next = fs::read_symlink(at, error);
        if (error) return std::nullopt;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return std::nullopt;
}

// Whether any name on the way to `file` leads into /proc.
bool LeadsIntoProc(const fs::path& file) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(file, error), error);
    return !error && StartsWith(resolved.string(), "/proc/");
}

// Links the unnamed file `fd` into `folder` under a fresh hidden name for
// `leaf`; returns that name, or empty with errno set.
fs::path LinkUnnamed(int fd, const fs::path& folder, const std::string& leaf) {
    std::random_device seed;
    std::mt19937 random(seed());
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'x');
        for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
        const fs::path name = folder / ("." + leaf + "." + suffix);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
        if (errno == EEXIST) continue;
        // Without /proc, a privileged process can still link the descriptor.
        if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
        return {};
    }
    errno = EEXIST;
    return {};
}

}  // namespace

std::string Because(const fs::path& target, int error) {
    return target.string() + ": " + std::strerror(error);
}

bool WrittenDirectly(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
    return OwnDescriptorNamed(file).has_value() || LeadsIntoProc(file);
}

OutputFile::OutputFile(const fs::path& target) : target_(target), placed_(target) {
    const std::string cannot = "cannot create ";
    // One of the process's own files: written through its descriptor, with
    // the offset and mode the shell gave it.
    if (const auto own = OwnDescriptorNamed(target)) {
        const int fd = ::fcntl(*own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw OutputError(cannot + Because(target, errno));
        streamOn(fd);
        return;
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw OutputError(cannot + target.string() + ": it is a folder");
    if ((exists && !S_ISREG(st.st_mode)) || LeadsIntoProc(target)) {
        // A pipe waits here for its reader, as any writer of a pipe does.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw OutputError(cannot + Because(target, errno));
        streamOn(fd);
        return;
    }
    std::error_code error;
    if (fs::is_symlink(target, error)) {
        const fs::path resolved = fs::weakly_canonical(fs::absolute(target, error), error);
        if (!error) placed_ = resolved;
    }
    staged_ = true;
    const fs::path folder = placed_.has_parent_path() ? placed_.parent_path() : fs::path(".");
    // The finished file keeps the mode of the one it replaces, or gets
    // that of a new file.
    const mode_t mode = exists ? (st.st_mode & 07777) : NewFileMode();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unnamed_ = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // No unnamed files on this file system: a hidden name beside it.
        std::string name = (folder / ("." + placed_.filename().string() + ".XXXXXX")).string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) temporary_ = name;
    }
    if (fd < 0) throw OutputError(cannot + Because(target, errno));
    ::fchmod(fd, mode);
    streamOn(fd);
}

void OutputFile::streamOn(int fd) {
    file_.reset(::fdopen(fd, "wb"));
    if (file_) return;
    const int why = errno;
    ::close(fd);
    discard();
    throw OutputError("cannot create " + Because(target_, why));
}

OutputFile::OutputFile(std::FILE* stream, const std::string& name)
    : target_(name), placed_(name), file_(stream) {
    if (!file_) throw OutputError("cannot write " + name);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::commit() {
    if (!file_) return;
    int why = 0;
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) why = errno != 0 ? errno : EIO;
    if (why == 0 && unnamed_) {
        const fs::path folder = placed_.has_parent_path() ? placed_.parent_path() : fs::path(".");
        temporary_ = LinkUnnamed(::fileno(file_.get()), folder, placed_.filename().string());
        if (temporary_.empty()) why = errno;
    }
    if (std::fclose(file_.release()) != 0 && why == 0) why = errno;
    if (why == 0 && staged_) {
        std::error_code error;
        PutInPlace(temporary_, placed_, error);
        if (error) why = error.value();
    }
    if (why != 0) {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        throw OutputError("cannot write " + Because(target_, why));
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
