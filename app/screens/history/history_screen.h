#pragma once

#include <QCoroTask>
#include <QWidget>

#include "app/services/history/dictation_history.h"

class QScrollArea;
class QVBoxLayout;
class TextLabel;

// The recent dictations, newest first: when, which mode, how long, the text;
// each can be copied, inserted into the window the user came from, or deleted.
class HistoryScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString emptyText = QStringLiteral("No dictations yet.");
    static inline const QString offText = QStringLiteral(
        "History is off: dictations are not kept after the app quits. "
        "Settings → General sets how long they are kept.");

    explicit HistoryScreen(DictationHistory& history, bool restoreClipboard = false,
                           QWidget* parent = nullptr);

    // How long an insert waits for another window to take the focus once this one stepped aside.
    int focusWaitMs = 1500;

    // "Mar 4, 14:05 · Raw dictation · 12sec"
    static QString entryCaption(const HistoryEntry& entry);

    QCoro::Task<> copy(qint64 id);
    // Our window has the focus: it is minimised so that the window the user came
    // from gets it back, and the text is pasted there. Without a window manager
    // to hand the focus back, the text waits on the clipboard instead.
    QCoro::Task<> insert(qint64 id);
    void remove(qint64 id);
    QCoro::Task<> removeAll();
    void close();
    bool isClosed() const { return m_closed; }

private:
    void redraw();
    QWidget* entryCard(const HistoryEntry& entry, QWidget* parent);
    std::optional<HistoryEntry> find(qint64 id);

    DictationHistory& m_history;
    bool m_restoreClipboard;
    bool m_closed = false;
    QScrollArea* m_scroll;
    TextLabel* m_kept;
    QWidget* m_deleteAll;
};
