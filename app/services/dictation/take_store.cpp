/*
 * Keeps a dictation's raw audio in memory and, once persist() has run, in an owner-only .pcm file
 * with a lock file beside it. append() fills a Take on the capture thread while persist() may run
 * on a pool thread, so every member is used under one mutex. discard() drops the memory, the file
 * and the lock once the text is delivered. TakeStore names new files, and at a later start it
 * lists the files whose lock no live process holds, for read() to load.
 */
#include "app/services/dictation/take_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QThreadPool>
#include <atomic>

#include "app/utils/owner_only.h"

using namespace Qt::StringLiterals;

namespace {

constexpr QFileDevice::Permissions ownerOnlyFile = owner_only::file;

// The takes' folder, and every folder made for it, owner-only.
bool ensureOwnerOnlyFolder(const QString& folder) {
    return owner_only::ensureFolder(folder);
}

}  // namespace

Take::Take(QString path) : _path(std::move(path)) {}

void Take::persist() {
    const QMutexLocker locked(&_mutex);
    // A second call, or one after discard(), does nothing.
    if (_path.isEmpty() || _discarded || _file.isOpen()) return;
    if (!ensureOwnerOnlyFolder(QFileInfo(_path).absolutePath())) {
        qWarning().noquote() << u"⚠️ Take: cannot create the folder of %1"_s.arg(_path);
        // With the path cleared the take stays memory-only: later persist() calls return at once
        // and discard() deletes nothing.
        _path.clear();
        return;
    }
    _lock = std::make_unique<QLockFile>(_path + u".lock"_s);
    // Age never makes this lock stale, so a long dictation keeps its take.
    _lock->setStaleLockTime(0);
    _lock->tryLock(0);
    // NewOnly in the open below fails rather than overwrite a file that already has this name.
    _file.setFileName(_path);
    // Unbuffered: what was said is on disk as soon as it is captured.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, ownerOnlyFile)) {
        qWarning().noquote() << u"⚠️ Take: cannot create %1: %2"_s.arg(_path, _file.errorString());
        _path.clear();
        _lock.reset();
        return;
    }
    // Audio captured before the file existed is written first, under the same mutex, so no chunk
    // from append() can land between it and the rest.
    if (!_audio.isEmpty()) _file.write(_audio);
}

void Take::persistInBackground(const std::shared_ptr<Take>& take) {
    QThreadPool::globalInstance()->start([take] { take->persist(); });
}

Take::~Take() {
    _file.close();
}

QByteArray Take::audio() const {
    const QMutexLocker locked(&_mutex);
    return _audio;
}

qint64 Take::bytes() const {
    const QMutexLocker locked(&_mutex);
    return _audio.size();
}

QString Take::path() const {
    const QMutexLocker locked(&_mutex);
    return _path;
}

bool Take::isDiscarded() const {
    const QMutexLocker locked(&_mutex);
    return _discarded;
}

void Take::append(const QByteArray& pcm) {
    const QMutexLocker locked(&_mutex);
    if (_discarded || pcm.isEmpty()) return;
    _audio.append(pcm);
    if (_file.isOpen() && _file.write(pcm) != pcm.size())
        qWarning().noquote() << u"⚠️ Take: write failed: %1"_s.arg(_file.errorString());
}

void Take::discard() {
    const QMutexLocker locked(&_mutex);
    if (_discarded) return;
    _discarded = true;
    _audio = QByteArray();
    _file.close();
    // The file goes before the lock is released, so another instance's leftovers() cannot pick it
    // up in between.
    if (!_path.isEmpty()) QFile::remove(_path);
    _lock.reset();
}

TakeStore::TakeStore(QString folder) : _folder(std::move(folder)) {}

QString TakeStore::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without it the store keeps every take in memory only and finds no leftovers.
    if (runtime.isEmpty()) return {};
    return runtime + u"/quillon/takes"_s;
}

std::shared_ptr<Take> TakeStore::begin() {
    if (_folder.isEmpty()) return std::make_shared<Take>(QString());
    // Counted across the process: two stores on one folder never name the same file in the same millisecond.
    static std::atomic<int> count = 0;
    // For example, 5000 ms, process 42 and the third take give "5000-42-3.pcm".
    const QString name = u"%1-%2-%3.pcm"_s.arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(QCoreApplication::applicationPid())
                             .arg(++count);
    return std::make_shared<Take>(_folder + u'/' + name);
}

QStringList TakeStore::leftovers() const {
    if (_folder.isEmpty()) return {};
    const QDir dir(_folder);
    QStringList paths;
    // Time sorts newest first; Reversed turns that into oldest first.
    for (const QFileInfo& info : dir.entryInfoList({u"*.pcm"_s}, QDir::Files, QDir::Time | QDir::Reversed)) {
        // A lock whose process is gone is stale and taken over; a live one means the take is in flight.
        QLockFile lock(info.absoluteFilePath() + u".lock"_s);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) continue;
        // Released at once: only the path is returned, and no lock stays held for it.
        lock.unlock();
        paths.append(info.absoluteFilePath());
    }
    return paths;
}

QByteArray TakeStore::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray pcm = file.readAll();
    // Only whole two-byte samples are kept: a file cut off at 9 bytes reads as 8.
    pcm.chop(pcm.size() % 2);
    return pcm;
}
