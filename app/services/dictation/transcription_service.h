#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/platform/audio_recorder.h"
#include "app/services/network/backend_http_client.h"

class BoundedHttpClient;
class QWebSocket;

// A dictation could not start; the text is what the caller reports.
class TranscriptionError : public std::runtime_error {
public:
    explicit TranscriptionError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The system has no input device to record from.
class NoMicrophoneError : public TranscriptionError {
public:
    NoMicrophoneError() : TranscriptionError(QStringLiteral("Microphone permission not granted")) {}
};

// Time limits and waits. The defaults are the product's; tests shorten them.
struct TranscriptionTimings {
    // One WebSocket connection attempt.
    int connectAttemptMs = 5000;
    // Base wait after attempt n (index n-1) before the next one; the last
    // entry is never used with five attempts.
    std::array<int, 5> backoffBaseMs{250, 500, 1000, 2000, 4000};
    // The temporary-key request. A dead connection (e.g. after sleep) must
    // fail the start instead of leaving it connecting for ever.
    std::optional<int> keyRequestMs = 10000;
    // Token and duration reports. Bounded: stop() waits for the duration
    // report, and hung reports would hold the client's per-host connections
    // that the next dictation's key request needs.
    std::optional<int> reportRequestMs = 15000;
    // How long stop waits for the speech service's last words ("finished")
    // after its latest message (or the end of the audio): a service still
    // sending is waited for; one silent this long is given up on, and the
    // text received so far is used.
    int finishWaitMs = 10000;
    // However chatty the service, stop gives up on it after this long.
    int finishLimitMs = 60000;
    // A stop while the start is still connecting waits this long for the
    // connection, then sends what was captured meanwhile.
    int stopConnectWaitMs = 10000;
    // How long the closing socket may take before it is cut.
    int closeWaitMs = 5000;
};

// Everything a TranscriptionService talks to. Empty or null members take the
// app's defaults (configured URLs, the microphone, the bounded clients every
// dictation shares).
struct TranscriptionServiceSetup {
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<BoundedHttpClient> httpClient;
    // Token and duration reports; their own connections, so a slow report
    // never holds up the next dictation's key request.
    std::unique_ptr<BoundedHttpClient> reportHttpClient;
    QString backendBaseUrl;    // e.g. "https://api.example" (no trailing slash)
    QString speechServiceUrl;  // e.g. "wss://host/transcribe-websocket"
    TranscriptionTimings timings;
    std::function<QDateTime()> now;  // local time
};

// The pure text path of one speech-service message, kept apart from the
// socket so it can be tested and measured on its own.
namespace transcript {

// The members of a speech-service message that are read.
struct SpeechMessage {
    bool isError = false;   // "error_code" present and not null
    QString errorMessage;   // "error_message" as text
    bool finished = false;  // "finished" is true
    QJsonArray tokens;      // "tokens", empty when absent
};

// Throws std::runtime_error when the text is not a JSON object or "tokens"
// is not an array.
SpeechMessage parseSpeechMessage(const QString& text);

// Goes through the tokens in order: final ones are appended to finalText,
// which is then corrected with the replacement table, and handed to onFinal;
// the others make up the returned interim text. Throws std::runtime_error on
// a token of the wrong shape; what was appended before it stays.
QString applyTokens(QString& finalText, const QJsonArray& tokens,
                    const std::function<void(const QJsonObject&)>& onFinal = {});

// The fixed find-and-replace table, in order.
QString applyReplacements(QString text);

// What listeners see: replacements, then filler removal and spoken
// punctuation when asked.
QString postProcess(const QString& text, bool hideFillers, const QString& languageCode,
                    bool spokenPunctuation = false);

}  // namespace transcript

// How a dictation's stream went wrong, if it did; the text received is kept either way.
enum class StreamProblem {
    none,
    // The connection closed or broke before the service said "finished".
    dropped,
    // The service sent an error message.
    serviceError,
    // The service went silent before its last words ("finished") arrived.
    cutShort,
};

// Streams one dictation at a time: microphone audio to the speech service,
// its tokens back as the dictation's current text.
class TranscriptionService : public QObject {
    Q_OBJECT
public:
    // The app's defaults for everything.
    explicit TranscriptionService(QObject* parent = nullptr);
    explicit TranscriptionService(TranscriptionServiceSetup setup, QObject* parent = nullptr);
    ~TranscriptionService() override;

    // Session settings, set by the caller before each start.
    QStringList languageHints;
    QStringList contextTerms;
    bool hideFillers = false;
    bool spokenPunctuation = false;
    // Microphones by id, best first; empty: the system default.
    QStringList preferredInputs;
    // Called with the level (0..1) of every audio chunk, empty ones included.
    std::function<void(double)> onAmplitude;

    void setLanguageHints(QStringList hints) { languageHints = std::move(hints); }
    void setContextTerms(QStringList terms) { contextTerms = std::move(terms); }
    void setHideFillers(bool hide) { hideFillers = hide; }
    void setOnAmplitude(std::function<void(double)> callback) { onAmplitude = std::move(callback); }
    // Called with every captured audio chunk, so the take can be kept until its text is delivered.
    std::function<void(const QByteArray&)> onAudioCaptured;
    // Seconds reported for usage instead of the stream's own: a retry of a take
    // already counted reports 0 (nothing).
    std::optional<qint64> reportedSeconds;

