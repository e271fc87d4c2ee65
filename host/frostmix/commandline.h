// The frostmix command line: the options of a run (host/harness/options.h)
// as frostmix's users give them, with its help and version texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/harness/options.h"

namespace frost::host {

// The outcome of parsing: either options to run with, or an exit code with
// the text to print (help on standard output, errors on standard error).
struct ParseResult {
    std::optional<Options> options;
    int exitCode = 0;
    std::string output;  // for standard output (help)
    std::string error;   // one line for standard error
};

// `defaultDirectory` is used when --dir is not given.
ParseResult ParseCommandLine(int argc, const char* const* argv,
                             const std::filesystem::path& defaultDirectory);
}  // namespace frost::host
