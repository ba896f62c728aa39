/*
 * Runs the sending side of X selection INCR transfers, several at once. start forgets any earlier
 * transfer to the same window and property, records a new one and writes the INCR announcement;
 * the owner's event loop then passes every event to handle, which answers each deletion of a
 * transfer's property with the next chunk, and an empty chunk ends the transfer. dropStalled,
 * called periodically, removes transfers idle past a limit. finish removes one transfer and stops
 * watching the requestor's window once no other transfer goes there.
 */
#include "host/platform/x11/incremental_sender.h"

#include <algorithm>

// Xlib defines Bool, Status and None: it comes after every Qt header.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace host::x11 {

// Example: format 32 where long is 8 bytes gives 8, so 100 items take 800 bytes of data; any
// format other than 16 or 32 counts 1 byte per item.
int propertyItemBytes(int format) {
    switch (format) {
        case 16:
            return int(sizeof(short));
        case 32:
            return int(sizeof(long));
        default:
            return 1;
    }
}

void IncrementalSender::start(Display* display, unsigned long requestor, unsigned long property,
                              unsigned long type, int format, int items, const QByteArray& data,
                              bool dictated, qint64 nowMs) {
    // A new request to the same window and property replaces the old transfer, so handle never
    // meets two matches.
    for (qsizetype i = 0; i < _transfers.size(); ++i) {
        if (_transfers[i].requestor == requestor && _transfers[i].property == property) {
            _transfers.removeAt(i);
            break;
        }
    }
    // Before the announcement: its deletion is the request for the first chunk.
    XSelectInput(display, requestor, PropertyChangeMask);
    // The announced size counts bytes as sent (format / 8 per item), not Xlib's longs: 100
    // format-32 items announce 400 bytes though data holds 800.
    const long size = long(items) * (format / 8);
    XChangeProperty(display, requestor, property, XInternAtom(display, "INCR", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    _transfers.append(Transfer{requestor, property, type, format, data, 0, dictated, nowMs});
}

bool IncrementalSender::handle(Display* display, const XEvent& event, qint64 nowMs, bool& finishedDictated) {
    finishedDictated = false;
    if (event.type != PropertyNotify || event.xproperty.state != PropertyDelete) return false;
    qsizetype index = -1;
    for (qsizetype i = 0; i < _transfers.size() && index < 0; ++i) {
        if (_transfers[i].requestor == event.xproperty.window &&
            _transfers[i].property == event.xproperty.atom)
            index = i;
    }
    if (index < 0) return false;
    Transfer& transfer = _transfers[index];
    transfer.lastActivityMs = nowMs;
    const int itemSize = propertyItemBytes(transfer.format);
    // Items per chunk round down, with at least one so a chunk limit smaller than one item still
    // moves on. Example: 1,048,576 chunk bytes and 8-byte items give 131,072 items.
    const qsizetype chunkItems = std::max<qsizetype>(1, _chunkBytes / itemSize);
    const qsizetype remainingItems = (transfer.data.size() - transfer.offset) / itemSize;
    const qsizetype items = std::min(chunkItems, remainingItems);
    // Written as a new value even when empty: the empty one is the end.
    XChangeProperty(
        display, transfer.requestor, transfer.property, transfer.type, transfer.format, PropModeReplace,
        reinterpret_cast<const unsigned char*>(transfer.data.constData() + transfer.offset), int(items));
    // The offset advances in Xlib bytes, matching the layout of data.
    transfer.offset += items * itemSize;
    // The write above was the empty end marker, so the transfer is complete; finishedDictated
    // tells the caller whether it carried dictated text.
    if (items == 0) {
        finishedDictated = transfer.dictated;
        finish(display, index);
    }
    // Sends the chunk at once; no Xlib call made here would flush it otherwise.
    XFlush(display);
    return true;
}

void IncrementalSender::dropStalled(Display* display, qint64 nowMs, qint64 idleMs) {
    // Walks backwards so that removing an entry never shifts one not yet checked.
    for (qsizetype i = _transfers.size() - 1; i >= 0; --i) {
        if (nowMs - _transfers[i].lastActivityMs > idleMs) finish(display, i);
    }
    XFlush(display);
}

// Called after the last chunk or when a transfer stalls; the index must be valid.
void IncrementalSender::finish(Display* display, qsizetype index) {
    const unsigned long requestor = _transfers[index].requestor;
    _transfers.removeAt(index);
    for (const Transfer& other : _transfers) {
        if (other.requestor == requestor) return;
    }
    // The requestor's window is not ours: stop watching it once nothing goes there.
    XSelectInput(display, requestor, NoEventMask);
}

}  // namespace host::x11
