#!/usr/bin/python3
"""The freedesktop Secret Service on a test bus, for what gnome-keyring cannot
do headless here: prompts that a person answers.

Usage: fake_secret_service.py
Owns org.freedesktop.secrets. Like gnome-keyring, OpenSession("plain") hands
out session objects, items live in collections reached through aliases,
SearchItems splits unlocked from locked items, GetSecrets answers only for a
known session, a locked collection refuses CreateItem with IsLocked, and
Unlock and CreateCollection answer with a Prompt object whose Completed
signal comes after Prompt() has returned. Unlike a quick local daemon, every
answer to OpenSession comes late, so callers overlap. Starts without a
default collection. Driven through org.quillon.FakeSecrets on /control:
  Lock()                 locks every collection
  AnswerPrompts(s)       "accept" (the default) or "dismiss"
  ForgetSessions()       drops every session, as if the service had restarted
  Counts() -> (ii)       sessions opened and prompts shown so far
Prints "ready" once it owns its name.
"""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BASE = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
LATE_MS = 40
PROMPT_ANSWER_MS = 150


class Failure(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message)
        self._dbus_error_name = name


class Prompt(dbus.service.Object):
    def __init__(self, state, path, on_accept):
        super().__init__(state.bus, path)
        self.state = state
        self.on_accept = on_accept

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, window_id):
        self.state.prompts += 1
        GLib.timeout_add(PROMPT_ANSWER_MS, self.answer)

    def answer(self):
        if self.state.answer == "dismiss":
            self.Completed(True, dbus.String("", variant_level=1))
        else:
            self.Completed(False, self.on_accept())
        self.remove_from_connection()
        return False

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Item(dbus.service.Object):
    def __init__(self, state, collection, path, label, attributes, secret, content_type):
        super().__init__(state.bus, path)
        self.state = state
        self.collection = collection
        self.path = path
        self.label = label
        self.attributes = attributes
        self.secret = secret
        self.content_type = content_type

    @dbus.service.method(ITEM, out_signature="o")
    def Delete(self):
        if self.collection.locked:
            raise Failure("org.freedesktop.Secret.Error.IsLocked", "collection is locked")
        self.collection.items.remove(self)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(dbus.service.Object):
    def __init__(self, state, path):
        super().__init__(state.bus, path)
        self.state = state
        self.path = path
        self.items = []
        self.locked = False

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        if self.locked:
            raise Failure("org.freedesktop.Secret.Error.IsLocked", "collection is locked")
        session, _parameters, value, content_type = secret
        if str(session) not in self.state.sessions:
            raise Failure("org.freedesktop.Secret.Error.NoSession", "no such session")
        attributes = {str(k): str(v) for k, v in properties.get(ITEM + ".Attributes", {}).items()}
        label = str(properties.get(ITEM + ".Label", ""))
        if replace:
            for item in self.items:
                if item.attributes == attributes:
                    item.secret, item.label = bytes(value), label
                    return dbus.ObjectPath(item.path), dbus.ObjectPath("/")
        self.state.serial += 1
        item = Item(self.state, self, "%s/i%d" % (self.path, self.state.serial), label, attributes,
                    bytes(value), str(content_type))
        self.items.append(item)
        return dbus.ObjectPath(item.path), dbus.ObjectPath("/")


class Service(dbus.service.Object):
    def __init__(self, state):
        super().__init__(state.bus, BASE)
        self.state = state

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", async_callbacks=("reply", "error"))
    def OpenSession(self, algorithm, _input, reply, error):
        if algorithm != "plain":
            error(Failure("org.freedesktop.DBus.Error.NotSupported", "algorithm not supported"))
            return
        self.state.serial += 1
        path = "%s/session/s%d" % (BASE, self.state.serial)
        self.state.sessions.add(path)
        self.state.opened += 1
        GLib.timeout_add(LATE_MS, lambda: reply(dbus.String("", variant_level=1), dbus.ObjectPath(path)) and False)

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        def create():
            self.state.serial += 1
            collection = Collection(self.state, "%s/collection/c%d" % (BASE, self.state.serial))
            self.state.collections.append(collection)
            if alias:
                self.state.aliases[str(alias)] = collection
            return dbus.ObjectPath(collection.path, variant_level=1)

        return dbus.ObjectPath("/"), self.state.prompt(create)

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        collection = self.state.aliases.get(str(name))
        return dbus.ObjectPath(collection.path if collection else "/")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        wanted = {str(k): str(v) for k, v in attributes.items()}
        unlocked, locked = [], []
        for collection in self.state.collections:
            for item in collection.items:
                if all(item.attributes.get(k) == v for k, v in wanted.items()):
                    (locked if collection.locked else unlocked).append(dbus.ObjectPath(item.path))
        return dbus.Array(unlocked, signature="o"), dbus.Array(locked, signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        objects = [str(o) for o in objects]
        if not any(self.state.is_locked(o) for o in objects):
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

        def unlock():
            for collection in self.state.collections:
                if any(o == collection.path or o.startswith(collection.path + "/") for o in objects):
                    collection.locked = False
            return dbus.Array(objects, signature="o", variant_level=1)

        return dbus.Array([], signature="o"), self.state.prompt(unlock)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        if str(session) not in self.state.sessions:
            raise Failure("org.freedesktop.Secret.Error.NoSession", "no such session")
        secrets = {}
        for collection in self.state.collections:
            if collection.locked:
                continue
            for item in collection.items:
                if dbus.ObjectPath(item.path) in items:
                    secrets[dbus.ObjectPath(item.path)] = (
                        dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(item.secret),
                        item.content_type)
        return dbus.Dictionary(secrets, signature="o(oayays)")


class Control(dbus.service.Object):
    def __init__(self, state):
        super().__init__(state.bus, "/control")
        self.state = state

    @dbus.service.method("org.quillon.FakeSecrets")
    def Lock(self):
        for collection in self.state.collections:
            collection.locked = True

    @dbus.service.method("org.quillon.FakeSecrets", in_signature="s")
    def AnswerPrompts(self, answer):
        self.state.answer = str(answer)

    @dbus.service.method("org.quillon.FakeSecrets")
    def ForgetSessions(self):
        self.state.sessions.clear()

    @dbus.service.method("org.quillon.FakeSecrets", out_signature="ii")
    def Counts(self):
        return self.state.opened, self.state.prompts


class State:
    def __init__(self, bus):
        self.bus = bus
        self.serial = 0
        self.sessions = set()
        self.collections = []
        self.aliases = {}
        self.answer = "accept"
        self.opened = 0
        self.prompts = 0
        self.live_prompts = []

    def is_locked(self, path):
        return any(c.locked and (path == c.path or path.startswith(c.path + "/")) for c in self.collections)

    def prompt(self, on_accept):
        self.serial += 1
        path = "%s/prompt/p%d" % (BASE, self.serial)
        self.live_prompts.append(Prompt(self, path, on_accept))
        return dbus.ObjectPath(path)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = State(bus)
    Service(state)
    Control(state)
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
