/*
 * Asks the X server directly whether the space bar is down, without tracking Qt's key events.
 */
#include "app/x11_keyboard.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zc {

std::optional<bool> SpaceKeyDown() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(display, XK_space);
  // No real keycode is 0; it means no key is mapped to space.
  if (code == 0) return std::nullopt;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace zc
