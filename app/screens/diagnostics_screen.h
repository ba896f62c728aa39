#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QWidget>

#include "app/services/logging/logger.h"

class QListView;
class TextLabel;
class QStackedLayout;

// Asks for the support PIN unless it was entered correctly earlier in this
// process; true when the user may see the log.
QCoro::Task<bool> promptDiagnosticsPin(QWidget* context);

// The buffered log entries, newest first, one row per entry.
class LogEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { levelRole = Qt::UserRole + 1, timeRole, messageRole };

    using QAbstractListModel::QAbstractListModel;
    // `entries` oldest first, as the Logger keeps them.
    void setEntries(QList<LogEntry> entries);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // "07:08:09 " from the entry's timestamp.
    static QString timeOfDay(const LogEntry& entry);

private:
    QList<LogEntry> m_entries;
};

// The in-app log for support: live entries, copy all, clear, reveal the file.
class DiagnosticsScreen : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticsScreen(Logger& logger = Logger::instance(), QWidget* parent = nullptr);

    const QList<LogEntry>& entries() const { return _entries; }
    QListView* list() const { return m_list; }
    LogEntryModel* model() const { return m_model; }

    QCoro::Task<> _copyAll();
    QCoro::Task<> _clear();
    // The whole of one entry, wrapped and selectable.
    QCoro::Task<> _showEntry(QString line);
    QCoro::Task<> _revealLogFile();
    void _showToast(const QString& message);
    void close();

private:
    void takeSnapshot();
    void redraw();

    Logger& m_logger;
    QList<LogEntry> _entries;
    bool m_refreshQueued = false;
    bool m_closed = false;
    LogEntryModel* m_model;
    QListView* m_list;
    QStackedLayout* m_listOrEmpty;
    TextLabel* m_count;
    TextLabel* m_path;
};
