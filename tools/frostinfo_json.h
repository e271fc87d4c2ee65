// frostinfo --json: one JSON object per module file, for programs to read
// (JSON Lines: one object a line, written with one write each, so that the
// lines of several processes sharing an output never mix within a line).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/songlength.h"

namespace frostinfo {

struct JsonRecord {
    nlohmann::ordered_json object;
    // Whether the file was read and the player can play it (the exit code's
    // rule: false for a file that cannot be read, is not a module the
    // player loads, or is an S3M cut inside its sample data).
    bool good = false;
};

// Examines the file named `name` (a host path, as given) and describes it:
// its facts, length, fit and warnings, or an "error" object saying what kept
// it from being read (with the host's errno, the DOS error or the player's
// run-time error where there is one).
JsonRecord JsonRecordOf(const std::string& name, const Options& options);

// Bytes outside printable ASCII as \xNN, as both outputs show them: a
// title holds whatever bytes its tracker wrote (code page 437 mostly).
std::string Printable(const std::string& bytes);
// What the player's load status means.
const char* LoadStatusText(int status);

// The object as one line (bytes that are not UTF-8 become U+FFFD).
std::string JsonLine(const nlohmann::ordered_json& object);

// Writes `line` to `fd` with one write call (more only if the system takes
// part of it); false, with errno set, when it cannot.
bool WriteWhole(int fd, const std::string& line);

// frostinfo --json over `files`: one line each on standard output, in the
// order given; the exit code (0 every file good, 1 not, or an output that
// could not be written).
int WriteJsonRecords(const std::vector<std::string>& files, const Options& options);

}  // namespace frostinfo
