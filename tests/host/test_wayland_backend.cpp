// The native Wayland backend against a real headless sway (tests/host/wayland_session.sh):
// hotkeys pressed by another client with wtype, text into a Wayland-native Qt
// window of another process, the clipboard read back with wl-paste, the overlay
// seen in a grim screenshot.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/wayland/wayland_platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/wayland_receiver.h"
#include "virtual_keyboard-client.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

using hosttest::run;

// Ctrl+Alt+K, pressed and let go by another client's keyboard.
void pressHotkey(int holdMs = 200) {
    run("wtype", {"-M", "ctrl", "-M", "alt", "-P", "k", "-s", QString::number(holdMs), "-p", "k", "-m", "alt",
                  "-m", "ctrl"});
}

// A keyboard of the user's, pressing modifier keys as a real one does: the key,
// then the modifier state the compositor is told (a virtual keyboard's state
// follows only what it is told).
class ModifierKeys {
public:
    // Control_L, Alt_L and Shift_L, as evdev codes 1, 2, 3.
    ModifierKeys() {
        _keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(_connection.virtualKeyboards,
                                                                            _connection.seat);
        const QByteArray keymap =
            "xkb_keymap {\n"
            "xkb_keycodes \"t\" { minimum = 8; maximum = 255; <LCTL> = 9; <LALT> = 10; <LFSH> = 11; };\n"
            "xkb_types \"t\" { include \"complete\" };\n"
            "xkb_compatibility \"t\" { include \"complete\" };\n"
            "xkb_symbols \"t\" { key <LCTL> { [ Control_L ] }; key <LALT> { [ Alt_L ] }; key <LFSH> { [ "
            "Shift_L ] };\n"
            "  modifier_map Control { <LCTL> }; modifier_map Mod1 { <LALT> }; modifier_map Shift { <LFSH> }; "
            "};\n"
            "};\n";
        const int fd = memfd_create("test-keymap", MFD_CLOEXEC);
        QVERIFY(write(fd, keymap.constData(), keymap.size() + 1) == keymap.size() + 1);
        zwp_virtual_keyboard_v1_keymap(_keyboard, 1, fd, quint32(keymap.size() + 1));
        close(fd);
        _connection.roundtrip();
    }
    ~ModifierKeys() {
        zwp_virtual_keyboard_v1_destroy(_keyboard);
        _connection.roundtrip();
    }
    // "+ctrl +alt -alt -ctrl": each key down or up, with the state after it.
    void press(const QString& sequence) {
        static const QHash<QString, QPair<quint32, quint32>> keys = {
            {"ctrl", {1, 1u << 2}}, {"alt", {2, 1u << 3}}, {"shift", {3, 1u << 0}}};
        for (const QString& step : sequence.split(' ')) {
            const auto [code, mask] = keys.value(step.mid(1));
            const bool down = step.startsWith('+');
            zwp_virtual_keyboard_v1_key(_keyboard, ++_time, code, down ? 1 : 0);
            _mods = down ? (_mods | mask) : (_mods & ~mask);
            zwp_virtual_keyboard_v1_modifiers(_keyboard, _mods, 0, 0, 0);
            _connection.roundtrip();
        }
    }

private:
    host::wayland::Connection _connection;
    zwp_virtual_keyboard_v1* _keyboard = nullptr;
    quint32 _time = 0;
    quint32 _mods = 0;
};

using Receiver = hosttest::WaylandReceiver;

QImage screenshot(const QString& path) {
    run("grim", {path});
    return QImage(path);
}

// Pixels that differ between the two shots in the band above the screen's bottom.
int changedPixelsNearBottom(const QImage& before, const QImage& after) {
    if (before.size() != after.size() || before.isNull()) return -1;
    int changed = 0;
    for (int y = before.height() - 120; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) changed += before.pixel(x, y) != after.pixel(x, y);
    return changed;
}

}  // namespace

class TestWaylandBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<host::wayland::Platform> _platform;
    std::unique_ptr<hosttest::Harness> _h;

