#!/usr/bin/python3
"""A player window with an accessibility tree, as a browser showing a video serves one, for the tests.

Usage: accessible_player.py NAME TITLE X Y WIDTH HEIGHT VX VY VWIDTH VHEIGHT [ROLE]

An X window of WIDTH x HEIGHT at X, Y, blue, with a red video area of VWIDTH x VHEIGHT at VX, VY inside it, owned
by this process (_NET_WM_PID). On the accessibility bus the session bus names, the process serves the tree a
toolkit would: the application, its frame (the window) and in it a video element (the red area), with their
screen boxes; with ROLE "document" the red area is a page's document area instead, with no video element. On the session bus it is the MPRIS player org.mpris.MediaPlayer2.NAME playing TITLE, naming no
file. "ready" is printed once all three are up.
"""
import ctypes
import os
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mpris_test_player  # noqa: E402

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
ROOT = "/org/a11y/atspi/accessible/root"
ROLE_APPLICATION, ROLE_FRAME, ROLE_VIDEO, ROLE_DOCUMENT_WEB = 75, 23, 107, 95


class X:
    def __init__(self):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        lib.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
        lib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong)]
        self.display = lib.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display")
        self.root = lib.XDefaultRootWindow(self.display)

    def window(self, parent, x, y, width, height, colour):
        return self.lib.XCreateSimpleWindow(self.display, parent, x, y, width, height, 0, 0, colour)

    def screen_box(self, window, width, height):
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                       ctypes.byref(child))
        return (x.value, y.value, width, height)


class Node(dbus.service.Object):
    def __init__(self, bus, path, role, box, children=()):
        super().__init__(bus, path)
        self.bus, self.role, self.box, self.children = bus, role, box, list(children)

    @dbus.service.method(ACCESSIBLE, out_signature="a(so)")
    def GetChildren(self):
        return dbus.Array([(self.bus.get_unique_name(), dbus.ObjectPath(c)) for c in self.children], signature="(so)")

    @dbus.service.method(ACCESSIBLE, out_signature="u")
    def GetRole(self):
        return dbus.UInt32(self.role)

    @dbus.service.method(COMPONENT, in_signature="u", out_signature="(iiii)")
    def GetExtents(self, coords):
        return dbus.Struct([dbus.Int32(v) for v in self.box()], signature="iiii")


def main():
    name, title = sys.argv[1], sys.argv[2]
    x, y, width, height, vx, vy, vwidth, vheight = (int(v) for v in sys.argv[3:11])
    area_role = ROLE_DOCUMENT_WEB if len(sys.argv) > 11 and sys.argv[11] == "document" else ROLE_VIDEO
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

    screen = X()
    top = screen.window(screen.root, x, y, width, height, 0x1E1EE6)
    video = screen.window(top, vx, vy, vwidth, vheight, 0xE61E1E)
    pid = ctypes.c_long(os.getpid())
    screen.lib.XChangeProperty(screen.display, top, screen.lib.XInternAtom(screen.display, b"_NET_WM_PID", 0), 6, 32,
                               0, ctypes.byref(pid), 1)
    screen.lib.XStoreName(screen.display, top, title.encode())
    screen.lib.XMapWindow(screen.display, video)
    screen.lib.XMapWindow(screen.display, top)
    screen.lib.XFlush(screen.display)

    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    a11y = dbus.bus.BusConnection(address)
    nodes = [
        Node(a11y, ROOT, ROLE_APPLICATION, lambda: (0, 0, 0, 0), [ROOT + "/frame"]),
        Node(a11y, ROOT + "/frame", ROLE_FRAME, lambda: screen.screen_box(top, width, height), [ROOT + "/video"]),
        Node(a11y, ROOT + "/video", area_role, lambda: screen.screen_box(video, vwidth, vheight)),
    ]
    player = mpris_test_player.Player(session, title, {"xesam:title": title}, False)
    owned = dbus.service.BusName(mpris_test_player.ROOT + "." + name, session)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del player, owned, nodes


if __name__ == "__main__":
    main()
