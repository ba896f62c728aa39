#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class SecureStore;

// A named rewrite the backend can apply to a finished transcript.
struct PostProcessMode {
    QString id;
    QString name;
    QString displayLabel;
    QString colorHex;
    QString defaultHotkey;
    QString targetLanguage;

    QJsonObject toJson() const;
    // A missing or null member reads as "".
    static PostProcessMode fromJson(const QJsonObject& json);
    QString toString() const;

    bool operator==(const PostProcessMode&) const = default;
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

    QList<PostProcessMode> modes() const { return _modes; }
    // The first mode with this id, or none.
    std::optional<PostProcessMode> findById(const QString& id) const;

    // Fills the catalogue from the cache once; later calls do nothing.
    QCoro::Task<> hydrateFromCache();
    // The list in force afterwards. Never fails.
    virtual QCoro::Task<QList<PostProcessMode>> refresh();

signals:
    // Each change delivers the complete new list, in a later turn of the event loop.
    void modesStream(const QList<PostProcessMode>& modes);

protected:
    void _setModes(QList<PostProcessMode> modes);

private:
    SecureStore& storage() const;

    SecureStore* _storage;
    QList<PostProcessMode> _modes;
    bool _hydrated = false;
};
