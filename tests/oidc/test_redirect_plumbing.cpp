// How a sign-in redirect reaches the running app on Linux: the desktop entry
// that claims the URL scheme, and the second launch forwarding its URL.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <thread>

#include "app/platform/oidc/instance_forwarder.h"
#include "app/platform/oidc/redirect_receiver.h"
#include "app/platform/oidc/url_scheme_registration.h"
#include "tests/support/coro_wait.h"

namespace {

// The second launch runs in its own thread: it blocks, as it does before its UI exists.
std::future<bool> forwardInBackground(QList<QUrl> urls, QString serverName, int timeoutMs = 3000) {
    // launch::async forces a separate thread, so the blocking forward call cannot stall the event
    // loop the listening forwarder needs; the lambda captures urls and the name by copy.
    return std::async(std::launch::async, [=] {
        return InstanceForwarder::forwardToRunningInstance(urls, serverName, timeoutMs);
    });
}

// Polls without blocking; inside QTRY_VERIFY the event loop runs between polls, so the listening
// side can answer meanwhile.
bool ready(const std::future<bool>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// Drives InstanceForwarder as both the running instance and the second launch inside one process,
// and checks url_scheme registration, keeping every file under a temporary directory.
class TestRedirectPlumbing : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Socket names are absolute paths inside the temporary directory, and each test uses its own
    // name, so tests never meet each other's listeners.
    QString socketPath(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Keep the desktop entry and mimeapps.list out of the real home.
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
        // Set before any registration test runs, so desktopFilePath and the cache resolve under
        // the temporary directory.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    }

    void secondLaunchHandsItsUrlToTheRunningInstance() {
        RedirectReceiver receiver;
        InstanceForwarder running(socketPath("forward"));
        QVERIFY(running.listen(&receiver));
        QSignalSpy delivered(&receiver, &RedirectReceiver::redirectReceived);
        QSignalSpy activated(&running, &InstanceForwarder::activationRequested);

        // Percent-escaped parts must come out equal to the original URL, so forwarding neither
        // re-encodes nor decodes them.
        const QUrl redirect("quillon://callback?code=a%2Bb&state=x%20y&iss=https%3A%2F%2F127.0.0.1");
        auto forwarded = forwardInBackground({redirect}, running.serverName());
        QTRY_VERIFY(ready(forwarded));
        // true means the running instance took the message.
        QVERIFY(forwarded.get());
        QTRY_COMPARE(delivered.count(), 1);
        QCOMPARE(delivered.first().first().toUrl(), redirect);
        // A launch carrying a URL also brings the window up once.
        QCOMPARE(activated.count(), 1);

        // A plain second launch only brings the window up.
        auto plain = forwardInBackground({}, running.serverName());
        QTRY_VERIFY(ready(plain));
        QVERIFY(plain.get());
        // An empty URL list raises activations to 2 while deliveries stay at 1.
        QTRY_COMPARE(activated.count(), 2);
        QCOMPARE(delivered.count(), 1);

        // Only one instance listens.
        InstanceForwarder second(running.serverName());
        // A name with a live listener is refused, unlike a leftover socket with nobody behind it,
        // which is taken over.
        QVERIFY(!second.listen(&receiver));
    }

    // `quillon --toggle` and its kind reach the running instance as commands:
    // no URL delivered, no window raised; unknown ones are dropped.
    void commandsFromAnotherLaunch() {
        RedirectReceiver receiver;
        InstanceForwarder running(socketPath("commands"));
        QVERIFY(running.listen(&receiver));
        QSignalSpy commands(&running, &InstanceForwarder::commandReceived);
        QSignalSpy activated(&running, &InstanceForwarder::activationRequested);
        QSignalSpy delivered(&receiver, &RedirectReceiver::redirectReceived);
        for (const QString& command : {QString("toggle"), QString("reboot"), QString("stop")}) {
            if (command == "reboot")
                QTest::ignoreMessage(QtWarningMsg, "⚠️ Ignoring an unknown command from another launch");
            // The server name is copied into the lambda, so the worker thread never touches
            // running.
            auto sent = std::async(std::launch::async, [command, name = running.serverName()] {
                return InstanceForwarder::sendCommand(command, name, 3000);
            });
            QTRY_VERIFY(ready(sent));
            // The sender reports success for every command, the unknown one included, since the
            // server received it.
            QVERIFY(sent.get());
        }
        QTRY_COMPARE(commands.count(), 2);
        QCOMPARE(commands.at(0).first().toString(), QString("toggle"));
        QCOMPARE(commands.at(1).first().toString(), QString("stop"));
        // The unknown command counts as a plain launch and raises the window; the two known ones
        // do not.
        QCOMPARE(activated.count(), 1);  // the unknown one is a plain launch
        QCOMPARE(delivered.count(), 0);
        // With no listener at that path, sending fails within the 500 ms limit.
        QVERIFY(!InstanceForwarder::sendCommand("toggle", socketPath("nobody"), 500));
    }

    void noRunningInstance() {
        auto forwarded = forwardInBackground({QUrl("quillon://callback?code=1")}, socketPath("nobody"), 1000);
        QTRY_VERIFY(ready(forwarded));
        // No listener exists, so forwarding gives up and returns false.
        QVERIFY(!forwarded.get());
    }

    // Binding and closing without listen leaves a socket file that nobody serves, as a crashed
    // instance would.
    void socketLeftByACrashedInstanceIsTakenOver() {
        const QByteArray path = socketPath("stale").toUtf8();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // qstrncpy never overruns sun_path and always terminates the string; the temporary path
        // must fit in it.
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);  // the file stays, nobody listens
        QVERIFY(QFile::exists(QString::fromUtf8(path)));

        RedirectReceiver receiver;
        QSignalSpy delivered(&receiver, &RedirectReceiver::redirectReceived);
        InstanceForwarder forwarder(QString::fromUtf8(path));
        // listen succeeds although the file exists, because nobody answers on it.
        QVERIFY(forwarder.listen(&receiver));
        auto forwarded = forwardInBackground({QUrl("quillon://callback?code=2")}, forwarder.serverName());
        QTRY_VERIFY(ready(forwarded));
        QVERIFY(forwarded.get());
        QTRY_COMPARE(delivered.count(), 1);
    }

    void unfinishedOrOversizedMessagesDeliverNothing() {
        RedirectReceiver receiver;
        QSignalSpy delivered(&receiver, &RedirectReceiver::redirectReceived);
        InstanceForwarder running(socketPath("garbage"));
        QVERIFY(running.listen(&receiver));

        // A raw client that writes bytes, waits up to 300 ms for a reply and disconnects; it
        // returns true once connected, whatever the server made of the bytes.
        auto send = [&](QByteArray bytes) {
            return std::async(std::launch::async, [bytes, name = running.serverName()] {
                QLocalSocket socket;
                socket.connectToServer(name);
                if (!socket.waitForConnected(2000)) return false;
                socket.write(bytes);
                socket.waitForBytesWritten(2000);
                socket.waitForReadyRead(300);
                socket.disconnectFromServer();
                return true;
            });
        };
        // A URL line without the empty line that ends a message, so the server must not act on the
        // partial message.
        auto cut = send("quillon://callback?code=1\n");  // no closing empty line
        // 200 KiB with no newline at all.
        auto flood = send(QByteArray(200 * 1024, 'x'));
        QTRY_VERIFY(ready(cut) && ready(flood));
        QVERIFY(cut.get() && flood.get());
        // An extra pause so that a late delivery would still be counted before the check.
        QTest::qWait(100);
        QCOMPARE(delivered.count(), 0);

        // The server still serves the next launch.
        auto forwarded = forwardInBackground({QUrl("quillon://callback?code=3")}, running.serverName());
        // After both bad clients, a proper launch is still served.
        QTRY_VERIFY(ready(forwarded));
        QVERIFY(forwarded.get());
        QTRY_COMPARE(delivered.count(), 1);
    }

    void schemeUrlsFromTheCommandLine() {
        const QStringList arguments = {
            "/usr/bin/quillon",    "--audio-file", "x.wav",           "QUILLON://callback?code=1",
            "https://example.com", "quillon:",     "other://callback"};
        const QList<QUrl> urls = InstanceForwarder::schemeUrls(arguments, "quillon");
        QCOMPARE(urls.size(), 2);
        QCOMPARE(urls.first().query(), QString("code=1"));
        // An empty scheme matches nothing.
        QVERIFY(InstanceForwarder::schemeUrls(arguments, "").isEmpty());

        // A launch without configuration forwards every URL, not the program or options.
        const QList<QUrl> all = InstanceForwarder::launchUrls(arguments);
        QCOMPARE(all.size(), 4);
        QCOMPARE(all.first().scheme(), QString("quillon"));
        // A lone argument is taken as the program itself and skipped, even when it looks like a
        // URL.
        QVERIFY(InstanceForwarder::launchUrls({"quillon://x"}).isEmpty());
    }

    // The running instance takes its own scheme only; one with no scheme
    // configured takes no URL (and still comes to the front).
    void runningInstanceKeepsToItsScheme_data() {
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<int>("delivered");
        // The scheme is given in mixed case, yet the lowercase quillon URL is delivered.
        QTest::newRow("its scheme") << "Quillon" << 1;
        QTest::newRow("no scheme configured") << "" << 0;
    }
    void runningInstanceKeepsToItsScheme() {
        QFETCH(QString, accepted);
        QFETCH(int, delivered);
        RedirectReceiver receiver;
        // One socket per row; the empty row uses the name scheme- on its own.
        InstanceForwarder running(socketPath("scheme-" + accepted));
        running.setAcceptedScheme(accepted);
        QVERIFY(running.listen(&receiver));
        QSignalSpy got(&receiver, &RedirectReceiver::redirectReceived);
        QSignalSpy activated(&running, &InstanceForwarder::activationRequested);
        auto forwarded = forwardInBackground(
            {QUrl("https://example.com/x"), QUrl("quillon://callback?code=1"), QUrl("other://callback")},
            running.serverName());
        QTRY_VERIFY(ready(forwarded));
        QVERIFY(forwarded.get());
        // One activation in both rows, even when no URL is accepted.
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(got.count(), delivered);
        if (delivered) QCOMPARE(got.first().first().toUrl(), QUrl("quillon://callback?code=1"));
    }

    void desktopEntry_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("executable");
        // An empty expected line means desktopEntry must return an empty string.
        QTest::addColumn<QString>("execLine");  // empty: refused
        QTest::newRow("plain") << "quillon"
                               << "/opt/quillon/bin/quillon"
                               << "Exec=/opt/quillon/bin/quillon %u";
        QTest::newRow("reserved characters")
            << "com.example.app"
            << "/home/a b/$HOME/\"q\"/100%/back\\slash/`x`"
            << "Exec=\"/home/a b/\\\\$HOME/\\\\\"q\\\\\"/100%%/back\\\\\\\\slash/\\\\`x\\\\`\" %u";
        QTest::newRow("scheme with a space") << "quillon x"
                                             << "/opt/q"
                                             << "";
        // A newline would start a second Exec line inside the entry, so the whole entry is
        // refused.
        QTest::newRow("scheme with a newline") << "quillon\nExec=evil"
                                               << "/opt/q"
                                               << "";
        QTest::newRow("scheme starting with a digit") << "1quillon"
                                                      << "/opt/q"
                                                      << "";
        QTest::newRow("path with a newline") << "quillon"
                                             << "/opt/q\nExec=/bin/evil"
                                             << "";
        QTest::newRow("relative path") << "quillon"
                                       << "bin/quillon"
                                       << "";
    }

