#!/usr/bin/python3
"""The GlobalShortcuts portal on a test bus, with the real one's habits.

Usage: fake_shortcut_portal.py
Owns org.freedesktop.portal.Desktop. Like xdg-desktop-portal, each call
returns a Request object's path at once and answers later with the Request's
Response signal, and a session handle token in use is refused; like its KDE
backend, the shortcuts bound are those given in CreateSession's options
(BindShortcuts alone binds nothing) and come back in its answer. Driven
through org.quillon.FakePortal on /control:
  Press(id) / Release(id)  Activated / Deactivated for the open session
  Rebind(id, trigger)      the user changed a trigger ("" removes it): ShortcutsChanged
  Refuse(code)             later CreateSession calls answer with this code (0 grants)
  Calls() -> as            every portal call so far, as "Method {json options}"
Prints "ready" once it owns its name.
"""
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
ANSWER_DELAY_MS = 50


def plain(value):
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, float)):
        return value
    return str(value)


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.portal.calls.append("Close " + json.dumps(self.path))
        self.portal.open_sessions.pop(self.path, None)
        if self.portal.session is self:
            self.portal.session = None
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.calls = []
        self.refuse = 0
        self.session = None
        self.open_sessions = {}
        # id -> (description, trigger) of the open session
        self.shortcuts = {}

    def _request(self, sender, options, answer):
        token = str(options.get("handle_token", "t%d" % len(self.calls)))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)

        def respond():
            code, results = answer()
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        # After the call's reply has gone out.
        GLib.timeout_add(ANSWER_DELAY_MS, respond)
        return dbus.ObjectPath(path)

    def _listing(self):
        return dbus.Array(
            [dbus.Struct((sid, dbus.Dictionary({"description": d, "trigger_description": t}, signature="sv")))
             for sid, (d, t) in sorted(self.shortcuts.items())],
            signature="(sa{sv})")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.calls.append("CreateSession " + json.dumps(plain(options), sort_keys=True))
        refuse = self.refuse

        # Like xdg-desktop-portal, the session exists from the call on, and a
        # second one under a token in use is refused.
        token = str(options.get("session_handle_token", "s"))
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        taken = path in self.open_sessions
        if not refuse and not taken:
            self.open_sessions[path] = Session(self, path)

        def answer():
            if refuse or taken:
                return refuse or 2, {}
            if path not in self.open_sessions:
                return 2, {}
            self.session = self.open_sessions[path]
            self.shortcuts = {}
            for sid, opts in options.get("shortcuts", []):
                self.shortcuts[str(sid)] = (str(opts.get("description", "")),
                                            str(opts.get("preferred_trigger", "")))
            # As KDE does: the shortcuts bound come with the session.
            return 0, {"session_handle": dbus.String(path), "shortcuts": self._listing()}

        return self._request(sender, options, answer)

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.calls.append("BindShortcuts " + json.dumps(plain(shortcuts), sort_keys=True))

        def answer():
            if self.session is None or self.session.path != str(session):
                return 2, {}
            return 0, {"shortcuts": self._listing()}

        return self._request(sender, options, answer)

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    def _session_path(self):
        return dbus.ObjectPath(self.session.path if self.session else "/")

    def fire(self, signal, sid):
        signal(self._session_path(), sid, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    def rebind(self, sid, trigger):
        description = self.shortcuts.get(sid, ("", ""))[0]
        self.shortcuts[sid] = (description, trigger)
        self.ShortcutsChanged(self._session_path(), self._listing())


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/control")
        self.portal = portal

    @dbus.service.method("org.quillon.FakePortal", in_signature="s")
    def Press(self, sid):
        self.portal.fire(self.portal.Activated, sid)

    @dbus.service.method("org.quillon.FakePortal", in_signature="s")
    def Release(self, sid):
        self.portal.fire(self.portal.Deactivated, sid)

    @dbus.service.method("org.quillon.FakePortal", in_signature="ss")
    def Rebind(self, sid, trigger):
        self.portal.rebind(str(sid), str(trigger))

    @dbus.service.method("org.quillon.FakePortal", in_signature="u")
    def Refuse(self, code):
        self.portal.refuse = int(code)

    @dbus.service.method("org.quillon.FakePortal", out_signature="as")
    def Calls(self):
        return self.portal.calls


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    Control(bus, portal)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
