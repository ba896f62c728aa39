#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "host/platform/x11/incremental_sender.h"
#include "host/platform/x11/x11_connection.h"

class QSocketNotifier;
class QTimer;
union _XEvent;

namespace host::x11 {

// One conversion target of a selection, as its owner answered it: the property's
// type and format and the data in Xlib's representation (format 32 items are longs).
struct SelectionTarget {
    unsigned long target = 0;
    unsigned long type = 0;
    int format = 8;
    int items = 0;
    QByteArray data;
};
using SelectionContents = QList<SelectionTarget>;

// Owns CLIPBOARD and PRIMARY through its own X connection and serves them itself,
// so it sees each request being answered. Lives on a thread of its own: the
// process's own toolkit may read the clipboard synchronously on the main thread,
// and a previous owner that is slow to answer must not hold anyone up.
//
// With a restore asked for, what both selections held before (every target, byte
// for byte) is kept and given back once every paste announced by expectPaste()
// has fetched the dictated text, or once none has for pasteFetchTimeoutMs; a
// selection someone else took meanwhile is left alone. Only fetches of the text
// count: not TARGETS, TIMESTAMP or the password-manager hint that clipboard
// managers read.
class SelectionOwner : public QObject {
    Q_OBJECT
public:
    explicit SelectionOwner(QByteArray displayName);
    ~SelectionOwner() override;

    // On the owner's thread. Returns once the text is ours to paste (false when
    // the selections could not be taken).
    bool setText(const QString& text, bool restorePrevious);
    // From any thread: a paste shortcut goes out now, so the next fetch of the
    // text is that paste's (and not a clipboard manager's).
    void expectPaste();

    // Longest wait for a previous owner's answer, and for all of them together.
    int conversionTimeoutMs = 1000;
    int snapshotBudgetMs = 3000;
    // More than this is not kept for a restore.
    qsizetype snapshotLimitBytes = 64 * 1024 * 1024;
    // A reader of a large target that stops asking for chunks this long is given up.
    int transferIdleMs = 10000;
    // A paste that never fetches the text (the window ignored the shortcut) stops
    // holding the previous contents back after this long.
    int pasteFetchTimeoutMs = 5000;
    // Tests: take the selections at this server time instead of a fresh one.
    unsigned long ownershipTimeForTests = 0;

signals:
    // A restore happened (for tests and the log).
    void restored();

private:
    struct Selection {
        unsigned long atom = 0;
        // What we serve; set exactly while we own the selection.
        std::optional<SelectionContents> current;
        bool dictated = false;
        // What comes back on restore; none inside: nobody owned it.
        bool restorePending = false;
        std::optional<SelectionContents> saved;
    };

    bool open();
    void readEvents();
    void dispatch(_XEvent& event);
    void serve(_XEvent& event);
    // One announced paste has the dictated text.
    void fetchedDictation();
    void restore();
    void armFetchGiveUp();
    void giveUpOnFetch();
    // Waits for an event the predicate accepts, serving everything else meanwhile.
    bool waitFor(const std::function<bool(_XEvent&)>& accept, _XEvent& out, qint64 deadlineMs);
    unsigned long serverTime();
    // Every target the current owner of a selection offers; none on failure.
    std::optional<std::optional<SelectionContents>> snapshot(unsigned long selection);
    // None when refused, or (timedOut set) when no answer came in time.
    // Time spent receiving chunks of a large target moves deadlineMs on: a sender
    // that keeps going is not cut off.
    std::optional<SelectionTarget> convert(unsigned long selection, unsigned long target, qint64& deadlineMs,
                                           bool& timedOut);
    SelectionContents textContents(const QString& text);
    unsigned long atom(const char* name);

    QByteArray _displayName;
    std::unique_ptr<Connection> _connection;
    std::unique_ptr<QSocketNotifier> _notifier;
    std::unique_ptr<IncrementalSender> _incremental;
    std::unique_ptr<QTimer> _stallCheck;
    std::unique_ptr<QTimer> _fetchGiveUp;
    unsigned long _window = 0;
    unsigned long _time = 0;
    Selection _selections[2];
    std::atomic<int> _expectedFetches{0};
    qsizetype _maxPropertyBytes = 0;
};

}  // namespace host::x11
