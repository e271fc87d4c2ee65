// Shared scaffolding of the Sound Blaster suites: running system code on a
// fresh stand-in PC with a chosen BLASTER and EMS size, and looking at the
// machine from inside that program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/ems.h"
#include "dos/pc.h"
#include "drivers/blaster/blaster.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/support/fresh_program.h"

namespace frosttest {

inline frost::Machine& M() {
    return frost::Machine::get();
}
inline frost::EmsManager& Ems() {
    return *M().find<frost::EmsManager>();
}

using Scratch = frosttest::ScratchDirectory;
using frosttest::ResetDeviceGlobals;

inline frost::PcConfig Config(const std::string& blaster, const std::filesystem::path& dir,
                              uint32_t emsKilobytes = 4096) {
    frost::PcConfig config;
    config.dosDirectory = dir;
    if (!blaster.empty()) config.environment["BLASTER"] = blaster;
    config.emsKilobytes = emsKilobytes;
    return config;
}

// Runs body as a program with a large heap; returns its exit code.
inline int RunWith(const std::string& blaster, const std::function<void()>& body,
                   uint32_t emsKilobytes = 4096, uint32_t heap = 400000) {
    Scratch dir;
    return frost::RunOnPc(body, heap, Config(blaster, dir.path(), emsKilobytes));
}

// The port writes of a trace (value per write), optionally only those to the given ports.
inline std::vector<std::pair<uint16_t, uint16_t>> Writes(const std::vector<frost::PortAccess>& trace,
                                                         const std::function<bool(uint16_t)>& keep) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& a : trace)
        if (a.write && keep(a.port)) out.emplace_back(a.port, a.value);
    return out;
}

inline bool IsDmaPort(uint16_t port) {
    return port <= 0x0F || (port >= 0x80 && port <= 0x8F) || (port >= 0xC0 && port <= 0xDF);
}

}  // namespace frosttest
