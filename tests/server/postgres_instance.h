#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A PostgreSQL server of the test's own: a new cluster in a temporary folder,
// listening on 127.0.0.1 on a free port (its socket in that folder too), run
// as the `postgres` system user when the test runs as root (PostgreSQL
// refuses root), and stopped and removed with this object.
class PostgresInstance {
public:
    PostgresInstance() = default;
    ~PostgresInstance();
    PostgresInstance(const PostgresInstance&) = delete;
    PostgresInstance& operator=(const PostgresInstance&) = delete;

    bool start();
    void stop();
    QString errorText() const { return m_error; }

    // A new, empty database; its postgresql:// URL (empty on failure, see errorText()).
    QString createDatabase(const QString& name);
    QString url(const QString& database) const;

private:
    bool run(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_binDir;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
};
