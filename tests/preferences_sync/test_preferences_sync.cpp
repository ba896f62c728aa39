// Language hints and vocabulary kept in step with the backend copy: the
// controller's decision between the two time stamps, played against the
// backend peer, and the requests' failures leaving both sides alone.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "app/platform/file_audio_recorder.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "tests/peers/backend_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

using peers::BackendFault;
using peers::BackendPeer;
using testsupport::ScriptedHost;

// Registering BackendFault as a metatype lets it serve as a QTest data column in
// failedRequestsChangeNothing_data.
Q_DECLARE_METATYPE(peers::BackendFault)

namespace {

const QString getPath = QStringLiteral("/api/users/desktop-preferences/get");
const QString savePath = QStringLiteral("/api/users/desktop-preferences/save");
const QString subId = QStringLiteral("user-7");
// What the peer stamps on every save.
const QDateTime saveStamp = QDateTime::fromString("2026-03-01T11:00:00Z", Qt::ISODate);

// Turns a row's stamp text into the expected value. Empty means no stamp, "save" means the stamp
// the peer puts on every save, and any other text is parsed as ISO and moved to UTC, so
// "2026-03-01T10:05:00.000Z" compares equal to the server's "2026-03-01T10:05:00Z".
std::optional<QDateTime> stampOf(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    if (text == "save") return saveStamp;
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// An empty string gives an empty list; split(',') alone would return a list holding one empty
// string.
QStringList listOf(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(',');
}

// One controller, signed in, over an in-memory store; its backend is the peer.
struct Rig {
    MessageCapture logs;
    ScriptedHost host;
    MemorySecureStore store;
    AuthService auth;
    BillingService billing;
    ConnectivityService connectivity;
    DnsResolver dns;
    // modes takes the store at construction, so store must be declared above it, since members are
    // built in declaration order.
    PostProcessModesService modes{&store};
    DesktopPreferencesSyncService sync;
    // Created only in initialize(), after seed() has filled the store, so the controller starts
    // from the seeded values.
    std::unique_ptr<DictationService> service;

    // sync sends its requests to the peer, and the user set here supplies the subid that every
    // request must carry.
    explicit Rig(const BackendPeer& backend) : sync(backend.baseUrl()) {
        auth.setUser(UserProfile{subId, std::nullopt, std::nullopt});
    }
    // The destructor body runs before the members are destroyed, so the controller is stopped and
    // released while the services it was given still exist.
    ~Rig() { testsupport::stopAndRelease(service, 10000); }

    // An empty argument leaves the key absent rather than storing an empty string, so a row can
    // express "no local data" and "never stamped" independently.
    void seed(const QString& hints, const QString& terms, const QString& stamp) {
        if (!hints.isEmpty()) store.setValue("language_hints", hints);
        if (!terms.isEmpty()) store.setValue("context_terms", terms);
        if (!stamp.isEmpty()) store.setValue("desktop_preferences_updated_at", stamp);
    }

    bool initialize() {
        DictationServiceSetup setup = testsupport::controllerSetup(store, auth, modes, sync);
        setup.billing = &billing;
        setup.connectivity = &connectivity;
        setup.dnsResolver = &dns;
        service = std::make_unique<DictationService>(std::move(setup));
        // Success means the coroutine yielded a value rather than a failure; the fetch, and any
        // push, have already happened by the time it returns.
        return testing::run(service->initialize()).value.has_value();
    }

    // Parses with milliseconds, as the rows store stamps such as "2026-03-01T10:05:00.000Z"; a
    // missing key gives nullopt.
    std::optional<QDateTime> storedStamp() const {
        const std::optional<QString> text = store.value("desktop_preferences_updated_at");
        if (!text) return std::nullopt;
        return QDateTime::fromString(*text, Qt::ISODateWithMs).toUTC();
    }
};

}  // namespace

class TestPreferencesSync : public QObject {
    Q_OBJECT

    BackendPeer m_backend;

private slots:
    void initTestCase() {
        QVERIFY(m_backend.listen());
        // Everything else the controller asks the backend for goes to the peer as well.
        qputenv("QUILLON_BACKEND_URL", m_backend.baseUrl().toUtf8());
        // Fixing the stamp the peer puts on saves gives a known value to compare against in rows
        // whose expected stamp is "save".
        m_backend.setPreferencesSaveStamp(saveStamp);
    }

