#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "app/models/post_process_mode.h"

class BoundedHttpClient;
class SecureStore;

// What the catalogue talks to. Null members and an empty base URL take the
// app's defaults; the time limit is the product's.
struct PostProcessModesSetup {
    SecureStore* storage = nullptr;
    BoundedHttpClient* httpClient = nullptr;
    // Backend base URL without a trailing slash.
    QString backendBaseUrl;
    int refreshLimitMs = 10000;
};

// The catalogue of post-processing modes: the cached list at once, the
// backend's list after a refresh, and a change stream for listeners.
class PostProcessModesService : public QObject {
    Q_OBJECT
public:
    static inline const QString cacheKey = QStringLiteral("post_process_modes_cache_v1");

    static PostProcessModesService& instance();

    // With no store, the shared one.
    explicit PostProcessModesService(SecureStore* storage = nullptr, QObject* parent = nullptr);
    explicit PostProcessModesService(PostProcessModesSetup setup, QObject* parent = nullptr);
    ~PostProcessModesService() override;

    QList<PostProcessMode> modes() const { return _modes; }
    // The first mode with this id, or none.
    std::optional<PostProcessMode> findById(const QString& id) const;

    // Fills the catalogue from the cache once; later calls do nothing.
    QCoro::Task<> hydrateFromCache();
    // Fetches the backend's list; gives the list in force afterwards. Never fails.
    virtual QCoro::Task<QList<PostProcessMode>> refresh();

signals:
    // Each change delivers the complete new list, in a later turn of the event
    // loop; listeners that connect later do not get earlier lists.
    void modesStream(const QList<PostProcessMode>& modes);

protected:
    void _setModes(QList<PostProcessMode> modes);
    QCoro::Task<> _persistCache(QList<PostProcessMode> modes);

private:
    static PostProcessModesService& _internal();
    SecureStore& storage() const;
    BoundedHttpClient& httpClient();

    PostProcessModesSetup _setup;
    // Cleared first thing in the destructor: a request aborted while the
    // members go away must not touch them.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::unique_ptr<BoundedHttpClient> _ownHttpClient;
    QList<PostProcessMode> _modes;
    bool _hydrated = false;
};
