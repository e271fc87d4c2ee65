// The window (host/window/window.h), from the window library loaded the first time
// a window is asked for. SDL2 and the libraries behind it (the X client
// libraries, the sound servers' clients) take longer to load than a short
// module takes to render, so a headless run never loads them.
#pragma once

#include <memory>
#include <stdexcept>

#include "host/harness/options.h"
#include "host/harness/session.h"

namespace frost::host {

// Thrown when no window can be opened: no display, SDL refuses, the window
// library cannot be loaded, or this build has none. The message is one line.
struct NoDisplay : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the window is asked for: the host stream's rate for the sound
// device, the picture's scale and fullscreen at the start.
struct WindowSettings {
    int rate = 44100;
    int scale = 0;  // 0 = the largest that fits the screen (at least 2)
    bool fullscreen = false;
};

// The window settings of a frostmix run.
WindowSettings WindowSettingsOf(const Options& options);

// Opens the window and the sound device as the settings ask; throws
// NoDisplay.
std::unique_ptr<Frontend> OpenWindow(const WindowSettings& settings);

}  // namespace frost::host
