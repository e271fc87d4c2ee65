// Shared scaffolding of the UltraSound suites: running system code on a
// fresh stand-in PC with a chosen ULTRASND, and reading a port trace as the
// GF1 sees it (voice selections, register writes and reads, the card's other
// ports), so a test compares whole register sequences as short tokens:
//
//   "v3"       voice 3 selected
//   "0D=02"    8-bit register 0Dh written with 02h
//   "09=4E00"  16-bit register 09h written with 4E00h
//   "80?"      register read (its number with the read bit)
//   "mix=09", "latch=04", "status?", "tctl=04", "tdata=01", "regctl=05",
//   "dram=7F", "dram?", "delay?"   the card's other ports
//   "p20=20", "pA0=20", "p43=36", "p40=6D"   other ports, by number
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dos/pc.h"
#include "drivers/ultrasound/ultrasound.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/player/modwriter.h"
#include "tests/support/fresh_program.h"

namespace frosttest {

using frost::Machine;
using frost::PortAccess;
using Tokens = std::vector<std::string>;

inline Machine& M() {
    return Machine::get();
}

inline std::string Hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The trace as the card at Base sees it (other ports as their number).
inline Tokens Decode(const std::vector<PortAccess>& trace, uint16_t Base = 0x240) {
    Tokens out;
    unsigned selected = 0;
    for (const PortAccess& a : trace) {
        const int offset = a.port - Base;
        std::string name;
        if (offset == 0x102 && a.write) {
            out.push_back("v" + std::to_string(a.value));
            continue;
        }
        if (offset == 0x103 && a.write) {
            selected = a.value;
            continue;
        }
        if (offset == 0x104 && a.write && a.word) {
            out.push_back(Hex(selected, 2) + "=" + Hex(a.value, 4));
            continue;
        }
        if (offset == 0x105) {
            out.push_back(a.write ? Hex(selected, 2) + "=" + Hex(a.value, 2) : Hex(selected, 2) + "?");
            continue;
        }
        switch (offset) {
            case 0x0:
                name = "mix";
                break;
            case 0x6:
                name = "status";
                break;
            case 0x8:
                name = "tctl";
                break;
            case 0x9:
                name = "tdata";
                break;
            case 0xB:
                name = "latch";
                break;
            case 0xF:
                name = "regctl";
                break;
            case 0x100:
                name = "delay";
                break;
            case 0x107:
                name = "dram";
                break;
            default:
                name = "p" + Hex(a.port, 2);
                break;
        }
        out.push_back(a.write ? name + "=" + Hex(a.value, 2) : name + "?");
    }
    return out;
}

// Tokens of the trace that satisfy keep.
inline Tokens Only(const Tokens& tokens, const std::function<bool(const std::string&)>& keep) {
    Tokens out;
    for (const auto& t : tokens)
        if (keep(t)) out.push_back(t);
    return out;
}

// The bytes the trace wrote to DRAM, by address (registers 43h/44h followed
// through the trace), and the addresses it read.
struct DramWrites {
    std::map<uint32_t, uint8_t> bytes;
    std::vector<uint32_t> order;  // write addresses in order
    std::vector<std::pair<uint32_t, uint8_t>> reads;
};

inline DramWrites DramOf(const std::vector<PortAccess>& trace, uint16_t Base = 0x240) {
    DramWrites out;
    unsigned selected = 0;
    uint32_t low = 0, high = 0;
    for (const PortAccess& a : trace) {
        const int offset = a.port - Base;
        if (offset == 0x103 && a.write) selected = a.value;
        if (offset == 0x104 && a.write && selected == 0x43) low = a.value;
        if (offset == 0x105 && a.write && selected == 0x44) high = a.value;
        if (offset == 0x107) {
            const uint32_t address = (high << 16) | low;
            if (a.write) {
                out.bytes[address] = static_cast<uint8_t>(a.value);
                out.order.push_back(address);
            } else {
                out.reads.emplace_back(address, static_cast<uint8_t>(a.value));
            }
        }
    }
    return out;
}

inline Tokens Join(std::initializer_list<Tokens> parts) {
    Tokens out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Tokens Repeat(const std::string& token, int count) {
    return Tokens(static_cast<size_t>(count), token);
}

// Tokens whose text begins with one of the prefixes.
inline Tokens Starting(const Tokens& tokens, std::initializer_list<const char*> prefixes) {
    return Only(tokens, [&](const std::string& s) {
        for (const char* p : prefixes)
            if (s.rfind(p, 0) == 0) return true;
        return false;
    });
}

inline void ResetGusGlobals() {
    frosttest::ResetDeviceGlobals();
    GusPortTable = {0x102, 0x103, 0x104, 0x105, 0x107};
    GusRateValue = 7056;
    TickReload = 200;
    TickCountdown = 0;
    BiosChainAccumulator = 0;
    PitDivisor = 0;
}

// Runs body as a program on a fresh PC (with the UltraSound at 240h unless
// tweak changes that) whose DOS environment holds the given ULTRASND (none
// when empty); returns the exit code. Without a DOS directory the program gets
// an empty one of its own, which lives until the end of the caller's statement.
inline int RunOn(const std::string& ultrasnd, const std::function<void(frost::PcConfig&)>& tweak,
                 const std::function<void()>& body,
                 const std::filesystem::path& dir = ScratchDirectory().path(), uint32_t heap = 400000) {
    ResetGusGlobals();
    frost::PcConfig config;
    config.dosDirectory = dir;
    config.environment.erase("ULTRASND");
    if (!ultrasnd.empty()) config.environment["ULTRASND"] = ultrasnd;
    if (tweak) tweak(config);
    return frost::RunOnPc(body, heap, config);
}

inline int RunWith(const std::string& ultrasnd, const std::function<void()>& body,
                   const std::filesystem::path& dir = ScratchDirectory().path(), uint32_t heap = 400000) {
    return RunOn(ultrasnd, nullptr, body, dir, heap);
}

inline void NoUltrasound(frost::PcConfig& config) {
    config.ultrasound = false;
}

// Records the port accesses of body.
inline std::vector<PortAccess> Traced(const std::function<void()>& body) {
    std::vector<PortAccess> trace;
    M().setPortTrace(&trace);
    body();
    M().setPortTrace(nullptr);
    return trace;
}

// The card at 240h, its port table filled, as ConfigureDevice leaves it
// before the reset.
inline void UseCardAt240(uint16_t irq) {
    DevicePort = 0x240;
    DeviceIrq = irq;
    GusFindPort();
}

}  // namespace frosttest
