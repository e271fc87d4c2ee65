// A scratch folder for one fuzzing process: the DOS current directory its
// inputs are written into as module files. Made once, removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace frostfuzz {

// The folder, made on first use.
const std::filesystem::path& ScratchFolder();

// Writes the input as `name` in the scratch folder and returns its path.
std::filesystem::path WriteInput(const std::string& name, const uint8_t* data, size_t size);

}  // namespace frostfuzz
