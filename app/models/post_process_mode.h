#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "app/utils/hotkey_notation.h"

// A named rewrite the backend can apply to a finished transcript. Every field
// is a string; a member missing from the backend's JSON reads as "".
struct PostProcessMode {
    QString id;
    QString name;
    // Short label shown on the recording overlay while the mode is in use.
    QString displayLabel;
    // Accent colour ("#FF3B30"), handed to the host as is.
    QString colorHex;
    // Combination string ("Ctrl+Shift+K"), or "" for none.
    QString defaultHotkey;
    QString targetLanguage;

    // The six members, each a string.
    QJsonObject toJson() const;
    // A missing or null member reads as "".
    static PostProcessMode fromJson(const QJsonObject& json);
    // "PostProcessMode(id: …, name: …, hotkey: …)"
    QString toString() const;
    // The mode's hotkey as modifiers and key, or none when it is empty or has no modifier.
    std::optional<hotkey::ParsedHotkey> parseHotkey() const;

    bool operator==(const PostProcessMode&) const = default;
};
