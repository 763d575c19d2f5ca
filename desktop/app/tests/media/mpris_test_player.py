#!/usr/bin/python3
"""A media player on the session bus for the tests, as careless or hostile as a test makes it.

Usage: mpris_test_player.py NAME IDENTITY METADATA_JSON [CHATTER_MS]

The bus name is org.mpris.MediaPlayer2.NAME. The metadata is sent with the types JSON gives it: text as a string,
a whole number as a 64-bit integer, a list of texts as a string array, an object as a dictionary of variants, so a
test can give any field the wrong type. "ready" is printed once the name is owned.

With CHATTER_MS the player is a chatty one: it signals a property change every CHATTER_MS milliseconds for as
long as it runs, its position moves with the clock while it plays, Seek moves it, Next plays the album's next track
(the title and " Two", with no artwork of its own), and each read of its player properties prints "read N".

Any player takes new metadata from a test through org.vellumtide.TestPlayer.SetMetadata(METADATA_JSON) on its
object, and signals the change as a player does.
"""
import time
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"


def typed(value):
    if isinstance(value, bool):
        return dbus.Boolean(value)
    if isinstance(value, int):
        return dbus.Int64(value)
    if isinstance(value, str):
        return dbus.String(value)
    if isinstance(value, list):
        return dbus.Array([typed(v) for v in value], signature="s" if all(isinstance(v, str) for v in value) else "v")
    if isinstance(value, dict):
        return dbus.Dictionary({k: typed(v) for k, v in value.items()}, signature="sv")
    raise ValueError("can't send %r" % (value,))


class Player(dbus.service.Object):
    def __init__(self, bus, identity, metadata, chatty):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.identity = identity
        self.metadata = dbus.Dictionary({k: typed(v) for k, v in metadata.items()}, signature="sv")
        self.status = "Playing"
        self.chatty = chatty
        self.started = time.monotonic()
        self.offset_us = 0
        self.reads = 0

    def position_us(self):
        if not self.chatty:
            return 0
        return int((time.monotonic() - self.started) * 1e6) + self.offset_us

    def props(self, interface):
        if interface == ROOT:
            return {"Identity": dbus.String(self.identity), "CanQuit": False, "CanRaise": False,
                    "HasTrackList": False, "SupportedUriSchemes": dbus.Array([], signature="s"),
                    "SupportedMimeTypes": dbus.Array([], signature="s")}
        if interface == PLAYER:
            return {"PlaybackStatus": dbus.String(self.status), "Metadata": self.metadata,
                    "Position": dbus.Int64(self.position_us()), "CanControl": True, "CanPlay": True,
                    "CanPause": True, "CanGoNext": self.chatty, "CanGoPrevious": False, "CanSeek": self.chatty,
                    "Volume": dbus.Double(1.0)}
        return {}

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == PLAYER and self.chatty:
            self.reads += 1
            print("read %d" % self.reads, flush=True)
        return dbus.Dictionary(self.props(interface), signature="sv")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props(interface)[name]

    @dbus.service.method(PLAYER)
    def Play(self):
        self.status = "Playing"

    @dbus.service.method(PLAYER)
    def Pause(self):
        self.status = "Paused"

    @dbus.service.method(PLAYER)
    def Next(self):
        self.metadata["xesam:title"] = dbus.String(str(self.metadata.get("xesam:title", "")) + " Two")
        self.metadata.pop("mpris:artUrl", None)

    @dbus.service.method(PLAYER, in_signature="x")
    def Seek(self, offset):
        self.offset_us += int(offset)

    @dbus.service.method("org.vellumtide.TestPlayer", in_signature="s")
    def SetMetadata(self, metadata):
        self.metadata = dbus.Dictionary({k: typed(v) for k, v in json.loads(metadata).items()}, signature="sv")
        self.PropertiesChanged(PLAYER, dbus.Dictionary({"Metadata": self.metadata}, signature="sv"),
                               dbus.Array([], signature="s"))

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def chatter(self):
        self.PropertiesChanged(PLAYER, dbus.Dictionary({"Volume": dbus.Double(1.0)}, signature="sv"),
                               dbus.Array([], signature="s"))
        return True


def main():
    name, identity, metadata = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    chatter_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Player(bus, identity, metadata, chatter_ms > 0)
    owned = dbus.service.BusName(ROOT + "." + name, bus)
    if chatter_ms > 0:
        GLib.timeout_add(chatter_ms, player.chatter)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del player, owned


if __name__ == "__main__":
    main()
