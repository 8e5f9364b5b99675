#!/usr/bin/python3
"""Reads and drives a running program through AT-SPI, as a screen reader does.

  atspi_tool.py ping                       "ok" once the accessibility bus answers
  atspi_tool.py list APP                   one line per object: role<TAB>name<TAB>states<TAB>x,y,w,h<TAB>value
  atspi_tool.py press APP NAME [ROLE]      runs the first action of the object called NAME
  atspi_tool.py center APP NAME [ROLE]     "X Y": the middle of NAME on the screen
  atspi_tool.py value APP NAME [NEW]       prints (or sets) NAME's current value
  atspi_tool.py describe APP NAME          prints NAME's accessible description
  atspi_tool.py wait APP SECONDS           waits until APP shows up on the bus

APP is the application's name on the bus; NAME an accessible name, matched exactly;
ROLE a role name as `list` prints it ("text", "table", ...), for when a label and its
field share the name.
Exit status 1 when APP or NAME is not found.
"""
import sys
import time

import pyatspi


def app_named(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == name:
            return a
    return None


def walk(obj, depth=0):
    if obj is None or depth > 40:
        return
    yield obj
    try:
        count = obj.childCount
    except Exception:
        return
    # Tables report every cell as a child: the first rows are enough here.
    if obj.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
        count = min(count, 40)
    for i in range(count):
        try:
            child = obj.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find(app, name, role=None):
    for o in walk(app):
        if o.name == name and (role is None or o.getRoleName() == role):
            return o
    return None


def extents(o):
    try:
        e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height
    except Exception:
        return 0, 0, 0, 0


def value(o):
    try:
        return str(o.queryValue().currentValue)
    except Exception:
        try:
            t = o.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return ""


def states(o):
    s = o.getState()
    names = []
    for st, n in ((pyatspi.STATE_CHECKED, "checked"), (pyatspi.STATE_FOCUSABLE, "focusable"),
                  (pyatspi.STATE_PRESSED, "pressed"), (pyatspi.STATE_CHECKABLE, "checkable"),
                  (pyatspi.STATE_ENABLED, "enabled"), (pyatspi.STATE_SHOWING, "showing")):
        if s.contains(st):
            names.append(n)
    return ",".join(names)


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "ping":
        pyatspi.Registry.getDesktop(0)
        print("ok")
        return 0
    if cmd == "wait":
        end = time.time() + float(argv[3])
        while time.time() < end:
            if app_named(argv[2]) is not None:
                print("ok")
                return 0
            time.sleep(0.2)
        return 1
    app = app_named(argv[2])
    if app is None:
        print("no app " + argv[2], file=sys.stderr)
        return 1
    if cmd == "list":
        for o in walk(app):
            x, y, w, h = extents(o)
            print("%s\t%s\t%s\t%d,%d,%d,%d\t%s" % (o.getRoleName(), o.name, states(o), x, y, w, h, value(o)))
        return 0
    role = argv[4] if cmd in ("press", "center") and len(argv) > 4 else None
    o = find(app, argv[3], role)
    if o is None:
        print("no object " + argv[3], file=sys.stderr)
        return 1
    if cmd == "press":
        o.queryAction().doAction(0)
        print("ok")
    elif cmd == "center":
        x, y, w, h = extents(o)
        print("%d %d" % (x + w // 2, y + h // 2))
    elif cmd == "describe":
        print(o.description)
    elif cmd == "value":
        if len(argv) > 4:
            o.queryValue().currentValue = float(argv[4])
        print(value(o))
    else:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
