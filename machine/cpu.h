// The CPU's view of software interrupts and code pointers, shared by the
// machine, which dispatches them, and the program-facing API (dos/api.h).
#pragma once

#include <cstdint>

struct Registers {
    uint16_t AX = 0, BX = 0, CX = 0, DX = 0;
    uint16_t SI = 0, DI = 0, BP = 0;
    uint16_t DS = 0, ES = 0;
    uint16_t Flags = 0;

    uint8_t AL() const { return static_cast<uint8_t>(AX); }
    uint8_t AH() const { return static_cast<uint8_t>(AX >> 8); }
    uint8_t BL() const { return static_cast<uint8_t>(BX); }
    uint8_t BH() const { return static_cast<uint8_t>(BX >> 8); }
    uint8_t CL() const { return static_cast<uint8_t>(CX); }
    uint8_t CH() const { return static_cast<uint8_t>(CX >> 8); }
    uint8_t DL() const { return static_cast<uint8_t>(DX); }
    uint8_t DH() const { return static_cast<uint8_t>(DX >> 8); }
    void SetAL(uint8_t v) { AX = static_cast<uint16_t>((AX & 0xFF00) | v); }
    void SetAH(uint8_t v) { AX = static_cast<uint16_t>((AX & 0x00FF) | (v << 8)); }
    void SetBL(uint8_t v) { BX = static_cast<uint16_t>((BX & 0xFF00) | v); }
    void SetBH(uint8_t v) { BX = static_cast<uint16_t>((BX & 0x00FF) | (v << 8)); }
    void SetDL(uint8_t v) { DX = static_cast<uint16_t>((DX & 0xFF00) | v); }
    void SetDH(uint8_t v) { DX = static_cast<uint16_t>((DX & 0x00FF) | (v << 8)); }
};

// A handler procedure, as a far code pointer in the vector table names one.
using InterruptProc = void (*)();
