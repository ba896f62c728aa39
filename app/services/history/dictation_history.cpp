/*
 * Keeps recent dictations in a list ordered oldest first, mirrors that list into one JSON file,
 * and reads the retention period from the secure store. load runs once: it reads the retention and
 * then the file, deletes stored data when retention is off, drops entries that are too old, and
 * re-saves only if anything was dropped. add, remove, clear and setRetentionDays change the list,
 * then save or delete the file, then emit changed. prune, save and readFile all check
 * m_retentionDays, where 0 means nothing is read from disk or written to it. Ids are never stored:
 * each load numbers the entries again from m_nextId.
 */
#include "app/services/history/dictation_history.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/platform/secure_store.h"
#include "app/services/dictation/guarded_store.h"
#include "app/utils/owner_only.h"

using namespace Qt::StringLiterals;

namespace {

// Stored files of existing installs use these names: never rename one.
const QString retentionKey = u"history_retention_days"_s;
const QString fileName = u"dictations.json"_s;
// A long day of dictation; the oldest go first past it.
constexpr int maxEntries = 500;

// Writes the time as UTC ISO text with milliseconds and uses the same keys and format that
// readFile parses back; the id is left out.
QJsonObject toJson(const HistoryEntry& entry) {
    return QJsonObject{{u"at"_s, entry.at.toUTC().toString(Qt::ISODateWithMs)},
                       {u"mode"_s, entry.mode},
                       {u"seconds"_s, entry.seconds},
                       {u"text"_s, entry.text},
                       {u"recovered"_s, entry.recovered}};
}

}  // namespace

// Both load and setRetentionDays accept only these values. A stored value outside them is ignored,
// and the retention already in force stays.
const QList<int>& DictationHistory::retentionChoices() {
    static const QList<int> choices{0, 1, 7, 30};
    return choices;
}

DictationHistory::DictationHistory(QString folder, std::function<SecureStore*()> store,
                                   std::function<QDateTime()> now)
    : m_folder(std::move(folder)), m_store(std::move(store)), m_now(std::move(now)) {}

// The store is looked up through a lambda on every use, not captured once. No clock is passed, so
// nowUtc falls back to the system UTC time.
DictationHistory& DictationHistory::instance() {
    static DictationHistory history(defaultFolder(), [] { return &SecureStore::shared(); });
    return history;
}

QString DictationHistory::defaultFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty result gives filePath an empty path, and with it every read, save and delete
    // becomes a no-op, so the history stays in memory.
    if (data.isEmpty()) return {};
    return data + u"/quillon/history"_s;
}

QString DictationHistory::filePath() const {
    return m_folder.isEmpty() ? QString() : m_folder + u'/' + fileName;
}

QDateTime DictationHistory::nowUtc() const {
    // Converted to UTC so that prune compares like with like whatever zone an injected clock
    // returns.
    return (m_now ? m_now() : QDateTime::currentDateTimeUtc()).toUTC();
}

QCoro::Task<> DictationHistory::load() {
    // m_loaded is set before the first await, so a second call made while the first is still
    // waiting returns at once without waiting for it.
    if (m_loaded) co_return;
    m_loaded = true;
    if (SecureStore* store = m_store ? m_store() : nullptr) {
        std::optional<QString> stored;
        try {
            stored = co_await store->read(retentionKey);
        } catch (const SecureStoreError& e) {
            qWarning().noquote() << u"⚠️ history: retention not readable: %1"_s.arg(e.message());
        }
        bool ok = false;
        // Example: "30" parses and is a choice, giving 30; "5" parses but is no choice, so the
        // current value stays; no stored value gives defaultRetentionDays.
        const int days = stored ? stored->toInt(&ok) : defaultRetentionDays;
        if (!stored || (ok && retentionChoices().contains(days))) m_retentionDays = days;
    }
    readFile();
    if (m_retentionDays == 0) removeStored();  // turned off while another run still had some
    // The file is rewritten only when prune actually dropped something.
    if (prune()) save();
    emit changed();
}

