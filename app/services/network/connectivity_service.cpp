#include "app/services/network/connectivity_service.h"

#include <QCoroSignal>
#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "app/global/app_config.h"
#include "app/services/network/backend_http_client.h"
#include "app/services/network/dns_resolver.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

const ConnectionCheckResult ConnectionCheckResult::ok{ConnectionIssue::none};
const ConnectionCheckResult ConnectionCheckResult::backendUnavailable{ConnectionIssue::backendUnavailable};
const ConnectionCheckResult ConnectionCheckResult::sonioxUnavailable{ConnectionIssue::sonioxUnavailable};

namespace connectivity_detail {

// One probe driven by signals; `settled` fires exactly once, with `failure`
// empty on success.
class Probe : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool connected = false;  // HTTP: the request went out, only the response is awaited
    std::optional<ProbeFailure> failure;
    std::optional<int> status;

    void succeed() { settle(std::nullopt); }
    void fail(const QString& message, bool socketLevel) { settle(ProbeFailure{message, socketLevel}); }

signals:
    void settled();

private:
    void settle(std::optional<ProbeFailure> result) {
        if (done) return;
        done = true;
        failure = std::move(result);
        emit settled();
    }
};

bool isSocketLevel(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

bool isSocketLevel(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::SocketTimeoutError:
            return true;
        default:
            return false;
    }
}

// GET without following redirects. The connection phase ends when the request
// has been written (the connection, and TLS for https, is up); from then on
// only the response head is awaited, and running out of time there is not a
// socket-level failure.
void startHttpProbe(Probe* probe, QNetworkAccessManager* manager, const QUrl& url, int connectMs,
                    int responseMs) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager->get(request);
    QPointer<QNetworkReply> guard(reply);
    auto* timer = new QTimer(probe);
    timer->setSingleShot(true);

    auto headArrived = [probe, reply, timer] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || probe->done) return false;
        timer->stop();
        probe->status = status.toInt();
        // The body is read and thrown away as it comes; the reply goes when done.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
        reply->readAll();
        probe->succeed();
        return true;
    };
    QObject::connect(reply, &QNetworkReply::requestSent, probe, [probe, timer, responseMs] {
        if (probe->connected || probe->done) return;
        probe->connected = true;
        timer->start(responseMs);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, probe, headArrived);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QObject::connect(reply, &QNetworkReply::finished, probe, [probe, reply, headArrived] {
        if (probe->done || headArrived()) return;
        probe->fail(reply->errorString(), isSocketLevel(reply->error()));
    });
    // Closing the client deletes its replies; a probe under it fails.
    QObject::connect(reply, &QObject::destroyed, probe,
                     [probe] { probe->fail(u"the HTTP client was closed"_s, false); });
    QObject::connect(timer, &QTimer::timeout, probe, [probe, guard, connectMs, responseMs] {
        if (probe->connected)
            probe->fail(u"no response within %1 ms"_s.arg(responseMs), false);
        else
            probe->fail(u"connection attempt timed out after %1 ms"_s.arg(connectMs), true);
        if (guard) guard->abort();
    });
    timer->start(connectMs);
    // A finished reply deletes itself; an abandoned one is aborted when it outlives the response limit.
    QTimer::singleShot(connectMs + responseMs, reply, [guard] {
        if (guard && !guard->isFinished()) guard->abort();
    });
}

}  // namespace connectivity_detail

using connectivity_detail::Probe;

ConnectivityService& ConnectivityService::instance() {
    static ConnectivityService service;
    return service;
}

ConnectivityService::ConnectivityService(ConnectivitySetup setup) : _setup(std::move(setup)) {}

ConnectivityService::~ConnectivityService() = default;

std::unique_ptr<BoundedHttpClient> ConnectivityService::_buildClient() const {
    // 2 connections per host, idle ones closed after 10 s; default certificate checks.
    return std::make_unique<BoundedHttpClient>(2, 10000);
}

BoundedHttpClient& ConnectivityService::_currentClient() {
    if (!_client) _client = _buildClient();
    return *_client;
}

DnsResolver& ConnectivityService::_dns() const {
    return _setup.dnsResolver ? *_setup.dnsResolver : DnsResolver::instance();
}

