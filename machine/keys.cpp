#include "machine/keys.h"

#include <algorithm>
#include <cctype>

namespace frost {

namespace {

struct Key {
    std::string name;
    uint8_t code;
    bool extended;
};

std::vector<Key> BuildKeys() {
    std::vector<Key> keys = {
        {"space", 0x39, false}, {"esc", 0x01, false},       {"enter", 0x1C, false},
        {"tab", 0x0F, false},   {"backspace", 0x0E, false},
    };
    // Letters in keyboard-matrix codes.
    const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i)
        keys.push_back({std::string(1, static_cast<char>('a' + i)), letters[i], false});
    // 1..9 are 02h..0Ah, 0 is 0Bh.
    for (int d = 0; d <= 9; ++d)
        keys.push_back(
            {std::string(1, static_cast<char>('0' + d)), static_cast<uint8_t>(d == 0 ? 0x0B : d + 1), false});
    for (int f = 1; f <= 12; ++f)
        keys.push_back(
            {"f" + std::to_string(f), static_cast<uint8_t>(f <= 10 ? 0x3A + f : 0x56 + (f - 10)), false});
    const Key grey[] = {{"up", 0x48, true},    {"down", 0x50, true}, {"left", 0x4B, true},
                        {"right", 0x4D, true}, {"home", 0x47, true}, {"end", 0x4F, true},
                        {"pgup", 0x49, true},  {"pgdn", 0x51, true}, {"ins", 0x52, true},
                        {"del", 0x53, true}};
    keys.insert(keys.end(), std::begin(grey), std::end(grey));
    return keys;
}

const std::vector<Key>& Keys() {
    static const std::vector<Key> keys = BuildKeys();
    return keys;
}

}  // namespace

std::vector<uint8_t> KeyBytes(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "ctrl-break") return {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D};
    for (const Key& key : Keys()) {
        if (key.name != lower) continue;
        if (key.extended) return {0xE0, key.code, 0xE0, static_cast<uint8_t>(key.code | 0x80)};
        return {key.code, static_cast<uint8_t>(key.code | 0x80)};
    }
    return {};
}

const std::vector<std::string>& KeyNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Key& key : Keys()) list.push_back(key.name);
        list.push_back("ctrl-break");
        return list;
    }();
    return names;
}

}  // namespace frost
