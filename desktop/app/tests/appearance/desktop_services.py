#!/usr/bin/python3
"""The desktop's appearance services for tests, on the buses the environment names, with GLib's D-Bus only.

    desktop_services.py COMMANDS

Owns org.freedesktop.portal.Desktop on the session bus (DBUS_SESSION_BUS_ADDRESS), answering
org.freedesktop.portal.Settings' Read and ReadAll for org.freedesktop.appearance color-scheme (and accent-color
once a command set it) and
org.gnome.desktop.interface enable-animations, and net.hadess.PowerProfiles on the system bus
(DBUS_SYSTEM_BUS_ADDRESS) with its ActiveProfile property. Prints "ready" once both names are owned.
Each line written to the file COMMANDS (a FIFO the test made) changes one value and sends the service's change
signal, then prints "done":

    color-scheme N          (0 no preference, 1 dark, 2 light)
    accent-color R G B      (each 0 to 1; out of range, as -1 -1 -1, for no accent)
    enable-animations true|false
    profile NAME            (power-saver, balanced, performance)

It ends when the writer closes COMMANDS, or is killed.
"""

import sys
import threading

from gi.repository import Gio, GLib

PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

PROFILES_XML = """
<node>
  <interface name="net.hadess.PowerProfiles">
    <property name="ActiveProfile" type="s" access="readwrite"/>
  </interface>
</node>
"""

settings = {
    ("org.freedesktop.appearance", "color-scheme"): GLib.Variant("u", 0),
    ("org.gnome.desktop.interface", "enable-animations"): GLib.Variant("b", True),
}
profile = ["balanced"]
buses = {}
loop = GLib.MainLoop()


def portal_call(conn, sender, path, interface, method, params, invocation):
    if method == "Read":
        group, key = params.unpack()
        value = settings.get((group, key))
        if value is None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
            return
        # The portal's Read wraps the value in one variant more.
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value),)))
    elif method == "ReadAll":
        (wanted,) = params.unpack()
        out = {}
        for (group, key), value in settings.items():
            if not wanted or group in wanted:
                out.setdefault(group, {})[key] = value
        invocation.return_value(GLib.Variant("(a{sa{sv}})", (out,)))


def portal_get(conn, sender, path, interface, name):
    return GLib.Variant("u", 1)


def profiles_get(conn, sender, path, interface, name):
    return GLib.Variant("s", profile[0])


def own(bus_type, name, path, xml, method_call, get_property, then):
    conn = Gio.bus_get_sync(bus_type, None)
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    conn.register_object(path, info, method_call, get_property, None)
    buses[name] = conn
    Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.NONE, lambda *a: then(), None)


def change(line):
    words = line.split()
    if not words:
        return
    if words[0] == "color-scheme":
        key = ("org.freedesktop.appearance", "color-scheme")
        settings[key] = GLib.Variant("u", int(words[1]))
    elif words[0] == "accent-color":
        key = ("org.freedesktop.appearance", "accent-color")
        settings[key] = GLib.Variant("(ddd)", tuple(float(w) for w in words[1:4]))
    elif words[0] == "enable-animations":
        key = ("org.gnome.desktop.interface", "enable-animations")
        settings[key] = GLib.Variant("b", words[1] == "true")
    elif words[0] == "profile":
        profile[0] = words[1]
        buses["net.hadess.PowerProfiles"].emit_signal(
            None, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties", "PropertiesChanged",
            GLib.Variant("(sa{sv}as)", ("net.hadess.PowerProfiles", {"ActiveProfile": GLib.Variant("s", words[1])},
                                        [])))
        buses["net.hadess.PowerProfiles"].flush_sync(None)
        print("done", flush=True)
        return
    else:
        print("unknown " + words[0], flush=True)
        return
    buses["org.freedesktop.portal.Desktop"].emit_signal(
        None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        GLib.Variant("(ssv)", (key[0], key[1], settings[key])))
    buses["org.freedesktop.portal.Desktop"].flush_sync(None)
    print("done", flush=True)


def read_input():
    for line in open(sys.argv[1]):
        GLib.idle_add(lambda l=line: change(l) and False)
    GLib.idle_add(loop.quit)


def main():
    owned = []

    def one_owned():
        owned.append(True)
        if len(owned) == 2:
            print("ready", flush=True)
            threading.Thread(target=read_input, daemon=True).start()

    own(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL_XML,
        portal_call, portal_get, one_owned)
    own(Gio.BusType.SYSTEM, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", PROFILES_XML,
        None, profiles_get, one_owned)
    loop.run()


if __name__ == "__main__":
    main()
