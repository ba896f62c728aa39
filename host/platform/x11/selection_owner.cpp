/*
 * Owns the CLIPBOARD and PRIMARY selections on an X display to offer dictated text for pasting,
 * and puts back what was there before once the paste has fetched it. setText opens a connection
 * and a hidden window when needed, saves each selection's previous contents (converting every
 * target of the other owner), then takes ownership with a fresh server time. Incoming events go
 * through readEvents and dispatch: serve answers requests and hands large data to an
 * IncrementalSender. expectPaste counts pastes to wait for; each fetch of dictated contents lowers
 * the count, and restore runs at zero or after a timeout.
 */
#include "host/platform/x11/selection_owner.h"

#include <poll.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

// Xlib defines Bool, Status and None: it comes after every Qt header.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace host::x11 {

namespace {
// A Selection with only its atom set and every other member at its default: used where a selection
// is reset but must keep its atom.
template <typename Selection>
Selection freshSelection(unsigned long atom) {
    Selection selection;
    selection.atom = atom;
    return selection;
}

}  // namespace

SelectionOwner::SelectionOwner(QByteArray displayName) : _displayName(std::move(displayName)) {}

// Notifier and timers go first so none of them fires into a half-destroyed object; the window is
// destroyed only while the connection still has a display.
SelectionOwner::~SelectionOwner() {
    _notifier.reset();
    _stallCheck.reset();
    _fetchGiveUp.reset();
    if (_connection && _window) {
        if (Display* display = _connection->display()) XDestroyWindow(display, _window);
    }
}

// Interns the name on the current connection, creating the atom if needed; requires an open
// connection.
unsigned long SelectionOwner::atom(const char* name) {
    return XInternAtom(_connection->display(), name, False);
}

// Returns false only when no display can be opened. A lost connection is torn down first,
// including every selection's saved and current contents; a healthy one is kept, so setText can
// call this every time.
bool SelectionOwner::open() {
    if (_connection && (_connection->isLost() || _connection->peerClosed())) {
        // The old window went with the server: start over on a new connection.
        _notifier.reset();
        _incremental.reset();
        _connection.reset();
        _window = 0;
        // Resets the atoms too; they are set again once the new connection is up.
        for (Selection& selection : _selections) selection = Selection{};
    }
    if (_connection) return true;
    auto connection = std::make_unique<Connection>(_displayName);
    Display* display = connection->display();
    if (!display) return false;
    _connection = std::move(connection);
    // An unmapped 1×1 window at -10,-10 that serves both as selection owner and as requestor in
    // conversions.
    _window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    // Property changes carry the server's time and the chunks of large transfers.
    XSelectInput(display, _window, PropertyChangeMask);
    _selections[0].atom = atom("CLIPBOARD");
    _selections[1].atom = XA_PRIMARY;
    // Zero means big requests are not available; the plain limit applies then.
    long maxRequest = XExtendedMaxRequestSize(display);
    if (maxRequest == 0) maxRequest = XMaxRequestSize(display);
    // In 4-byte units; leave room for the request's header.
    _maxPropertyBytes = qsizetype(maxRequest) * 4 - 64;
    // Chunks are the smaller of one property write and 1 MiB.
    _incremental = std::make_unique<IncrementalSender>(std::min<qsizetype>(_maxPropertyBytes, 1024 * 1024));
    // Created once and kept across reconnects; serve starts it and it stops itself once no
    // transfer is left, so it ticks only while transfers are under way.
    if (!_stallCheck) {
        _stallCheck = std::make_unique<QTimer>();
        _stallCheck->setInterval(1000);
        connect(_stallCheck.get(), &QTimer::timeout, this, [this] {
            Display* display = _connection ? _connection->display() : nullptr;
            if (display && _incremental)
                _incremental->dropStalled(display, QDateTime::currentMSecsSinceEpoch(), transferIdleMs);
            if (!_incremental || _incremental->isEmpty()) _stallCheck->stop();
        });
    }
    // A new notifier on each new connection's socket; readEvents drains Xlib's queue whenever it
    // becomes readable.
    _notifier = std::make_unique<QSocketNotifier>(_connection->fd(), QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &SelectionOwner::readEvents);
    return true;
}

void SelectionOwner::readEvents() {
    if (!_connection) return;
    // A readable socket whose peer has closed: the connection is marked lost so the next open
    // starts over, and the notifier is dropped so end of file stops waking the loop.
    if (_connection->peerClosed()) {
        _connection->markLost();
        _notifier.reset();
        qWarning().noquote() << "❌ Clipboard: the X display connection was lost";
        return;
    }
    Display* display = _connection->display();
    if (!display) return;
    // Drains everything Xlib has queued, including events read in by other calls, not only what
    // this activation brought.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch(event);
    }
}

