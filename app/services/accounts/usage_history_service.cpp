/*
 * Fetches the user's dictation sessions and derives the totals the usage screen shows.
 * fetchUsageHistory posts the subid, and sessionsFromBody checks the reply's shape and turns each
 * row into a UsageSession. UsageSession::fromJson parses each row's date with parseIsoDate, and
 * one bad row fails the whole reply. UsageHistoryData sorts sessions newest first when built, and
 * totalSeconds and dailyUsage add durations with saturation. The overload without arguments takes
 * the subject id from the provider given to setSubProvider.
 */
#include "app/services/accounts/usage_history_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/services/network/backend_http_client.h"

using namespace Qt::StringLiterals;

namespace {

// YYYY-MM-DD, optionally followed by T (or a space) and hh:mm[:ss[.fraction]]
// with an optional Z, ±hh[:]mm or ±hh.
QDateTime parseIsoDate(const QString& text) {
    // Groups: 1 to 3 are the date, 4 and 5 the hour and minute, 6 the seconds, 7 the fraction, 8
    // the whole zone, 9 the sign, and 10 and 11 the offset hours and minutes. Static, so it is
    // compiled once.
    static const QRegularExpression pattern(
        u"^(\\d{4})-(\\d{2})-(\\d{2})"
        u"(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?"
        u"([Zz]|([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"_s);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return {};
    // The pattern only checks digits, so month 13 or day 31 in a short month is caught here by
    // QDate validity.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return {};
    // A date alone means local midnight.
    if (!m.hasCaptured(4)) return QDateTime(date, QTime(0, 0), Qt::LocalTime);

    // The fraction is cut or padded to three digits: ".5" gives 500 ms and ".123456" gives 123 ms.
    const int milliseconds = m.hasCaptured(7) ? m.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, milliseconds);
    // Hour 24 or minute 60 fails QTime validity and rejects the text.
    if (!time.isValid()) return {};
    // A time without a zone designator is taken as local time already.
    if (!m.hasCaptured(8)) return QDateTime(date, time, Qt::LocalTime);

    int offsetSeconds = 0;
    // Z captures group 8 but not 9, leaving offset 0. "+05:30" gives 19800 s and "-08" gives
    // -28800 s; an offset hour above 23 or minute above 59 rejects the text.
    if (m.hasCaptured(9)) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.hasCaptured(11) ? m.captured(11).toInt() : 0;
        if (hours > 23 || minutes > 59) return {};
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == u"-"_s ? -1 : 1);
    }
    // Converting the fixed-offset time to local time lets every session compare and group in one
    // zone.
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toLocalTime();
}

QJsonObject subidBody(const QString& subid) {
    QJsonObject body;
    body.insert(u"subid"_s, subid);
    return body;
}

// The "sessions" list of a reply body; throws for anything else.
QList<UsageSession> sessionsFromBody(const QByteArray& body) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw UsageHistoryError(u"the reply is not JSON (%1)"_s.arg(parseError.errorString()));
    if (!document.isObject()) throw UsageHistoryError(u"the reply is not a JSON object"_s);
    const QJsonValue sessions = document.object().value(u"sessions"_s);
    // A missing "sessions" is an error rather than an empty history; an empty array is accepted.
    if (!sessions.isArray()) throw UsageHistoryError(u"\"sessions\" is missing or not a list"_s);
    QList<UsageSession> result;
    const QJsonArray rows = sessions.toArray();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // One bad row fails the whole reply, and the row's index is put before its own message,
        // e.g. session 3: "date" is missing or not text.
        if (!rows.at(i).isObject()) throw UsageHistoryError(u"session %1 is not a JSON object"_s.arg(i));
        try {
            result.append(UsageSession::fromJson(rows.at(i).toObject()));
        } catch (const UsageHistoryError& e) {
            throw UsageHistoryError(u"session %1: %2"_s.arg(i).arg(QString::fromUtf8(e.what())));
        }
    }
    return result;
}

}  // namespace

UsageSession UsageSession::fromJson(const QJsonObject& object) {
    const QJsonValue date = object.value(u"date"_s);
    // The date is required: a non-string value or unparsable text throws.
    if (!date.isString()) throw UsageHistoryError(u"\"date\" is missing or not text"_s);
    UsageSession session;
    session.date = parseIsoDate(date.toString());
    if (!session.date.isValid())
        throw UsageHistoryError(u"\"date\" is not an ISO 8601 date: %1"_s.arg(date.toString()));

    const QJsonValue duration = object.value(u"durationSeconds"_s);
    // Absent or null leaves durationSeconds at 0.
    if (!duration.isUndefined() && !duration.isNull()) {
        // isDouble is checked so a string "60" throws. NaN fails the floor comparison, and
        // infinity fails the 9e15 bound that keeps values exact in a double. 60.0 gives 60; 60.5
        // throws.
        const double value = duration.toDouble();
        // A JSON number counts as an integer when it is integral.
        if (!duration.isDouble() || value != std::floor(value) || std::abs(value) > 9.0e15)
            throw UsageHistoryError(u"\"durationSeconds\" is not a whole number"_s);
        session.durationSeconds = qint64(value);
    }
    return session;
}

