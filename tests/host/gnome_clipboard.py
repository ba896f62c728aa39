#!/usr/bin/python3
"""Another application's clipboard on GNOME, through a remote-desktop session of its own.
  gnome_clipboard.py read        prints the clipboard's text (nothing when it is empty) and exits
  gnome_clipboard.py own TEXT    copies TEXT, prints "OWNED", serves every fetch until it ends
"""
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = NAME + ".Session"
TEXT = "text/plain;charset=utf-8"

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_with_unix_fd_list_sync(NAME, path, interface, method, args,
                                           GLib.VariantType(reply) if reply else None, 0, 5000, None, None)


result, _ = call("/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession", None, "(o)")
path = result.unpack()[0]
call(path, SESSION, "Start")
call(path, SESSION, "EnableClipboard", GLib.Variant("(a{sv})", ({},)))

if sys.argv[1] == "read":
    try:
        result, fds = call(path, SESSION, "SelectionRead", GLib.Variant("(s)", (TEXT,)), "(h)")
    except GLib.Error:
        sys.exit(0)  # an empty clipboard
    fd = fds.get(result.unpack()[0])
    os.set_blocking(fd, True)
    data = b""
    while chunk := os.read(fd, 65536):
        data += chunk
    sys.stdout.write(data.decode())
    sys.exit(0)

text = sys.argv[2].encode()


def on_signal(_connection, _sender, _path, _interface, signal, parameters):
    if signal != "SelectionTransfer":
        return
    _mime, serial = parameters.unpack()
    result, fds = call(path, SESSION, "SelectionWrite", GLib.Variant("(u)", (serial,)), "(h)")
    fd = fds.get(result.unpack()[0])
    os.set_blocking(fd, True)
    os.write(fd, text)
    os.close(fd)
    call(path, SESSION, "SelectionWriteDone", GLib.Variant("(ub)", (serial, True)))


bus.signal_subscribe(NAME, SESSION, None, path, None, Gio.DBusSignalFlags.NONE, on_signal)
call(path, SESSION, "SetSelection", GLib.Variant("(a{sv})", ({"mime-types": GLib.Variant("as", [TEXT, "text/plain"])},)))
print("OWNED", flush=True)
GLib.MainLoop().run()
