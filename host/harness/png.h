// PNG files of scanned-out frames (8-bit RGB), through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace frost::host {

// Writes width x height pixels of packed RGB (3 bytes each, rows top to
// bottom). Throws std::runtime_error when the file cannot be written.
void WritePng(const std::filesystem::path& file, int width, int height, const uint8_t* rgb);

// Reads an 8-bit RGB or RGBA PNG back as packed RGB (tests and tools).
struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
PngImage ReadPng(const std::filesystem::path& file);

}  // namespace frost::host
