#pragma once

// The keyboard's state straight from the X server, apart from every Qt
// header: Xlib's macros (KeyPress, None, Bool …) collide with Qt's names.
//
// Threads: window thread only (the application's X connection).

#include <optional>

namespace zc {

// Whether the space bar is down right now; nullopt when the program does not
// run on X11 (Wayland, offscreen) or the key has no code there.
std::optional<bool> SpaceKeyDown();

}  // namespace zc
