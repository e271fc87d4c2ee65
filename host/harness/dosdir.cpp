#include "host/harness/dosdir.h"

#include <system_error>

#ifndef FROST_BIN_TO_DATA
// Used only when the build does not define its own path.
#define FROST_BIN_TO_DATA "../share/frostmix"
#endif

namespace frost::host {

namespace {

// The first part program tells a folder the demo can run from.
bool HoldsTheDemo(const std::filesystem::path& folder) {
    // With the error code overload, a missing or unreadable folder counts as not holding the demo
    // instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "frostmix.001", error);
}

}  // namespace

std::filesystem::path DefaultDosDirectory(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& binToData) {
    if (HoldsTheDemo(executableFolder)) return executableFolder;
    // Resolves the dots in the text alone: /usr/bin becomes /usr/share/frostmix.
    const std::filesystem::path data = (executableFolder / binToData).lexically_normal();
    if (HoldsTheDemo(data)) return data;
    return executableFolder;
}

std::filesystem::path DefaultDosDirectory(const std::filesystem::path& executableFolder) {
    return DefaultDosDirectory(executableFolder, FROST_BIN_TO_DATA);
}

}  // namespace frost::host
