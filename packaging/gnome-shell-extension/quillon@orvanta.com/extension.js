/* Quillon hotkeys: reports press and release of the shortcuts the Quillon app
 * binds (D-Bus, com.orvanta.Quillon.Shell on the session bus).
 *
 * Keys that go to a Wayland window never reach the shell's event filters, so a
 * hotkey is grabbed as an accelerator: mutter keeps it from the window and tells
 * us of the press. Accelerators report no release, so from the press until the
 * key is let go the stage holds the keyboard, and the release reaches us. */
'use strict';

const { Clutter, Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;

const BUS_NAME = 'com.orvanta.Quillon.Shell';
const OBJECT_PATH = '/com/orvanta/Quillon/Shell';
const INTERFACE_XML = `<node>
  <interface name="com.orvanta.Quillon.Shell">
    <method name="Bind">
      <arg type="a(sauus)" name="shortcuts" direction="in"/>
      <arg type="as" name="refused" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <signal name="Activated"><arg type="s" name="id"/></signal>
    <signal name="Deactivated"><arg type="s" name="id"/></signal>
  </interface>
</node>`;

class QuillonHotkeys {
    constructor() {
        // action -> {id, keysyms}
        this._actions = new Map();
        // The shortcut held right now: {id, keysyms, grab}.
        this._held = null;
    }

    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.REPLACE, null, null);
        this._acceleratorId = global.display.connect('accelerator-activated',
            (display, action) => this._onAccelerator(action));
        this._filterId = Clutter.Event.add_filter(global.stage, event => this._onEvent(event));
    }

    disable() {
        this._release();
        this._ungrabAll();
        this._watchOwner(null);
        if (this._filterId) Clutter.Event.remove_filter(this._filterId);
        this._filterId = 0;
        if (this._acceleratorId) global.display.disconnect(this._acceleratorId);
        this._acceleratorId = 0;
        if (this._nameId) Gio.bus_unown_name(this._nameId);
        this._nameId = 0;
        if (this._dbus) this._dbus.unexport();
        this._dbus = null;
    }

    get Version() {
        return 1;
    }

    // [[id, [keysym...], modifiers, accelerator], ...]: the keysyms are the key's
    // (either case), the accelerator in mutter's notation ("<Control><Alt>k").
    // Answers the ids that could not be grabbed (taken by another binding). The
    // grabs last as long as the caller: an app that ends without unbinding
    // (a crash) does not keep the keys from every window.
    BindAsync([shortcuts], invocation) {
        const refused = this._bind(shortcuts);
        this._watchOwner(shortcuts.length > 0 ? invocation.get_sender() : null);
        invocation.return_value(new GLib.Variant('(as)', [refused]));
    }

    _watchOwner(sender) {
        if (this._ownerWatch) Gio.bus_unwatch_name(this._ownerWatch);
        this._ownerWatch = 0;
        if (!sender) return;
        this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
            Gio.BusNameWatcherFlags.NONE, null, () => {
                this._release();
                this._ungrabAll();
                this._watchOwner(null);
            });
    }

    _bind(shortcuts) {
        this._release();
        this._ungrabAll();
        const refused = [];
        for (const [id, keysyms, modifiers_, accelerator] of shortcuts) {
            const action = accelerator
                ? global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE) : 0;
            if (!action) {
                refused.push(id);
                continue;
            }
            Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.ALL);
            this._actions.set(action, { id, keysyms });
        }
        return refused;
    }

    _ungrabAll() {
        for (const action of this._actions.keys()) {
            Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.NONE);
            global.display.ungrab_accelerator(action);
        }
        this._actions.clear();
    }

    _emit(signal, id) {
        if (this._dbus) this._dbus.emit_signal(signal, new GLib.Variant('(s)', [id]));
    }

    _onAccelerator(action) {
        const shortcut = this._actions.get(action);
        // A held key repeats: reported once.
        if (!shortcut || this._held) return;
        this._held = { ...shortcut, grab: global.stage.grab(global.stage) };
        this._emit('Activated', shortcut.id);
    }

    _release() {
        if (!this._held) return;
        this._held.grab.dismiss();
        const id = this._held.id;
        this._held = null;
        this._emit('Deactivated', id);
    }

    // While a hotkey is held the stage has the keyboard. The first key let go
    // (its key, or one of its modifiers first) ends it: the keyboard is never
    // kept longer. Its key's repeats and release stay with us.
    _onEvent(event) {
        if (!this._held) return Clutter.EVENT_PROPAGATE;
        const type = event.type();
        if (type !== Clutter.EventType.KEY_PRESS && type !== Clutter.EventType.KEY_RELEASE)
            return Clutter.EVENT_PROPAGATE;
        const ours = this._held.keysyms.includes(event.get_key_symbol());
        if (type === Clutter.EventType.KEY_RELEASE) this._release();
        return ours ? Clutter.EVENT_STOP : Clutter.EVENT_PROPAGATE;
    }
}

function init() {
    return new QuillonHotkeys();
}
