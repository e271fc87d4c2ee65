/*
 * Loads a shared library by full path from the folder of the binary that holds DefaultPalette,
 * then by bare name through the loader's own search.
 */
#include "host/harness/hostlibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "dos/dos.h"

namespace frost::host {

void* OpenHostLibrary(const char* file, std::string& error) {
    void* handle = nullptr;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&frost::DefaultPalette), &info) != 0 && info.dli_fname) {
        const std::filesystem::path beside = std::filesystem::path(info.dli_fname).parent_path() / file;
        handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror tells of the latest failure, so the reason is that of the bare-name attempt.
        const char* why = ::dlerror();
        error = why ? why : "unknown reason";
    }
    return handle;
}

}  // namespace frost::host
