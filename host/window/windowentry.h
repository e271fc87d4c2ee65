// The window as a library of its own (libfrostwindow.so), for a program
// that loads it only when a window is asked for (host/harness/openwindow.h). The
// entry point has a C name so that dlsym finds it, and lets no exception
// out.
#pragma once

#include <string>

#include "host/harness/openwindow.h"
#include "host/harness/session.h"

extern "C" {

// A new window (host/window/window.h) as a front-end, deleted through Frontend's
// virtual destructor; or null with the one-line reason in `error`.
// `stopIfSignalled` is the program's StopIfSignalled, which the window calls
// while it waits for the wall clock or the sound card.
frost::host::Frontend* FrostWindowOpen(const frost::host::WindowSettings* settings, void (*stopIfSignalled)(),
                                       std::string* error);
}