    // Each test starts with no faults, no recorded requests and nothing stored for subId, so
    // request counts start at zero.
    void init() {
        m_backend.clearFaults();
        m_backend.clearRequests();
        m_backend.clearDesktopPreferences(subId);
    }

    void decision_data() {
        QTest::addColumn<QString>("localHints");
        QTest::addColumn<QString>("localTerms");
        QTest::addColumn<QString>("localStamp");
        QTest::addColumn<QString>("server");  // stored preferences as JSON; empty: nothing stored
        QTest::addColumn<QString>("hints");   // afterwards, locally
        QTest::addColumn<QString>("terms");
        QTest::addColumn<QString>("stamp");  // "save": the peer's save stamp
        QTest::addColumn<bool>("pushed");

        // server1005 is five minutes later than t1000 and the same instant as t1005; server1000 is
        // the same instant as t1000, which the equal-stamps row relies on.
        const QString server1005 =
            R"({"languageHints":["de"],"contextTerms":["Beta"],"updatedAt":"2026-03-01T10:05:00Z"})";
        const QString server1000 =
            R"({"languageHints":["de"],"contextTerms":["Beta"],"updatedAt":"2026-03-01T10:00:00Z"})";
        const QString t1000 = "2026-03-01T10:00:00.000Z";
        const QString t1005 = "2026-03-01T10:05:00.000Z";

        // Local 10:00 against server 10:05: the server's "de" and "Beta" replace the local values,
        // the local stamp becomes 10:05, and nothing is saved.
        QTest::newRow("1 server later: apply") << "en"
                                               << "Alpha" << t1000 << server1005 << "de"
                                               << "Beta" << t1005 << false;
        QTest::newRow("1 server stamped, local data unstamped: apply") << "en"
                                                                       << "Alpha"
                                                                       << "" << server1005 << "de"
                                                                       << "Beta" << t1005 << false;
        // Local hints with no stamp and nothing on the server: the local copy is pushed once and
        // ends up carrying the stamp the peer returned from the save.
        QTest::newRow("2 unstamped local data, nothing stored: stamp and push") << "de"
                                                                                << ""
                                                                                << ""
                                                                                << ""
                                                                                << "de"
                                                                                << ""
                                                                                << "save" << true;
        QTest::newRow("3 local later: push") << "en,fr"
                                             << "Alpha" << t1005 << server1000 << "en,fr"
                                             << "Alpha"
                                             << "save" << true;
        // A null updatedAt counts as unstamped, so the stamped local copy is pushed even though
        // the server holds hints.
        QTest::newRow("3 server without stamp: push")
            << "en"
            << "" << t1000 << R"({"languageHints":["fr"],"contextTerms":[],"updatedAt":null})"
            << "en"
            << ""
            << "save" << true;
        QTest::newRow("4 equal stamps: nothing") << "en"
                                                 << "Alpha" << t1000 << server1000 << "en"
                                                 << "Alpha" << t1000 << false;
        // Unstamped server terms are still taken when the local side holds nothing, and the local
        // stamp stays absent.
        QTest::newRow("5 nothing local, unstamped server terms: apply")
            << ""
            << ""
            << ""
            << R"({"languageHints":[],"contextTerms":["Gamma","Delta"]})"
            << ""
            << "Gamma,Delta"
            << "" << false;
        QTest::newRow("6 nothing anywhere: nothing") << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << "" << false;
        // An empty server record with a null stamp counts as no data, so nothing is applied and
        // nothing is pushed.
        QTest::newRow("6 nothing local, empty server record: nothing")
            << ""
            << ""
            << ""
            << R"({"languageHints":[],"contextTerms":[],"updatedAt":null})"
            << ""
            << ""
            << "" << false;
    }
    void decision() {
        QFETCH(QString, localHints);
        QFETCH(QString, localTerms);
        QFETCH(QString, localStamp);
        QFETCH(QString, server);
        QFETCH(QString, hints);
        QFETCH(QString, terms);
        QFETCH(QString, stamp);
        QFETCH(bool, pushed);
        // With an empty server column the peer keeps nothing for subId, since init cleared it.
        if (!server.isEmpty())
            m_backend.setDesktopPreferences(subId, QJsonDocument::fromJson(server.toUtf8()).object());

        Rig rig(m_backend);
        rig.seed(localHints, localTerms, localStamp);
        QVERIFY(rig.initialize());

        // Exactly one fetch per initialize, and it carries the signed-in subid.
        QCOMPARE(m_backend.requestCount(getPath), 1);
        QCOMPARE(m_backend.lastRequest(getPath)->json().value("subid").toString(), subId);
        QCOMPARE(rig.service->languageHints(), listOf(hints));
        QCOMPARE(rig.service->contextTerms(), listOf(terms));
        QCOMPARE(rig.service->desktopPreferencesUpdatedAt(), stampOf(stamp));
        QCOMPARE(rig.storedStamp(), stampOf(stamp));
        // Checking the store as well proves that applied terms were persisted, not only held in
        // memory; a missing key compares as an empty string.
        QCOMPARE(rig.store.value("context_terms").value_or(QString()), terms);
        QCOMPARE(m_backend.requestCount(savePath), pushed ? 1 : 0);

        // A row counts as applied when the expected hints or terms differ from the seeded ones.
        // For example, row 1 turns "en" into "de", while the equal-stamps row changes nothing, so
        // no line is expected there.
        const bool applied = hints != localHints || terms != localTerms;
        // The lists are joined with ", ", so row 1 expects languages=[de] context=[Beta].
        QCOMPARE(rig.logs.has(
                     QStringLiteral("🔄 Synced desktop preferences from server: languages=[%1] context=[%2]")
                         .arg(listOf(hints).join(", "), listOf(terms).join(", "))),
                 applied);
        if (pushed) {
            // The local copy went up with its own stamp; the server now holds it.
            const QJsonObject sent = m_backend.lastRequest(savePath)->json();
            QCOMPARE(sent.value("subid").toString(), subId);
            QCOMPARE(sent.value("languageHints").toArray(), QJsonArray::fromStringList(listOf(localHints)));
            QCOMPARE(sent.value("contextTerms").toArray(), QJsonArray::fromStringList(listOf(localTerms)));
            QVERIFY(sent.value("updatedAt").toString().endsWith('Z'));
            if (!localStamp.isEmpty())
                QCOMPARE(stampOf(sent.value("updatedAt").toString()), stampOf(localStamp));
            // The peer's stored record now holds the pushed hints, which shows the save was kept
            // and not merely received.
            QCOMPARE(m_backend.desktopPreferences(subId)->value("languageHints").toArray(),
                     QJsonArray::fromStringList(listOf(localHints)));
        }
    }

