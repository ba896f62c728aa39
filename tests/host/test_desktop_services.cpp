/*
 * Tests the X11 desktop helpers: how detectDisplaySession sorts a session from its session type,
 * Wayland display and X11 display strings, and how XdgAutostartLoginItem writes, reads and removes
 * an autostart desktop entry. init runs before every test function. It refuses to go on unless
 * XDG_CONFIG_HOME is under /tmp, then deletes the autostart folder, so each test starts with no
 * entry. The autostart tests share that folder through QStandardPaths, so each test that creates
 * an entry or a file there removes it before it ends.
 */
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include "host/platform/x11/desktop_services.h"
#include "host/platform/x11/display_session.h"

class TestDesktopServices : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // The prefix check guards the removeRecursively below, which deletes the whole autostart
        // directory under the writable config location; that location must be a throwaway one.
        QVERIFY2(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith("/tmp/"),
                 "run inside scripts/with-test-session.sh (throwaway XDG_CONFIG_HOME)");
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart")
            .removeRecursively();
    }

    // Each row gives the three environment strings, the expected wayland flag and one phrase the
    // limitations must contain; an empty phrase means the session must report no limitations at
    // all.
    void waylandSessionsAreToldApart_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("x11Display");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QString>("limitation");
        QTest::newRow("x11") << "x11"
                             << ""
                             << ":0" << false << "";
        QTest::newRow("no session type, X only") << ""
                                                 << ""
                                                 << ":0" << false << "";
        QTest::newRow("wayland with XWayland")
            << "wayland"
            << "wayland-0"
            << ":0" << true << "only while an X11 application has the focus";
        // With no session type, a Wayland display alone is enough for the session to count as
        // Wayland, even though an X11 display is also set.
        QTest::newRow("wayland display only") << ""
                                              << "wayland-0"
                                              << ":1" << true << "through XWayland";
        QTest::newRow("wayland without XWayland") << "wayland"
                                                  << "wayland-0"
                                                  << "" << true << "without XWayland";
    }

    void waylandSessionsAreToldApart() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, x11Display);
        QFETCH(bool, wayland);
        QFETCH(QString, limitation);
        // The three values are passed as arguments rather than read from the environment, so the
        // rows need no setup.
        const auto session = host::x11::detectDisplaySession(sessionType, waylandDisplay, x11Display);
        QCOMPARE(session.wayland, wayland);
        // For the X11 rows the expected phrase is empty and contains("") below passes for any
        // string, so this emptiness check is what keeps those rows from reporting a limitation.
        QCOMPARE(session.limitations.isEmpty(), limitation.isEmpty());
        QVERIFY(session.limitations.contains(limitation));
    }

    void autostartEntryRoundTrip() {
        // The path holds a space, a double quote and a dollar sign, so the Exec line has to be
        // quoted and escaped; the entry's file name stays quillon.desktop whatever the path is.
        host::x11::XdgAutostartLoginItem item(QStringLiteral("/opt/My Apps/quil\"lon$"));
        QVERIFY(item.entryPath().endsWith("/autostart/quillon.desktop"));
        QVERIFY(!item.isEnabled());
        // disable and enable return nullopt on success and an error message otherwise; with no
        // entry present, removing nothing still counts as success.
        QCOMPARE(item.disable(), std::nullopt);  // nothing to remove is fine

        QCOMPARE(item.enable(), std::nullopt);
        QVERIFY(item.isEnabled());
        QFile file(item.entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        // Quoted for Exec (\" and \$), then string-escaped (the backslashes doubled).
        QVERIFY2(entry.contains("\nExec=\"/opt/My Apps/quil\\\\\"lon\\\\$\"\n"), qPrintable(entry));
        file.close();

        // A user who switched it off in the desktop's settings has it off.
        QVERIFY(file.open(QIODevice::Append));
        // Hidden=true is appended after the written keys, so isEnabled must look at the entry's
        // contents, not only at whether the file exists.
        file.write("Hidden=true\n");
        file.close();
        QVERIFY(!item.isEnabled());

        // disable removes the file even though it now carries Hidden=true.
        QCOMPARE(item.disable(), std::nullopt);
        QVERIFY(!QFile::exists(item.entryPath()));
        QVERIFY(!item.isEnabled());
    }

    // The entry starts what started this app: the installed launcher when it
    // says so (it brings up the local service first), else this executable.
    void autostartEntryNamesTheLauncher_data() {
        QTest::addColumn<QByteArray>("launcher");
        QTest::addColumn<QString>("exec");
        QTest::newRow("installed launcher")
            << QByteArray("/usr/bin/quillon") << QStringLiteral("/usr/bin/quillon");
        // With QUILLON_LAUNCHER empty, Exec names the running test binary itself.
        QTest::newRow("no launcher") << QByteArray() << QCoreApplication::applicationFilePath();
        QTest::newRow("relative launcher ignored")
            << QByteArray("quillon") << QCoreApplication::applicationFilePath();
    }

    void autostartEntryNamesTheLauncher() {
        QFETCH(QByteArray, launcher);
        QFETCH(QString, exec);
        // The variable is put back right after enable and before any check, so a failed comparison
        // cannot leave it set for later tests.
        const QByteArray saved = qgetenv("QUILLON_LAUNCHER");
        qputenv("QUILLON_LAUNCHER", launcher);
        host::x11::XdgAutostartLoginItem item;
        const auto error = item.enable();
        qputenv("QUILLON_LAUNCHER", saved);
        QCOMPARE(error, std::nullopt);
        QFile file(item.entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY2(entry.contains(QStringLiteral("\nExec=\"%1\"\n").arg(exec)), qPrintable(entry));
        QCOMPARE(item.disable(), std::nullopt);
    }

    void autostartFailureIsReported() {
        host::x11::XdgAutostartLoginItem item;
        // A file where the folder should be.
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
        // This creates the parent config directory, then a plain file named autostart, so enable
        // cannot create the folder and must return an error message.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto error = item.enable();
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        QVERIFY(!item.isEnabled());
        // The blocking file is removed so that later tests can create the autostart folder.
        QFile::remove(folder);
    }
};

QTEST_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
