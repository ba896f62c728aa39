// Offline recognition speed and memory, on flite speech of about 5 and 30 s:
//  - real-time factor: decoding time / audio time, the decoder fed as fast as it takes it;
//  - end of speech -> final text: audio streamed at real-time pace through the speech
//    endpoint over a loopback WebSocket, from the end-of-audio frame to "finished";
//  - resident memory of the process idle (decoder loaded) and while recognising.
//
// Run: build/bench/server/bench_speech_recognition [runs]   (needs flite and sox)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "server/speech/speech_recognizer.h"
#include "server/speech/speech_session_hub.h"
#include "tests/server_speech/flite_speech.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSentence =
    u"the quick brown fox jumps over the lazy dog and this is a test of the dictation system"_s;

// Every clip uses the rms voice; the name only tells the files apart.
QByteArray speak(const QTemporaryDir& dir, const QString& text, const QString& name) {
    return speechtest::flitePcm(dir, text, u"rms"_s, name);
}

// /proc/self/status gives these fields in kB. A line "VmRSS:   204800 kB" is cut after the field
// name, and its first word, 204800, is divided by 1024 to give 200 MB. If the file or field is
// missing, the result is 0.
double residentMb(const char* field = "VmRSS:") {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

// This needs at least one value. With an even count it takes the upper middle value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns decoding seconds per audio second: a 5 s clip (80000 samples) decoded in 0.5 s gives
// 0.1. The time includes finish().
double realTimeFactor(const std::shared_ptr<speech::DecoderPool>& pool, const QByteArray& pcm) {
    speech::SpeechRecognizer recognizer(pool);
    QString error;
    if (!recognizer.open(&error)) qFatal("%s", qPrintable(error));
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const size_t count = size_t(pcm.size() / 2);
    QElapsedTimer clock;
    clock.start();
    for (size_t at = 0; at < count; at += 320)
        recognizer.process(samples + at, std::min<size_t>(320, count - at));
    recognizer.finish();
    return clock.nsecsElapsed() / 1e9 / (count / 16000.0);
}

struct Streamed {
    double latencyMs = -1;
    double peakMb = 0;
    // The concatenated text of every token marked final, joined as received with nothing inserted
    // between tokens.
    QString text;
};

// One stream at real-time pace in 20 ms frames.
Streamed stream(const QUrl& url, const QByteArray& pcm) {
    Streamed result;
    QWebSocket socket;
    QEventLoop loop;
    QElapsedTimer sinceEnd;
    QTimer sampler;
    // Resident memory is sampled every 50 ms for the whole stream, so the peak also covers the
    // time after the audio ends.
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { result.peakMb = std::max(result.peakMb, residentMb()); });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        for (const QJsonValue& token : message.value(u"tokens"_s).toArray()) {
            if (token[u"is_final"_s].toBool()) result.text += token[u"text"_s].toString();
        }
        // This is the time from the empty end-of-audio frame to "finished". If "finished" never
        // arrives, it stays -1.
        if (message.value(u"finished"_s).toBool()) result.latencyMs = sinceEnd.nsecsElapsed() / 1e6;
        if (message.contains(u"error_code"_s)) qWarning("%s", qPrintable(text));
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::connected, [&] {
        socket.sendTextMessage(
            u"{\"api_key\":\"bench\",\"audio_format\":\"s16le\",\"sample_rate\":16000,\"num_channels\":1,"
            u"\"language_hints\":[\"en\"]}"_s);
        // The pacer is parented to the socket, so it is destroyed with the socket when stream()
        // returns.
        auto* pacer = new QTimer(&socket);
        auto* clock = new QElapsedTimer;
        clock->start();
        qsizetype sent = 0;
        // `sent` is copied into the mutable lambda and serves as its own byte counter from there
        // on. `pcm` and `socket` are captured by reference and outlive the event loop.
        QObject::connect(pacer, &QTimer::timeout, [&, pacer, clock, sent]() mutable {
            // The pacing is the same as in the concurrent bench: 32 bytes per ms, rounded down to
            // 640-byte (20 ms) frames and one frame ahead.
            const qsizetype due = std::min<qsizetype>(pcm.size(), clock->elapsed() * 32 / 640 * 640 + 640);
            while (sent < due) {
                socket.sendBinaryMessage(pcm.mid(sent, 640));
                sent += 640;
            }
            if (sent >= pcm.size()) {
                // Stopping the pacer before deleting the clock keeps any later tick from reaching
                // the freed timer.
                pacer->stop();
                delete clock;
                socket.sendBinaryMessage(QByteArray());
                sinceEnd.start();
            }
        });
        // Ticking every 5 ms, well under the 20 ms frame length, keeps the sending close to the
        // real-time schedule.
        pacer->start(5);
    });
    sampler.start(50);
    socket.open(url);
    // If the server never closes the socket, the loop ends after 300 s.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    QString longText;
    for (int i = 0; i < 6; ++i) longText += kSentence + u". "_s;
    const QByteArray shortPcm = speak(dir, kSentence, u"short"_s);
    const QByteArray longPcm = speak(dir, longText, u"long"_s);
    if (shortPcm.isEmpty() || longPcm.isEmpty()) qFatal("flite and sox are needed");
    // The baseline is taken before any decoder exists, so the figure printed below is the growth
    // from loading the model.
    const double baseMb = residentMb();

    auto pool = std::make_shared<speech::DecoderPool>();
    QElapsedTimer loading;
    loading.start();
    {
        QString error;
        // Acquiring a decoder loads the model, so the load time covers this call.
        auto* decoder = pool->acquire(&error);
        if (!decoder) qFatal("%s", qPrintable(error));
        std::printf("model load: %.0f ms, +%.0f MB resident\n", loading.nsecsElapsed() / 1e6,
                    residentMb() - baseMb);
        pool->release(decoder);
    }
    for (const auto& [name, pcm] : {std::pair{"short", shortPcm}, std::pair{"long", longPcm}}) {
        std::vector<double> factors;
        // The same pool serves every run, so only the first run could include any lazy setup.
        for (int i = 0; i < runs; ++i) factors.push_back(realTimeFactor(pool, pcm));
        std::printf("real-time factor, %s phrase (%.1f s): median %.3f, best %.3f over %d runs\n", name,
                    pcm.size() / 32000.0, median(factors), *std::min_element(factors.begin(), factors.end()),
                    runs);
    }
    // This drops the reference held here, so the bench's own decoder is not kept alive during the
    // streaming measurements.
    pool.reset();

    SpeechSessionHub hub(
        [](const QString&) {
            return SpeechGrant{u"bench"_s, -1};
        },
        [](const SpeechUsage&) {});
    QWebSocketServer server(u"bench"_s, QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0)) qFatal("cannot listen");
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* socket = server.nextPendingConnection()) hub.accept(socket);
    });
    const QUrl url(u"ws://127.0.0.1:%1/transcribe-websocket"_s.arg(server.serverPort()));
    // 3200 zero bytes are 0.1 s of silence.
    stream(url, QByteArray(3200, '\0'));  // loads the model
    std::printf("resident idle (decoder loaded): %.0f MB\n", residentMb());
    for (const auto& [name, pcm] : {std::pair{"short", shortPcm}, std::pair{"long", longPcm}}) {
        std::vector<double> latencies;
        double peak = 0;
        QString text;
        for (int i = 0; i < runs; ++i) {
            const Streamed result = stream(url, pcm);
            latencies.push_back(result.latencyMs);
            peak = std::max(peak, result.peakMb);
            // Only the last run's text is printed.
            text = result.text;
        }
        std::printf(
            "end of speech -> final, %s phrase (%.1f s, real-time pace): median %.0f ms, worst %.0f ms; "
            "peak resident %.0f MB\n  heard: %s\n",
            name, pcm.size() / 32000.0, median(latencies),
            *std::max_element(latencies.begin(), latencies.end()), peak, qPrintable(text));
    }
    return 0;
}
