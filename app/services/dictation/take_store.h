#pragma once

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

// One dictation's audio, kept from the press until its text is delivered: in
// memory for a retry, and in an owner-only file so a crash does not lose it.
// Safe to use from two threads: the file is made on a worker while the press's
// own thread goes on appending.
class Take {
public:
    // Without a path the take lives in memory only.
    explicit Take(QString path);
    // Creates the file (and its owner-only folder) and writes what was kept so far; from
    // then on every chunk goes to the file as it comes. It does I/O (a lock file and
    // the take's own, about a millisecond): keep it off the press's path.
    void persist();
    // persist() on a worker thread; the take stays alive until it has run.
    static void persistInBackground(const std::shared_ptr<Take>& take);
    ~Take();
    Take(const Take&) = delete;
    Take& operator=(const Take&) = delete;

    void append(const QByteArray& pcm);
    QByteArray audio() const;
    qint64 bytes() const;
    QString path() const;
    // The text was delivered: nothing of it stays.
    void discard();
    // Nothing is deleted when this object goes (the file is left for the next start).
    bool isDiscarded() const;

private:
    mutable QMutex _mutex;
    QString _path;
    QFile _file;
    // Held while this run owns the take: another instance's start leaves it alone.
    std::unique_ptr<QLockFile> _lock;
    QByteArray _audio;
    bool _discarded = false;
};

// The folder of takes still waiting for their text.
class TakeStore {
public:
    // An empty folder keeps takes in memory only.
    explicit TakeStore(QString folder);

    // $XDG_RUNTIME_DIR/quillon/takes; empty without a runtime folder.
    static QString defaultFolder();

    QString folder() const { return _folder; }
    // A new take; its file is created by Take::persist().
    std::shared_ptr<Take> begin();
    // Files no running instance owns (left by a run that ended without delivering them), oldest first.
    QStringList leftovers() const;
    // The audio a left-over file holds (empty when unreadable).
    static QByteArray read(const QString& path);

private:
    QString _folder;
};