QCoro::Task<ConnectionCheckResult> ConnectivityService::checkAll() {
    QElapsedTimer stopwatch;
    stopwatch.start();
    qDebug().noquote() << u"🌐 connectivity: starting checkAll"_s;

    const QString baseUrl = _setup.backendBaseUrl ? _setup.backendBaseUrl() : AppConfig::backendBaseUrl();
    // Both hosts at once: the speech host's probe needs nothing from the backend's,
    // and the press waits for the slower of the two instead of their sum. Both are
    // awaited (they use this service), and the backend's answer is told first. The
    // HTTP request goes first: Qt hands it to its network thread, and the speech
    // host's connection is begun while that thread sends it.
    QCoro::Task<bool> backendProbe = _canReachHttp(QUrl(baseUrl));
    QCoro::Task<bool> speechProbe = _canReachTcp();
    const bool backendOk = co_await std::move(backendProbe);
    qDebug().noquote() << u"🌐 connectivity: backend %1 reachable=%2 (%3ms)"_s.arg(
        baseUrl, backendOk ? u"true"_s : u"false"_s, QString::number(stopwatch.elapsed()));
    const bool speechOk = co_await std::move(speechProbe);
    if (!backendOk) {
        qDebug().noquote() << u"❌ connectivity: backendUnavailable for %1"_s.arg(baseUrl);
        co_return ConnectionCheckResult::backendUnavailable;
    }
    qDebug().noquote() << u"🌐 connectivity: stt host reachable=%1 (%2ms)"_s.arg(
        speechOk ? u"true"_s : u"false"_s, QString::number(stopwatch.elapsed()));
    if (speechOk) {
        qDebug().noquote() << u"✅ connectivity: all checks passed"_s;
        co_return ConnectionCheckResult::ok;
    }
    qDebug().noquote() << u"❌ connectivity: MazelTov transcription host unreachable"_s;
    co_return ConnectionCheckResult::sonioxUnavailable;
}

QCoro::Task<std::optional<ProbeFailure>> ConnectivityService::_tryHttpOnce(QUrl url) {
    auto probe = std::make_unique<Probe>();
    // A reset during the probe replaces the client; only the one we used is told.
    QPointer<BoundedHttpClient> client(&_currentClient());
    client->requestStarted();
    connectivity_detail::startHttpProbe(probe.get(), client->manager(), url, _setup.connectTimeoutMs,
                                        _setup.responseTimeoutMs);
    if (!probe->done) co_await qCoro(probe.get(), &Probe::settled);
    if (client) client->requestFinished();
    if (probe->failure) {
        qDebug().noquote() << u"🌐 connectivity: _canReachHttp %1 threw: %2"_s.arg(url.host(),
                                                                                  probe->failure->message);
        co_return std::optional<ProbeFailure>(*probe->failure);
    }
    qDebug().noquote()
        << u"🌐 connectivity: _canReachHttp %1 → HTTP %2"_s.arg(url.host()).arg(probe->status.value_or(0));
    co_return std::nullopt;
}