    void desktopEntry() {
        QFETCH(QString, scheme);
        QFETCH(QString, executable);
        QFETCH(QString, execLine);
        const QString entry = url_scheme::desktopEntry(scheme, executable);
        if (execLine.isEmpty()) {
            QVERIFY(entry.isEmpty());
            return;
        }
        const QStringList lines = entry.split('\n');
        QVERIFY2(lines.contains(execLine), qPrintable(entry));
        // The handler's MIME type uses the lowercased scheme.
        QVERIFY(lines.contains("MimeType=x-scheme-handler/" + scheme.toLower() + ";"));
        // Exactly one Exec line, so nothing carried in a value can add another.
        QCOMPARE(lines.filter("Exec=").size(), 1);
        // The entry KWin looks up to let the app type.
        QVERIFY(lines.contains("X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input"));
    }

    void registrationInstallsTheHandler() {
        // An executable that exists: GIO leaves out entries whose program is missing.
        const QString executable = QCoreApplication::applicationFilePath();
        const auto registered = testing::run(url_scheme::registerHandler("quillon", executable));
        QVERIFY(registered.value && *registered.value);
        QFile file(url_scheme::desktopFilePath());
        // Under the XDG_DATA_HOME set in initTestCase, never in the real home.
        QVERIFY(file.fileName().startsWith(m_dir.path()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), url_scheme::desktopEntry("quillon", executable));

        // The remaining checks need the system's MIME tools.
        if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) QSKIP("xdg-mime is not installed");
        QProcess query;
        query.start("xdg-mime", {"query", "default", "x-scheme-handler/quillon"});
        QVERIFY(query.waitForFinished(10000));
        QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("quillon-url-handler.desktop"));

        // Registered in the folder's cache, where GIO and the portal look; an
        // install whose cache went missing is registered again.
        const QString cache = QFileInfo(file.fileName()).absolutePath() + "/mimeinfo.cache";
        // Reopens the cache on each call, so the second check sees the file written again.
        const auto cached = [&cache] {
            QFile f(cache);
            return f.open(QIODevice::ReadOnly) &&
                   f.readAll().contains("x-scheme-handler/quillon=quillon-url-handler.desktop;");
        };
        QVERIFY(cached());
        // Deleting only the cache and registering again must rebuild it, although the desktop file
        // is still present.
        QVERIFY(QFile::remove(cache));
        QVERIFY(*testing::run(url_scheme::registerHandler("quillon", executable)).value);
        QVERIFY(cached());
        QProcess gio;
        gio.start("gio", {"mime", "x-scheme-handler/quillon"});
        QVERIFY(gio.waitForFinished(10000));
        const QByteArray listed = gio.readAllStandardOutput();
        QVERIFY2(listed.contains("Registered applications:\n\tquillon-url-handler.desktop"),
                 listed.constData());

        // An invalid scheme comes back as a false value, not as a failure of the operation.
        QVERIFY(!*testing::run(url_scheme::registerHandler("bad scheme", "/opt/q")).value);
    }
};

QTEST_GUILESS_MAIN(TestRedirectPlumbing)
#include "test_redirect_plumbing.moc"
