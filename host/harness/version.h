// The one version of frostmix (the project's version in CMake), as every
// program shows it for --version.
#pragma once

#include <string>

#ifndef FROST_VERSION
#error "FROST_VERSION comes from the build (the CMake project version)"
#endif

namespace frost::host {

// "frostmix 1.0.0"; another program adds whose it is: "frostinfo (frostmix) 1.0.0".
inline std::string VersionLine(const std::string& program) {
    return program + (program == "frostmix" ? " " : " (frostmix) ") + FROST_VERSION;
}

}  // namespace frost::host