QCoro::Task<std::optional<ProbeFailure>> ConnectivityService::_tryTcpOnce(QString host, int port) {
    auto probe = std::make_unique<Probe>();
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* raw = socket.get();
    Probe* rawProbe = probe.get();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(raw, &QTcpSocket::connected, rawProbe, [rawProbe] { rawProbe->succeed(); });
    QObject::connect(raw, &QTcpSocket::errorOccurred, rawProbe,
                     [rawProbe, raw](QAbstractSocket::SocketError e) {
                         rawProbe->fail(raw->errorString(), connectivity_detail::isSocketLevel(e));
                     });
    const int connectMs = _setup.connectTimeoutMs;
    QObject::connect(&timer, &QTimer::timeout, rawProbe, [rawProbe, connectMs] {
        rawProbe->fail(u"connection attempt timed out after %1 ms"_s.arg(connectMs), true);
    });
    timer.start(connectMs);
    raw->connectToHost(host, quint16(port));
    if (!probe->done) co_await qCoro(rawProbe, &Probe::settled);
    timer.stop();

    if (probe->failure) {
        raw->abort();
        qDebug().noquote() << u"🌐 connectivity: _canReachTcp %1:%2 threw: %3"_s.arg(host).arg(port).arg(
            probe->failure->message);
        co_return std::optional<ProbeFailure>(*probe->failure);
    }
    // Nothing is sent: close again and wait (bounded) for the close.
    raw->disconnectFromHost();
    if (raw->state() != QAbstractSocket::UnconnectedState) {
        const auto closed =
            co_await qCoro(raw, &QTcpSocket::disconnected, std::chrono::milliseconds(connectMs));
        if (!closed) raw->abort();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ConnectivityService::_canReachHttp(QUrl url) {
    std::optional<ProbeFailure> failure = co_await _tryHttpOnce(url);
    if (!failure) co_return true;
    if (!_isTransientDnsFailure(*failure)) co_return false;

    qDebug().noquote() << u"🌐 connectivity: HTTP first attempt failed with transient DNS — retrying once"_s;
    co_await delay(_setup.retryDelayMs);
    failure = co_await _tryHttpOnce(url);
    if (!failure) {
        qDebug().noquote() << u"✅ connectivity: HTTP retry succeeded for %1"_s.arg(url.host());
        co_return true;
    }
    if (!_isTransientDnsFailure(*failure)) co_return false;

    const QString host = url.host();
    const std::optional<QString> ip = co_await _dns().resolve(host);
    if (!ip || *ip == host) co_return false;

    const int port = url.port(url.scheme() == u"https"_s ? 443 : 80);
    qDebug().noquote()
        << u"🌐 connectivity: HTTP DoH fallback — TCP-probing %1:%2 for %3"_s.arg(*ip).arg(port).arg(host);
    const std::optional<ProbeFailure> direct = co_await _tryTcpOnce(*ip, port);
    if (direct) co_return false;
    qDebug().noquote() << u"✅ connectivity: HTTP via DoH-resolved IP succeeded for %1 (TCP-only)"_s.arg(host);
    co_return true;
}

QCoro::Task<bool> ConnectivityService::_canReachTcp() {
    // The speech service listens on 443; a URL with its own port (a local
    // service) is probed on that port instead.
    const QUrl speechUrl(_setup.speechServiceUrl ? _setup.speechServiceUrl() : AppConfig::speechServiceUrl());
    const QString host = speechUrl.host();
    const int port = speechUrl.port(443);

    std::optional<ProbeFailure> failure = co_await _tryTcpOnce(host, port);
    if (!failure) co_return true;
    if (!_isTransientDnsFailure(*failure)) co_return false;

    qDebug().noquote() << u"🌐 connectivity: TCP first attempt failed with transient DNS — retrying once"_s;
    co_await delay(_setup.retryDelayMs);
    failure = co_await _tryTcpOnce(host, port);
    if (!failure) {
        qDebug().noquote() << u"✅ connectivity: TCP retry succeeded for %1:%2"_s.arg(host).arg(port);
        co_return true;
    }
    if (!_isTransientDnsFailure(*failure)) co_return false;

    const std::optional<QString> ip = co_await _dns().resolve(host);
    if (!ip || *ip == host) co_return false;

    qDebug().noquote()
        << u"🌐 connectivity: TCP DoH fallback — connecting to %1:%2 for %3"_s.arg(*ip).arg(port).arg(host);
    const std::optional<ProbeFailure> direct = co_await _tryTcpOnce(*ip, port);
    if (direct) co_return false;
    qDebug().noquote() << u"✅ connectivity: TCP via DoH-resolved IP succeeded for %1:%2"_s.arg(host).arg(
        port);
    co_return true;
}

void ConnectivityService::reset() {
    try {
        // Deleting the client drops its pooled connections and fails a probe running on it.
        _client.reset();
    } catch (const std::exception& e) {
        qDebug().noquote() << u"🌐 connectivity: client.close() during reset threw: %1"_s.arg(
            QString::fromUtf8(e.what()));
    }
    _client = _buildClient();
    qDebug().noquote() << u"🌐 connectivity: HttpClient pool reset (post-wake)"_s;
}

#include "connectivity_service.moc"
