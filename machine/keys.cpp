/*
 * Turns a key's name into the bytes a keyboard sends when that key is pressed and released, and
 * lists the names it accepts. Both functions walk the same table, with ctrl-break handled apart
 * because its sequence does not fit a table entry.
 */
#include "machine/keys.h"

#include <algorithm>
#include <cctype>

namespace frost {

namespace {

struct Key {
    // Must be lower case, since only the caller's name is folded before the comparison.
    const char* name;
    uint8_t code;
    bool extended;  // sent with an E0h prefix
};

// Set-1 make codes; the letters and digits follow the keyboard's rows.
constexpr Key kKeys[] = {
    {"space", 0x39, false},     {"esc", 0x01, false}, {"enter", 0x1C, false}, {"tab", 0x0F, false},
    {"backspace", 0x0E, false}, {"a", 0x1E, false},   {"b", 0x30, false},     {"c", 0x2E, false},
    {"d", 0x20, false},         {"e", 0x12, false},   {"f", 0x21, false},     {"g", 0x22, false},
    {"h", 0x23, false},         {"i", 0x17, false},   {"j", 0x24, false},     {"k", 0x25, false},
    {"l", 0x26, false},         {"m", 0x32, false},   {"n", 0x31, false},     {"o", 0x18, false},
    {"p", 0x19, false},         {"q", 0x10, false},   {"r", 0x13, false},     {"s", 0x1F, false},
    {"t", 0x14, false},         {"u", 0x16, false},   {"v", 0x2F, false},     {"w", 0x11, false},
    {"x", 0x2D, false},         {"y", 0x15, false},   {"z", 0x2C, false},     {"0", 0x0B, false},
    {"1", 0x02, false},         {"2", 0x03, false},   {"3", 0x04, false},     {"4", 0x05, false},
    {"5", 0x06, false},         {"6", 0x07, false},   {"7", 0x08, false},     {"8", 0x09, false},
    {"9", 0x0A, false},         {"f1", 0x3B, false},  {"f2", 0x3C, false},    {"f3", 0x3D, false},
    {"f4", 0x3E, false},        {"f5", 0x3F, false},  {"f6", 0x40, false},    {"f7", 0x41, false},
    {"f8", 0x42, false},        {"f9", 0x43, false},  {"f10", 0x44, false},   {"f11", 0x57, false},
    {"f12", 0x58, false},       {"up", 0x48, true},   {"down", 0x50, true},   {"left", 0x4B, true},
    {"right", 0x4D, true},      {"home", 0x47, true}, {"end", 0x4F, true},    {"pgup", 0x49, true},
    {"pgdn", 0x51, true},       {"ins", 0x52, true},  {"del", 0x53, true},
};

}  // namespace

// Gives the press followed at once by the release, which is the make code with bit 7 set: "a"
// yields 1E 9E. Case is ignored, and an unknown or empty name yields an empty vector.
std::vector<uint8_t> KeyBytes(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Ctrl goes down (1D), Break is pressed and released (E0 46, E0 C6), then Ctrl comes up (9D).
    if (lower == "ctrl-break") return {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D};
    for (const Key& key : kKeys) {
        if (lower != key.name) continue;
        // The prefix is repeated before the release code: "up" yields E0 48 E0 C8.
        if (key.extended) return {0xE0, key.code, 0xE0, static_cast<uint8_t>(key.code | 0x80)};
        return {key.code, static_cast<uint8_t>(key.code | 0x80)};
    }
    return {};
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. A name that KeyBytes handles outside the table has to be added here by hand.
const std::vector<std::string>& KeyNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Key& key : kKeys) list.emplace_back(key.name);
        list.push_back("ctrl-break");
        return list;
    }();
    return names;
}

}  // namespace frost
