#include "server/backend_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <optional>

#include "server/billing_page.h"

namespace {

// This produces one-line JSON with no whitespace.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// For example, error(404, "Not found") gives the body {"IsError":true,"Error":"Not found"}.
ApiReply error(int status, const QString& message) {
    return {status,
            compact(QJsonObject{{QStringLiteral("IsError"), true}, {QStringLiteral("Error"), message}})};
}

ApiReply ok(const QJsonObject& object) {
    return {200, compact(object)};
}

// A request that cannot be served as sent: status and message.
struct Refusal {
    int status;
    QString message;
};

// The media type alone, lower case: "application/jsonx" is not JSON.
QByteArray mediaType(const QByteArray& contentType) {
    // Parameters are dropped and case folded, so "Application/JSON; charset=utf-8" gives
    // application/json.
    return contentType.split(';').first().trimmed().toLower();
}

// object is meaningful only when refusal is empty.
struct JsonBody {
    QJsonObject object;
    std::optional<Refusal> refusal;
};

// The JSON object body, with its identity member (when given) matching the caller.
JsonBody jsonBody(const ApiRequest& request, const char* identity, const QString& subject) {
    if (mediaType(request.contentType) != "application/json")
        return {{}, Refusal{400, QStringLiteral("Content-Type must be application/json")}};
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    // Arrays, scalars and unparseable text are all refused alike.
    if (!document.isObject()) return {{}, Refusal{400, QStringLiteral("Body must be a JSON object")}};
    const QJsonObject body = document.object();
    if (identity) {
        const QJsonValue value = body.value(QLatin1String(identity));
        if (!value.isString() || value.toString().isEmpty())
            return {
                {},
                Refusal{400,
                        QStringLiteral("\"%1\" must be a non-empty string").arg(QLatin1String(identity))}};
        // A well-formed body naming another user gets 401, not 400.
        if (value.toString() != subject)
            return {{}, Refusal{401, QStringLiteral("The access token belongs to another user")}};
    }
    return {body, std::nullopt};
}

struct FormBody {
    QUrlQuery fields;
    std::optional<Refusal> refusal;
};

FormBody formBody(const ApiRequest& request, const char* identity, const QString& subject) {
    if (mediaType(request.contentType) != "application/x-www-form-urlencoded")
        return {{}, Refusal{400, QStringLiteral("Content-Type must be application/x-www-form-urlencoded")}};
    // '+' is a space in form bodies; QUrlQuery would keep it.
    QByteArray body = request.body;
    // For example, name=Ada+Lovelace reads as Ada Lovelace. A literal plus arrives as %2B and is
    // only decoded after this swap, so it survives.
    body.replace('+', ' ');
    QUrlQuery fields(QString::fromUtf8(body));
    // FullyDecoded turns percent escapes into characters. A missing field reads as empty and is
    // refused as missing.
    const QString claimed = fields.queryItemValue(QLatin1String(identity), QUrl::FullyDecoded);
    if (claimed.isEmpty())
        return {{},
                Refusal{400, QStringLiteral("Form field \"%1\" is required").arg(QLatin1String(identity))}};
    if (claimed != subject)
        return {{}, Refusal{401, QStringLiteral("The access token belongs to another user")}};
    return {fields, std::nullopt};
}

QString field(const QUrlQuery& fields, const char* name) {
    return fields.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// This is all or nothing: one non-string entry, as in ["en", 3], rejects the whole value, while an
// empty array gives an empty list.
std::optional<QStringList> stringArray(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return std::nullopt;
        list.append(entry.toString());
    }
    return list;
}

}  // namespace

