// The mode catalogue against the local backend peer and an in-memory store:
// hydration from the cache, refreshes and what they leave behind, the change
// stream, and the mode value itself.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "app/models/post_process_mode.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/backend_http_client.h"
#include "app/utils/async.h"
#include "tests/peers/backend_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

using peers::BackendFault;

// Drives the post-process mode catalogue through its public calls and checks what each call leaves
// in the list, the secure store, the change signal and the log. Most tests build a Rig and call
// hydrateOld first, so the cached "old" list is the baseline that a refresh either replaces or
// keeps. Coroutine calls are run to completion with testing::run. Signal deliveries are awaited
// with QTRY_ macros because the tests expect them in a later event-loop turn. Log checks keep only
// lines carrying the "post-process modes" tag, and registering BackendFault lets data rows carry
// scripted faults.
Q_DECLARE_METATYPE(BackendFault)

namespace {

// The service is expected to GET this path; it is also the key for setFault, lastRequest and
// requestCount, so a fault set here affects only the mode request.
const QString modesPath = QStringLiteral("/api/postprocess/modes");
// A one-mode cache with all six members; tests compare the store against this exact text to show
// that a failed refresh left the cache byte-for-byte untouched.
const QString oldCache = QStringLiteral(
    R"([{"id":"old","name":"Old","displayLabel":"OL","colorHex":"#000000","defaultHotkey":"","targetLanguage":""}])");

// Text that is not JSON, or that holds an object, yields an empty array here, so comparing parsed
// arrays ignores spacing and key order but cannot tell such text from "[]".
QJsonArray parseArray(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Wraps the refresh in a result-less task so runDetached can start it without anyone awaiting it;
// the list it yields is dropped.
QCoro::Task<> discard(QCoro::Task<QList<PostProcessMode>> task) {
    co_await std::move(task);
}

// Reduces modes to their ids in order, so comparisons catch reordering and duplicates but ignore
// every other field.
QStringList idsOf(const QList<PostProcessMode>& modes) {
    QStringList ids;
    for (const PostProcessMode& mode : modes) ids.append(mode.id);
    return ids;
}

// A catalogue wired to a fresh peer and store, already showing the cached "old" mode.
struct Rig {
    // Declared first, so it exists before the service and is destroyed after it, and it captures
    // every line the service writes while it lives.
    MessageCapture logs;
    MemorySecureStore store;
    peers::BackendPeer backend;
    // Declared before service, so members are destroyed in reverse order and the service goes
    // before the client it was handed a raw pointer to.
    std::unique_ptr<BoundedHttpClient> client = buildBoundedHttpClient();
    // Held by pointer so a test can swap in a differently configured service or destroy it while a
    // request is still open.
    std::unique_ptr<PostProcessModesService> service;

    // The 10 s default stays out of the way; failure tests pass 300 ms so the 1500 ms delay row
    // outlasts it. listen runs first so that baseUrl is read from a peer that is already bound.
    explicit Rig(int refreshLimitMs = 10000) {
        backend.listen();
        PostProcessModesSetup setup;
        setup.storage = &store;
        setup.httpClient = client.get();
        setup.backendBaseUrl = backend.baseUrl();
        setup.refreshLimitMs = refreshLimitMs;
        service = std::make_unique<PostProcessModesService>(setup);
    }

    // The cache must be written before hydrating, because the service reads it only once per
    // process; afterwards the catalogue holds the single "old" mode.
    void hydrateOld() {
        store.setValue(PostProcessModesService::cacheKey, oldCache);
        testing::run(service->hydrateFromCache());
    }

    // The refresh coroutine must finish with a value; an empty outcome makes .value() fail the
    // test instead of passing an empty list along. The list is returned even when the refresh
    // itself failed.
    QList<PostProcessMode> refresh() { return testing::run(service->refresh()).value.value(); }
};

// Lets a test change the list directly, to watch the delivery.
class OpenCatalogue : public PostProcessModesService {
public:
    using PostProcessModesService::_setModes;
    using PostProcessModesService::PostProcessModesService;
};

}  // namespace

// Each slot builds its own store, peer and service, so rows and tests share no state.
class TestPostProcessModes : public QObject {
    Q_OBJECT

private slots:
    // fromJson drops the unknown "extra" member and reads the null displayLabel and the absent
    // targetLanguage as "". The checks below show that toJson writes all six keys back.
    void modeJsonAndTextForms() {
        const PostProcessMode mode = PostProcessMode::fromJson(
            QJsonDocument::fromJson(R"({"id":"fr","name":"French","displayLabel":null,"colorHex":"#3366FF",)"
                                    R"("defaultHotkey":"Ctrl+Shift+K","extra":1})")
                .object());
        // Missing and null members read as "", so the object round-trips with all six keys.
        QCOMPARE(mode, (PostProcessMode{"fr", "French", "", "#3366FF", "Ctrl+Shift+K", ""}));
        // The expected bytes list the keys alphabetically because QJsonObject keeps its keys
        // sorted, not in the order the fields are declared.
        QCOMPARE(QJsonDocument(mode.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"colorHex":"#3366FF","defaultHotkey":"Ctrl+Shift+K","displayLabel":"",)"
                            R"("id":"fr","name":"French","targetLanguage":""})"));
        QCOMPARE(PostProcessMode::fromJson(mode.toJson()), mode);
        QCOMPARE(mode.toString(), QString("PostProcessMode(id: fr, name: French, hotkey: Ctrl+Shift+K)"));
        // "Ctrl+Shift+K" becomes the modifiers control then shift and the lower-cased key k.
        QCOMPARE(mode.parseHotkey()->toString(),
                 QString("ParsedHotkey(modifiers: [control, shift], key: k)"));

        PostProcessMode withoutHotkey = mode;
        withoutHotkey.defaultHotkey = "";
        // An empty hotkey string parses to nothing rather than to an empty hotkey.
        QVERIFY(!withoutHotkey.parseHotkey());
        withoutHotkey.defaultHotkey = "K";  // a key without a modifier is no hotkey
        QVERIFY(!withoutHotkey.parseHotkey());
    }

    // In the mixed row, the elements 3, "text", null and [] are dropped, and members that are
    // missing or null are written to the cache as "".
    void refreshReplacesListAndCache_data() {
        QTest::addColumn<QString>("reply");    // the "modes" array the backend sends
        QTest::addColumn<QStringList>("ids");  // the catalogue afterwards
        QTest::addColumn<QString>("cached");   // the cache afterwards

        QTest::newRow("two modes replace the cached one")
            << R"([{"id":"fr","name":"French","displayLabel":"FR","colorHex":"#3366FF","defaultHotkey":"Ctrl+Shift+F","targetLanguage":"fr"},)"
               R"({"id":"de","name":"German","displayLabel":"DE","colorHex":"#FF3B30","defaultHotkey":"","targetLanguage":"de"}])"
            << QStringList{"fr", "de"}
            << R"([{"id":"fr","name":"French","displayLabel":"FR","colorHex":"#3366FF","defaultHotkey":"Ctrl+Shift+F","targetLanguage":"fr"},)"
               R"({"id":"de","name":"German","displayLabel":"DE","colorHex":"#FF3B30","defaultHotkey":"","targetLanguage":"de"}])";
        // An empty array is a valid reply; it clears both the catalogue and the cache instead of
        // counting as a failure.
        QTest::newRow("an empty array empties the catalogue") << "[]" << QStringList{} << "[]";
        QTest::newRow("only the objects of a mixed array")
            << R"([3, {"id":"a","name":"A"}, "text", null, [], {"id":"b","name":"B","displayLabel":null}])"
            << QStringList{"a", "b"}
            << R"([{"id":"a","name":"A","displayLabel":"","colorHex":"","defaultHotkey":"","targetLanguage":""},)"
               R"({"id":"b","name":"B","displayLabel":"","colorHex":"","defaultHotkey":"","targetLanguage":""}])";
    }

    // Waits for the hydration's delivery first, so the refresh's own delivery is the second count
    // and carries the new list.
    void refreshReplacesListAndCache() {
        QFETCH(QString, reply);
        QFETCH(QStringList, ids);
        QFETCH(QString, cached);

        Rig rig;
        rig.hydrateOld();
        QSignalSpy stream(rig.service.get(), &PostProcessModesService::modesStream);
        QTRY_COMPARE(stream.count(), 1);  // the hydration's list
        rig.backend.setModes(parseArray(reply));

        // The returned list, the catalogue and the delivered list must all agree in ids and order.
        const QList<PostProcessMode> returned = rig.refresh();
        QCOMPARE(idsOf(returned), ids);
        QCOMPARE(idsOf(rig.service->modes()), ids);
        // The delivery comes after refresh has returned, so it is awaited rather than checked at
        // once.
        QTRY_COMPARE(stream.count(), 2);
        QCOMPARE(idsOf(stream.last().first().value<QList<PostProcessMode>>()), ids);
        // The count in the log line is the list size, e.g. "refreshed 2" for the first row and
        // "refreshed 0" for the empty one.
        QVERIFY(rig.logs.has(QString("✅ post-process modes: refreshed %1 from backend").arg(ids.size())));

        // The cache is written after the refresh, in the same order, every member present.
        QTRY_VERIFY(rig.store.value(PostProcessModesService::cacheKey) != oldCache);
        QCOMPARE(parseArray(*rig.store.value(PostProcessModesService::cacheKey)), parseArray(cached));
        // Only a GET is expected on the modes path.
        QCOMPARE(rig.backend.lastRequest(modesPath)->method, QByteArray("GET"));

        // The next start shows the refreshed list from the cache at once.
        PostProcessModesService nextStart(&rig.store);
        // A service given only the store, with no backend, must rebuild the exact full modes from
        // the cache, so every field survives the write and the read.
        testing::run(nextStart.hydrateFromCache());
        QCOMPARE(nextStart.modes(), returned);
    }

    // Malformed bodies are expected to log nothing under the tag; only the status, timeout and
    // dropped-connection rows log a line.
    void failedRefreshKeepsListAndCache_data() {
        QTest::addColumn<BackendFault>("fault");
        QTest::addColumn<QString>("logLine");  // empty: no line at all; ending in "…": a prefix

        QTest::newRow("status 500") << BackendFault::status(500, "oops")
                                    << "⚠️ post-process modes: refresh failed HTTP 500";
        QTest::newRow("body not JSON") << BackendFault::malformed() << "";
        QTest::newRow("body an array") << BackendFault::body("[]") << "";
        QTest::newRow("modes not an array") << BackendFault::body(R"({"modes":{"id":"x"}})") << "";
        // The 1500 ms delay exceeds the 300 ms limit this test passes to Rig, so the service gives
        // up before the reply arrives.
        QTest::newRow("reply after the limit")
            << BackendFault::delay(1500) << "⚠️ post-process modes: refresh timed out";
        QTest::newRow("connection closed") << BackendFault::drop() << "❌ post-process modes: refresh threw …";
    }

    void failedRefreshKeepsListAndCache() {
        QFETCH(BackendFault, fault);
        QFETCH(QString, logLine);

        // The 300 ms limit keeps the timeout row short.
        Rig rig(300);
        rig.hydrateOld();
        QSignalSpy stream(rig.service.get(), &PostProcessModesService::modesStream);
        QTRY_COMPARE(stream.count(), 1);
        // A good list is staged behind the fault, so the final refresh shows that only the fault
        // held it back.
        rig.backend.setModes(parseArray(R"([{"id":"new","name":"New"}])"));
        rig.backend.setFault(modesPath, fault);
        // Drops the hydration lines, so only lines from the refresh are checked.
        rig.logs.clear();

        // A failed refresh still returns the current "old" list rather than an empty one.
        QCOMPARE(idsOf(rig.refresh()), QStringList{"old"});
        QCOMPARE(idsOf(rig.service->modes()), QStringList{"old"});
        // Gives a stray delivery 50 ms to arrive before asserting that none came.
        QTest::qWait(50);
        QCOMPARE(stream.count(), 1);
        QCOMPARE(rig.store.value(PostProcessModesService::cacheKey), oldCache);

        const QStringList modeLines = rig.logs.lines().filter("post-process modes");
        if (logLine.isEmpty()) {
            QCOMPARE(modeLines, QStringList());
        } else if (logLine.endsWith("…")) {
            QCOMPARE(modeLines.size(), 1);
            // chopped(1) removes the "…", so anything after the prefix, such as exception text,
            // may vary.
            QVERIFY2(modeLines.first().startsWith(logLine.chopped(1)), qPrintable(modeLines.first()));
        } else {
            QCOMPARE(modeLines, QStringList{logLine});
        }

        // A later good reply is taken as usual.
        rig.backend.clearFaults();
        // With the faults cleared, the staged "new" list is accepted as usual.
        QCOMPARE(idsOf(rig.refresh()), QStringList{"new"});
    }

    // "<absent>" marks a missing entry because the empty string is its own row.
    void hydrateFromCache_data() {
        QTest::addColumn<QString>("cache");  // "<absent>" for no entry
        QTest::addColumn<QString>("readFailure");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("logLine");  // ending in "…": a prefix; empty: none

        QTest::newRow("list") << oldCache << "" << QStringList{"old"}
                              << "🎛️ post-process modes: hydrated 1 from cache";
        QTest::newRow("absent") << "<absent>"
                                << "" << QStringList{} << "🎛️ post-process modes: no cache yet";
        QTest::newRow("empty") << ""
                               << "" << QStringList{} << "🎛️ post-process modes: no cache yet";
        QTest::newRow("not JSON") << "[{\"id\":"
                                  << "" << QStringList{}
                                  << "⚠️ post-process modes: cache hydrate failed: …";
        // An object in place of an array gives no modes and, unlike malformed JSON, no log line.
        QTest::newRow("not an array") << R"({"id":"old"})"
                                      << "" << QStringList{} << "";
        // Only the object {"id":"x"} counts; the number and the string are skipped.
        QTest::newRow("mixed array") << R"([1, {"id":"x"}, "y"])"
                                     << "" << QStringList{"x"}
                                     << "🎛️ post-process modes: hydrated 1 from cache";
        // The entry exists, but the read itself fails, so nothing is hydrated and the store's
        // error text ends up in the log.
        QTest::newRow("read fails") << oldCache << "keychain locked" << QStringList{}
                                    << "⚠️ post-process modes: cache hydrate failed: keychain locked";
    }

    void hydrateFromCache() {
        QFETCH(QString, cache);
        QFETCH(QString, readFailure);
        QFETCH(QStringList, ids);
        QFETCH(QString, logLine);

        MessageCapture logs;
        MemorySecureStore store;
        if (cache != "<absent>") store.setValue(PostProcessModesService::cacheKey, cache);
        if (!readFailure.isEmpty()) store.setReadFailure(readFailure);
        // Built with only a storage pointer; hydration needs no backend or client.
        PostProcessModesService service(&store);
        QSignalSpy stream(&service, &PostProcessModesService::modesStream);

        // Hydration is expected to report success even when the read or the parse fails; failures
        // show only in the log.
        QVERIFY(testing::run(service.hydrateFromCache()).value);
        QCOMPARE(idsOf(service.modes()), ids);
        const QStringList lines = logs.lines().filter("post-process modes");
        if (logLine.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else if (logLine.endsWith("…")) {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(logLine.chopped(1)), qPrintable(lines.first()));
        } else {
            QCOMPARE(lines, QStringList{logLine});
        }
        // A delivery happens only when hydration produced modes, e.g. 1 for "list" and 0 for
        // "absent".
        QTRY_COMPARE(stream.count(), ids.isEmpty() ? 0 : 1);

        // The cache is read once per process, even when that read failed.
        store.setReadFailure(std::nullopt);
        store.setValue(PostProcessModesService::cacheKey, R"([{"id":"later"}])");
        testing::run(service.hydrateFromCache());
        // The ids are unchanged, so the second hydrateFromCache did not read the store.
        QCOMPARE(idsOf(service.modes()), ids);
    }

    void cacheWriteFailureKeepsNewList() {
        Rig rig;
        rig.backend.setModes(parseArray(R"([{"id":"fr","name":"French"}])"));
        // Makes store writes fail; Rig never hydrated, so the store starts with no entry.
        rig.store.setFailure(QString("keychain locked"));
        // The refresh still succeeds and returns the new list although it cannot be persisted.
        QCOMPARE(idsOf(rig.refresh()), QStringList{"fr"});
        QTRY_VERIFY(rig.logs.has("⚠️ post-process modes: cache persist failed: keychain locked"));
        QCOMPARE(idsOf(rig.service->modes()), QStringList{"fr"});
        // The failed write left no entry behind.
        QVERIFY(!rig.store.value(PostProcessModesService::cacheKey));
    }

    // OpenCatalogue exposes _setModes so the list can change without going through a refresh or a
    // hydration.
    void changesAreDeliveredLaterWithoutReplay() {
        MemorySecureStore store;
        OpenCatalogue catalogue(&store);
        QSignalSpy early(&catalogue, &PostProcessModesService::modesStream);
        catalogue._setModes({PostProcessMode{"a", "A", "", "", "", ""}});
        // The list is in force at once; listeners hear of it in a later turn.
        QCOMPARE(idsOf(catalogue.modes()), QStringList{"a"});
        QCOMPARE(early.count(), 0);
        QTRY_COMPARE(early.count(), 1);

        // Connected after the first delivery has already happened.
        QSignalSpy late(&catalogue, &PostProcessModesService::modesStream);
        QTest::qWait(20);
        // A listener that joins late is not sent the current list.
        QCOMPARE(late.count(), 0);
        catalogue._setModes({});
        QTRY_COMPARE(late.count(), 1);
        // The early listener also hears the second change, so each change reaches every listener
        // that is connected.
        QCOMPARE(early.count(), 2);
        QVERIFY(late.first().first().value<QList<PostProcessMode>>().isEmpty());
    }

    void findByIdTakesTheFirstMatch() {
        MemorySecureStore store;
        store.setValue(PostProcessModesService::cacheKey,
                       R"([{"id":"a","name":"First"},{"id":"b","name":"Other"},{"id":"a","name":"Second"}])");
        PostProcessModesService service(&store);
        testing::run(service.hydrateFromCache());
        QCOMPARE(service.findById("a")->name, QString("First"));
        QVERIFY(!service.findById("zz"));
        // An empty id matches nothing, even though modes with missing ids would read their id as
        // "".
        QVERIFY(!service.findById(""));
    }

    // The reply (or, with the service's own client, the abort) comes back to a
    // coroutine whose service is gone.
    void serviceGoneBeforeReplyIsHarmless_data() {
        // Chooses between the Rig's shared client and a service that builds its own client.
        QTest::addColumn<bool>("ownClient");
        QTest::newRow("shared client, late reply") << false;
        QTest::newRow("own client, aborted") << true;
    }

    void serviceGoneBeforeReplyIsHarmless() {
        QFETCH(bool, ownClient);
        Rig rig;
        if (ownClient) {
            // The setup leaves httpClient unset, so the service uses a client of its own.
            PostProcessModesSetup setup;
            setup.storage = &rig.store;
            setup.backendBaseUrl = rig.backend.baseUrl();
            // Assigning the pointer destroys the service built by Rig before the new one takes its
            // place.
            rig.service = std::make_unique<PostProcessModesService>(setup);
        }
        // A 200 ms delay keeps the request open long enough to destroy the service while it waits.
        rig.backend.setFault(modesPath, BackendFault::delay(200));
        // runDetached lets the refresh run on its own while the test carries on.
        runDetached(discard(rig.service->refresh()), "refresh");
        // Waits until the peer has the request, so the service is destroyed mid-request and not
        // before sending.
        QTRY_COMPARE(rig.backend.requestCount(modesPath), 1);
        rig.service.reset();
        // 400 ms is past the 200 ms delay, so any late reply has come back by now.
        QTest::qWait(400);
        // Neither a success nor a failure line may appear once the service is gone.
        QVERIFY(!rig.logs.hasPrefix("✅ post-process modes"));
        QVERIFY(!rig.logs.hasPrefix("❌ post-process modes"));
    }
};

// A GUI-less main runs the tests on a core application event loop.
QTEST_GUILESS_MAIN(TestPostProcessModes)
#include "test_post_process_modes.moc"
