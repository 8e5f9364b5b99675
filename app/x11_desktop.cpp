/*
 * Talks to the X server over Qt's own connection, one function reading a key's state and the other
 * setting a window property; both return early when there is no such connection.
 */
#include "app/x11_desktop.h"

#include <QGuiApplication>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace zc {

std::optional<bool> TalkKeyDown(TalkKey key) {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(display, key == TalkKey::F9 ? XK_F9 : XK_space);
  if (code == 0) return std::nullopt;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // The map holds one bit per keycode, lowest bit first: code 65 is byte 8, mask 2.
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

void SetDarkTitleBar(unsigned long window, bool dark) {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display || window == 0) return;
  const Atom variant = XInternAtom(display, "_GTK_THEME_VARIANT", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const char* value = dark ? "dark" : "light";
  XChangeProperty(display, window, variant, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(value),
                  static_cast<int>(std::strlen(value)));
  // Xlib queues requests; without the flush the change could sit unsent in its buffer.
  XFlush(display);
}

}  // namespace zc
