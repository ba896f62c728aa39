#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

#include "host/updates/app_version.h"

namespace host::updates {

// One release in an appcast feed (RSS 2.0 with the sparkle namespace).
struct AppcastItem {
    QString title;
    // The text the version was read from, as the feed writes it: the item's
    // short (marketing) version when it has a usable one, else its build version.
    QString versionText;
    AppVersion version;
    // Where a user reads about or downloads the release: the item's <link>,
    // else its release-notes link, else the channel's <link>. May be empty.
    QUrl link;
};

struct Appcast {
    QList<AppcastItem> items;
    // Items left out because they carry no usable version (or belong to a
    // channel or another operating system).
    int skippedItems = 0;
};

// Thrown by parseAppcast for a feed that is not well-formed XML or not RSS.
class AppcastError : public std::runtime_error {
public:
    explicit AppcastError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

Appcast parseAppcast(const QByteArray& xml);

// The item with the highest version; none for an empty list.
std::optional<AppcastItem> newestItem(const QList<AppcastItem>& items);

}  // namespace host::updates
