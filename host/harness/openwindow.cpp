/*
 * Fetches the window library's one entry point and has it create the window, turning each failure
 * it detects into NoDisplay. A build without FROST_WITH_WINDOW throws at once.
 */
#include "host/harness/openwindow.h"

#include <dlfcn.h>

#include <string>

#include "host/harness/hostlibrary.h"
#include "host/window/windowentry.h"

namespace frost::host {

WindowSettings WindowSettingsOf(const Options& options) {
    return {.rate = options.rate, .scale = options.scale, .fullscreen = options.fullscreen};
}

std::unique_ptr<Frontend> OpenWindow(const WindowSettings& settings) {
#ifdef FROST_WITH_WINDOW
    // Found once; the library stays loaded.
    static const auto open = [] {
        std::string why;
        void* handle = OpenHostLibrary("libfrostwindow.so", why);
        // A throw leaves the static unset, so the next call to OpenWindow tries the load again;
        // after a success the pointer is reused.
        if (!handle) throw NoDisplay("cannot load the window library (" + why + "); run with --headless");
        const auto entry = reinterpret_cast<decltype(&FrostWindowOpen)>(::dlsym(handle, "FrostWindowOpen"));
        if (!entry) throw NoDisplay("the window library lacks FrostWindowOpen; run with --headless");
        return entry;
    }();
    std::string error;
    // The unique_ptr takes ownership of the window at once; a null result means that error holds
    // the reason.
    std::unique_ptr<Frontend> window(open(&settings, &StopIfSignalled, &error));
    if (!window) throw NoDisplay(error);
    return window;
#else
    (void)settings;
    throw NoDisplay("this build has no window (SDL2 was not found); run with --headless");
#endif
}

}  // namespace frost::host
