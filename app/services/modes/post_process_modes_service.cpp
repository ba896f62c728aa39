/*
 * Holds the list of post-processing modes in _modes and replaces it through _setModes, which also
 * queues modesStream with the new list. hydrateFromCache fills the list once from a JSON array in
 * the secure store. refresh fetches the backend's list under a time limit; on success it replaces
 * the list and saves it back to the store in a detached task, and on any failure it logs and
 * returns the current list. Both coroutines hold a copy of the shared _alive flag and check it
 * after awaiting, so they stop once the service has been destroyed.
 */
#include "app/services/modes/post_process_modes_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include "app/platform/secure_store.h"
#include "app/services/network/backend_http_client.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

namespace {

// Named, not braced at the call: g++ 12 mishandles a braced list inside co_await.
QList<QPair<QByteArray, QByteArray>> acceptJson() {
    return {{"Accept", "application/json"}};
}

// Objects of the array read as modes, in order; every other element is dropped.
QList<PostProcessMode> modesOf(const QJsonArray& array) {
    QList<PostProcessMode> modes;
    for (const QJsonValue& value : array) {
        if (value.isObject()) modes.append(PostProcessMode::fromJson(value.toObject()));
    }
    return modes;
}

// Produces the same array shape that hydrateFromCache reads back through modesOf.
QString cacheText(const QList<PostProcessMode>& modes) {
    QJsonArray array;
    for (const PostProcessMode& mode : modes) array.append(mode.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

}  // namespace

PostProcessModesService& PostProcessModesService::instance() {
    return _internal();
}

// A function-local static built with the default setup: the shared store, its own HTTP client and
// the default backend URL.
PostProcessModesService& PostProcessModesService::_internal() {
    static PostProcessModesService service;
    return service;
}

PostProcessModesService::PostProcessModesService(SecureStore* storage, QObject* parent)
    : PostProcessModesService(PostProcessModesSetup{storage, nullptr, QString(), 10000}, parent) {}

PostProcessModesService::PostProcessModesService(PostProcessModesSetup setup, QObject* parent)
    : QObject(parent), _setup(std::move(setup)) {}

PostProcessModesService::~PostProcessModesService() {
    *_alive = false;
}

SecureStore& PostProcessModesService::storage() const {
    return _setup.storage ? *_setup.storage : SecureStore::shared();
}

// An injected client is used as it is; otherwise the service builds one on first use and owns it
// from then on.
BoundedHttpClient& PostProcessModesService::httpClient() {
    if (_setup.httpClient) return *_setup.httpClient;
    if (!_ownHttpClient) _ownHttpClient = buildBoundedHttpClient();
    return *_ownHttpClient;
}

std::optional<PostProcessMode> PostProcessModesService::findById(const QString& id) const {
    // A linear scan; when ids repeat, only the first match is returned.
    for (const PostProcessMode& mode : _modes) {
        if (mode.id == id) return mode;
    }
    return std::nullopt;
}

void PostProcessModesService::_setModes(QList<PostProcessMode> modes) {
    _modes = modes;
    // Listeners hear of the change in a later turn of the event loop.
    QTimer::singleShot(0, this, [this, modes] { emit modesStream(modes); });
}

QCoro::Task<> PostProcessModesService::hydrateFromCache() {
    if (_hydrated) co_return;
    _hydrated = true;  // a failed read is not retried
    // The copy keeps the flag alive after the service is gone, so it can still be read after the
    // await.
    const std::shared_ptr<bool> self = _alive;
    std::optional<QString> failure;
    try {
        const std::optional<QString> cached = co_await storage().read(cacheKey);
        if (!*self) co_return;
        if (!cached || cached->isEmpty()) {
            qDebug().noquote() << u"🎛️ post-process modes: no cache yet"_s;
            co_return;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(cached->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        // Valid JSON that is not an array leaves the list unchanged and logs nothing.
        if (!document.isArray()) co_return;
        const QList<PostProcessMode> modes = modesOf(document.array());
        _setModes(modes);
        qDebug().noquote() << u"🎛️ post-process modes: hydrated %1 from cache"_s.arg(modes.size());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // The warning is skipped when the service died during the read.
    if (failure && *self)
        qWarning().noquote() << u"⚠️ post-process modes: cache hydrate failed: %1"_s.arg(*failure);
}

QCoro::Task<QList<PostProcessMode>> PostProcessModesService::refresh() {
    // The service may go away while the request is out (a test's, or the app's at exit).
    const std::shared_ptr<bool> self = _alive;
    const QString base = _setup.backendBaseUrl;
    // An empty base URL defers to backendUrl; otherwise the path is appended directly to the base,
    // which must lack a trailing slash.
    const QUrl url =
        base.isEmpty() ? backendUrl(u"/api/postprocess/modes"_s) : QUrl(base + u"/api/postprocess/modes"_s);
    std::optional<QString> failure;
    bool timedOut = false;
    try {
        const std::optional<int> limit = _setup.refreshLimitMs;
        HttpResponse response = co_await httpClient().getWithHeaders(url, acceptJson(), limit);
        if (!*self) co_return QList<PostProcessMode>();
        // A non-200 reply keeps the current list and does not touch the cache.
        if (response.status != 200) {
            qWarning().noquote() << u"⚠️ post-process modes: refresh failed HTTP %1"_s.arg(
                response.status);
            co_return QList<PostProcessMode>(_modes);
        }
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        // The body must be an object whose "modes" value is an array; anything else silently keeps
        // the current list.
        if (!document.isObject() || !document.object().value(u"modes"_s).isArray())
            co_return QList<PostProcessMode>(_modes);
        const QList<PostProcessMode> modes = modesOf(document.object().value(u"modes"_s).toArray());
        _setModes(modes);
        qDebug().noquote() << u"✅ post-process modes: refreshed %1 from backend"_s.arg(modes.size());
        // refresh returns without waiting for the cache write, and _persistCache logs its own
        // failures.
        runDetached(_persistCache(modes), u"post-process modes cache"_s);
        co_return QList<PostProcessMode>(modes);
    } catch (const HttpTimeoutError&) {
        timedOut = true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Once the service has died, an empty list is returned instead of reading the destroyed
    // _modes.
    if (!*self) co_return QList<PostProcessMode>();
    if (timedOut) {
        qWarning().noquote() << u"⚠️ post-process modes: refresh timed out"_s;
    } else {
        qWarning().noquote() << u"❌ post-process modes: refresh threw %1"_s.arg(failure.value_or(QString()));
    }
    co_return QList<PostProcessMode>(_modes);
}

QCoro::Task<> PostProcessModesService::_persistCache(QList<PostProcessMode> modes) {
    std::optional<QString> failure;
    try {
        // A failed write is caught and logged rather than passed on, because this task runs
        // detached with no caller to receive it.
        co_await storage().write(cacheKey, cacheText(modes));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure)
        qWarning().noquote() << u"⚠️ post-process modes: cache persist failed: %1"_s.arg(*failure);
}
