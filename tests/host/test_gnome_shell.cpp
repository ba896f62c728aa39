// Hotkeys on GNOME through our shell extension, in a real headless gnome-shell
// (tests/host/gnome_session.sh --shell). The extension is installed by the app's
// own installer before the shell starts (`--install`, as a user's click in setup
// does before the next login); keys are pressed through mutter's remote-desktop
// API, which the shell handles like a keyboard of the user's.
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "host/platform/gnome/gnome_platform.h"
#include "host/platform/gnome/shell_extension_installer.h"
#include "tests/host/host_test_support.h"
#include "tests/host/wayland_receiver.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

using Receiver = hosttest::WaylandReceiver;

constexpr quint32 kControlL = 0xffe3;
constexpr quint32 kAltL = 0xffe9;
constexpr quint32 kK = 0x6b;
constexpr quint32 kEscape = 0xff1b;
constexpr quint32 kShiftL = 0xffe1;

}  // namespace

class TestGnomeShell : public QObject {
    Q_OBJECT

    std::unique_ptr<host::gnome::Platform> _platform;
    std::unique_ptr<hosttest::Harness> _h;
    // The user's keyboard: a remote-desktop session of its own.
    std::unique_ptr<host::gnome::RemoteDesktopSession> _user;

    void press(const QList<std::pair<quint32, bool>>& keys) {
        bool ready = false;
        _user->whenReady([&ready](bool ok) { ready = ok; });
        QTRY_VERIFY(ready);
        for (const auto& [keysym, down] : keys) _user->key(keysym, down);
        bool sent = false;
        _user->afterKeys([&sent](bool ok) { sent = ok; });
        QTRY_VERIFY(sent);
    }

private slots:
    void initTestCase() {
        _user = std::make_unique<host::gnome::RemoteDesktopSession>();
        // The shell reads the extension installed before it started.
        host::gnome::ShellExtensionShortcuts probe;
        QTRY_VERIFY_WITH_TIMEOUT(probe.extensionPresent(), 30000);
        // The shell starts in the overview, whose search field takes the keys.
        press({{kEscape, true}, {kEscape, false}});
    }
    void init() {
        _platform = std::make_unique<host::gnome::Platform>();
        _h = std::make_unique<hosttest::Harness>(_platform->platform());
    }
    void cleanup() {
        _h.reset();
        _platform.reset();
    }

    // With the extension running, hotkeys work (given an ordinary key); overlays do not.
    void limitationsWithTheExtension() {
        const QString limitations = _h->call("sessionLimitations").value.toString();
        QVERIFY2(!limitations.contains("no global hotkeys"), qPrintable(limitations));
        QVERIFY2(limitations.contains("ordinary key"), qPrintable(limitations));
        QVERIFY2(limitations.contains("no recording overlay"), qPrintable(limitations));
    }

    // Installing again while the shell runs turns it on at once.
    void installWhileTheShellRuns() {
        const host::gnome::ExtensionInstall install = host::gnome::installShellExtension();
        QCOMPARE(install.result, host::gnome::ExtensionInstall::Result::Enabled);
    }

    // Press and release reach the app; the chord's key never reaches the focused
    // window, and the same key without the modifiers does.
    void hotkeyPressAndRelease() {
        Receiver receiver;
        auto& h = *_h;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("setHotkey", map({{"modifiers", QStringList{"ctrl", "alt"}}, {"key", "k"}}));
        h.call("enableHotkeyMonitor");
        press({{kControlL, true}, {kAltL, true}, {kK, true}});
        QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        press({{kK, false}, {kAltL, false}, {kControlL, false}});
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"\")"}));
        press({{kK, true}, {kK, false}});
        QTRY_COMPARE(receiver.text(), QString("k"));
        QCOMPARE(h.callbacks.size(), 2);
    }

    // An app that ends without unbinding (a crash) leaves no key grabbed: the
    // shell reports the chord to nobody and the focused window gets it again.
    void grabsEndWithTheApp() {
        Receiver receiver;
        int activations = 0;
        host::gnome::ShellExtensionShortcuts observer;
        host::ShortcutMonitor::Handlers observing;
        observing.pressed = [&activations](const QString&) { ++activations; };
        QVERIFY(observer.start(observing));
        {
            // Another process binds Ctrl+Alt+K, and is killed.
            QProcess app;
            app.start(QCoreApplication::applicationFilePath(), {"--bind-and-wait"});
            QVERIFY(app.waitForReadyRead(10000));
            QCOMPARE(app.readLine().trimmed(), QByteArray("BOUND"));
            press({{kControlL, true},
                   {kAltL, true},
                   {kK, true},
                   {kK, false},
                   {kAltL, false},
                   {kControlL, false}});
            QTRY_COMPARE(activations, 1);
            app.kill();
            QVERIFY(app.waitForFinished(5000));
        }
        // Shift+K reaches the window once the chord before it has been handled.
        press(
            {{kControlL, true}, {kAltL, true}, {kK, true}, {kK, false}, {kAltL, false}, {kControlL, false}});
        press({{kShiftL, true}, {kK, true}, {kK, false}, {kShiftL, false}});
        QTRY_COMPARE(receiver.text(), QString("K"));
        QCOMPARE(activations, 1);
    }

    // GNOME grabs no modifier-only chord, and a chord the desktop already uses
    // cannot be ours: both are reported, the other shortcut is still bound.
    void refusedShortcutsAreReported() {
        host::gnome::ShellExtensionShortcuts shortcuts;
        QHash<QString, QString> results;
        host::ShortcutMonitor::Handlers handlers;
        handlers.bindResult = [&results](const QString& id, const QString& problem) {
            results.insert(id, problem);
        };
        QVERIFY(shortcuts.start(handlers));
        using namespace host::modifier;
        shortcuts.bind({{"hotkey", control | option, std::nullopt},
                        {"mode:taken", command, host::KeyCode(0)},  // Super+A: the shell's app grid
                        {"mode:free", control | option, host::KeyCode(2)}});
        QTRY_COMPARE(results.size(), 3);
        QVERIFY2(results["hotkey"].contains("ordinary key"), qPrintable(results["hotkey"]));
        QVERIFY2(!results["mode:taken"].isEmpty(), "Super+A is the shell's own");
        QCOMPARE(results["mode:free"], QString());
    }
};

int main(int argc, char** argv) {
    // Run before the shell starts: the app's installer, as setup's button runs it.
    if (argc > 1 && QByteArray(argv[1]) == "--install") {
        QCoreApplication app(argc, argv);
        const host::gnome::ExtensionInstall install = host::gnome::installShellExtension();
        return install.result == host::gnome::ExtensionInstall::Result::EnabledAtNextLogin ? 0 : 1;
    }
    // An app that binds Ctrl+Alt+K and waits to be killed.
    if (argc > 1 && QByteArray(argv[1]) == "--bind-and-wait") {
        QCoreApplication app(argc, argv);
        host::gnome::ShellExtensionShortcuts shortcuts;
        host::ShortcutMonitor::Handlers handlers;
        handlers.bindResult = [](const QString&, const QString& problem) {
            std::printf("%s\n", problem.isEmpty() ? "BOUND" : qPrintable(problem));
            std::fflush(stdout);
        };
        shortcuts.start(handlers);
        shortcuts.bind({{"hotkey", host::modifier::control | host::modifier::option, host::KeyCode(40)}});
        return app.exec();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestGnomeShell test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_gnome_shell.moc"
