/*
 * Runs one update check per checkForUpdates call. It vets the feed address, then starts a GET
 * whose reply is guarded by a single-shot deadline, a redirect check and a size check; each guard
 * aborts the reply after tagging it with a reason. When the reply finishes, finish turns it into
 * either a failure text or a body. evaluate parses that body, compares the newest release with the
 * running version, and then either calls didFindValidUpdate and emits updateFound or calls
 * reportNoUpdate. Each refusal and failure path logs one warning and ends in reportNoUpdate.
 */
#include "host/updates/appcast_updater.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace host::updates {

namespace {
// The network layer fails the reply once a fetch needs more redirects than this.
constexpr int kMaxRedirects = 5;

// The logged form of an address leaves out user info, query and fragment, so credentials or tokens
// in a feed address do not reach the log.
QString describe(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Marks a reply that this updater aborted and why, so `finished` can tell a
// time-out or an oversized feed from a network failure.
const char* const kAbortReason = "quillonAbortReason";
}  // namespace

AppcastUpdater::AppcastUpdater(Settings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _network(new QNetworkAccessManager(this)) {
    // Under this policy a redirect is followed only after the reply emits redirectAllowed. The
    // redirected handler in checkForUpdates does that once it has checked the target.
    _network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

AppcastUpdater::~AppcastUpdater() = default;

void AppcastUpdater::setDelegate(Delegate delegate) {
    _delegate = std::move(delegate);
}

bool AppcastUpdater::isAllowedFeedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void AppcastUpdater::checkForUpdates() {
    const QUrl feed = _settings.feedUrl;
    if (feed.isEmpty()) {
        qWarning().noquote() << "⚠️ Update check: no update feed configured";
        reportNoUpdate();
        return;
    }
    if (!isAllowedFeedUrl(feed)) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ Update check refused: the feed must be an https address (%1)")
                                    .arg(describe(feed));
        reportNoUpdate();
        return;
    }

    QNetworkRequest request(feed);
    // A chain longer than kMaxRedirects ends in a network error, which finished reports as a
    // failure.
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setRawHeader("Accept", "application/rss+xml, application/xml;q=0.9, text/xml;q=0.8, */*;q=0.1");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Quillon/%1").arg(_settings.currentVersion));
    QNetworkReply* reply = _network->get(request);

    // The whole check has one deadline, however slowly the bytes trickle in.
    auto* deadline = new QTimer(reply);
    // The timer is a child of the reply, so it is deleted with the reply and cannot fire on a
    // reply that is gone.
    deadline->setSingleShot(true);
    // The reason is set before abort because abort makes finished fire. The text is in seconds, so
    // the default 20000 ms reads as 20 s.
    connect(deadline, &QTimer::timeout, reply, [reply, this] {
        reply->setProperty(kAbortReason,
                           QStringLiteral("no answer within %1 s").arg(_settings.timeoutMs / 1000.0));
        reply->abort();
    });
    deadline->start(_settings.timeoutMs);

    // Each hop is checked, so an https feed cannot be redirected to plain http on another host.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isAllowedFeedUrl(target)) {
            emit reply->redirectAllowed();
        } else {
            reply->setProperty(kAbortReason,
                               QStringLiteral("redirected to %1, which is not https").arg(describe(target)));
            reply->abort();
        }
    });
    // This aborts as soon as either the bytes received or the announced total passes the limit.
    // With the default 2 MiB, a 3 MB Content-Length is refused at the first progress report. An
    // unknown total arrives as -1, so then only the received count can trip it.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, this](qint64 received, qint64 total) {
        if (received > _settings.maxFeedBytes || total > _settings.maxFeedBytes) {
            reply->setProperty(
                kAbortReason, QStringLiteral("the feed is larger than %1 bytes").arg(_settings.maxFeedBytes));
            reply->abort();
        }
    });
    // deleteLater only schedules deletion, so the property, error and body read below stay valid
    // for the rest of this handler.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // An aborted reply also carries OperationCanceledError. Checking the recorded reason first
        // reports the real cause instead.
        const QString aborted = reply->property(kAbortReason).toString();
        if (!aborted.isEmpty()) {
            finish(reply, aborted);
        } else if (reply->error() != QNetworkReply::NoError) {
            // The status is read when a server answered, so a 404 is reported as HTTP 404. Without
            // an HTTP response it reads 0, and the network error text is used.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            finish(reply, status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        } else {
            finish(reply, {});
        }
    });
}

void AppcastUpdater::finish(QNetworkReply* reply, const QString& failure) {
    if (!failure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("⚠️ Update check failed: %1 (%2)")
                                    .arg(failure, describe(reply->request().url()));
        reportNoUpdate();
        return;
    }
    // Nothing was read from the reply before this point, so readAll returns the whole body.
    evaluate(reply->readAll());
}

void AppcastUpdater::evaluate(const QByteArray& body) {
    const QString feed = describe(_settings.feedUrl);
    // The running version is parsed first, so an unparseable one ends the check before the feed is
    // even parsed.
    const std::optional<AppVersion> current = AppVersion::parse(_settings.currentVersion);
    if (!current) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ Update check: the running version \"%1\" cannot be compared")
                                    .arg(_settings.currentVersion);
        reportNoUpdate();
        return;
    }
    Appcast appcast;
    try {
        appcast = parseAppcast(body);
    } catch (const AppcastError& e) {
        qWarning().noquote()
            << QStringLiteral("⚠️ Update check failed: malformed feed: %1 (%2)").arg(e.message(), feed);
        reportNoUpdate();
        return;
    }
    // Only items that survived parseAppcast's filtering are compared, so a feed of only skipped
    // items lands in the no-release branch.
    const std::optional<AppcastItem> newest = newestItem(appcast.items);
    if (!newest) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ Update check: the feed lists no release for this system (%1)")
                                    .arg(feed);
        reportNoUpdate();
        return;
    }
    // An equal version counts as up to date, so an update is reported only for a strictly newer
    // release.
    if (current->compare(newest->version) >= 0) {
        qInfo().noquote() << QStringLiteral("✅ Update check: %1 is up to date (newest release %2)")
                                 .arg(_settings.currentVersion, newest->versionText);
        reportNoUpdate();
        return;
    }
    qInfo().noquote() << QStringLiteral("⬇️ Update check: %1 is available (running %2)")
                             .arg(newest->versionText, _settings.currentVersion);
    // The delegate callback is optional, while the signal is emitted regardless; both receive the
    // feed's own version text.
    if (_delegate.didFindValidUpdate) _delegate.didFindValidUpdate(newest->versionText);
    emit updateFound(*newest);
}

void AppcastUpdater::reportNoUpdate() {
    // An unset didNotFindUpdate callback makes a no-update outcome silent apart from the log line.
    if (_delegate.didNotFindUpdate) _delegate.didNotFindUpdate();
}

}  // namespace host::updates
