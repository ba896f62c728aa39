/*
 * Tests the appcast update check from end to end. Version ordering and feed parsing are checked
 * directly. The other tests install the real prompting updater into a test harness through the
 * fake platform's updater factory, then drive it against local backend peers that serve, fault or
 * redirect the feed. A global message handler collects every log line, and init clears it before
 * each test function, so each test can count the update warnings it caused. UpdateHost wires the
 * settings into the factory, starts a check through the bridge call or directly on the updater,
 * and waits for the harness callbacks.
 */
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "host/updates/appcast.h"
#include "host/updates/appcast_updater.h"
#include "host/updates/update_prompt.h"
#include "tests/host/host_test_support.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/loopback_server.h"
#include "tests/peers/test_certificates.h"

using host::updates::AppcastUpdater;
using host::updates::AppVersion;

namespace {

// Path under which every peer serves the feed; the same key is used to set faults and to count
// requests.
const QString kFeedPath = QStringLiteral("/appcast.xml");

// Wraps item markup in a full RSS document that declares the prefixed namespace. %1 takes the
// items and %2 the channel link, which feedItemsAndLinks expects to stand in for items whose own
// link is unusable. An empty items string gives a channel with no release.
QByteArray feed(const QString& items,
                const QString& channelLink = QStringLiteral("https://quillon.app/download")) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"\n"
               "     xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
               "<channel><title>Quillon</title><link>%2</link>\n"
               "<atom:link href=\"https://quillon.app/appcast.xml\" rel=\"self\"/>\n%1</channel></rss>\n")
        .arg(items, channelLink)
        .toUtf8();
}

// Puts the same text in title, version and short version, then appends extra inside the item. For
// example, item("1.3") is reported as onUpdateAvailable(1.3): the text as written, not padded to
// three parts.
QString item(const QString& shortVersion, const QString& extra = {}) {
    return QStringLiteral(
               "<item><title>Quillon %1</title><sparkle:version>%1</sparkle:version>"
               "<sparkle:shortVersionString>%1</sparkle:shortVersionString>%2</item>\n")
        .arg(shortVersion, extra);
}

// Every message printed while a test runs.
QStringList gLog;
// Handler that was active before capture; capture forwards to it so messages still print, and
// cleanupTestCase reinstalls it.
QtMessageHandler gPrevious = nullptr;
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    gLog << message;
    if (gPrevious) gPrevious(type, context, message);
}

// Keeps only lines with the update warning prefix, so unrelated Qt or harness messages never
// change the counts the tests compare.
QStringList updateWarnings() {
    QStringList lines;
    for (const QString& line : std::as_const(gLog))
        if (line.startsWith(QStringLiteral("⚠️ Update"))) lines << line;
    return lines;
}

// A host whose update framework is the real appcast updater.
struct UpdateHost {
    host::FakePlatform fake;
    std::unique_ptr<hosttest::Harness> harness;
    // Stays null until the harness calls the factory. The factory captures this, so an UpdateHost
    // must stay where it was built while its harness lives.
    AppcastUpdater* updater = nullptr;

    explicit UpdateHost(AppcastUpdater::Settings settings, QWidget* window = nullptr) {
        host::HostPlatform platform = fake.platform();
        // Settings and window are captured by value or pointer, so the lambda can be called after
        // the constructor returns.
        platform.makeUpdater = [this, settings, window]() -> std::unique_ptr<host::Updater> {
            auto made = host::updates::makePromptingUpdater(settings, window);
            updater = made.get();
            return made;
        };
        harness = std::make_unique<hosttest::Harness>(platform);
    }

    // Callbacks that arrive until the first one, plus anything right behind it.
    QStringList waitForOutcome(int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (harness->callbacks.isEmpty() && timer.elapsed() < timeoutMs) QTest::qWait(10);
        harness->settle();
        return harness->callbacks;
    }

    // Clears earlier callbacks so only this check's outcome comes back. If the bridge call does
    // not reply true, the sentinel "no true reply" is returned, which matches no expected callback
    // list.
    QStringList check(int timeoutMs = 10000) {
        harness->callbacks.clear();
        const hosttest::Reply reply = harness->call(QStringLiteral("checkForUpdates"));
        if (reply.value != QVariant(true)) return {QStringLiteral("no true reply")};
        return waitForOutcome(timeoutMs);
    }
};

