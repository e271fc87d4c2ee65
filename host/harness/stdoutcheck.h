// A program's last word on its standard output: what it printed there
// (help, a version, frostinfo's facts) must have reached it, or the program
// says so and ends with exit code 1 rather than 0.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace frost::host {

// Flushes standard output; returns `code` when everything printed there was
// written, otherwise prints "PROGRAM: cannot write standard output: why"
// and returns 1.
// `failed` says a write through another stream (std::cout) failed already.
inline int EndWithStandardOutput(const char* program, int code, bool failed = false) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && !failed) return code;
    const int why = errno != 0 ? errno : ENOSPC;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(why));
    return 1;
}

}  // namespace frost::host
