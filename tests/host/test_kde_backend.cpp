// The native Wayland backend against a real headless KWin with the KDE portal
// (tests/host/kwin_session.sh): the hotkey bound through the GlobalShortcuts
// portal and pressed through fake input, text typed through fake input (what
// the layout lacks pasted) into a Wayland-native Qt window of another process,
// and the clipboard path.
#include <wayland-client.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "fake_input-client.h"
#include "host/platform/wayland/wayland_platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/wayland_receiver.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

using hosttest::run;

// The user's keyboard: keys pressed into KWin through a fake input client of
// the test's own (KWin has no other input here).
class UserKeys {
public:
    UserKeys() {
        QVERIFY(_connection.fakeInput);
        org_kde_kwin_fake_input_authenticate(_connection.fakeInput, "test", "the user's keys");
    }
    // evdev codes, pressed in order and let go in reverse after holdMs.
    void chord(const QList<quint32>& keys, int holdMs = 200) {
        for (quint32 key : keys) org_kde_kwin_fake_input_keyboard_key(_connection.fakeInput, key, 1);
        _connection.roundtrip();
        QTest::qWait(holdMs);
        for (auto it = keys.crbegin(); it != keys.crend(); ++it)
            org_kde_kwin_fake_input_keyboard_key(_connection.fakeInput, *it, 0);
        _connection.roundtrip();
    }

private:
    host::wayland::Connection _connection;
};
constexpr quint32 kCtrl = 29, kAlt = 56, kK = 37, kJ = 36;

using Receiver = hosttest::WaylandReceiver;

}  // namespace

class TestKdeBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<host::wayland::Platform> _platform;
    std::unique_ptr<hosttest::Harness> _h;

private slots:
    void initTestCase() {
        _platform = std::make_unique<host::wayland::Platform>();
        _h = std::make_unique<hosttest::Harness>(_platform->platform());
    }
    void cleanupTestCase() {
        _h.reset();
        _platform.reset();
    }

    // Everything natively; the one thing said is the hotkey's need for a key.
    void kwinIsServedNatively() {
        const host::wayland::Offer& offer = _platform->offer();
        QVERIFY(offer.fakeInput);
        QVERIFY(offer.dataControl);
        QVERIFY(offer.layerShell);
        QVERIFY(!offer.swayIpc);
        QVERIFY(offer.shortcutPortal);
        QVERIFY(offer.usable());
        const QString limits = _h->call("sessionLimitations").value.toString();
        QVERIFY2(limits.contains("non-modifier key") && !limits.contains("no "), qPrintable(limits));
    }

    // A program KWin's desktop entries do not name (the app before its entry is
    // written) is offered no fake input: not served natively, and told why.
    void withoutTheDesktopEntryTypingIsNotOffered() {
        QTemporaryDir dir;
        const QString copy = dir.filePath("unlisted");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_LIBRARY_PATH", QCoreApplication::applicationDirPath() + "/../../bridge");
        probe.setProcessEnvironment(environment);
        probe.start(copy, {"--probe"});
        QVERIFY(probe.waitForFinished(30000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(out.startsWith("fakeInput=0 usable=0\n"), qPrintable(out + probe.readAllStandardError()));
        QVERIFY2(out.contains("no typing"), qPrintable(out));
    }

    // Press and release through the portal in hold mode; toggle mode sees presses.
    void hotkeyThroughThePortal() {
        auto& h = *_h;
        UserKeys user;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("setHotkey", map({{"modifiers", QStringList{"ctrl", "alt"}}, {"key", "k"}}));
        h.call("enableHotkeyMonitor");
        // Bound once the portal has answered: until then the keys go nowhere.
        QTRY_VERIFY_WITH_TIMEOUT((user.chord({kCtrl, kAlt, kK}), h.settle(), !h.callbacks.isEmpty()), 20000);
        QTRY_COMPARE(h.callbacks.constLast(), QString("onHotkeyReleased(\"\")"));
        // Bound: from here on each press and release arrives exactly once.
        h.callbacks.clear();
        user.chord({kCtrl, kAlt, kK});
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"\")"}));

        h.callbacks.clear();
        h.call("setHotkeyMode", map({{"holdMode", false}}));
        user.chord({kCtrl, kAlt, kK});
        user.chord({kCtrl, kAlt, kK});
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyPressed"}));

        // Another key chosen while monitoring: the new one is bound, the old one let go.
        h.call("setHotkey", map({{"modifiers", QStringList{"ctrl", "alt"}}, {"key", "j"}}));
        h.callbacks.clear();
        QTRY_VERIFY_WITH_TIMEOUT((user.chord({kCtrl, kAlt, kJ}), h.settle(), !h.callbacks.isEmpty()), 20000);
        h.callbacks.clear();
        user.chord({kCtrl, kAlt, kK});
        user.chord({kCtrl, kAlt, kJ});
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed"}));
        h.call("disableHotkeyMonitor");
    }

    // On the layout's keys where it has them, by paste where it has not
    // ("ß", "–", "ï", "日本" are not on the default US layout).
    void typedTextArrivesExactly() {
        Receiver receiver;
        const QString text = QStringLiteral("Spaß – naïve – 日本\nnext Line");
        QCOMPARE(_h->call("injectText", map({{"text", text}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text);
        QCOMPARE(_h->call("injectEnter").value, QVariant("pressed"));
        QCOMPARE(_h->call("injectText", map({{"text", "ok"}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text + "\nok");
    }

    // The text is pasted once, and the clipboard holds what it held before.
    void pastedOnceAndRestored() {
        Receiver receiver;
        run("wl-copy", {"before"});
        QTRY_COMPARE(run("wl-paste", {"-n"}), QString("before"));
        QCOMPARE(_h->call("pasteText", map({{"text", "dictated ß"}, {"restoreClipboard", true}})).value,
                 QVariant("pasted"));
        QTRY_COMPARE(receiver.text(), QString("dictated ß"));
        QTRY_COMPARE(run("wl-paste", {"-n"}), QString("before"));
        QCOMPARE(receiver.text(), QString("dictated ß"));
    }
};

// The backend keeps a connection of its own: the test's widgets need no compositor.
int main(int argc, char** argv) {
    // What this session offers a program of this path: "fakeInput=… usable=…", then the limitations.
    if (argc == 2 && QByteArray(argv[1]) == "--probe") {
        const host::wayland::Offer offer = host::wayland::probeSession();
        std::printf("fakeInput=%d usable=%d\n%s\n", offer.fakeInput, offer.usable(),
                    qPrintable(host::wayland::limitationsFor(offer)));
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestKdeBackend test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_kde_backend.moc"
