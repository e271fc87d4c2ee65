// Key scripts for the recorder: "--keys 2.5=space,enter,3*f1".
//
// `T=KEY` types KEY at PC time T seconds. A bare `KEY` (or `N*KEY`, the same
// key N times) waits in line: each is typed one second after the program next
// asks the BIOS for a key while its buffer is empty.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frost::host {

struct TimedKey {
    double seconds = 0;
    std::string key;
    bool operator==(const TimedKey&) const = default;
};

struct KeyScript {
    std::vector<TimedKey> timed;      // sorted by time (stable for equal times)
    std::vector<std::string> onWait;  // in the order they are typed
    bool empty() const { return timed.empty() && onWait.empty(); }
    size_t size() const { return timed.size() + onWait.size(); }
};

// The most keys a whole script may hold, counts expanded: far more than any
// run types (the demo takes a dozen), few enough to cost nothing to queue.
constexpr size_t kMostScriptKeys = 100000;
// The line that says a script holds more.
std::string TooManyKeysError();

// Whether a name is one the keyboard can type.
using KeyNameCheck = std::function<bool(std::string_view)>;

// Parses LIST; on failure returns nullopt and sets `error` to one line
// naming the bad entry.
std::optional<KeyScript> ParseKeyScript(std::string_view list, const KeyNameCheck& isKey, std::string& error);
// The same with the keyboard's own key names.
std::optional<KeyScript> ParseKeyScript(std::string_view list, std::string& error);

// The latest PC time the options may name: a million seconds, far past any
// run and well inside the PC clock's range of nanoseconds.
constexpr double kLatestSeconds = 1e6;

// A PC time in seconds as the options write it: digits with an optional
// fraction ("2", "0.5"), from 0 to kLatestSeconds.
std::optional<double> ParseSeconds(std::string_view text);

// Appends the entries of `more` (a later --keys) to `script`; false, with
// `script` unchanged, when both together hold more than kMostScriptKeys.
bool AppendKeyScript(KeyScript& script, const KeyScript& more);

}  // namespace frost::host
