// The window (host/window.h), from the window library loaded the first time
// a window is asked for. SDL2 and the libraries behind it (the X client
// libraries, the sound servers' clients) take longer to load than a short
// module takes to render, so a headless run never loads them.
#pragma once

#include <memory>
#include <stdexcept>

#include "host/options.h"
#include "host/session.h"

namespace frost::host {

// Thrown when no window can be opened: no display, SDL refuses, the window
// library cannot be loaded, or this build has none. The message is one line.
struct NoDisplay : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens the window and the sound device as the options ask (scale,
// fullscreen, rate); throws NoDisplay.
std::unique_ptr<Frontend> OpenWindow(const Options& options);

}  // namespace frost::host
