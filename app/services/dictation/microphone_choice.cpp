/*
 * Converts the microphone priority list to and from its stored JSON text and builds the settings
 * rows from it. fromStored never fails: anything it cannot read becomes an empty list. rows merges
 * the stored list with the devices connected now.
 */
#include "app/services/dictation/microphone_choice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace microphone_choice {

QString toStored(const QList<MicrophoneChoice>& choices) {
    QJsonArray list;
    for (const MicrophoneChoice& choice : choices) {
        list.append(QJsonObject{{QStringLiteral("id"), choice.id},
                                {QStringLiteral("description"), choice.description}});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

QList<MicrophoneChoice> fromStored(const QString& text) {
    QList<MicrophoneChoice> choices;
    QSet<QString> seen;
    // An unparseable text, or a document whose top level is not an array, gives an empty array and
    // so an empty list.
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        // The first entry for an id wins; e.g. ids a, b, a give a and b, with a's first
        // description.
        if (id.isEmpty() || seen.contains(id)) continue;
        seen.insert(id);
        choices.append({id, entry.value(QStringLiteral("description")).toString()});
    }
    return choices;
}

QStringList ids(const QList<MicrophoneChoice>& choices) {
    QStringList list;
    for (const MicrophoneChoice& choice : choices) list << choice.id;
    return list;
}

QList<MicrophoneRow> rows(const QList<MicrophoneChoice>& listed, const QList<MicrophoneChoice>& present) {
    QList<MicrophoneRow> result;
    const QStringList listedIds = ids(listed);
    for (const MicrophoneChoice& choice : listed) {
        // Starts as listed but absent with the stored description; a connected device with the
        // same id replaces it with its current name.
        MicrophoneRow row{choice.id, choice.description, true, false};
        for (const MicrophoneChoice& device : present) {
            if (device.id != choice.id) continue;
            row.present = true;
            row.description = device.description;
        }
        result << row;
    }
    // Connected devices missing from the list follow, marked not listed and present.
    for (const MicrophoneChoice& device : present) {
        if (!listedIds.contains(device.id))
            result << MicrophoneRow{device.id, device.description, false, true};
    }
    return result;
}

}  // namespace microphone_choice
