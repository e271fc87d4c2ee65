// Where frostmix looks for its DOS directory when --dir is not given.
#pragma once

#include <filesystem>

namespace frost::host {

// The folder holding the executable when the part programs sit beside it
// (a build's output folder, or a copy of it); otherwise the data folder of
// an installation, `binToData` from the executable's folder, when it holds
// them; otherwise the executable's folder still.
std::filesystem::path DefaultDosDirectory(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& binToData);
// The same with the installation's own layout (bin/ and share/frostmix/).
std::filesystem::path DefaultDosDirectory(const std::filesystem::path& executableFolder);

}  // namespace frost::host
