#!/usr/bin/python3
"""A stand-in for RealtimeKit, for the render thread's priority request.

  realtimekit.py FILE [refuse]

Owns org.freedesktop.RealtimeKit1 on the bus at DBUS_SESSION_BUS_ADDRESS (the
test's own, standing in for the system bus), with RealtimeKit's two limits
(MaxRealtimePriority 20, RTTimeUSecMax 200000), and writes each
MakeThreadRealtime call as "TID PRIORITY" to FILE; with "refuse" it answers
every call with AccessDenied, as RealtimeKit does for a process without
RLIMIT_RTTIME. Prints "ok" once the name is owned; runs until killed.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime">
      <arg type="t" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="MaxRealtimePriority" type="i" access="read"/>
    <property name="RTTimeUSecMax" type="x" access="read"/>
  </interface>
</node>
"""


def main(path, refuse):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(conn, sender, obj, iface, method, params, invocation):
        if method == "MakeThreadRealtime" and not refuse:
            tid, priority = params.unpack()
            with open(path, "a", encoding="utf-8") as f:
                f.write("%d %d\n" % (tid, priority))
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted")

    def prop(conn, sender, obj, iface, name):
        if name == "MaxRealtimePriority":
            return GLib.Variant("i", 20)
        return GLib.Variant("x", 200000)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/RealtimeKit1", node.interfaces[0], call, prop, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.RealtimeKit1", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ok", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "refuse")
