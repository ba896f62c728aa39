#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>

#include "server/server_store.h"
#include "server/speech_keys.h"

struct ApiRequest {
    QByteArray method;  // "GET", "POST", ...
    QString path;
    QByteArray contentType;
    QByteArray body;
};

struct ApiReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// Every backend endpoint the app calls, on the server's store. Identity comes
// from the caller (the bearer token's subject); a body that names another
// user is refused.
class BackendApi {
public:
    using Clock = std::function<QDateTime()>;

    // A negative allowance is no limit; otherwise no speech key is issued once it is used up.
    BackendApi(ServerStore& store, SpeechKeys& keys, qint64 monthlyAllowanceSeconds, Clock clock = {});

    // The time stamp a preferences save records; the main clock when unset.
    void setPreferencesClock(Clock clock);

    // Stored preferences as the endpoints answer them.
    static QJsonObject preferencesJson(const StoredPreferences& preferences);

    // Seconds `subject` may still dictate this month; negative: no limit.
    qint64 remainingSeconds(const QString& subject);

    // Paths that need a signed-in caller.
    static bool needsIdentity(const QString& path);
    // `subject` is the caller's identity; empty for the public paths.
    ApiReply handle(const ApiRequest& request, const QString& subject);

private:
    ApiReply quillonKey(const ApiRequest& request, const QString& subject);
    ApiReply token(const ApiRequest& request, const QString& subject);
    ApiReply saveDuration(const ApiRequest& request, const QString& subject);
    ApiReply users(const ApiRequest& request, const QString& subject);
    ApiReply userData(const ApiRequest& request, const QString& subject);
    ApiReply usageHistory(const ApiRequest& request, const QString& subject);
    ApiReply preferencesGet(const ApiRequest& request, const QString& subject);
    ApiReply preferencesSave(const ApiRequest& request, const QString& subject);
    ApiReply modes(const ApiRequest& request, const QString& subject);
    ApiReply postProcessRun(const ApiRequest& request, const QString& subject);
    qint64 usedThisMonth(const QString& subject);

    ServerStore& m_store;
    SpeechKeys& m_keys;
    qint64 m_allowance;
    Clock m_clock;
    Clock m_preferencesClock;
};
