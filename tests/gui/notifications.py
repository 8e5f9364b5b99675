#!/usr/bin/python3
"""A stand-in for the desktop's notification service, for window tests.

  notifications.py FILE

Owns org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS)
and writes each Notify call as one line of JSON to FILE: app, replaces, summary,
body, urgency. Prints "ok" once the name is owned; runs until killed.
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def main(path):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    shown = [0]

    def call(conn, sender, obj, iface, method, params, invocation):
        if method == "Notify":
            app, replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
            shown[0] += 1
            with open(path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"app": app, "replaces": replaces, "summary": summary, "body": body,
                                    "urgency": hints.get("urgency", -1)}, ensure_ascii=False) + "\n")
            invocation.return_value(GLib.Variant("(u)", (replaces or shown[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("prueba", "zc", "1", "1.2")))
        else:
            invocation.return_value(None)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)

    def acquired(*_):
        print("ok", flush=True)

    def lost(*_):
        print("name lost", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lost)
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1])