// An empty url gives an empty QUrl, which the "not configured" case relies on.
AppcastUpdater::Settings settingsFor(const QString& url, const QString& running, int timeoutMs = 10000) {
    AppcastUpdater::Settings settings;
    settings.feedUrl = QUrl(url);
    settings.currentVersion = running;
    settings.timeoutMs = timeoutMs;
    return settings;
}

}  // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT
public slots:
    // Registered as the https handler in promptOffersTheLink, so that clicks record URLs instead
    // of launching a browser.
    void openUrl(const QUrl& url) { openedUrls << url; }

private:
    QList<QUrl> openedUrls;

private slots:
    // Installed once for the whole run; init clears the log between test functions instead.
    void initTestCase() { gPrevious = qInstallMessageHandler(capture); }
    void cleanupTestCase() { qInstallMessageHandler(gPrevious); }
    void init() { gLog.clear(); }

    // Each row gives the expected sign of a.compare(b). versionOrder also checks that the reverse
    // comparison is negated, so no row has to be repeated the other way round.
    void versionOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("numeric, not text") << "1.10"
                                           << "1.9" << 1;
        QTest::newRow("missing parts are zero") << "1.2"
                                                << "1.2.0" << 0;
        QTest::newRow("leading v") << "v2.0"
                                   << "1.99.99" << 1;
        QTest::newRow("patch") << "1.2.3"
                               << "1.2.10" << -1;
        QTest::newRow("pre-release before release") << "1.3.0-beta.2"
                                                    << "1.3.0" << -1;
        QTest::newRow("pre-release after older release") << "1.3.0-rc.1"
                                                         << "1.2.9" << 1;
        QTest::newRow("pre-release numbers") << "2.0b10"
                                             << "2.0b9" << 1;
        QTest::newRow("build metadata ignored") << "1.0+build.7"
                                                << "1.0" << 0;
        // A component longer than a 64-bit integer must still parse and compare as larger than 2.
        QTest::newRow("huge component") << "1.99999999999999999999"
                                        << "1.2" << 1;
        // Leading zeros are dropped and missing parts are zero, so 1.02 equals 1.2.0.
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2.0" << 0;
    }
    void versionOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto x = AppVersion::parse(a);
        const auto y = AppVersion::parse(b);
        // Both texts must parse before compare is called on the dereferenced results.
        QVERIFY(x && y);
        QCOMPARE(x->compare(*y), order);
        QCOMPARE(y->compare(*x), -order);
    }

    void versionRejectsNonVersions() {
        // Each text is printed if it is wrongly accepted.
        for (const QString text : {"", "dev", "beta-1", "v", " "})
            QVERIFY2(!AppVersion::parse(text), qPrintable(text));
    }

    void feedItemsAndLinks() {
        const QByteArray xml = feed(
            item("1.4.0", "<link>https://quillon.app/releases/1.4.0</link>") +
            // Newer, but not for everyone: a beta channel and a macOS-only build.
            item("9.0.0", "<sparkle:channel>beta</sparkle:channel>") +
            item("8.0.0", "<enclosure url=\"https://x/Q.dmg\" sparkle:os=\"macos\" length=\"1\"/>") +
            // Version only on the enclosure, release notes as the link.
            "<item><title>Old style</title><sparkle:releaseNotesLink>https://quillon.app/notes/1.10"
            "</sparkle:releaseNotesLink><enclosure url=\"https://x/q.tar.gz\" sparkle:version=\"1.10.0\" "
            "sparkle:os=\"linux\"/></item>\n" +
            "<item><title>No version</title></item>\n" +
            // A link the browser must never get; the channel's page stands in.
            item("1.9.1", "<link>javascript:alert(1)</link>"));
        // Three of the six items survive: 1.4.0, the enclosure-only 1.10.0 and 1.9.1. The
        // beta-channel, macOS-only and versionless items count as skipped. newestItem picks 1.10.0
        // over 1.9.1 numerically, and that item's link comes from its release-notes link. The
        // 1.9.1 item at index 2 rejects its script link and falls back to the channel link.
        const host::updates::Appcast appcast = host::updates::parseAppcast(xml);
        QCOMPARE(appcast.items.size(), 3);
        QCOMPARE(appcast.skippedItems, 3);
        const auto newest = host::updates::newestItem(appcast.items);
        QVERIFY(newest);
        QCOMPARE(newest->versionText, QStringLiteral("1.10.0"));
        QCOMPARE(newest->link, QUrl("https://quillon.app/notes/1.10"));
        QCOMPARE(appcast.items[0].link, QUrl("https://quillon.app/releases/1.4.0"));
        QCOMPARE(appcast.items[2].link, QUrl("https://quillon.app/download"));
    }

    // Every body must make parseAppcast throw rather than return a partial result. "truncated"
    // keeps only the first 200 bytes, "trailing garbage" appends a second root element, and
    // "undeclared prefix" uses the prefix without declaring its namespace.
    void malformedFeeds_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << feed(item("1.0")).left(200);
        QTest::newRow("not xml") << QByteArray("{\"version\":\"2.0\"}");
        QTest::newRow("html page") << QByteArray("<html><body><p>Not found</p></body></html>");
        QTest::newRow("trailing garbage") << feed(item("1.0")) + "<rss/>";
        QTest::newRow("undeclared prefix") << QByteArray(
            "<rss><channel><item><sparkle:version>2</sparkle:version>"
            "</item></channel></rss>");
    }
    void malformedFeeds() {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(host::updates::AppcastError, host::updates::parseAppcast(body));
    }

    // Each outcome reaches the module as exactly one callback; failures also log one line.
    void checkOutcome_data() {
        // Columns are the running version, the feed body, the status the peer answers with, the
        // single expected callback, and the expected warning count.
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("warnings");
        const QString none = QStringLiteral("onNoUpdateAvailable");
        QTest::newRow("newer") << "1.2.0" << feed(item("1.3.0")) << 200 << "onUpdateAvailable(1.3.0)" << 0;
        // 1.3 equals 1.3.0 because missing parts are zero, so there is no update and no warning.
        QTest::newRow("equal") << "1.3.0" << feed(item("1.3")) << 200 << none << 0;
        QTest::newRow("older") << "2.0.0" << feed(item("1.3.0")) << 200 << none << 0;
        QTest::newRow("1.10 vs 1.9") << "1.9" << feed(item("1.10")) << 200 << "onUpdateAvailable(1.10)" << 0;
        // The outcome is the highest version, not the first or last item: 1.10.0 beats 1.9.2 and
        // 1.4.0.
        QTest::newRow("out of order")
            << "1.2.0" << feed(item("1.4.0") + item("1.10.0") + item("1.9.2") + item("1.2.0")) << 200
            << "onUpdateAvailable(1.10.0)" << 0;
        // A broken body served with status 200 still yields no update plus one warning.
        QTest::newRow("malformed xml") << "1.2.0" << QByteArray("<rss><channel><item>") << 200 << none << 1;
        QTest::newRow("404") << "1.2.0" << feed(item("9.0")) << 404 << none << 1;
        QTest::newRow("500") << "1.2.0" << feed(item("9.0")) << 500 << none << 1;
        // A feed with no items counts as a failure and logs a warning, unlike "equal" or "older".
        QTest::newRow("no release") << "1.2.0" << feed({}) << 200 << none << 1;
        // "dev" cannot be parsed as a running version, so the check gives up with a warning even
        // though the feed offers 9.0.
        QTest::newRow("running version unknown") << "dev" << feed(item("9.0")) << 200 << none << 1;
    }
    void checkOutcome() {
        QFETCH(QString, running);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, expected);
        QFETCH(int, warnings);
        peers::BackendPeer peer;
        QVERIFY(peer.listen());
        peer.setDocument(kFeedPath, body);
        // The body is set in every row, so non-200 rows fail on the status alone.
        if (status != 200) peer.setFault(kFeedPath, peers::BackendFault::status(status));
        UpdateHost host(settingsFor(peer.baseUrl() + kFeedPath, running));
        QCOMPARE(host.check(), QStringList{expected});
        QCOMPARE(updateWarnings().size(), warnings);
        // Exactly one request per check, including failed ones, so no retry happens.
        QCOMPARE(peer.requestCount(kFeedPath), 1);
    }

    // Transport failures: each is "no update" plus one log line naming the cause.
    void checkTransportFailures() {
        peers::BackendPeer plain;
        QVERIFY(plain.listen());
        plain.setDocument(kFeedPath, feed(item("9.0")));
        // The hold fault accepts the request but never answers, which produces the 400 ms time-out
        // case.
        plain.setFault(kFeedPath, peers::BackendFault::hold());

        const auto& certs = peers::TestCertificates::shared();
        peers::BackendPeer tls;
        // The certificate comes from a test authority that is not yet in the default
        // configuration, so the first handshake fails before any request reaches this peer.
        QVERIFY(tls.listenTls(certs.serverConfiguration()));
        tls.setDocument(kFeedPath, feed(item("9.0")));

        // Answers every request with a redirect to plain http on another host.
        QTcpServer* redirector = peers::listenOnLoopback(this, std::nullopt, 0, nullptr);
        QVERIFY(redirector);
        connect(redirector, &QTcpServer::newConnection, this, [redirector] {
            while (QTcpSocket* socket = redirector->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(
                        "HTTP/1.1 302 Found\r\nLocation: http://example.com/appcast.xml\r\n"
                        "Content-Length: 0\r\n\r\n");
                });
            }
        });
        const QString redirectUrl =
            QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(redirector->serverPort());

        struct Case {
            const char* name;
            QString url;
            int timeoutMs;
            const char* cause;
            // Defaults to 2 MiB. Only the oversized case lowers it to 65536, which the feed padded
            // with 300000 characters exceeds.
            qint64 maxFeedBytes = 2 * 1024 * 1024;
        };
        // A real feed padded far beyond what a feed needs.
        plain.setDocument(QStringLiteral("/big.xml"),
                          feed(item("9.0") + QStringLiteral("<!-- %1 -->").arg(QString(300000, u'x'))));
        // Each cause is a substring that the single warning for that case must contain.
        const QList<Case> cases = {
            {"unreachable", QStringLiteral("http://127.0.0.1:9/appcast.xml"), 10000, "refused"},
            {"time-out", plain.baseUrl() + kFeedPath, 400, "no answer within 0.4 s"},
            {"untrusted certificate", tls.baseUrl() + kFeedPath, 10000, "SSL handshake failed"},
            {"redirect to http", redirectUrl, 10000, "redirected to http://example.com"},
            {"plain http elsewhere", QStringLiteral("http://example.com/appcast.xml"), 10000,
             "must be an https"},
            {"not configured", QString(), 10000, "no update feed configured"},
            {"oversized", plain.baseUrl() + "/big.xml", 10000, "larger than 65536 bytes", 65536},
        };
        for (const Case& c : cases) {
            // Cleared per case so each case's warnings are counted on their own.
            gLog.clear();
            AppcastUpdater::Settings settings = settingsFor(c.url, QStringLiteral("1.0"), c.timeoutMs);
            settings.maxFeedBytes = c.maxFeedBytes;
            UpdateHost host(settings);
            // Asking the delegate for the controller makes the harness call the factory; the next
            // line checks that updater was set.
            host.harness->delegate->updaterController();
            QVERIFY(host.updater);
            host.updater->checkForUpdates();  // straight in, without the bridge round trip
            QCOMPARE(host.waitForOutcome(), QStringList{"onNoUpdateAvailable"});
            const QStringList warnings = updateWarnings();
            // On failure, prints the case name and the whole log.
            QVERIFY2(warnings.size() == 1 && warnings[0].contains(QLatin1String(c.cause)),
                     qPrintable(QStringLiteral("%1: %2").arg(c.name, gLog.join(" | "))));
        }
        // The handshake failed in the untrusted case, so no HTTP request ever reached the TLS
        // peer.
        QCOMPARE(tls.requestCount(kFeedPath), 0);

        // The same TLS feed once its authority is trusted.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved;
        trusting.addCaCertificates(certs.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
        UpdateHost host(settingsFor(tls.baseUrl() + kFeedPath, QStringLiteral("1.0")));
        const QStringList outcome = host.check();
        // Restored before the comparisons, because a failing QCOMPARE returns early and would
        // otherwise leave the trusting configuration in place.
        QSslConfiguration::setDefaultConfiguration(saved);
        QCOMPARE(outcome, QStringList{"onUpdateAvailable(9.0)"});
        QCOMPARE(tls.requestCount(kFeedPath), 1);
    }

    // A wake runs one check, 1.5 s later, through the same updater as checkForUpdates.
    void wakeChecksOnceAfterDelay() {
        peers::BackendPeer peer;
        QVERIFY(peer.listen());
        peer.setDocument(kFeedPath, feed(item("1.1")));
        UpdateHost host(settingsFor(peer.baseUrl() + kFeedPath, QStringLiteral("1.0")));
        // With a 1500 ms delay, the wait of one second sees only the wake callback and no request.
        // QTRY then waits up to 5 s for the result, and the second wait of one second confirms
        // that no further request follows.
        QCOMPARE(host.harness->delegate->wakeUpdateCheckDelayMs, 1500);
        host.harness->delegate->automaticUpdateChecks = true;

        host.fake.wake();
        QTest::qWait(1000);
        QCOMPARE(host.harness->callbacks, QStringList{"onSystemDidWake"});
        QCOMPARE(peer.requestCount(kFeedPath), 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.harness->callbacks,
                                  (QStringList{"onSystemDidWake", "onUpdateAvailable(1.1)"}), 5000);
        QTest::qWait(1000);
        QCOMPARE(peer.requestCount(kFeedPath), 1);
        AppcastUpdater* fromWake = host.updater;

        QCOMPARE(host.check(), QStringList{"onUpdateAvailable(1.1)"});
        // The manual check reuses the updater the wake created, and the request count of 2 shows
        // nothing was cached.
        QCOMPARE(host.updater, fromWake);
        QCOMPARE(peer.requestCount(kFeedPath), 2);
    }

    // "Available" is offered once per version; the page opens only when the user asks.
    void promptOffersTheLink() {
        // Opens of https URLs go to openUrl instead of the desktop, and the handler is unset at
        // the end of the test.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        openedUrls.clear();
        peers::BackendPeer peer;
        QVERIFY(peer.listen());
        peer.setDocument(kFeedPath, feed(item("1.4.0", "<link>https://quillon.app/releases/1.4.0</link>")));
        // A visible window is passed as the prompt's parent.
        QWidget window;
        window.resize(400, 300);
        window.show();
        UpdateHost host(settingsFor(peer.baseUrl() + kFeedPath, QStringLiteral("1.3.2")), &window);

        QCOMPARE(host.check(), QStringList{"onUpdateAvailable(1.4.0)"});
        // The prompt is found as a child object of the updater.
        auto* prompt = host.updater->findChild<host::updates::UpdatePrompt*>();
        QVERIFY(prompt);
        // A QPointer becomes null when the box is deleted, which lets QTRY_VERIFY(!box) observe
        // that the dialog is gone.
        QPointer<QMessageBox> box = prompt->dialog();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Quillon 1.4.0 is available"));
        // The informative text must mention the running version 1.3.2.
        QVERIFY(box->informativeText().contains("1.3.2"));
        QVERIFY(openedUrls.isEmpty());
        saveScreenshots(box, "update_prompt");

        // A later check (say after a wake) does not stack a second offer.
        QCOMPARE(host.check(), QStringList{"onUpdateAvailable(1.4.0)"});
        // The same dialog object is still shown, so the offer was not repeated.
        QCOMPARE(prompt->dialog(), box.data());

        QPushButton* open = buttonNamed(box, "Open Download Page");
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(openedUrls, QList<QUrl>{QUrl("https://quillon.app/releases/1.4.0")});
        // Deletion may happen after the click returns, so this waits with QTRY.
        QTRY_VERIFY(!box);

        // Without a usable page there is nothing to open, only "Later".
        peer.setDocument(kFeedPath, feed(item("1.5.0", "<link>file:///etc/passwd</link>"), "ftp://x/"));
        QCOMPARE(host.check(), QStringList{"onUpdateAvailable(1.5.0)"});
        box = prompt->dialog();
        QVERIFY(box && box->isVisible());
        QVERIFY(!buttonNamed(box, "Open Download Page"));
        QVERIFY(buttonNamed(box, "Later"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

private:
    // Matches the button text exactly; returns null if no button matches or the match is not a
    // QPushButton.
    static QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text) return qobject_cast<QPushButton*>(button);
        return nullptr;
    }

    // Saves a light and a dark grab of the widget into the directory given by
    // QUILLON_SCREENSHOT_DIR. It switches to the Fusion style so the standard palette and the dark
    // overrides are drawn by one known style, then restores the original palette.
    static void saveScreenshots(QWidget* widget, const QString& name) {
        QDir().mkpath(QStringLiteral(QUILLON_SCREENSHOT_DIR));
        const QPalette original = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        const QPalette light = QApplication::style()->standardPalette();
        QPalette dark = light;
        dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2d));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
        dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        for (const auto& [suffix, palette] :
             {std::pair{QStringLiteral("light"), light}, {QStringLiteral("dark"), dark}}) {
            QApplication::setPalette(palette);
            // A short wait lets the palette change repaint before the grab.
            QTest::qWait(50);
            widget->grab().save(QStringLiteral(QUILLON_SCREENSHOT_DIR "/%1_%2.png").arg(name, suffix));
        }
        QApplication::setPalette(original);
    }
};

// QTEST_MAIN provides the application object and runs every private slot as a test function, with
// init called before each one.
QTEST_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
