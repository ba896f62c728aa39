#pragma once

#include <QByteArray>
#include <QList>

struct _XDisplay;
union _XEvent;

namespace host::x11 {

// Bytes per item of a property as Xlib hands it out: format 32 comes as longs.
int propertyItemBytes(int format);

// Hands data larger than one X request to a requestor in chunks: the reply
// announces INCR with the size, each deletion of the requestor's property asks
// for the next chunk, and an empty chunk ends the transfer.
class IncrementalSender {
public:
    // chunkBytes counts Xlib's representation of the items (format 32 items are longs).
    explicit IncrementalSender(qsizetype chunkBytes) : _chunkBytes(chunkBytes) {}

    // Announces the transfer on the requestor's property; the caller then sends
    // the selection notification. A transfer to the same property is replaced.
    void start(_XDisplay* display, unsigned long requestor, unsigned long property, unsigned long type,
               int format, int items, const QByteArray& data, bool dictated, qint64 nowMs);
    // Sends the next chunk when the event is a transfer's property being deleted.
    // Returns true when the event belonged to a transfer; finishedDictated is set
    // when that event completed a transfer of dictated text.
    bool handle(_XDisplay* display, const _XEvent& event, qint64 nowMs, bool& finishedDictated);
    // Gives up on requestors that stopped asking (a closed window never will).
    void dropStalled(_XDisplay* display, qint64 nowMs, qint64 idleMs);
    bool isEmpty() const { return _transfers.isEmpty(); }

private:
    struct Transfer {
        unsigned long requestor = 0;
        unsigned long property = 0;
        unsigned long type = 0;
        int format = 8;
        QByteArray data;
        qsizetype offset = 0;
        bool dictated = false;
        qint64 lastActivityMs = 0;
    };

    void finish(_XDisplay* display, qsizetype index);

    qsizetype _chunkBytes;
    QList<Transfer> _transfers;
};

}  // namespace host::x11