    // Local copy newer than the server's, so a sync would push. Whichever
    // request fails, both sides stay as they were and one line says why.
    void failedRequestsChangeNothing_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<BackendFault>("fault");
        // Exception messages vary, so those rows end with "…" and are matched as a prefix of a
        // logged line.
        QTest::addColumn<QString>("line");  // ends with "…": a prefix

        QTest::newRow("fetch 500") << getPath << BackendFault::status(500, "{}")
                                   << "⚠️ Desktop preferences fetch failed: 500";
        QTest::newRow("fetch error without text") << getPath << BackendFault::body(R"({"IsError":true})")
                                                  << "⚠️ Desktop preferences fetch error: Unknown error";
        QTest::newRow("fetch error") << getPath
                                     << BackendFault::body(R"({"IsError":true,"Error":"No such user"})")
                                     << "⚠️ Desktop preferences fetch error: No such user";
        QTest::newRow("fetch not JSON")
            << getPath << BackendFault::malformed() << "⚠️ Desktop preferences fetch exception: …";
        // A JSON array parses, but it is not an object, so it is expected to take the same
        // exception path as malformed text.
        QTest::newRow("fetch JSON array")
            << getPath << BackendFault::body("[{}]") << "⚠️ Desktop preferences fetch exception: …";
        QTest::newRow("fetch connection dropped")
            << getPath << BackendFault::drop() << "⚠️ Desktop preferences fetch exception: …";
        QTest::newRow("save 503") << savePath << BackendFault::status(503)
                                  << "⚠️ Desktop preferences save failed: 503";
        QTest::newRow("save error without text")
            << savePath << BackendFault::body(R"({"IsError":true,"Error":""})")
            << "⚠️ Desktop preferences save error: Unknown error";
        QTest::newRow("save not JSON")
            << savePath << BackendFault::malformed() << "⚠️ Desktop preferences save exception: …";
    }
    void failedRequestsChangeNothing() {
        QFETCH(QString, path);
        QFETCH(BackendFault, fault);
        QFETCH(QString, line);
        // Server 10:00 against local 10:05 would cause a push if nothing failed, so a save fault
        // is reached only after a successful fetch.
        const QJsonObject server =
            QJsonDocument::fromJson(
                R"({"languageHints":["de"],"contextTerms":["Beta"],"updatedAt":"2026-03-01T10:00:00Z"})")
                .object();
        m_backend.setDesktopPreferences(subId, server);
        // Only requests to path fail; the other endpoint answers normally.
        m_backend.setFault(path, fault);

        Rig rig(m_backend);
        rig.seed("en", "Alpha", "2026-03-01T10:05:00.000Z");
        QVERIFY(rig.initialize());

        // chopped(1) drops the trailing "…" before the prefix check; on failure the whole log is
        // printed.
        if (line.endsWith(u'…'))
            QVERIFY2(rig.logs.hasPrefix(line.chopped(1)), qPrintable(rig.logs.all()));
        else
            QVERIFY2(rig.logs.has(line), qPrintable(rig.logs.all()));
        QCOMPARE(rig.service->languageHints(), QStringList{"en"});
        QCOMPARE(rig.service->contextTerms(), QStringList{"Alpha"});
        const std::optional<QDateTime> local = stampOf("2026-03-01T10:05:00Z");
        QCOMPARE(rig.service->desktopPreferencesUpdatedAt(), local);
        QCOMPARE(rig.storedStamp(), local);
        QCOMPARE(rig.store.value("language_hints"), std::optional<QString>("en"));
        // A failed fetch stops before any save is attempted, while a save fault still records
        // exactly one save request.
        QCOMPARE(m_backend.requestCount(savePath), path == savePath ? 1 : 0);
        m_backend.clearFaults();
        // The server record is unchanged, including its 10:00 stamp.
        QCOMPARE(m_backend.desktopPreferences(subId), std::optional<QJsonObject>(server));
    }