void SelectionOwner::dispatch(XEvent& event) {
    bool finishedDictated = false;
    // The incremental sender sees each event first; a property deletion belonging to one of its
    // transfers is consumed there and reaches no other branch.
    if (_incremental && _incremental->handle(_connection->display(), event,
                                             QDateTime::currentMSecsSinceEpoch(), finishedDictated)) {
        if (finishedDictated) fetchedDictation();
    } else if (event.type == SelectionRequest) {
        serve(event);
    } else if (event.type == SelectionClear && event.xselectionclear.window == _window) {
        // Someone else copied: what they copied stays, no restore overwrites it.
        for (Selection& selection : _selections) {
            // Only the selection named in the clear is reset, dropping its contents, saved copy
            // and pending restore.
            if (selection.atom != event.xselectionclear.selection) continue;
            selection = freshSelection<Selection>(selection.atom);
        }
        // With no restore left to wait for, the pastes still counted no longer matter, so the
        // count starts over.
        bool pending = false;
        for (const Selection& selection : _selections) pending = pending || selection.restorePending;
        if (!pending) _expectedFetches = 0;
    }
}

// Each request gets a SelectionNotify; its property stays None, a refusal, unless a branch below
// writes data.
void SelectionOwner::serve(XEvent& event) {
    Display* display = _connection->display();
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Clients from before ICCCM name no property: the target is the property then.
    const Atom property = request.property != None ? request.property : request.target;

    bool fetched = false;
    const Selection* selection = nullptr;
    // Only a selection with current contents can answer; one cleared or restored to nothing
    // refuses.
    for (const Selection& candidate : _selections) {
        if (candidate.atom == request.selection && candidate.current) selection = &candidate;
    }
    // Requests that name another owner window are refused.
    if (selection && request.owner == _window) {
        const Atom targets = atom("TARGETS");
        const Atom timestamp = atom("TIMESTAMP");
        if (request.target == targets) {
            // TARGETS lists itself and TIMESTAMP first, then each offered target; format 32 items
            // go to Xlib as longs.
            std::vector<long> list{long(targets), long(timestamp)};
            for (const SelectionTarget& target : *selection->current) list.push_back(long(target.target));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            reply.property = property;
        } else if (request.target == timestamp) {
            // The time setText used to take ownership.
            const long time = long(_time);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            reply.property = property;
        } else {
            // Clipboard managers read the hint to decide whether to keep the text: no paste.
            const bool contents = request.target != atom("x-kde-passwordManagerHint");
            for (const SelectionTarget& target : *selection->current) {
                if (target.target != request.target) continue;
                reply.property = property;
                // Too large for one write: the reply names the property, which now holds the INCR
                // announcement, and the stall timer starts watching the transfer.
                if (target.data.size() > _maxPropertyBytes) {
                    // More than one request holds: in chunks, counted as fetched once the last is out.
                    _incremental->start(display, request.requestor, property, target.type, target.format,
                                        target.items, target.data, selection->dictated && contents,
                                        QDateTime::currentMSecsSinceEpoch());
                    _stallCheck->start();
                    break;
                }
                XChangeProperty(
                    display, request.requestor, property, target.type, target.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(target.data.constData()), target.items);
                // A direct write counts as a fetch only for dictated contents and a target other
                // than the hint, and is acted on after the reply below is sent.
                fetched = selection->dictated && contents;
                break;
            }
        }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
    // Counted after the notification is flushed, so a restore triggered here cannot change what
    // this request already received.
    if (fetched) fetchedDictation();
}

// One call per paste. Arming is queued, so a fetch served before it runs may already bring the
// count to zero, and the timer is then not started.
void SelectionOwner::expectPaste() {
    ++_expectedFetches;
    QMetaObject::invokeMethod(this, &SelectionOwner::armFetchGiveUp, Qt::QueuedConnection);
}

// The timer is made once and is single-shot; each call restarts it, so the timeout counts from the
// latest announced paste.
void SelectionOwner::armFetchGiveUp() {
    if (!_fetchGiveUp) {
        _fetchGiveUp = std::make_unique<QTimer>();
        _fetchGiveUp->setSingleShot(true);
        connect(_fetchGiveUp.get(), &QTimer::timeout, this, &SelectionOwner::giveUpOnFetch);
    }
    // From the last announced paste on.
    if (_expectedFetches > 0) _fetchGiveUp->start(pasteFetchTimeoutMs);
}

// Pastes that never fetched are forgotten; a pending restore then runs anyway, otherwise nothing
// else happens.
void SelectionOwner::giveUpOnFetch() {
    if (_expectedFetches <= 0) return;
    bool pending = false;
    for (const Selection& selection : _selections) pending = pending || selection.restorePending;
    _expectedFetches = 0;
    if (!pending) return;
    qDebug().noquote() << QStringLiteral(
                              "📋 Clipboard: the paste did not fetch the text within %1 ms; restoring anyway")
                              .arg(pasteFetchTimeoutMs);
    restore();
}

// A count of zero (nothing announced, or already given up) makes a fetch do nothing. Example: two
// pastes announced give 2; the first fetch leaves 1, the second reaches 0 and restores.
void SelectionOwner::fetchedDictation() {
    // The data is on the requestor's window already: what we own from now on no
    // longer changes what it pastes.
    if (_expectedFetches > 0 && --_expectedFetches == 0) restore();
}

// The give-up timer stops first so it cannot restore a second time.
void SelectionOwner::restore() {
    if (_fetchGiveUp) _fetchGiveUp->stop();
    Display* display = _connection->display();
    bool any = false;
    for (Selection& selection : _selections) {
        if (!selection.restorePending) continue;
        selection.restorePending = false;
        // The saved copy is moved out and cleared whatever follows, so each save is used at most
        // once.
        std::optional<SelectionContents> saved = std::move(selection.saved);
        selection.saved.reset();
        // Taken by someone else since: theirs stays.
        if (!selection.current) continue;
        any = true;
        // From now on, serving these contents no longer counts as a fetch of dictated text.
        selection.dictated = false;
        // An empty saved value means nobody owned the selection before, so ownership is given up
        // below instead.
        if (saved) {
            selection.current = std::move(saved);
        } else {
            selection.current.reset();
            if (display) XSetSelectionOwner(display, selection.atom, None, CurrentTime);
        }
    }
    if (display) XFlush(display);
    if (!any) return;
    qDebug().noquote() << "📋 Clipboard: the previous contents are back";
    // Emitted only when at least one selection actually changed back.
    emit restored();
}

// Blocks until an accepted event arrives, leaving it in out, or until the absolute deadline in
// epoch ms. Other events are dispatched as usual, so other clients' requests are still served
// meanwhile. Returns false on timeout or a lost connection.
bool SelectionOwner::waitFor(const std::function<bool(XEvent&)>& accept, XEvent& out, qint64 deadlineMs) {
    QDeadlineTimer deadline(deadlineMs - QDateTime::currentMSecsSinceEpoch());
    Display* display = _connection->display();
    while (display && !_connection->isLost()) {
        // Flushes so the requests made before the wait reach the server.
        XFlush(display);
        while (XPending(display) > 0) {
            XNextEvent(display, &out);
            if (accept(out)) return true;
            dispatch(out);
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) return false;
        pollfd fd{_connection->fd(), POLLIN, 0};
        // A readable socket whose peer has closed means the connection is lost; otherwise the loop
        // drains whatever arrived.
        if (poll(&fd, 1, int(remaining)) > 0 && _connection->peerClosed()) {
            _connection->markLost();
            return false;
        }
    }
    return false;
}

// Falls back to CurrentTime when the property event does not arrive within conversionTimeoutMs.
unsigned long SelectionOwner::serverTime() {
    Display* display = _connection->display();
    // An empty append changes nothing but brings a property event with the time.
    const Atom property = atom("_QUILLON_TIME");
    XChangeProperty(display, _window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool got = waitFor(
        [&](XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == _window && e.xproperty.atom == property;
        },
        event, QDateTime::currentMSecsSinceEpoch() + conversionTimeoutMs);
    return got ? event.xproperty.time : CurrentTime;
}

// Asks the owner to convert the selection to target into a property on our window and reads it
// back. nullopt with timedOut false means refused or unreadable; timedOut true means no reply in
// time. Each wait is bounded by conversionTimeoutMs and deadlineMs, and time spent on INCR chunks
// is added back to deadlineMs so a long transfer does not use up the budget of later conversions.
std::optional<SelectionTarget> SelectionOwner::convert(unsigned long selection, unsigned long target,
                                                       qint64& deadlineMs, bool& timedOut) {
    timedOut = false;
    Display* display = _connection->display();
    const Atom property = atom("_QUILLON_SELECTION");
    const qint64 limitMs = std::min(deadlineMs, QDateTime::currentMSecsSinceEpoch() + conversionTimeoutMs);
    // Deleted first so a value left from an earlier conversion is not read as this reply.
    XDeleteProperty(display, _window, property);
    XConvertSelection(display, selection, target, property, _window, _time);
    XEvent event;
    if (!waitFor(
            [&](XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == _window &&
                       e.xselection.selection == selection && e.xselection.target == target;
            },
            event, limitMs)) {
        timedOut = true;
        return std::nullopt;
    }
    // A None property in the notification means the owner refused the target.
    if (event.xselection.property == None) return std::nullopt;

    SelectionTarget result;
    result.target = target;
    // Reads and deletes the property in one call; the byte length is items times Xlib's item size,
    // so format 32 data is kept as longs.
    auto readChunk = [&](Atom* type, int* format, unsigned long* items) -> QByteArray {
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Deleting it tells an incremental sender to go on.
        if (XGetWindowProperty(display, _window, property, 0, 0x1fffffff, True, AnyPropertyType, type, format,
                               items, &after, &data) != Success) {
            *type = None;
            return {};
        }
        QByteArray bytes;
        if (data) {
            bytes = QByteArray(reinterpret_cast<const char*>(data),
                               qsizetype(*items) * propertyItemBytes(*format));
            XFree(data);
        }
        return bytes;
    };
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    QByteArray data = readChunk(&type, &format, &items);
    if (type == None) return std::nullopt;
    // Anything but INCR means the whole value came in one property.
    if (type != atom("INCR")) {
        result.type = type;
        result.format = format;
        result.items = int(items);
        result.data = data;
        return result;
    }
    // Large data comes in chunks, each announced by a new value of the property,
    // until an empty one. Each must come in time; the whole may take longer.
    const qint64 chunksStartedMs = QDateTime::currentMSecsSinceEpoch();
    for (;;) {
        if (!waitFor(
                [&](XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == _window &&
                           e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
                },
                event, QDateTime::currentMSecsSinceEpoch() + conversionTimeoutMs)) {
            timedOut = true;
            return std::nullopt;
        }
        QByteArray chunk = readChunk(&type, &format, &items);
        if (type == None) return std::nullopt;
        // An empty chunk ends the transfer; the time the chunks took extends the caller's
        // deadline. Example: chunks taking 300 ms move deadlineMs 300 ms later.
        if (items == 0) {
            deadlineMs += QDateTime::currentMSecsSinceEpoch() - chunksStartedMs;
            break;
        }
        result.type = type;
        result.format = format;
        result.items += int(items);
        result.data += chunk;
        // A single target past snapshotLimitBytes abandons the conversion.
        if (result.data.size() > snapshotLimitBytes) return std::nullopt;
    }
    return result;
}

// Three outcomes: nullopt when the contents could not be read in time; an empty inner value when
// nobody owns the selection; otherwise the contents, possibly with no targets. One budget of
// snapshotBudgetMs is shared by all conversions.
std::optional<std::optional<SelectionContents>> SelectionOwner::snapshot(unsigned long selection) {
    using Result = std::optional<std::optional<SelectionContents>>;
    Display* display = _connection->display();
    if (XGetSelectionOwner(display, selection) == None) return Result(std::optional<SelectionContents>());
    qint64 deadline = QDateTime::currentMSecsSinceEpoch() + snapshotBudgetMs;
    bool timedOut = false;
    QList<Atom> targets;
    const auto list = convert(selection, atom("TARGETS"), deadline, timedOut);
    if (timedOut) return std::nullopt;
    // Format 32 TARGETS data is an array of longs, as Xlib hands it out.
    if (list && list->format == 32) {
        const long* atoms = reinterpret_cast<const long*>(list->data.constData());
        for (int i = 0; i < list->items; ++i) targets.append(Atom(atoms[i]));
    } else {
        // An owner that lists nothing still has text, maybe.
        targets = {atom("UTF8_STRING"), XA_STRING};
    }
    // Conversions that are requests to act, not contents.
    const QList<Atom> skipped{atom("TARGETS"),
                              atom("MULTIPLE"),
                              atom("TIMESTAMP"),
                              atom("SAVE_TARGETS"),
                              atom("DELETE"),
                              atom("INSERT_SELECTION"),
                              atom("INSERT_PROPERTY"),
                              atom("_QUILLON_SELECTION"),
                              None};
    // total adds up every target kept; passing snapshotLimitBytes abandons the whole snapshot,
    // which setText treats as unreadable.
    SelectionContents contents;
    qsizetype total = 0;
    for (Atom target : targets) {
        if (skipped.contains(target)) continue;
        bool seen = false;
        for (const SelectionTarget& kept : contents) seen = seen || kept.target == target;
        // A target listed twice is converted only once.
        if (seen) continue;
        auto value = convert(selection, target, deadline, timedOut);
        if (timedOut) return std::nullopt;
        // A refused target is simply left out of the saved contents.
        if (!value) continue;
        total += value->data.size();
        if (total > snapshotLimitBytes) return std::nullopt;
        contents.append(std::move(*value));
    }
    return Result(std::move(contents));
}

SelectionContents SelectionOwner::textContents(const QString& text) {
    SelectionOwner* self = this;
    const QByteArray utf8 = text.toUtf8();
    // Every item is format 8 with one item per byte; TEXT is offered as UTF8_STRING data.
    auto item = [](Atom target, Atom type, QByteArray data) {
        return SelectionTarget{target, type, 8, int(data.size()), data};
    };
    const Atom utf8String = self->atom("UTF8_STRING");
    SelectionContents contents{
        item(utf8String, utf8String, utf8),
        item(self->atom("text/plain;charset=utf-8"), self->atom("text/plain;charset=utf-8"), utf8),
        item(self->atom("text/plain"), self->atom("text/plain"), utf8),
        item(self->atom("TEXT"), utf8String, utf8),
    };
    // STRING is Latin-1: offered only when the text fits.
    bool latin1 = true;
    // Example: "café" has only code points below 0x100, so STRING is offered; "€" is U+20AC, so it
    // is not.
    for (QChar c : text) latin1 = latin1 && c.unicode() < 0x100;
    if (latin1) contents.append(item(XA_STRING, XA_STRING, text.toLatin1()));
    // Clipboard managers that honour it keep dictated text out of their history.
    const Atom hint = self->atom("x-kde-passwordManagerHint");
    contents.append(item(hint, hint, QByteArrayLiteral("secret")));
    return contents;
}

// Returns false when no display opens, when any selection could not be taken, or when the
// connection was lost along the way.
bool SelectionOwner::setText(const QString& text, bool restorePrevious) {
    if (!open()) return false;
    // Pastes of an earlier text still on their way count on: the restore waits for
    // the last of them.
    bool pending = false;
    for (const Selection& selection : _selections) pending = pending || selection.restorePending;
    // Keeps counting earlier pastes only when a restore is pending and this text wants one too;
    // otherwise the count starts over.
    if (!pending || !restorePrevious) _expectedFetches = 0;
    Display* display = _connection->display();
    // A fresh server time: an old one loses against a newer owner, silently.
    _time = ownershipTimeForTests ? ownershipTimeForTests : serverTime();
    for (Selection& selection : _selections) {
        // Without a restore, any pending one is dropped so the new text stays in place.
        if (!restorePrevious) {
            selection.restorePending = false;
            selection.saved.reset();
            continue;
        }
        // A restore still waiting keeps what the user had before the first paste.
        if (selection.restorePending) continue;
        // Still owning contents of our own with no restore pending: they are copied without a
        // round trip to the server.
        if (selection.current) {
            selection.saved = selection.current;
            selection.restorePending = true;
            continue;
        }
        // Otherwise the other owner's contents are read through conversions.
        auto previous = snapshot(selection.atom);
        // Unreadable in time: this selection gets no restore, but ownership is still taken below.
        if (!previous) {
            qWarning().noquote() << "⚠️ Clipboard: the previous contents could not be read in time; they "
                                    "will not come back after this paste";
            continue;
        }
        selection.saved = std::move(*previous);
        selection.restorePending = true;
    }

    const SelectionContents contents = textContents(text);
    bool owned = true;
    for (Selection& selection : _selections) {
        // Ownership is checked by reading it back, since setting the owner reports no failure.
        XSetSelectionOwner(display, selection.atom, _window, _time);
        if (XGetSelectionOwner(display, selection.atom) != _window) {
            owned = false;
            // A selection that could not be taken is reset entirely, losing its saved copy and
            // pending restore.
            selection = freshSelection<Selection>(selection.atom);
            continue;
        }
        // Both selections share the same contents and are marked dictated, so their fetches count
        // towards the restore.
        selection.current = contents;
        selection.dictated = true;
    }
    XFlush(display);
    // Requests that came in with the replies above wait in Xlib's queue, where the
    // socket notifier does not see them.
    QMetaObject::invokeMethod(this, &SelectionOwner::readEvents, Qt::QueuedConnection);
    if (!owned) qWarning().noquote() << "❌ Clipboard: could not take the selection; nothing will be pasted";
    return owned && !_connection->isLost();
}

}  // namespace host::x11
