// How many speech streams this machine serves at once in real time: N clients
// stream flite speech (about 5 s) at real-time pace into one speech hub, and
// the time from each stream's end-of-audio frame to its "finished" is taken.
// A count stays real-time when every stream's final arrives within 1 s.
//
// Run: build/bench/server/bench_concurrent_streams [N ...]   (needs flite and sox)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "server/speech/speech_session_hub.h"
#include "tests/server_speech/flite_speech.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray speak(const QTemporaryDir& dir) {
    return speechtest::flitePcm(dir,
                                u"send the report to john smith by friday and call mary about the order"_s,
                                u"rms"_s, u"phrase"_s);
}

struct Client {
    // One client's state: `clock` starts when the handshake message goes out and paces the audio,
    // `sinceEnd` starts at the end-of-audio frame, and `latencyMs` stays -1 unless a "finished"
    // message arrives.
    QWebSocket socket;
    QElapsedTimer clock;
    QElapsedTimer sinceEnd;
    qsizetype sent = 0;
    double latencyMs = -1;
    bool done = false;
};

// Worst and median end-of-audio -> finished over `count` simultaneous streams.
std::pair<double, double> run(const QUrl& url, const QByteArray& pcm, int count) {
    // Each client sits behind a unique_ptr, so the `Client*` captured by the lambdas keeps
    // pointing at it while the vector grows.
    std::vector<std::unique_ptr<Client>> clients;
    QEventLoop loop;
    int open = count;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        QObject::connect(&c->socket, &QWebSocket::connected, [c] {
            c->socket.sendTextMessage(
                u"{\"api_key\":\"bench-%1\",\"audio_format\":\"s16le\",\"sample_rate\":16000,"
                u"\"num_channels\":1}"_s.arg(quintptr(c)));
            c->clock.start();
        });
        QObject::connect(&c->socket, &QWebSocket::textMessageReceived, [c](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            // The latency is the time from this stream's end-of-audio frame to its "finished"
            // message.
            if (message.value(u"finished"_s).toBool()) c->latencyMs = c->sinceEnd.nsecsElapsed() / 1e6;
            if (message.contains(u"error_code"_s)) qWarning("%s", qPrintable(text));
        });
        // The loop ends once every socket has disconnected, with the 600 s single shot below as
        // the limit.
        QObject::connect(&c->socket, &QWebSocket::disconnected, [&, c] {
            c->done = true;
            if (--open == 0) loop.quit();
        });
        c->socket.open(url);
        clients.push_back(std::move(client));
    }
    QTimer pacer;
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        for (auto& c : clients) {
            // A client streams only after it has connected, because its clock starts then, and it
            // stops once its whole clip is sent.
            if (!c->clock.isValid() || c->sent >= pcm.size()) continue;
            // At 16 kHz s16le mono, audio takes 32 bytes per ms and a 640-byte frame holds 20 ms.
            // The due amount is rounded down to whole frames and one frame ahead: at 100 ms, 3200
            // bytes plus 640 gives 3840, capped at the clip's size.
            const qsizetype due = std::min<qsizetype>(pcm.size(), c->clock.elapsed() * 32 / 640 * 640 + 640);
            while (c->sent < due) {
                c->socket.sendBinaryMessage(pcm.mid(c->sent, 640));
                c->sent += 640;
            }
            // An empty binary frame marks the end of audio. It goes out only once, because `sent`
            // stays at or past the size and later ticks skip the client.
            if (c->sent >= pcm.size()) {
                c->socket.sendBinaryMessage(QByteArray());
                c->sinceEnd.start();
            }
        }
    });
    pacer.start(10);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    std::vector<double> latencies;
    // A stream that never finished counts as 1e9 ms, so it sorts last and shows as the worst.
    for (auto& c : clients) latencies.push_back(c->latencyMs < 0 ? 1e9 : c->latencyMs);
    std::sort(latencies.begin(), latencies.end());
    // Returns {worst, median}. With an even count the median is the upper middle value: for 2
    // streams, it is index 1.
    return {latencies.back(), latencies[latencies.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray pcm = speak(dir);
    if (pcm.isEmpty()) qFatal("flite and sox are needed");
    std::vector<int> counts;
    // Non-numeric, zero or negative arguments become 1.
    for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, atoi(argv[i])));
    if (counts.empty()) counts = {1, 2, 3, 4, 6, 8};

    SpeechSessionHub hub(
        [](const QString&) {
            return SpeechGrant{u"bench"_s, -1};
        },
        [](const SpeechUsage&) {}, 1024);
    QWebSocketServer server(u"bench"_s, QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0)) qFatal("cannot listen");
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* socket = server.nextPendingConnection()) hub.accept(socket);
    });
    const QUrl url(u"ws://127.0.0.1:%1/transcribe-websocket"_s.arg(server.serverPort()));
    run(url, pcm.left(3200), 1);  // loads the model
    std::printf("%d cores; %.1f s of speech per stream, streamed at real-time pace\n",
                QThread::idealThreadCount(), pcm.size() / 32000.0);
    int largest = 0;
    for (const int count : counts) {
        const auto [worst, median] = run(url, pcm, count);
        std::printf("%2d streams: end of audio -> finished median %.0f ms, worst %.0f ms\n", count, median,
                    worst);
        // The largest passing count is kept even when a smaller count failed, so with counts 1, 2
        // and 4, where only 2 misses the limit, the result is 4.
        if (worst <= 1000) largest = std::max(largest, count);
    }
    std::printf("largest count with every final within 1 s: %d\n", largest);
    return 0;
}
