#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace host::updates {

// A release version as feeds and builds write it: dot-separated numbers, maybe
// after a "v", maybe followed by a pre-release tag ("1.10.2", "v2.0", "1.3.0-beta.2",
// "2.0b1") or build metadata after "+" (ignored). Numbers compare as numbers, so
// 1.10 is newer than 1.9, and missing components count as zero (1.2 == 1.2.0).
// A pre-release comes before its release.
class AppVersion {
public:
    // None when the text does not start with a number.
    static std::optional<AppVersion> parse(const QString& text);

    // <0, 0 or >0 as this version is older than, equal to or newer than `other`.
    int compare(const AppVersion& other) const;
    bool operator<(const AppVersion& other) const { return compare(other) < 0; }
    bool operator==(const AppVersion& other) const { return compare(other) == 0; }

private:
    // Digits only, without leading zeros and without trailing zero components,
    // compared by value however long they are.
    QStringList _numbers;
    QString _preRelease;
};

}  // namespace host::updates