// stable_sort keeps reply order among equal dates, and the newest-first order is what makes
// dailyUsage list days newest first.
UsageHistoryData::UsageHistoryData(QList<UsageSession> sessions) : m_sessions(std::move(sessions)) {
    std::stable_sort(m_sessions.begin(), m_sessions.end(),
                     [](const UsageSession& a, const UsageSession& b) { return a.date > b.date; });
}

namespace {

// Rows may each carry up to ±9e15 s: a long list of them must not overflow the sum.
qint64 addSaturated(qint64 sum, qint64 seconds) {
    // Overflow is only possible when both values share a sign, so the sign of seconds picks the
    // limit: the maximum plus 1 stays at the maximum.
    qint64 result = 0;
    if (!qAddOverflow(sum, seconds, &result)) return result;
    return seconds > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

}  // namespace

// An empty history gives 0.
qint64 UsageHistoryData::totalSeconds() const {
    qint64 total = 0;
    for (const UsageSession& session : m_sessions) total = addSaturated(total, session.durationSeconds);
    return total;
}

QString UsageHistoryData::dayKey(const QDateTime& localTime) {
    // toLocalTime first, so a date held in another zone still lands on its local day; month and
    // day are zero-padded to two digits.
    const QDate day = localTime.toLocalTime().date();
    return u"%1-%2-%3"_s.arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QList<QPair<QString, qint64>> UsageHistoryData::dailyUsage() const {
    QList<QPair<QString, qint64>> days;
    for (const UsageSession& session : m_sessions) {
        const QString key = dayKey(session.date);
        // Linear search over the days so far: keys keep first-seen order, which follows the
        // sessions' newest-first order, at a cost of sessions times days.
        auto it = std::find_if(days.begin(), days.end(), [&](const auto& day) { return day.first == key; });
        if (it == days.end())
            days.append({key, session.durationSeconds});
        else
            it->second = addSaturated(it->second, session.durationSeconds);
    }
    return days;
}

// Private default constructor used by instance(); it builds the backend's bounded client and uses
// the configured backend URL.
UsageHistoryService::UsageHistoryService() : UsageHistoryService(buildBoundedHttpClient()) {}

UsageHistoryService::UsageHistoryService(std::unique_ptr<BoundedHttpClient> httpClient,
                                         std::optional<QString> baseUrl, QObject* parent)
    : QObject(parent), m_httpClient(std::move(httpClient)), m_baseUrl(std::move(baseUrl)) {}

UsageHistoryService::~UsageHistoryService() = default;

UsageHistoryService& UsageHistoryService::instance() {
    // Built on the first call and shared afterwards.
    static UsageHistoryService service;
    return service;
}

QCoro::Task<std::optional<UsageHistoryData>> UsageHistoryService::fetchUsageHistory(QString subid) {
    try {
        const QString path = u"/api/transcripts/usage-history"_s;
        // The override is joined to the path as plain text.
        const QUrl url = m_baseUrl ? QUrl(*m_baseUrl + path) : backendUrl(path);
        const HttpResponse response = co_await m_httpClient->postJson(url, subidBody(subid));
        // A non-200 status answers none without reading the body.
        if (response.status != 200) {
            qWarning().noquote() << u"❌ Usage history fetch failed: %1"_s.arg(response.status);
            co_return std::nullopt;
        }
        // Shape and row errors throw from sessionsFromBody and are logged by the catch below.
        UsageHistoryData data(sessionsFromBody(response.body));
        qInfo().noquote() << u"📊 Usage history loaded: %1 sessions"_s.arg(data.sessions().size());
        co_return data;
    } catch (const std::exception& e) {
        qWarning().noquote() << u"❌ Usage history fetch error: %1"_s.arg(QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<UsageHistoryData>> UsageHistoryService::fetchUsageHistory() {
    // No provider counts as signed out, and so does an empty subject id; neither sends a request.
    const std::optional<QString> sub = m_subProvider ? m_subProvider() : std::nullopt;
    if (!sub || sub->isEmpty()) {
        qWarning().noquote() << u"❌ Usage history fetch error: not signed in"_s;
        co_return std::nullopt;
    }
    co_return co_await fetchUsageHistory(*sub);
}
