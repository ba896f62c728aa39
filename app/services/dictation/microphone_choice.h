#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One microphone in the user's priority list: the device's stable id, and its
// name as last seen, shown while it is not connected.
struct MicrophoneChoice {
    QString id;
    QString description;
    bool operator==(const MicrophoneChoice&) const = default;
};

// One line of the settings' list.
struct MicrophoneRow {
    QString id;
    QString description;
    bool listed = false;   // in the priority list
    bool present = false;  // connected now
};

namespace microphone_choice {

// Stored as JSON text: [{"id": …, "description": …}, …], best first.
QString toStored(const QList<MicrophoneChoice>& choices);
// Unreadable text, entries without an id and repeated ids are left out.
QList<MicrophoneChoice> fromStored(const QString& text);
QStringList ids(const QList<MicrophoneChoice>& choices);

// The listed microphones in their order (present ones under their current
// name), then the connected ones not listed, in the system's order.
QList<MicrophoneRow> rows(const QList<MicrophoneChoice>& listed, const QList<MicrophoneChoice>& present);

}  // namespace microphone_choice
