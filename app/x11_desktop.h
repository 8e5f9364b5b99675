#pragma once

// What the program asks of the X server directly, kept apart from every Qt
// header: Xlib's macros (KeyPress, None, Bool …) collide with Qt's names.
//
// Threads: window thread only (the application's X connection).

#include <optional>

namespace zc {

// The keys that talk: the space bar, and F9 (which talks even in text fields).
enum class TalkKey { Space, F9 };

// Whether that key is down right now; nullopt when the program does not run
// on X11 (Wayland, offscreen) or the key has no code there.
std::optional<bool> TalkKeyDown(TalkKey key);

// Asks the window manager for a dark (or light) title bar on a top-level
// window: the _GTK_THEME_VARIANT property GNOME's and other window managers
// read. Nothing happens without X11.
void SetDarkTitleBar(unsigned long window, bool dark);

}  // namespace zc
