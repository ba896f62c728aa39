#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// One dictation as the user got it: its text only, never its audio.
struct HistoryEntry {
    qint64 id = 0;
    QDateTime at;  // UTC
    // The post-processing mode's name; empty for a raw dictation.
    QString mode;
    double seconds = 0;
    QString text;
    // Recovered after a failure or a crash rather than delivered as it was spoken.
    bool recovered = false;
};

// Recent dictations, kept for as long as the user chose (off, 1, 7 or 30 days).
// Stored as one JSON file in a folder only the user can read; with history off
// the entries of this run live in memory only and nothing is written. The
// retention is a setting like the others, in the secure store.
class SecureStore;

class DictationHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultRetentionDays = 7;
    // The choices the settings offer; 0 is off.
    static const QList<int>& retentionChoices();

    // An empty folder keeps everything in memory. `store` keeps the retention (none: this run
    // only). `now` is the clock (any zone).
    explicit DictationHistory(QString folder, std::function<SecureStore*()> store = {},
                              std::function<QDateTime()> now = {});

    // The process-wide history under the user's data folder.
    static DictationHistory& instance();
    // $XDG_DATA_HOME/quillon/history (or the platform's equivalent).
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    QString filePath() const;

    // Reads the retention and the stored entries, once; a damaged file is logged and set aside.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }

    int retentionDays() const { return m_retentionDays; }
    // Off deletes what is stored; a shorter time drops what is now too old.
    QCoro::Task<> setRetentionDays(int days);

    // Newest first, without those older than the retention.
    QList<HistoryEntry> entries();
    // Fills in the id (and the time, when none); returns the id.
    qint64 add(HistoryEntry entry);
    void remove(qint64 id);
    void clear();

signals:
    void changed();

private:
    QDateTime nowUtc() const;
    // Drops entries past the retention; true when any went.
    bool prune();
    void save();
    void removeStored();

    void readFile();

    QString m_folder;
    std::function<SecureStore*()> m_store;
    std::function<QDateTime()> m_now;
    int m_retentionDays = defaultRetentionDays;
    // Oldest first.
    QList<HistoryEntry> m_entries;
    qint64 m_nextId = 1;
    bool m_loaded = false;
};