    // Members of the wrong type are read as leniently as the record allows.
    void wrongMemberTypes() {
        // Served as the raw fetch response: a string where a list belongs, an array of mixed
        // types, and a stamp that does not parse.
        m_backend.setFault(getPath,
                           BackendFault::body(R"({"IsError":false,"Preferences":{"languageHints":"de",)"
                                              R"("contextTerms":[1,true,"x"],"updatedAt":"yesterday"}})"));
        DesktopPreferencesSyncService sync(m_backend.baseUrl());
        auto outcome = testing::run(sync.fetchPreferences(subId));
        // value holds an optional record; both levels must be set, meaning the fetch succeeded and
        // found a record.
        QVERIFY(outcome.value && *outcome.value);
        const SyncedDesktopPreferences record = **outcome.value;
        // A string where an array belongs yields an empty list, not ["de"]. Array members of other
        // types become text, so 1 becomes "1" and true becomes "true". "yesterday" does not parse,
        // so the record has no stamp.
        QCOMPARE(record.languageHints, QStringList());
        QCOMPARE(record.contextTerms, QStringList({"1", "true", "x"}));
        QCOMPARE(record.updatedAt, std::nullopt);
    }

    void signedOutMakesNoRequest() {
        Rig rig(m_backend);
        // The Rig constructor set a user, so signing out here means initialize starts signed out.
        rig.auth.setUser(std::nullopt);
        rig.seed("en", "", "2026-03-01T10:05:00.000Z");
        QVERIFY(rig.initialize());
        QCOMPARE(m_backend.requestCount(getPath), 0);
        // Changing hints while signed out still succeeds locally, but no save is sent.
        QCOMPARE(testing::run(rig.service->setLanguageHints({"fr"})).value.has_value(), true);
        QCOMPARE(m_backend.requestCount(savePath), 0);
    }
};

QTEST_GUILESS_MAIN(TestPreferencesSync)
#include "test_preferences_sync.moc"
