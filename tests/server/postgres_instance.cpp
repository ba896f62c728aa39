/*
 * Brings up a throwaway PostgreSQL cluster for a test and hands out empty databases in it. start()
 * picks the highest-numbered version under /usr/lib/postgresql that has initdb, makes a temporary
 * folder, runs initdb with trust authentication, then starts the server with pg_ctl on a probed
 * free port. It also launches a detached shell watchdog that stops the cluster and deletes the
 * folder once the test process is gone. Every tool goes through run(), which runs it as the
 * postgres user under root and turns any failure into errorText(). url() and createDatabase() use
 * the port that start() stored.
 */
#include "tests/server/postgres_instance.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>

namespace {

// Superuser created by initdb -U and used as the login in url() and createDatabase(); with
// --auth=trust it needs no password.
constexpr const char* kSuperuser = "quillon";

// The newest PostgreSQL installed the Debian way.
QString findBinDir() {
    // Folder names are version numbers, sorted as integers so that "16" outranks "9", which a
    // plain string sort would place after it. A non-numeric name converts to 0 and sorts first.
    // For example ["9","16","15"] becomes [9,15,16].
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    // Walks from the highest version down and returns the first whose bin folder holds initdb, so
    // a folder without the server tools is skipped; empty when none qualifies.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFile::exists(bin + QStringLiteral("/initdb"))) return bin;
    }
    return {};
}

// Port 0 lets the OS choose an unused port. The probe closes when it goes out of scope, which
// frees the port for PostgreSQL. Returns 0 if listening fails.
quint16 freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}  // namespace

PostgresInstance::~PostgresInstance() {
    stop();
}

bool PostgresInstance::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    // Merging stdout and stderr lets the error message carry everything the tool printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = m_binDir + QLatin1Char('/') + program;
    // PostgreSQL refuses to run as root, so under root the call becomes "runuser -u postgres --
    // <bin>/<program> <arguments>".
    if (geteuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                             QStringLiteral("--"), path} +
                                                     arguments);
    else
        process.start(path, arguments);
    // Counts as failure: no finish within timeoutMs, a crash, or a non-zero exit. Each sets
    // m_error and returns false.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") + process.errorString() + QLatin1Char(' ') +
                  QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool PostgresInstance::start() {
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL under /usr/lib/postgresql (scripts/install-deps.sh --test)");
        return false;
    }
    // A fresh folder for every start; it holds the cluster's data, its Unix socket and the server
    // log.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = m_dir->errorString();
        return false;
    }
    // Under root the tools run as postgres, so that user must own the folder for initdb to create
    // the data folder inside it.
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (!user) {
            m_error = QStringLiteral("no postgres system user (scripts/install-deps.sh --test)");
            return false;
        }
        if (chown(QFile::encodeName(m_dir->path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand %1 to postgres").arg(m_dir->path());
            return false;
        }
    }
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // --no-sync here and fsync=off below skip disk flushes, which speeds up setup and writes. -E
    // UTF8 fixes the cluster encoding.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kSuperuser),
              QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"), QStringLiteral("-E"),
              QStringLiteral("UTF8")}))
        return false;
    // m_port is stored before the server starts; url() and createDatabase() read it later.
    m_port = freePort();
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                                .arg(m_port)
                                .arg(m_dir->path());
    // -w makes pg_ctl wait until the server accepts connections, so a true return from start()
    // means it is ready. -l sends the server's output to server.log.
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-D"), data, QStringLiteral("-o"),
              options, QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log"))}))
        return false;
    // Set only after pg_ctl succeeded, so stop() never acts on a cluster that did not start.
    m_running = true;
    // A test that crashes never runs the destructor: this stops the server
    // and removes its folder once the test process is gone, whatever way.
    const QString asOwner = geteuid() == 0 ? QStringLiteral("runuser -u postgres -- ") : QString();
    // The script gets its values as positional parameters ($1 test pid, $2 folder, $3 bin dir), so
    // paths are never quoted into the script text. kill -0 polls once a second whether the test
    // process still exists. If the folder was already removed, only rm -rf runs.
    QProcess::startDetached(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; "
             "[ -d \"$2/data\" ] && %1\"$3/pg_ctl\" stop -m immediate -D \"$2/data\" >/dev/null 2>&1; "
             "rm -rf \"$2\"")
             .arg(asOwner),
         QStringLiteral("sh"), QString::number(QCoreApplication::applicationPid()), m_dir->path(), m_binDir});
    return true;
}

void PostgresInstance::stop() {
    // Clearing the flag first makes any second call, such as the destructor after an explicit
    // stop(), do nothing even if pg_ctl failed.
    if (!m_running) return;
    m_running = false;
    // Immediate mode stops without waiting for clients or a checkpoint. The result is ignored; a
    // failure only lands in m_error.
    run(QStringLiteral("pg_ctl"),
        {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("immediate"),
         QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data"))});
}

QString PostgresInstance::url(const QString& database) const {
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(QString::fromLatin1(kSuperuser))
        .arg(m_port)
        .arg(database);
}

QString PostgresInstance::createDatabase(const QString& name) {
    // A unique connection name keeps this short-lived connection from replacing any other
    // QSqlDatabase connection in the process.
    const QString connection = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool made = false;
    {
        // The surrounding braces destroy db and query before removeDatabase() runs; Qt expects no
        // handle to a connection to remain when it is removed. The maintenance database "postgres"
        // is used because CREATE DATABASE needs an existing connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setUserName(QString::fromLatin1(kSuperuser));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            m_error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            // Double quotes make the name an identifier whose case is kept.
            made = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!made) m_error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    // Empty on failure, with the reason in m_error.
    return made ? url(name) : QString();
}
