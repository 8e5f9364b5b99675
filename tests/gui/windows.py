#!/usr/bin/python3
"""Lists the X server's top-level windows, for a test that found a program
that would not close: one line per window with its id, the _NET_WM_PID it
declares, whether it is mapped, WM_TRANSIENT_FOR, and its name.

  windows.py [PID]     only the windows of that process
"""
import sys

from Xlib import X, display

d = display.Display()
root = d.screen().root
pid_atom = d.intern_atom("_NET_WM_PID")
name_atom = d.intern_atom("_NET_WM_NAME")
utf8 = d.intern_atom("UTF8_STRING")
want = int(sys.argv[1]) if len(sys.argv) > 1 else None
for w in root.query_tree().children:
    try:
        p = w.get_full_property(pid_atom, X.AnyPropertyType)
        pid = p.value[0] if p else None
        if want is not None and pid != want:
            continue
        n = w.get_full_property(name_atom, utf8)
        name = n.value.decode("utf-8", "replace") if n else (w.get_wm_name() or "")
        mapped = w.get_attributes().map_state == X.IsViewable
        t = w.get_wm_transient_for()
        print(f"{w.id:#x} pid={pid} {'visible' if mapped else 'hidden'} transient={t.id if t else '-'} {name}")
    except Exception as e:  # a window that went away meanwhile
        print(f"{w.id:#x} ? {e}")