    // Another audio source for the next dictation (a kept take); only while not active.
    void useRecorder(std::unique_ptr<AudioRecorder> recorder);

    // Opens the microphone only; the audio is kept until start() has a
    // connection, so nothing said before it is lost. Throws TranscriptionError
    // or AudioRecorderError when capture cannot begin.
    QCoro::Task<> beginCapture();
    // Opens microphone (unless beginCapture() did), temporary key and socket
    // for one dictation. Throws TranscriptionError (or the HTTP client's
    // error) when it cannot start; returns quietly when a stop() cancelled it
    // or a dictation is still open.
    QCoro::Task<> start(QString authId);
    // Ends the dictation: sends the audio the microphone still holds and the
    // end-of-audio frame, then waits (bounded) for the service to finalise.
    // A start still connecting is waited for (bounded), so audio captured
    // while connecting is sent too. Returns once text() is final; the socket's
    // close and the duration report finish on their own. Never throws.
    QCoro::Task<> stop();
    // The dictation's whole current text, cleaned as listeners see it.
    QString text() const;
    // What went wrong with this dictation's stream, if anything.
    StreamProblem problem() const { return _problem; }
    // Forgets this dictation's text and key.
    void clear();
    // stop(), then no more transcriptStream events and no more HTTP.
    QCoro::Task<> dispose();

    // True from start() until stop() (also while starting).
    bool isActive() const;
    AudioRecorder* recorder() const { return _recorder.get(); }

    // Level of one PCM chunk (peak, scaled and with a floor for quiet audio).
    static double calculateAmplitude(const QByteArray& chunk);
    // Wait before the next connection attempt for a base delay and the
    // microsecond field of the current time.
    static int backoffDelayMs(int baseMs, int microsecond);
    // The configuration message as JSON text, members in the service's order.
    static QByteArray buildConfigMessage(const QString& apiKey, const QStringList& languageHints,
                                         const QStringList& contextTerms, bool includeKey = true);

signals:
    // The dictation's whole current text, cleaned; delivered in a later turn
    // of the event loop, so a listener that disconnects gets nothing more.
    void transcriptStream(const QString& text);
    // The cleaned final text (words the service will not revise) and the
    // whole current text (final plus interim), as one update; delivered like
    // transcriptStream, just before it.
    void transcriptUpdated(const QString& finalText, const QString& wholeText);
    // The service said "finished" or closed the socket.
    void streamEnded();
    // The stream broke or the service reported an error while it was open.
    void streamFailed(StreamProblem problem);
    // A start() ended, connected or not.
    void startSettled();

private:
    QCoro::Task<> _startSteps(QString authId, int generation);
    QCoro::Task<> _checkMicrophone();
    QCoro::Task<> _openCapture();
    QCoro::Task<> _awaitFinish();
    void _fail(StreamProblem problem);
    QCoro::Task<QString> _getTempKey(QString authId);
    QCoro::Task<QWebSocket*> _connectWithBackoff(QString url, QString apiKey, int generation);
    void _onAudioChunk(const QByteArray& chunk);
    void _handleMessage(const QString& text);
    void _sendToken(const QJsonObject& token);
    QCoro::Task<> _sendTokenRequest(QString apiKey, QString authId, QByteArray tokenText);
    QCoro::Task<> _stopCaptureOnly();
    QCoro::Task<> _saveDuration(qint64 seconds, QString apiKey, QString authId);
    QCoro::Task<> _finishStream(QWebSocket* socket);
    void _closeSocket(QWebSocket* socket);
    QString _postProcess(const QString& text) const;
    void _emitTranscript();
    void _resetSessionState();
    QString _backendUrl(const QString& path) const;
    QDateTime _now() const;

    std::unique_ptr<AudioRecorder> _recorder;
    QPointer<QWebSocket> _channel;
    QMetaObject::Connection _audioSubscription;
    QMetaObject::Connection _audioErrorSubscription;
    QString _finalText;
    QString _interimText;
    std::optional<QString> _authId;
    std::optional<QString> _apiKey;
    std::optional<QDateTime> _sessionStartedAt;
    std::optional<QDateTime> _micStartedAt;
    std::optional<QDateTime> _configSentAt;
    std::optional<QDateTime> _lastTokenAt;
    std::shared_ptr<BoundedHttpClient> _httpClient;
    // Shared with the reports still under way, which may outlive this client.
    std::shared_ptr<BoundedHttpClient> _reportClient;
    int _generation = 0;
    bool _starting = false;
    bool _endOfAudioSent = false;
    bool _finishedReceived = false;
    StreamProblem _problem = StreamProblem::none;
    // Since the service's latest message (or the end of the audio).
    QElapsedTimer _sinceMessage;
    // Where a stop's time goes, for the log.
    QElapsedTimer _sinceStop;
    QElapsedTimer _sinceEndOfAudio;
    // The start whose session the per-dictation state belongs to; a start
    // overtaken by a stop and a newer start must not undo the newer one.
    int _sessionOwner = 0;
    bool _stopping = false;
    bool _streamEnded = false;

    QList<QByteArray> _audioBuffer;
    bool _socketReady = false;
    bool _disposed = false;
    QString _backendBaseUrl;
    QString _speechServiceUrl;
    TranscriptionTimings _timings;
    std::function<QDateTime()> _clock;
};
