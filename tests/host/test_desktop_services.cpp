#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include "host/platform/x11/desktop_services.h"

class TestDesktopServices : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY2(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith("/tmp/"),
                 "run inside scripts/with-test-session.sh (throwaway XDG_CONFIG_HOME)");
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart")
            .removeRecursively();
    }

    void autostartEntryRoundTrip() {
        host::x11::XdgAutostartLoginItem item(QStringLiteral("/opt/My Apps/quil\"lon$"));
        QVERIFY(item.entryPath().endsWith("/autostart/quillon.desktop"));
        QVERIFY(!item.isEnabled());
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
        file.write("Hidden=true\n");
        file.close();
        QVERIFY(!item.isEnabled());

        QCOMPARE(item.disable(), std::nullopt);
        QVERIFY(!QFile::exists(item.entryPath()));
        QVERIFY(!item.isEnabled());
    }

    void autostartFailureIsReported() {
        host::x11::XdgAutostartLoginItem item;
        // A file where the folder should be.
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto error = item.enable();
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        QVERIFY(!item.isEnabled());
        QFile::remove(folder);
    }

    void clipboardRoundTrip() {
        host::x11::QtClipboard clipboard;
        clipboard.setText(QString::fromUtf8("Grüße 👍"));
        QCOMPARE(clipboard.text(), QString::fromUtf8("Grüße 👍"));
    }
};

QTEST_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