private slots:
    void init() {
        _platform = std::make_unique<host::wayland::Platform>();
        _h = std::make_unique<hosttest::Harness>(_platform->platform());
    }
    void cleanup() {
        _h.reset();
        _platform.reset();
    }

    void swayOffersEverything() {
        QVERIFY(_platform->offer().usable());
        QVERIFY(_platform->offer().layerShell);
        QCOMPARE(_h->call("sessionLimitations").value, QVariant(QString()));
    }

    // Press and release reach the host in hold and toggle mode, the bound key
    // never reaches the focused window, and a config reload keeps the hotkey.
    void hotkeyThroughSway() {
        Receiver receiver;
        auto& h = *_h;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("setHotkey", map({{"modifiers", QStringList{"ctrl", "alt"}}, {"key", "k"}}));
        h.call("enableHotkeyMonitor");
        pressHotkey();
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"\")"}));

        h.callbacks.clear();
        h.call("setHotkeyMode", map({{"holdMode", false}}));
        pressHotkey();
        pressHotkey();
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyPressed"}));

        run("swaymsg", {"reload"});
        h.callbacks.clear();
        // The bindings come back once the reload's event has reached the host.
        QTRY_VERIFY((pressHotkey(), h.settle(), !h.callbacks.isEmpty()));
        QCOMPARE(h.callbacks.value(0), QString("onHotkeyPressed"));
        run("wtype", {"x"});
        QTRY_COMPARE(receiver.text(), QString("x"));

        h.call("disableHotkeyMonitor");
        h.callbacks.clear();
        pressHotkey();
        run("wtype", {"y"});
        QTRY_COMPARE(receiver.text(), QString("xy"));
        h.settle();
        QCOMPARE(h.callbacks, QStringList{});
    }

    // A hotkey of modifiers only (the kind most users pick) is pressed and
    // let go in either order.
    void modifierOnlyHotkeyThroughSway_data() {
        QTest::addColumn<QString>("keys");
        QTest::newRow("ctrl first, ctrl up last") << "+ctrl +alt -alt -ctrl";
        QTest::newRow("alt first, alt up last") << "+alt +ctrl -ctrl -alt";
        QTest::newRow("ctrl first, ctrl up first") << "+ctrl +alt -ctrl -alt";
    }

    void modifierOnlyHotkeyThroughSway() {
        QFETCH(QString, keys);
        auto& h = *_h;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("setHotkey", map({{"modifiers", QStringList{"ctrl", "alt"}}}));
        h.call("enableHotkeyMonitor");
        ModifierKeys user;
        user.press(keys);
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"\")"}));
        // Another chord with the same modifiers is not the hotkey.
        h.callbacks.clear();
        user.press("+ctrl +shift +alt -alt -shift -ctrl");
        h.settle();
        QCOMPARE(h.callbacks, QStringList{});
    }

    void typedTextArrivesExactly_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("non-ASCII and a line break") << QString("Spaß – naïve – 日本 – 😀\nnext line");
        QString many;
        // More different characters than one keymap holds.
        for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) many += QString::fromUcs4(&c, 1);
        QTest::newRow("300 different characters") << many + "ASCII at the end";
    }

    void typedTextArrivesExactly() {
        QFETCH(QString, text);
        Receiver receiver;
        QCOMPARE(_h->call("injectText", map({{"text", text}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text);
        QCOMPARE(_h->call("injectEnter").value, QVariant("pressed"));
        QCOMPARE(_h->call("injectText", map({{"text", "ok"}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text + "\nok");
    }

    // The text is pasted once; with the option on, what the clipboard held
    // before comes back after the paste, else the text stays.
    void pasteAndRestore_data() {
        QTest::addColumn<bool>("restore");
        QTest::newRow("restore on") << true;
        QTest::newRow("restore off") << false;
    }

    void pasteAndRestore() {
        QFETCH(bool, restore);
        Receiver receiver;
        run("wl-copy", {"before"});
        QTRY_COMPARE(run("wl-paste", {"-n"}), QString("before"));
        QCOMPARE(_h->call("pasteText", map({{"text", "dictated ß"}, {"restoreClipboard", restore}})).value,
                 QVariant("pasted"));
        QTRY_COMPARE(receiver.text(), QString("dictated ß"));
        QTRY_COMPARE(run("wl-paste", {"-n"}), restore ? QString("before") : QString("dictated ß"));
        // Clipboard managers are told to keep it out of their history.
        if (!restore) QCOMPARE(run("wl-paste", {"-n", "-t", "x-kde-passwordManagerHint"}), QString("secret"));
        QCOMPARE(receiver.text(), QString("dictated ß"));
    }

    // The overlay shows above the windows while the text window keeps the focus.
    void overlayKeepsTheFocusWhereItIs() {
        QTemporaryDir dir;
        Receiver receiver;
        const QImage before = screenshot(dir.filePath("before.png"));
        _h->call("showBorderOverlay", map({{"isConnecting", false}}));
        QTRY_VERIFY(changedPixelsNearBottom(before, screenshot(dir.filePath("shown.png"))) > 500);
        QCOMPARE(_h->call("injectText", map({{"text", "still here"}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), QString("still here"));
        _h->call("hideBorderOverlay");
        QTRY_COMPARE(changedPixelsNearBottom(before, screenshot(dir.filePath("hidden.png"))), 0);
    }
};

// The backend keeps a connection of its own: the test's widgets need no
// compositor (Qt's Wayland client also leaves objects behind at exit).
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWaylandBackend test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_wayland_backend.moc"
