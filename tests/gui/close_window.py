#!/usr/bin/python3
"""Asks an X window to close, as a window manager's close button does: sends
it WM_DELETE_WINDOW. Xvfb has no window manager to do it.

  close_window.py WINDOW_ID
"""
import sys

from Xlib import X, display, protocol

d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
event = protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
w.send_event(event, event_mask=X.NoEventMask)
# A round trip before hanging up: a request whose sender disconnects at once
# after writing it can be dropped by the X server, and the close is then lost.
d.sync()
d.close()
