// Helpers for the tests of the demo's programs: typing keys on the stand-in
// PC, frame arithmetic, a DOS folder holding a chosen set of the programs,
// and looks at the VGA.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "tests/support/scratch_directory.h"

namespace frosttest {

using frost::Machine;
using frost::Nanos;
using frost::Vga;

// Length of one VGA frame.
inline double FrameNanos() {
    return static_cast<double>(Vga::lineStart(Vga::kLinesPerFrame) - Vga::lineStart(0));
}
inline double Frames(Nanos span) {
    return static_cast<double>(span) / FrameNanos();
}
inline Nanos FramesToNanos(double frames) {
    return static_cast<Nanos>(frames * FrameNanos());
}

inline Vga& TheVga() {
    Vga* vga = Machine::get().find<Vga>();
    if (vga == nullptr) throw std::runtime_error("no VGA on the machine");
    return *vga;
}

inline std::vector<uint8_t> DacNow() {
    const uint8_t* dac = TheVga().dac();
    return {dac, dac + 768};
}

inline const uint8_t* FrameMemory() {
    return Machine::get().at(Vga::kModeBase13h);
}
inline std::vector<uint8_t> FrameNow() {
    return {FrameMemory(), FrameMemory() + 64000};
}

// Presses and releases the named keys now (they reach the BIOS buffer
// through IRQ 1 as the PC runs on).
inline void TypeKeys(std::initializer_list<std::string_view> names) {
    auto* keyboard = Machine::get().find<frost::KeyboardController>();
    if (keyboard == nullptr) throw std::runtime_error("no keyboard controller");
    for (std::string_view name : names) {
        std::vector<uint8_t> bytes = frost::KeyBytes(name);
        if (bytes.empty()) throw std::runtime_error("unknown key name " + std::string(name));
        for (uint8_t b : bytes) keyboard->send(b);
    }
}

// Types the keys at PC time `when`.
inline void TypeKeysAt(Nanos when, std::vector<std::string> names) {
    Machine::get().schedule(when, [names] {
        auto* keyboard = Machine::get().find<frost::KeyboardController>();
        for (const std::string& name : names)
            for (uint8_t b : frost::KeyBytes(name)) keyboard->send(b);
    });
}

// Folders made for a test process, removed when it ends.
inline std::vector<std::unique_ptr<ScratchDirectory>>& Folders() {
    static std::vector<std::unique_ptr<ScratchDirectory>> folders;
    return folders;
}

// A fresh DOS folder, named after the test, holding links to the named files
// of the build's output folder (those that exist there).
inline std::filesystem::path DosFolder(const std::string& test, std::initializer_list<const char*> files) {
    namespace fs = std::filesystem;
    const fs::path dir = Folders().emplace_back(std::make_unique<ScratchDirectory>())->path() / test;
    fs::create_directories(dir);
    for (const char* f : files) {
        fs::path source = fs::path(FROST_OUT_DIR) / f;
        if (fs::exists(source)) fs::create_symlink(source, dir / f);
    }
    return dir;
}

inline int BellCount() {
    return frost::Dos::get().bells();
}

}  // namespace frosttest
