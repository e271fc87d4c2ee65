// The PC's program library: the program images built into the program that
// boots the PC, and the image files on disk that name them.
//
// No code is ever loaded from the DOS directory. Each program image the
// build makes (CMake's frost_program_image) is linked into the programs
// that need it and adds itself to the library when they start. The file of
// that name in the DOS directory is a small record that names the built-in
// program and carries a checksum; DOS EXEC reads it, checks it against the
// library and only then starts the built-in entry.
//
// Image file, version 1: exactly kImageFileBytes bytes, little-endian.
//
//   offset size  field
//    0     8     magic "FROSTPGM"
//    8     2     format version, 1
//   10     2     file length, 48
//   12     4     image length: bytes the program occupies in DOS memory
//   16    16     DOS name of the file, upper case, NUL-padded
//   32     8     identity: ProgramIdentity of the DOS name and the record
//   40     4     reserved, 0
//   44     4     CRC-32 (the IEEE polynomial, as zlib's crc32) of bytes 0..43
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/api.h"

namespace frost {

constexpr size_t kImageFileBytes = 48;
constexpr uint16_t kImageFileVersion = 1;
constexpr size_t kImageNameBytes = 16;  // room for the DOS name in the file

// A program of the library.
struct BuiltInProgram {
    std::string fileName;  // the DOS name of its image file, upper case
    const ProgramImage* image = nullptr;
    uint64_t identity = 0;
    // Its writable globals (FROST_IMAGE_DATA) and their first values.
    uint8_t* dataBegin = nullptr;
    uint8_t* dataEnd = nullptr;
    std::vector<uint8_t> firstData;
    int running = 0;  // runs of it under way (nested EXECs)
};

// The identity of a program image: 64-bit FNV-1a of the DOS name, the
// record's fields and the version of frostmix, so that it is the same for
// every compiler and platform the same source is built with.
uint64_t ProgramIdentity(std::string_view fileName, const ProgramImage& image);

// CRC-32 with the IEEE polynomial (reflected, initial value and final xor
// all ones), the check value of the image file.
uint32_t Crc32(std::span<const uint8_t> bytes);

// Adds a program to the library (at static initialisation: the globals
// from dataBegin to dataEnd still hold their first values). Returns true,
// so that a registration can initialise a constant.
bool AddBuiltInProgram(const char* fileName, const ProgramImage& image, uint8_t* dataBegin, uint8_t* dataEnd);

// The programs of the library, in the order they were added.
const std::deque<BuiltInProgram>& BuiltInPrograms();
// The program whose image file has this DOS name (any case), or nullptr.
BuiltInProgram* FindBuiltInProgram(std::string_view fileName);

// The bytes of the image file of a program of the library.
std::array<uint8_t, kImageFileBytes> ImageFileBytes(const BuiltInProgram& program);

// Checks the bytes of an image file read under the DOS name `fileName` (its
// last component; any case) against the library. Returns the program, or
// nullptr when the bytes are no image file of this build (wrong length,
// magic, version or checksum, another DOS name, an unknown identity, or an
// image length that is not the program's).
BuiltInProgram* CheckImageFile(std::span<const uint8_t> bytes, std::string_view fileName);

// Puts the program's writable globals back to their first values, as a
// fresh load from disk would; not while a run of it is under way.
void FreshProgramData(BuiltInProgram& program);

}  // namespace frost
