/*
 * Builds the window and gives the caller ownership of it as a Frontend.
 */
#include "host/window/windowentry.h"

#include <exception>

#include "host/window/window.h"

extern "C" {

frost::host::Frontend* FrostWindowOpen(const frost::host::WindowSettings* settings, void (*stopIfSignalled)(),
                                       std::string* error) {
    try {
        return new frost::host::Window(*settings, stopIfSignalled);
    } catch (const std::exception& e) {
        *error = e.what();
        // `error` is written only on failure, so callers test the pointer, not the string.
        return nullptr;
    }
}
}
