/*
 * Sends a transcript with its mode and sub ids as a JSON POST to the backend's post-process
 * endpoint and turns the reply into a PostProcessResult. run() builds the URL from the setup's
 * base URL or the app default, posts through a BoundedHttpClient with the setup's time limit, then
 * reads the output text, the server's latency and its own elapsed time. Any non-200 status,
 * non-object body, timeout or other std::exception is rewrapped into one PostProcessException
 * after the try block. The client is the injected one, or one built on first use and kept by the
 * runner.
 */
#include "app/services/modes/post_process_runner.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "app/services/network/backend_http_client.h"

using namespace Qt::StringLiterals;

namespace {

// Named, not braced at the call: g++ 12 mishandles a braced list inside co_await.
QList<QPair<QByteArray, QByteArray>> acceptJson() {
    return {{"Accept", "application/json"}};
}

QJsonObject requestBody(const QString& subId, const QString& modeId, const QString& transcript) {
    QJsonObject body;
    body.insert(u"subId"_s, subId);
    body.insert(u"modeId"_s, modeId);
    body.insert(u"transcript"_s, transcript);
    return body;
}

// JSON numbers arrive as doubles; only whole numbers within qint64 count as a
// latency (converting one outside that range is undefined).
std::optional<qint64> integerMember(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Comparisons with NaN are false, so NaN is rejected here too. For example, 1.5 fails the
    // trunc test, 2^63 is out of range, and -2^63 fits qint64 and is accepted.
    if (!(number >= -limit && number < limit) || number != std::trunc(number)) return std::nullopt;
    return qint64(number);
}

QString textOrEmpty(const QJsonValue& value) {
    if (value.isUndefined() || value.isNull()) return QString();
    if (value.isString()) return value.toString();
    // Numbers and booleans go through QVariant, so a number 42 becomes "42" and true becomes
    // "true".
    return value.toVariant().toString();
}

// "90" for 90000 ms; a shorter limit keeps its fraction ("0.3").
QString limitSeconds(int ms) {
    return QString::number(ms / 1000.0);
}

}  // namespace

PostProcessException::PostProcessException(const QString& message)
    : std::runtime_error(("PostProcessException: " + message).toStdString()), _message(message) {}

PostProcessRunner& PostProcessRunner::instance() {
    static PostProcessRunner runner;
    return runner;
}

PostProcessRunner::PostProcessRunner(PostProcessRunnerSetup setup) : _setup(std::move(setup)) {}

PostProcessRunner::~PostProcessRunner() = default;

BoundedHttpClient& PostProcessRunner::httpClient() {
    if (_setup.httpClient) return *_setup.httpClient;
    // The injected client is never owned. A built one lives as long as the runner and is reused by
    // every later run.
    if (!_ownHttpClient) _ownHttpClient = buildBoundedHttpClient();
    return *_ownHttpClient;
}

QCoro::Task<PostProcessResult> PostProcessRunner::run(QString modeId, QString subId, QString transcript) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString base = _setup.backendBaseUrl;
    const QUrl url =
        base.isEmpty() ? backendUrl(u"/api/postprocess/run"_s) : QUrl(base + u"/api/postprocess/run"_s);
    const QJsonObject body = requestBody(subId, modeId, transcript);
    const std::optional<int> limit = _setup.timeLimitMs;

    // The message of the failure; thrown after the guarded block.
    QString failure;
    try {
        HttpResponse response = co_await httpClient().postJson(url, body, limit, acceptJson());
        // Only exactly 200 counts as success, so any other 2xx is a failure too. The raw body text
        // goes into both the log and the message.
        if (response.status != 200) {
            const QString text = QString::fromUtf8(response.body);
            qWarning().noquote() << u"❌ post-process run: HTTP %1 %2"_s.arg(response.status).arg(text);
            throw PostProcessException(u"Backend returned %1: %2"_s.arg(response.status).arg(text));
        }
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        if (!document.isObject()) throw PostProcessException(u"Unexpected response shape"_s);
        const QJsonObject reply = document.object();
        PostProcessResult result;
        result.output = textOrEmpty(reply.value(u"output"_s));
        // A missing, non-numeric or fractional latency leaves this empty, and it is logged as "?".
        result.latencyMs = integerMember(reply, u"latencyMs"_s);
        // The stopwatch started before the URL was built, so this includes any wait for a host
        // slot inside the client.
        result.totalMs = stopwatch.elapsed();
        const QString variant = textOrEmpty(reply.value(u"variantId"_s));
        const QString server = result.latencyMs ? QString::number(*result.latencyMs) : u"?"_s;
        qDebug().noquote() << u"✅ post-process run: %1ms total (server: %2ms) variant=%3"_s
                                  .arg(result.totalMs)
                                  .arg(server, variant);
        co_return result;
    } catch (const PostProcessException& e) {
        // The PostProcessException thrown above lands here and is rethrown with the same message.
        failure = e.message();
    } catch (const HttpTimeoutError&) {
        // With the default limit, 90000 gives "Post-process timed out after 90s."
        failure = u"Post-process timed out after %1s."_s.arg(limitSeconds(*limit));
    } catch (const std::exception& e) {
        // This covers HttpNetworkError and any other std::exception. Exceptions not derived from
        // std::exception pass through unchanged.
        failure = u"Post-process failed: %1"_s.arg(QString::fromUtf8(e.what()));
    }
    throw PostProcessException(failure);
}
