/*
 * Reads an RSS appcast feed into release items and picks the newest one. parseAppcast walks the
 * root rss element, each channel in it and each item in those channels, gathering raw fields into
 * a RawItem through readItem. Only after the whole document has read without an XML error does it
 * turn raw items into AppcastItems. In that step it chooses a version text and a web link, and it
 * drops items that sit on a channel, have no parseable version or offer no enclosure for this
 * system. newestItem then scans the kept items by version, and malformed XML or a non-rss root
 * raises AppcastError.
 */
#include "host/updates/appcast.h"

#include <QXmlStreamReader>

namespace host::updates {

namespace {
// Elements and attributes from the sparkle namespace are matched against this URI, while plain RSS
// elements must carry no namespace at all.
const QString kSparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
// An enclosure's os attribute is compared with this without regard to case, and an enclosure with
// no os attribute counts for every system.
const QString kThisOs = QStringLiteral("linux");

// Everything readItem gathers from one item, unchecked. parseAppcast decides later whether it
// becomes an AppcastItem, and the two enclosure counts let an item without enclosures still count
// as meant for this system.
struct RawItem {
    QString title;
    QString link;
    QString releaseNotesLink;
    QString version;
    QString shortVersion;
    QString enclosureVersion;
    QString enclosureShortVersion;
    bool onChannel = false;
    int enclosures = 0;
    int enclosuresForThisOs = 0;
};

// An element in any namespace, such as an atom link, never matches here, so it is skipped instead
// of being read as the RSS link.
bool isRss(const QXmlStreamReader& reader, QLatin1StringView name) {
    return reader.namespaceUri().isEmpty() && reader.name() == name;
}

bool isSparkle(const QXmlStreamReader& reader, QLatin1StringView name) {
    return reader.namespaceUri() == kSparkle && reader.name() == name;
}

// SkipChildElements keeps only the element's own text and drops the content of child elements. The
// reader is left past the element's end tag.
QString text(QXmlStreamReader& reader) {
    return reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
}

// Expects the reader on an item's start tag. readNextStartElement returns false at the item's end
// tag, so the loop stops there. A repeated element overwrites the earlier one, so a second title
// wins.
RawItem readItem(QXmlStreamReader& reader) {
    RawItem item;
    while (reader.readNextStartElement()) {
        if (isRss(reader, QLatin1StringView("title"))) {
            item.title = text(reader);
        } else if (isRss(reader, QLatin1StringView("link"))) {
            item.link = text(reader);
        } else if (isSparkle(reader, QLatin1StringView("version"))) {
            item.version = text(reader);
        } else if (isSparkle(reader, QLatin1StringView("shortVersionString"))) {
            item.shortVersion = text(reader);
        } else if (isSparkle(reader, QLatin1StringView("releaseNotesLink"))) {
            item.releaseNotesLink = text(reader);
        } else if (isSparkle(reader, QLatin1StringView("channel"))) {
            // Any non-empty sparkle channel value marks the item as belonging to a separate
            // channel, and parseAppcast skips it.
            item.onChannel = !text(reader).isEmpty();
        } else if (isRss(reader, QLatin1StringView("enclosure"))) {
            const QXmlStreamAttributes attributes = reader.attributes();
            ++item.enclosures;
            const QString os = attributes.value(kSparkle, QStringLiteral("os")).trimmed().toString();
            if (os.isEmpty() || os.compare(kThisOs, Qt::CaseInsensitive) == 0) ++item.enclosuresForThisOs;
            // Only the first enclosure with a non-empty version supplies it. An enclosure whose
            // version is empty leaves the slot open for the next one.
            if (item.enclosureVersion.isEmpty())
                item.enclosureVersion =
                    attributes.value(kSparkle, QStringLiteral("version")).trimmed().toString();
            if (item.enclosureShortVersion.isEmpty())
                item.enclosureShortVersion =
                    attributes.value(kSparkle, QStringLiteral("shortVersionString")).trimmed().toString();
            // Only the attributes are used, so the enclosure's body is skipped whole.
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    return item;
}

// Only web pages are offered to the browser.
QUrl webLink(const QString& text) {
    // StrictMode refuses text holding characters a URL may not contain instead of repairing it. A
    // relative path has no host and is refused by the next line.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") ? url : QUrl();
}
}  // namespace

Appcast parseAppcast(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    QList<RawItem> rawItems;
    QString channelLink;
    if (reader.readNextStartElement()) {
        if (!isRss(reader, QLatin1StringView("rss")))
            throw AppcastError(
                QStringLiteral("not an RSS feed (root element <%1>)").arg(reader.qualifiedName()));
        while (reader.readNextStartElement()) {
            // Children of rss other than channel are skipped whole. Several channels all add
            // items, and the last channel link read wins.
            if (!isRss(reader, QLatin1StringView("channel"))) {
                reader.skipCurrentElement();
                continue;
            }
            while (reader.readNextStartElement()) {
                if (isRss(reader, QLatin1StringView("item"))) {
                    rawItems.append(readItem(reader));
                } else if (isRss(reader, QLatin1StringView("link"))) {
                    channelLink = text(reader);
                } else {
                    reader.skipCurrentElement();
                }
            }
        }
    }
    // Read to the end: whatever follows the root element must be well-formed too.
    while (!reader.atEnd() && !reader.hasError()) reader.readNext();
    // The line and column are where the reader stopped, so they point at the first bad spot, even
    // one after the root element.
    if (reader.hasError()) {
        throw AppcastError(QStringLiteral("%1 (line %2, column %3)")
                               .arg(reader.errorString())
                               .arg(reader.lineNumber())
                               .arg(reader.columnNumber()));
    }

    Appcast appcast;
    for (const RawItem& raw : std::as_const(rawItems)) {
        // An item with no enclosures counts as meant for every system. One with enclosures needs
        // at least one that names this system or no system.
        const bool forThisOs = raw.enclosures == 0 || raw.enclosuresForThisOs > 0;
        std::optional<AppVersion> version;
        QString versionText;
        // The order is short version, enclosure short version, build version, enclosure build
        // version, and the first text AppVersion::parse accepts wins. For example, an empty
        // shortVersionString and a build version of 512 give versionText 512, if parse accepts it.
        for (const QString& candidate :
             {raw.shortVersion, raw.enclosureShortVersion, raw.version, raw.enclosureVersion}) {
            if ((version = AppVersion::parse(candidate))) {
                versionText = candidate;
                break;
            }
        }
        // skippedItems counts all three reasons together, so the caller cannot tell them apart.
        if (!version || raw.onChannel || !forThisOs) {
            ++appcast.skippedItems;
            continue;
        }
        AppcastItem item{raw.title, versionText, *version, {}};
        // This takes the first candidate webLink accepts. If none qualifies, link stays an empty,
        // invalid QUrl.
        for (const QString& candidate : {raw.link, raw.releaseNotesLink, channelLink}) {
            if ((item.link = webLink(candidate)).isValid()) break;
        }
        appcast.items.append(item);
    }
    return appcast;
}

std::optional<AppcastItem> newestItem(const QList<AppcastItem>& items) {
    std::optional<AppcastItem> newest;
    for (const AppcastItem& item : items) {
        // The strict less-than keeps the first of equal versions, so with two items both at 2.0
        // the earlier one in the feed is returned.
        if (!newest || newest->version < item.version) newest = item;
    }
    return newest;
}

}  // namespace host::updates
