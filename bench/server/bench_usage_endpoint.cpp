// Requests per second on the usage-history endpoint of a real quillon-server
// whose user has many stored sessions, and the server's resident memory.
//   bench_usage_endpoint [SESSIONS=10000] [REQUESTS=2000] [IN_FLIGHT=8]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "server/sql_store.h"
#include "tests/server/local_stack.h"

namespace {

// Reads the resident set size in KiB by taking the first field after the "VmRSS:" label in the
// Linux /proc status file of the process, for example "VmRSS:     51234 kB" gives 51234. It
// returns -1 if the file cannot be opened or has no such line, so the idle figure can print as -1,
// while the peak stays at 0 because std::max never picks -1 over it.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writes `sessions` usage rows for one subject straight into the server's database file before the
// server starts. The scoped SqlStore is opened and destroyed before the raw connection writes, so
// the two never hold the file at the same time.
void seed(const QString& path, const QString& sub, int sessions) {
    {
        SqlStore store(path);
        store.open();
    }
    // A named connection keeps this apart from Qt's default connection. The handle is reset below
    // before removeDatabase, because Qt warns when a connection that is still referenced is
    // removed.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
    db.setDatabaseName(path);
    db.open();
    // All inserts go into one transaction, so SQLite does not commit each row on its own.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO usage_sessions (sub, started_at, reported_seconds) VALUES (?, ?, ?)"));
    // Sessions start a year back and lie 3000 s apart. With 10000 sessions the last one starts
    // 9999 × 3000 = 29,997,000 s (about 347 days) later, so every session is in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-365);
    for (int i = 0; i < sessions; ++i) {
        insert.addBindValue(sub);
        insert.addBindValue(utcText(start.addSecs(qint64(i) * 3000)));
        // Reported seconds cycle through 5..124: i=0 gives 5, i=119 gives 124, and i=120 gives 5
        // again.
        insert.addBindValue(5 + i % 120);
        insert.exec();
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing argument falls back to its default, and a non-numeric one reads as 0 through
    // toInt.
    const int sessions = args.value(1, QStringLiteral("10000")).toInt();
    const int requests = args.value(2, QStringLiteral("2000")).toInt();
    const int inFlight = args.value(3, QStringLiteral("8")).toInt();

    QTemporaryDir dir;
    LocalIdp idp(dir.filePath(QStringLiteral("idp")));
    if (!idp.start()) {
        std::fprintf(stderr, "provider: %s\n", qPrintable(idp.errorText()));
        return 1;
    }
    // The subject comes from the provider's userinfo answer for this token, so the seeded rows
    // belong to the same user whose token is sent to the server.
    const LocalIdp::Tokens tokens = idp.signIn(idp.username(), idp.password());
    QNetworkAccessManager http;
    const QString sub =
        QJsonDocument::fromJson(httpRequest(http, "GET", idp.userInfoUrl(), {},
                                            {{"Authorization", "Bearer " + tokens.access.toUtf8()}})
                                    .body)
            .object()
            .value(u"sub")
            .toString();
    // Seeding fills the server directory before the server is started on that directory, so the
    // server reads the rows when it starts.
    seed(dir.filePath(QStringLiteral("server/server.sqlite")), sub, sessions);

    ServerProcess server;
    if (!server.start(dir.filePath(QStringLiteral("server")), idp.userInfoUrl())) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    QThread::sleep(1);
    const qint64 idleKiB = residentKiB(server.processId());

    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("subid"), sub}}).toJson(QJsonDocument::Compact);
    QNetworkRequest request(server.url(QStringLiteral("/api/transcripts/usage-history")));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + tokens.access.toUtf8());

    // One request first: checks the answer and fills the token cache.
    const HttpResult first = httpRequest(
        http, "POST", request.url(), body,
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + tokens.access.toUtf8()}});
    // The first answer must list exactly as many sessions as were seeded, which proves the rows
    // reached the server and the full history is returned.
    const qsizetype returned =
        QJsonDocument::fromJson(first.body).object().value(u"sessions").toArray().size();
    if (first.status != 200 || returned != sessions) {
        std::fprintf(stderr, "unexpected first answer: %d, %lld sessions\n", first.status,
                     qlonglong(returned));
        return 1;
    }

    // `sent` counts requests started and `done` counts replies finished. `failed` counts every
    // reply whose status is not 200; a network error has no status attribute and reads as 0, so it
    // counts too.
    int sent = 0, done = 0, failed = 0;
    qint64 peakKiB = 0;
    QElapsedTimer clock;
    // Keeps inFlight requests open at once: each finished reply starts the next request until
    // `requests` have been sent, and the last one to finish quits the event loop. std::function is
    // needed so the lambda can call itself through its by-reference capture.
    std::function<void()> sendOne = [&] {
        ++sent;
        QNetworkReply* reply = http.post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) ++failed;
            reply->deleteLater();
            // Memory is sampled only every 100 finished replies, so 2000 requests give 20
            // readings, and the peak is the largest of these readings.
            if (++done % 100 == 0) peakKiB = std::max(peakKiB, residentKiB(server.processId()));
            if (sent < requests) {
                sendOne();
            } else if (done == requests) {
                app.quit();
            }
        });
    };
    clock.start();
    // Starts at most inFlight requests. For example, IN_FLIGHT=8 with REQUESTS=5 starts only 5.
    for (int i = 0; i < inFlight && sent < requests; ++i) sendOne();
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;

    std::printf("usage-history with %d stored sessions (%lld bytes per answer)\n", sessions,
                qlonglong(first.body.size()));
    std::printf("  %d requests, %d in flight: %.2f s, %.0f requests/s, %d failed\n", requests, inFlight,
                seconds, requests / seconds, failed);
    std::printf("  server resident memory: idle %lld KiB, under load (peak seen) %lld KiB\n", idleKiB,
                peakKiB);
    // The exit status is 1 if any request failed.
    return failed == 0 ? 0 : 1;
}
