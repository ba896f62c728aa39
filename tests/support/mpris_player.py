#!/usr/bin/python3
"""A media player on the session bus speaking MPRIS, for the media pause tests.

Usage: mpris_player.py NAME STATUS [DELAY_MS]
Owns org.mpris.MediaPlayer2.NAME, starts in STATUS (Playing, Paused or
Stopped). Like real players it answers a method at once but changes its
state DELAY_MS later, then announces it with PropertiesChanged. It prints
"ready", every call ("call Pause", "call Get PlaybackStatus") and every
change ("status Paused") on stdout.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"


def say(line):
    print(line, flush=True)


class Player(dbus.service.Object):
    def __init__(self, bus, status, delay_ms):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.status = status
        self.delay_ms = delay_ms

    def _change(self, status):
        def apply():
            if self.status != status:
                self.status = status
                say("status " + status)
                self.PropertiesChanged(PLAYER, {"PlaybackStatus": dbus.String(status)}, [])
            return False

        GLib.timeout_add(self.delay_ms, apply)

    def _properties(self, interface):
        if interface == ROOT:
            return {"Identity": dbus.String("Test player"), "CanQuit": False, "CanRaise": False,
                    "HasTrackList": False, "SupportedUriSchemes": dbus.Array([], "s"),
                    "SupportedMimeTypes": dbus.Array([], "s")}
        if interface == PLAYER:
            return {"PlaybackStatus": dbus.String(self.status), "CanPlay": True, "CanPause": True,
                    "CanControl": True, "CanGoNext": False, "CanGoPrevious": False, "CanSeek": False,
                    "Volume": 1.0, "Position": dbus.Int64(0), "Rate": 1.0,
                    "Metadata": dbus.Dictionary({}, "sv")}
        raise dbus.exceptions.DBusException("org.freedesktop.DBus.Error.UnknownInterface", interface)

    @dbus.service.method(PLAYER)
    def Play(self):
        say("call Play")
        self._change("Playing")

    @dbus.service.method(PLAYER)
    def Pause(self):
        say("call Pause")
        if self.status == "Playing":
            self._change("Paused")

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        say("call PlayPause")
        self._change("Paused" if self.status == "Playing" else "Playing")

    @dbus.service.method(PLAYER)
    def Stop(self):
        say("call Stop")
        self._change("Stopped")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        say("call Get " + name)
        return self._properties(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        say("call GetAll " + interface)
        return self._properties(interface)

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException("org.freedesktop.DBus.Error.PropertyReadOnly", name)

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(ROOT + "." + sys.argv[1], bus, do_not_queue=True)
    player = Player(bus, sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 150)
    loop = GLib.MainLoop()
    # Ends with the test: its stdin closes.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *_: loop.quit() or False)
    say("ready")
    loop.run()
    del name, player


if __name__ == "__main__":
    main()
