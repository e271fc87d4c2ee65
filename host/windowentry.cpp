/*
 * Turns a Window constructor that throws a std::exception into a null result with its message.
 */
#include "host/windowentry.h"

#include <exception>

#include "host/window.h"

extern "C" {

frost::host::Frontend* FrostWindowOpen(const frost::host::Options* options, void (*stopIfSignalled)(),
                                       std::string* error) {
    // `options` is dereferenced unchecked, so it must not be null.
    try {
        return new frost::host::Window(*options, stopIfSignalled);
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}
}
