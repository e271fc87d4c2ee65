/*
 * Turns the text of a key script into two lists, keys with a time and keys that wait in line, and
 * joins such scripts. ParseKeyScript cuts the text at commas, reads each entry as T=KEY, N*KEY or
 * KEY, and gives up at the first bad one. Parsing and appending both keep the timed list sorted
 * and the total within kMostScriptKeys.
 */
#include "host/harness/keyscript.h"

#include <algorithm>
#include <charconv>

#include "host/harness/pclink.h"

namespace frost::host {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<double> ParseSeconds(std::string_view s) {
    // from_chars reads a minus sign, so without this test "-0" would pass as 0.
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    // The number must use up the whole text, so "2s" is refused. The negated comparison also
    // refuses NaN, which from_chars reads from "nan" and which fails every ordering test.
    if (ec != std::errc() || end != s.data() + s.size() || !(value <= kLatestSeconds)) return std::nullopt;
    return value;
}

namespace {

std::optional<int> ParseCount(std::string_view s) {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A number too large for int sets ec; a negative one parses and falls to the range test.
    if (ec != std::errc() || end != s.data() + s.size() || value < 1 || value > 10000) return std::nullopt;
    return value;
}

}  // namespace

// "2.5=space,enter,3*f1" gives timed {2.5, space} and onWait enter, f1, f1, f1, a size of 5,
// provided isKey accepts the names.
std::optional<KeyScript> ParseKeyScript(std::string_view list, const KeyNameCheck& isKey,
                                        std::string& error) {
    KeyScript script;
    size_t start = 0;
    // With <= an empty list, or the nothing after a trailing comma, still counts as an entry and
    // is refused as empty.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view entry = Trim(list.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) {
            error = "empty entry in key script '" + std::string(list) + "'";
            return std::nullopt;
        }
        const auto bad = [&](const std::string& why) {
            error = "bad key script entry '" + std::string(entry) + "': " + why;
            return std::nullopt;
        };
        std::string_view keyPart = entry;
        std::optional<double> at;
        int count = 1;
        // '=' is looked for first, so a timed entry has no repeat count: in "1=3*f1" the key name
        // is "3*f1".
        if (const size_t eq = entry.find('='); eq != std::string_view::npos) {
            at = ParseSeconds(Trim(entry.substr(0, eq)));
            if (!at) return bad("the time before '=' must be a number of seconds from 0 to 1000000");
            keyPart = Trim(entry.substr(eq + 1));
        } else if (const size_t star = entry.find('*'); star != std::string_view::npos) {
            const auto n = ParseCount(Trim(entry.substr(0, star)));
            if (!n) return bad("the count before '*' must be a whole number from 1 to 10000");
            count = *n;
            keyPart = Trim(entry.substr(star + 1));
        }
        // isKey and the script get the lower-case name, while the error quotes the name as typed.
        const std::string key = Lower(keyPart);
        if (key.empty()) return bad("no key name");
        if (!isKey(key)) return bad("unknown key name '" + std::string(keyPart) + "'");
        // Tested before the count is expanded: ten entries of 10000 keys just fit, and one more
        // key is refused.
        if (script.size() + static_cast<size_t>(count) > kMostScriptKeys) {
            error = TooManyKeysError();
            return std::nullopt;
        }
        if (at) {
            script.timed.push_back({*at, key});
        } else {
            for (int i = 0; i < count; ++i) script.onWait.push_back(key);
        }
        if (comma == list.size()) break;
    }
    // Keys with equal times stay in the order they were written.
    std::stable_sort(script.timed.begin(), script.timed.end(),
                     [](const TimedKey& a, const TimedKey& b) { return a.seconds < b.seconds; });
    return script;
}

std::optional<KeyScript> ParseKeyScript(std::string_view list, std::string& error) {
    return ParseKeyScript(list, IsKeyName, error);
}

std::string TooManyKeysError() {
    return "the key script holds more than " + std::to_string(kMostScriptKeys) + " keys in all";
}

bool AppendKeyScript(KeyScript& script, const KeyScript& more) {
    // Tested before either list changes, which keeps script as it was on failure.
    if (script.size() + more.size() > kMostScriptKeys) return false;
    script.timed.insert(script.timed.end(), more.timed.begin(), more.timed.end());
    // On equal times the keys already in script come before those of more.
    std::stable_sort(script.timed.begin(), script.timed.end(),
                     [](const TimedKey& a, const TimedKey& b) { return a.seconds < b.seconds; });
    script.onWait.insert(script.onWait.end(), more.onWait.begin(), more.onWait.end());
    return true;
}

}  // namespace frost::host
