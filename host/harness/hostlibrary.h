// The host's own shared libraries that a program loads only when it needs
// them (the video writer, the window): each pulls in libraries that take
// longer to load than a short run takes.
#pragma once

#include <string>

namespace frost::host {

// dlopen of `file` (a bare name such as "libfrostvideo.so") beside the PC
// library (out/ in the build, lib/ when installed); failing that, it is
// looked up as the executable's own libraries are. Null when it cannot be
// loaded, with dlerror's reason in `error`. The library stays loaded.
void* OpenHostLibrary(const char* file, std::string& error);

}  // namespace frost::host