BackendApi::BackendApi(ServerStore& store, SpeechKeys& keys, qint64 monthlyAllowanceSeconds, Clock clock)
    : m_store(store), m_keys(keys), m_allowance(monthlyAllowanceSeconds), m_clock(std::move(clock)) {
    // Without a clock the real UTC time is used.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

void BackendApi::setPreferencesClock(Clock clock) {
    m_preferencesClock = std::move(clock);
}

// updatedAt is JSON null when no time was ever stored.
QJsonObject BackendApi::preferencesJson(const StoredPreferences& preferences) {
    return QJsonObject{
        {QStringLiteral("languageHints"), QJsonArray::fromStringList(preferences.languageHints)},
        {QStringLiteral("contextTerms"), QJsonArray::fromStringList(preferences.contextTerms)},
        {QStringLiteral("updatedAt"),
         preferences.updatedAt.isEmpty() ? QJsonValue() : QJsonValue(preferences.updatedAt)},
    };
}

// This is a plain prefix test, so /api/users qualifies while /api without the slash, / and
// /Billing do not.
bool BackendApi::needsIdentity(const QString& path) {
    return path.startsWith(QLatin1String("/api/"));
}

ApiReply BackendApi::handle(const ApiRequest& request, const QString& subject) {
    using Handler = ApiReply (BackendApi::*)(const ApiRequest&, const QString&);
    struct Route {
        const char* method;
        const char* path;
        Handler handler;
    };
    // The table is built once. Every route but the modes listing is POST.
    static const Route routes[] = {
        {"POST", "/api/auth/quillon-key", &BackendApi::quillonKey},
        {"POST", "/api/audio/token", &BackendApi::token},
        {"POST", "/api/audio/saveDuration", &BackendApi::saveDuration},
        {"POST", "/api/users", &BackendApi::users},
        {"POST", "/api/users/userdata", &BackendApi::userData},
        {"POST", "/api/transcripts/usage-history", &BackendApi::usageHistory},
        {"POST", "/api/users/desktop-preferences/get", &BackendApi::preferencesGet},
        {"POST", "/api/users/desktop-preferences/save", &BackendApi::preferencesSave},
        {"GET", "/api/postprocess/modes", &BackendApi::modes},
        {"POST", "/api/postprocess/run", &BackendApi::postProcessRun},
    };
    // The root and billing pages are answered before the route table, so they need no signed-in
    // subject.
    if (request.path == u"/" && request.method == "GET")
        return ok(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    if (request.path == u"/Billing" && request.method == "GET") {
        return {200, billingPageHtml(m_allowance), "text/html; charset=utf-8"};
    }
    for (const Route& route : routes) {
        // Paths must match exactly, so /api/users/ with a trailing slash falls through to 404.
        if (request.path != QLatin1String(route.path)) continue;
        // A known path with the wrong method gets 405 before the sign-in check, so an anonymous
        // GET to a POST route sees 405, not 401.
        if (request.method != route.method) return error(405, QStringLiteral("Method not allowed"));
        if (subject.isEmpty()) return error(401, QStringLiteral("Sign-in required"));
        // Only StoreError becomes a logged 500, and other exceptions leave handle.
        try {
            return (this->*route.handler)(request, subject);
        } catch (const StoreError& failure) {
            qCritical().noquote() << "❌ store:" << failure.what();
            return error(500, QStringLiteral("The server could not store or read its data"));
        }
    }
    return error(404, QStringLiteral("Not found"));
}

ApiReply BackendApi::quillonKey(const ApiRequest& request, const QString& subject) {
    const FormBody form = formBody(request, "authID", subject);
    if (form.refusal) return error(form.refusal->status, form.refusal->message);
    // remainingSeconds gives -1 for no limit, so only exactly zero refuses. With an allowance of
    // 3600 and 4000 seconds used, the remainder clamps to 0 and the answer is 402.
    if (remainingSeconds(subject) == 0)
        return error(402, QStringLiteral("The dictation allowance for this month is used up"));
    return ok(QJsonObject{{QStringLiteral("api_key"), m_keys.issue(subject)}});
}

ApiReply BackendApi::token(const ApiRequest& request, const QString& subject) {
    const FormBody form = formBody(request, "authID", subject);
    if (form.refusal) return error(form.refusal->status, form.refusal->message);
    if (field(form.fields, "token").isEmpty())
        return error(400, QStringLiteral("Form field \"token\" is required"));
    // tokenText must itself parse as a JSON object. Its content is checked but then discarded.
    if (!QJsonDocument::fromJson(field(form.fields, "tokenText").toUtf8()).isObject())
        return error(400, QStringLiteral("\"tokenText\" must be a JSON object"));
    // Transcripts are not kept: nothing on this server needs them.
    return ok(QJsonObject{{QStringLiteral("IsError"), false}});
}

ApiReply BackendApi::saveDuration(const ApiRequest& request, const QString& subject) {
    const JsonBody json = jsonBody(request, "authID", subject);
    if (json.refusal) return error(json.refusal->status, json.refusal->message);
    const QJsonValue duration = json.object.value(u"durationSeconds");
    // The fallback of -1 makes a missing or non-numeric value read as negative. isDouble is still
    // required, because QJsonDocument stores every number as a double.
    const double seconds = duration.toDouble(-1);
    // This accepts whole numbers from 0 up to a leap year of seconds, 31622400, so 12.5 or -3 is
    // refused.
    if (!duration.isDouble() || seconds < 0 || seconds != std::floor(seconds) || seconds > 366.0 * 24 * 3600)
        return error(400, QStringLiteral("\"durationSeconds\" must be a whole number of seconds"));
    const QJsonValue key = json.object.value(u"token");
    if (!key.isString()) return error(400, QStringLiteral("\"token\" must be a string"));
    // The store receives only the hash of the key the client sent, and it returns the duration it
    // measured for that stream, if it has one.
    const auto measured =
        m_store.reportDuration(subject, SpeechKeys::hashOf(key.toString()), qint64(seconds), m_clock());
    // The measurement stands; a client that says otherwise is worth a look.
    if (measured && std::abs(*measured - seconds) > 1.5) {
        qWarning().noquote() << QStringLiteral("⚠️ usage: %1 reported %2 s for a stream measured at %3 s")
                                    .arg(subject)
                                    .arg(seconds)
                                    .arg(*measured, 0, 'f', 1);
    }
    return ok(QJsonObject{{QStringLiteral("IsError"), false}});
}

ApiReply BackendApi::users(const ApiRequest& request, const QString& subject) {
    const FormBody form = formBody(request, "authentikId", subject);
    if (form.refusal) return error(form.refusal->status, form.refusal->message);
    // A missing email or name field is passed on as an empty string.
    m_store.upsertUser(subject, field(form.fields, "email"), field(form.fields, "name"), m_clock());
    return ok(QJsonObject{{QStringLiteral("IsError"), false}, {QStringLiteral("Error"), QJsonValue()}});
}

ApiReply BackendApi::userData(const ApiRequest& request, const QString& subject) {
    const JsonBody json = jsonBody(request, "subid", subject);
    if (json.refusal) return error(json.refusal->status, json.refusal->message);
    // The app reads 0 as "no monthly limit".
    const QJsonObject subData{
        {QStringLiteral("planName"), QStringLiteral("Local")},
        {QStringLiteral("planID"), QStringLiteral("local")},
        {QStringLiteral("maxAllowedSeconds"), std::max<qint64>(m_allowance, 0)},
        {QStringLiteral("currentMonthUsageSeconds"), usedThisMonth(subject)},
        {QStringLiteral("hourPackRemainingSeconds"), 0},
        {QStringLiteral("isOrganizationBilling"), false},
        {QStringLiteral("isOrganizationOwner"), false},
        {QStringLiteral("organizationMemberCount"), 0},
    };
    return ok(QJsonObject{{QStringLiteral("IsError"), false}, {QStringLiteral("subData"), subData}});
}

qint64 BackendApi::usedThisMonth(const QString& subject) {
    // Months run in UTC, so any moment in a month maps to midnight UTC on its first day.
    const QDate today = m_clock().toUTC().date();
    const QDateTime monthStart(QDate(today.year(), today.month(), 1), QTime(0, 0), Qt::UTC);
    return m_store.usedSecondsSince(subject, monthStart);
}

qint64 BackendApi::remainingSeconds(const QString& subject) {
    // A negative allowance means no limit and is reported as -1.
    if (m_allowance < 0) return -1;
    // Usage beyond the allowance clamps to 0 instead of going negative.
    return std::max<qint64>(m_allowance - usedThisMonth(subject), 0);
}

ApiReply BackendApi::usageHistory(const ApiRequest& request, const QString& subject) {
    const JsonBody json = jsonBody(request, "subid", subject);
    if (json.refusal) return error(json.refusal->status, json.refusal->message);
    QJsonArray sessions;
    for (const UsageRow& row : m_store.usageSessions(subject)) {
        sessions.append(QJsonObject{{QStringLiteral("date"), row.startedAt},
                                    {QStringLiteral("durationSeconds"), row.seconds}});
    }
    return ok(QJsonObject{{QStringLiteral("sessions"), sessions}});
}

ApiReply BackendApi::preferencesGet(const ApiRequest& request, const QString& subject) {
    const JsonBody json = jsonBody(request, "subid", subject);
    if (json.refusal) return error(json.refusal->status, json.refusal->message);
    // IsError is sent even on success.
    QJsonObject reply{{QStringLiteral("IsError"), false}};
    // Nothing stored yet: no "Preferences" at all.
    if (const auto stored = m_store.preferences(subject))
        reply.insert(QStringLiteral("Preferences"), preferencesJson(*stored));
    return ok(reply);
}

ApiReply BackendApi::preferencesSave(const ApiRequest& request, const QString& subject) {
    const JsonBody json = jsonBody(request, "subid", subject);
    if (json.refusal) return error(json.refusal->status, json.refusal->message);
    const auto hints = stringArray(json.object.value(u"languageHints"));
    const auto terms = stringArray(json.object.value(u"contextTerms"));
    if (!hints || !terms)
        return error(400, QStringLiteral("\"languageHints\" and \"contextTerms\" must be arrays of strings"));
    // updatedAt comes from the preferences clock when one is set, otherwise from the main clock.
    // The reply echoes exactly what was stored.
    const StoredPreferences stored{*hints, *terms,
                                   utcText(m_preferencesClock ? m_preferencesClock() : m_clock())};
    m_store.savePreferences(subject, stored);
    return ok(QJsonObject{{QStringLiteral("IsError"), false},
                          {QStringLiteral("Preferences"), preferencesJson(stored)}});
}

// The empty list matches postProcessRun, which finds no mode for any id.
ApiReply BackendApi::modes(const ApiRequest&, const QString&) {
    // No rewriting engine runs on this machine, so there is nothing to offer.
    return ok(QJsonObject{{QStringLiteral("modes"), QJsonArray()}});
}

ApiReply BackendApi::postProcessRun(const ApiRequest& request, const QString& subject) {
    // The identity key here is spelled subId, and JSON keys match with case, so a body that only
    // carries subid is refused with 400.
    const JsonBody json = jsonBody(request, "subId", subject);
    if (json.refusal) return error(json.refusal->status, json.refusal->message);
    const QJsonValue modeId = json.object.value(u"modeId");
    if (!modeId.isString() || !json.object.value(u"transcript").isString())
        return error(400, QStringLiteral("\"modeId\" and \"transcript\" must be strings"));
    // Since no modes exist, every well-formed request ends here with 404 and names the mode it
    // asked for.
    return error(404, QStringLiteral("Unknown mode: %1").arg(modeId.toString()));
}