void DictationHistory::readFile() {
    const QString path = filePath();
    // With history off the file is not read at all, so only entries added in this run exist.
    if (path.isEmpty() || m_retentionDays == 0) return;
    QFile file(path);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << u"⚠️ history: cannot read %1: %2"_s.arg(path, file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // Kept aside rather than overwritten: the user may still want what is in it.
        qWarning().noquote() << u"⚠️ history: %1 is damaged — set aside"_s.arg(path);
        // Any older .damaged copy is removed first, because QFile::rename does not overwrite an
        // existing target.
        QFile::remove(path + u".damaged"_s);
        QFile::rename(path, path + u".damaged"_s);
        return;
    }
    QList<HistoryEntry> loaded;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        HistoryEntry entry;
        entry.at = QDateTime::fromString(object.value(u"at"_s).toString(), Qt::ISODateWithMs);
        entry.text = object.value(u"text"_s).toString();
        // An element that is not an object reads as an empty object, has no valid time, and is
        // skipped like any entry without text.
        if (!entry.at.isValid() || entry.text.isEmpty()) continue;
        entry.mode = object.value(u"mode"_s).toString();
        entry.seconds = object.value(u"seconds"_s).toDouble();
        entry.recovered = object.value(u"recovered"_s).toBool();
        // Ids are handed out fresh on every read, so they are valid only within this run.
        entry.id = m_nextId++;
        loaded.append(entry);
    }
    // Entries this run added before the file was read stay the newest.
    m_entries = loaded + m_entries;
}

QCoro::Task<> DictationHistory::setRetentionDays(int days) {
    // A value that is not a choice is ignored without a signal or a write.
    if (!retentionChoices().contains(days)) co_return;
    m_retentionDays = days;
    // Memory and disk are updated and changed is emitted before the store write is awaited. A
    // failed write is left to writeOrLog.
    if (days == 0) {
        removeStored();
    } else {
        prune();
        save();
    }
    emit changed();
    if (SecureStore* store = m_store ? m_store() : nullptr)
        co_await writeOrLog(*store, retentionKey, QString::number(days));
}

QList<HistoryEntry> DictationHistory::entries() {
    // Pruned on every read, because entries age past the retention while the app runs. The list is
    // then reversed into newest first.
    if (prune()) save();
    QList<HistoryEntry> newestFirst(m_entries.crbegin(), m_entries.crend());
    return newestFirst;
}

qint64 DictationHistory::add(HistoryEntry entry) {
    entry.id = m_nextId++;
    if (!entry.at.isValid()) entry.at = nowUtc();
    entry.at = entry.at.toUTC();
    m_entries.append(entry);
    while (m_entries.size() > maxEntries) m_entries.removeFirst();
    prune();
    save();
    emit changed();
    return entry.id;
}

void DictationHistory::remove(qint64 id) {
    const auto removed = m_entries.removeIf([id](const HistoryEntry& entry) { return entry.id == id; });
    // An unknown id changes nothing, so nothing is saved and no signal is sent.
    if (removed == 0) return;
    save();
    emit changed();
}

void DictationHistory::clear() {
    m_entries.clear();
    // The stored file is deleted even when retention is off, which removes what an earlier run
    // left behind.
    removeStored();
    emit changed();
}

bool DictationHistory::prune() {
    // Off: this run's entries stay in memory until the app quits.
    if (m_retentionDays == 0) return false;
    // With retention 7, every entry stamped more than seven days before now is dropped; an entry
    // exactly at the bound stays.
    const QDateTime oldest = nowUtc().addDays(-m_retentionDays);
    return m_entries.removeIf([&oldest](const HistoryEntry& entry) { return entry.at < oldest; }) > 0;
}

void DictationHistory::save() {
    const QString path = filePath();
    if (path.isEmpty() || m_retentionDays == 0) return;
    // An empty list deletes the file and its folder instead of writing an empty array.
    if (m_entries.isEmpty()) {
        removeStored();
        return;
    }
    if (!owner_only::ensureFolder(m_folder)) {
        qWarning().noquote() << u"⚠️ history: cannot create %1"_s.arg(m_folder);
        return;
    }
    QJsonArray array;
    for (const HistoryEntry& entry : std::as_const(m_entries)) array.append(toJson(entry));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << u"⚠️ history: cannot write %1: %2"_s.arg(path, file.errorString());
        return;
    }
    // The permissions are set on the temporary file and again on the final path after the commit.
    file.setPermissions(owner_only::file);
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qWarning().noquote() << u"⚠️ history: cannot write %1: %2"_s.arg(path, file.errorString());
        return;
    }
    QFile::setPermissions(path, owner_only::file);
}

void DictationHistory::removeStored() {
    const QString path = filePath();
    if (path.isEmpty()) return;
    QFile::remove(path);
    QFile::remove(path + u".damaged"_s);
    // QDir::rmdir removes only an empty folder, so other files in it keep it in place.
    QDir().rmdir(m_folder);
}
