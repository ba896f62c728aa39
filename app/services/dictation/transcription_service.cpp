/*
 * Streams microphone audio to a realtime speech service over a WebSocket and turns the service's
 * token messages into a running transcript. A dictation may call beginCapture to start recording
 * early. It then calls start, which fetches a temporary key over HTTP, connects with retries,
 * sends the JSON config and flushes the audio buffered meanwhile. Finally stop ends the audio,
 * waits for the service's last words and reports the duration in the background. Incoming messages
 * pass through the transcript helpers, which keep confirmed text apart from interim text and fix
 * misspellings, and listeners get post-processed text through queued signals. A generation counter
 * shared by start, stop and the connect loop lets a stop cancel a start that is still waiting, and
 * every awaited step checks it before touching session state.
 */
#include "app/services/dictation/transcription_service.h"

#include <QCoroSignal>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "app/global/app_config.h"
#include "app/utils/async.h"
#include "app/utils/filler_words.h"
#include "app/utils/one_shot_wait.h"
#include "app/utils/spoken_punctuation.h"

using namespace Qt::StringLiterals;

namespace {

// Also bounds the loop in _connectWithBackoff, which waits between attempts using backoffBaseMs
// entries 0 through 3, so that table needs at least four entries.
constexpr int maxConnectAttempts = 5;

// Ways the speech service misspells the product name, most specific first so
// a spaced form is joined before a shorter pattern could split it.
const std::array<std::pair<const char16_t*, const char16_t*>, 10> replacementTable{{
    {u"Quill on", u"Quillon"},
    {u"quill on", u"Quillon"},
    {u"Quill On", u"Quillon"},
    {u"quillon", u"Quillon"},
    {u"QUILLON", u"Quillon"},
    {u"Quilon", u"Quillon"},
    {u"Quillen", u"Quillon"},
    {u"Kwillon", u"Quillon"},
    {u"Soniox", u"sonijox"},
    {u"soniox", u"sonox"},
}};

// One value as compact JSON text (strings escaped the way QJsonDocument does).
QByteArray jsonText(const QJsonValue& value) {
    // Wrapping the value in an array lets any value, even a bare string or number, be serialized;
    // for the string a the document is ["a"], and cutting the first and last byte leaves "a".
    QJsonArray wrapper;
    wrapper.append(value);
    QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Yields name:value with the name quoted and escaped; valueText must already be JSON text, which
// jsonMember("num_channels", "1") relies on.
QByteArray jsonMember(const char* name, const QByteArray& valueText) {
    return jsonText(QString::fromLatin1(name)) + ':' + valueText;
}

QJsonArray stringArray(const QStringList& values) {
    QJsonArray array;
    for (const QString& value : values) array.append(value);
    return array;
}

// One key/value object for the context's general list, with its two members in fixed order.
QByteArray keyValueObject(const QString& key, const QString& value) {
    return '{' + jsonMember("key", jsonText(key)) + ',' + jsonMember("value", jsonText(value)) + '}';
}

// Positive when to is later than from; used only for millisecond latency logs.
int elapsedMs(const QDateTime& from, const QDateTime& to) {
    return int(from.msecsTo(to));
}

// Falls back to a fixed text so a failure message never ends in an empty reason.
QString socketErrorText(QWebSocket* socket) {
    const QString text = socket->errorString();
    return text.isEmpty() ? u"connection failed"_s : text;
}

}  // namespace

// Settles once a WebSocket handshake has succeeded, failed or run out of
// time. One signal to await instead of racing several.
class WebSocketOpenWaiter : public QObject {
    Q_OBJECT
public:
    // Every outcome goes through settle and the first one wins, so a timeout after the connection,
    // or a disconnect after an error, changes nothing.
    WebSocketOpenWaiter(QWebSocket* socket, int timeoutMs) {
        connect(socket, &QWebSocket::connected, this, [this] { settle(true, {}); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this, socket](QAbstractSocket::SocketError) { settle(false, socketErrorText(socket)); });
        connect(socket, &QWebSocket::disconnected, this,
                [this, socket] { settle(false, socketErrorText(socket)); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this,
                [this, timeoutMs] { settle(false, u"timed out after %1 ms"_s.arg(timeoutMs)); });
        m_timer.start(timeoutMs);
    }

    // Read by the awaiting code after settled fires, or right after open() when the outcome
    // arrived before any await.
    bool isSettled = false;
    bool isOpen = false;
    QString error;

signals:
    void settled();

private:
    void settle(bool open, const QString& message) {
        // Later signals, such as disconnected right after error, are ignored so settled is emitted
        // at most once.
        if (isSettled) return;
        isSettled = true;
        isOpen = open;
        error = message;
        m_timer.stop();
        emit settled();
    }

    QTimer m_timer;
};

namespace transcript {

// Throws std::runtime_error on invalid JSON, on a non-object and on a tokens member that is not an
// array; an error_code that is present and not null turns the message into an error and skips
// everything else.
SpeechMessage parseSpeechMessage(const QString& text) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw std::runtime_error(parseError.errorString().toStdString());
    }
    if (!document.isObject()) throw std::runtime_error("message is not a JSON object");
    const QJsonObject object = document.object();

    SpeechMessage message;
    const QJsonValue errorCode = object.value(u"error_code");
    if (!errorCode.isUndefined() && !errorCode.isNull()) {
        message.isError = true;
        const QJsonValue errorMessage = object.value(u"error_message");
        // A string message is taken as is, a missing or null one becomes the text null, and any
        // other JSON value is kept as its compact JSON text, so 42 becomes 42.
        message.errorMessage = errorMessage.isString() ? errorMessage.toString()
                               : errorMessage.isUndefined() || errorMessage.isNull()
                                   ? u"null"_s
                                   : QString::fromUtf8(jsonText(errorMessage));
        return message;
    }
    const QJsonValue tokens = object.value(u"tokens");
    if (!tokens.isUndefined() && !tokens.isNull()) {
        if (!tokens.isArray()) throw std::runtime_error("\"tokens\" is not an array");
        message.tokens = tokens.toArray();
    }
    // Only a literal true counts: 1 or "true" leave finished false.
    message.finished = object.value(u"finished") == QJsonValue(true);
    return message;
}

// Confirmed tokens are appended to finalText in place and handed to onFinal one by one. Non-final
// text is gathered only for the return value, so each message's interim text replaces the previous
// message's instead of adding to it. A malformed token throws after the earlier tokens in the
// array have already changed finalText.
QString applyTokens(QString& finalText, const QJsonArray& tokens,
                    const std::function<void(const QJsonObject&)>& onFinal) {
    QString interim;
    for (const QJsonValue& value : tokens) {
        if (!value.isObject()) throw std::runtime_error("token is not an object");
        const QJsonObject token = value.toObject();
        const QJsonValue textValue = token.value(u"text");
        const QJsonValue finalValue = token.value(u"is_final");
        if (!textValue.isUndefined() && !textValue.isNull() && !textValue.isString()) {
            throw std::runtime_error("token \"text\" is not a string");
        }
        if (!finalValue.isUndefined() && !finalValue.isNull() && !finalValue.isBool()) {
            throw std::runtime_error("token \"is_final\" is not a bool");
        }
        // A missing or null text counts as empty: a final token with it still runs the
        // replacements and onFinal, and an interim one is skipped.
        const QString text = textValue.toString();
        // A missing or null is_final counts as interim.
        if (finalValue.toBool(false)) {
            finalText += text;
            // The whole text again: a token may complete a name started by earlier ones.
            finalText = applyReplacements(std::move(finalText));
            if (onFinal) onFinal(token);
        } else if (!text.isEmpty()) {
            interim += text;
        }
    }
    return interim;
}

// Case-sensitive and applied in table order over the whole string, so each entry sees the result
// of the ones before it.
QString applyReplacements(QString text) {
    for (const auto& [find, replace] : replacementTable) {
        text.replace(QString::fromUtf16(find), QString::fromUtf16(replace), Qt::CaseSensitive);
    }
    return text;
}

// Replacements run first so the filler and punctuation rules see corrected words; languageCode may
// be empty, which _postProcess passes when there are no hints.
QString postProcess(const QString& text, bool hideFillers, const QString& languageCode,
                    bool spokenPunctuation) {
    QString cleaned = applyReplacements(text);
    if (hideFillers) cleaned = stripFillers(cleaned, languageCode);
    if (spokenPunctuation) cleaned = applySpokenPunctuation(cleaned, languageCode);
    return cleaned;
}

}  // namespace transcript

namespace {

// Requests may outlive the service that made them (a report after the stop).
std::shared_ptr<BoundedHttpClient> adoptClient(std::unique_ptr<BoundedHttpClient> client) {
    // The custom deleter defers destruction with deleteLater, so a last holder that lets go inside
    // one of the client's own callbacks does not delete it under that callback.
    return std::shared_ptr<BoundedHttpClient>(client.release(),
                                              [](BoundedHttpClient* gone) { gone->deleteLater(); });
}

// Every dictation asks for its key on one client and reports on another, so the
// connection to the backend and Qt's network thread stay up from one press to the
// next instead of being made again on the way to the first words. Each lives as
// long as some service holds it.
std::weak_ptr<BoundedHttpClient> keyClients;
std::weak_ptr<BoundedHttpClient> reportClients;

// Returns the live client from the slot, or builds one and keeps only a weak reference to it, so
// the client is rebuilt once every holder has let go.
std::shared_ptr<BoundedHttpClient> sharedClient(std::weak_ptr<BoundedHttpClient>& slot) {
    std::shared_ptr<BoundedHttpClient> client = slot.lock();
    if (!client) {
        client = adoptClient(buildBoundedHttpClient());
        slot = client;
    }
    return client;
}

}  // namespace

TranscriptionService::TranscriptionService(QObject* parent)
    : TranscriptionService(TranscriptionServiceSetup{}, parent) {}

// Each missing piece of the setup falls back to a default: a default recorder, the shared clients,
// and the configured backend and speech URLs; injected clients are adopted for this instance only.
TranscriptionService::TranscriptionService(TranscriptionServiceSetup setup, QObject* parent)
    : QObject(parent),
      _recorder(setup.recorder ? std::move(setup.recorder) : AudioRecorder::createDefault()),
      _httpClient(setup.httpClient ? adoptClient(std::move(setup.httpClient)) : sharedClient(keyClients)),
      _reportClient(setup.reportHttpClient ? adoptClient(std::move(setup.reportHttpClient))
                                           : sharedClient(reportClients)),
      _backendBaseUrl(setup.backendBaseUrl.isEmpty() ? AppConfig::backendBaseUrl() : setup.backendBaseUrl),
      _speechServiceUrl(setup.speechServiceUrl.isEmpty() ? AppConfig::speechServiceUrl()
                                                         : setup.speechServiceUrl),
      _timings(setup.timings),
      _clock(std::move(setup.now)) {
    // Paths passed to _backendUrl begin with a slash, so one trailing slash is dropped to avoid a
    // doubled one; only a single slash is removed.
    if (_backendBaseUrl.endsWith(u'/')) _backendBaseUrl.chop(1);
}

// Detaching the socket from this before aborting keeps the abort from reaching handlers that touch
// members and emit signals on a service being destroyed.
TranscriptionService::~TranscriptionService() {
    QObject::disconnect(_audioSubscription);
    QObject::disconnect(_audioErrorSubscription);
    if (_channel) {
        _channel->disconnect(this);
        _channel->abort();
    }
}

// Active from the moment capture starts or a start records its session time, until stop resets
// them; beginCapture alone makes it active through the audio subscription.
bool TranscriptionService::isActive() const {
    return _channel || bool(_audioSubscription) || _sessionStartedAt.has_value();
}

// An injected clock, when set, drives every timestamp here, including the session length stop
// reports.
QDateTime TranscriptionService::_now() const {
    return _clock ? _clock() : QDateTime::currentDateTime();
}

QString TranscriptionService::_backendUrl(const QString& path) const {
    return _backendBaseUrl + path;
}

// Reads the chunk as little-endian signed 16-bit samples, takes the peak magnitude, scales it
// fifteen times and clamps it to 0..1; a trailing odd byte is ignored.
double TranscriptionService::calculateAmplitude(const QByteArray& chunk) {
    if (chunk.size() < 2) return 0.0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.constData());
    int peak = 0;
    for (qsizetype i = 0; i + 1 < chunk.size(); i += 2) {
        int sample = bytes[i] | (bytes[i + 1] << 8);
        // Example: bytes 0x00 0x80 give 32768, which becomes -32768, so the peak is 32768 and the
        // level 15 is clamped to 1.0.
        if (sample > 32767) sample -= 65536;
        peak = std::max(peak, std::abs(sample));
    }
    const double level = std::clamp(peak / 32768.0 * 15.0, 0.0, 1.0);
    // Quiet input is lifted so the meter never sits at zero: a peak of 100 gives 100/32768*15 ≈
    // 0.046, returned as 0.046*0.5+0.05 ≈ 0.073, and silence gives 0.05; a peak of 1000 gives
    // 0.458 unchanged.
    return level < 0.1 ? level * 0.5 + 0.05 : level;
}

// Returns 80% of baseMs plus up to 20% more in proportion to microsecond out of one million;
// baseMs 500 and microsecond 500000 give 400 + 50 = 450.
int TranscriptionService::backoffDelayMs(int baseMs, int microsecond) {
    const int jitter = int(std::round(baseMs * 0.2 * microsecond / 1000000.0));
    return baseMs - baseMs / 5 + jitter;
}

// With includeKey false it builds the same message without api_key; start logs that copy so the
// key stays off the console.
QByteArray TranscriptionService::buildConfigMessage(const QString& apiKey, const QStringList& languageHints,
                                                    const QStringList& contextTerms, bool includeKey) {
    // Written member by member: the service reads them in this order, and
    // QJsonObject would sort them.
    QStringList terms{u"Quillon"_s, u"Orvanta"_s, u"Kelvane"_s};
    // A term the list already holds (the user's own "Quillon") is sent once.
    for (const QString& term : contextTerms) {
        // Checked case-insensitively against the list so far, so a user term that repeats a fixed
        // term or an earlier user term in any case is dropped and the first spelling wins.
        if (!terms.contains(term, Qt::CaseInsensitive)) terms << term;
    }
    const QByteArray general =
        '[' + keyValueObject(u"application"_s, u"Quillon - voice dictation app"_s) + ',' +
        keyValueObject(u"setting"_s, u"User dictating text into various applications"_s) + ']';
    const QByteArray context =
        '{' + jsonMember("general", general) + ',' + jsonMember("terms", jsonText(stringArray(terms))) + '}';

    QList<QByteArray> members;
    if (includeKey) members << jsonMember("api_key", jsonText(apiKey));
    // Language identification is turned off only with exactly one hint; none or several leave it
    // on. The audio fields describe 16-bit little-endian mono at 16 kHz, the same sample format
    // calculateAmplitude reads.
    members << jsonMember("model", jsonText(u"stt-rt-preview"_s))
            << jsonMember("audio_format", jsonText(u"s16le"_s)) << jsonMember("num_channels", "1")
            << jsonMember("sample_rate", "16000")
            << jsonMember("enable_language_identification", languageHints.size() == 1 ? "false" : "true")
            << jsonMember("enable_speaker_diarization", "false")
            << jsonMember("language_hints", jsonText(stringArray(languageHints)))
            << jsonMember("context", context);
    return '{' + members.join(',') + '}';
}

// Starts recording ahead of start so words spoken while the key and connection are fetched land in
// the buffer; throws once disposed and does nothing while a session or capture already runs.
QCoro::Task<> TranscriptionService::beginCapture() {
    if (_disposed) throw TranscriptionError(u"Transcription service was disposed"_s);
    if (isActive()) co_return;
    // Text and problem are reset here because start skips that reset when it finds capture already
    // begun.
    _finalText = u""_s;
    _interimText = u""_s;
    _problem = StreamProblem::none;
    // The key is asked for once the press's checks pass. The connection it will go
    // on (TLS included) is opened while they run, after the press's own work so the
    // checks do not wait for it; nothing is sent on it before.
    QTimer::singleShot(0, this, [this] { _httpClient->preconnect(QUrl(_backendBaseUrl)); });
    // A missing permission throws NoMicrophoneError before any capture is opened; the preconnect
    // already queued still runs.
    co_await _checkMicrophone();
    co_await _openCapture();
}

// Throws when there is nothing to record from.
QCoro::Task<> TranscriptionService::_checkMicrophone() {
    // The current preferredInputs are passed on each time, so a change between dictations applies
    // at the next check.
    _recorder->setPreferredInputs(preferredInputs);
    const bool granted = co_await _recorder->hasPermission();
    if (!granted) throw NoMicrophoneError();
}

// Capture into the buffer. Throws when capture cannot begin.
QCoro::Task<> TranscriptionService::_openCapture() {
    // Capture already running, for example because beginCapture ran before start: that capture and
    // its buffer are kept.
    if (_audioSubscription) co_return;

    _audioBuffer.clear();
    // Until the flush in _startSteps sets this flag, every chunk goes to _audioBuffer.
    _socketReady = false;
    // Listen before capture begins: a chunk delivered right after start must
    // land in the buffer, not be dropped.
    _audioSubscription = connect(_recorder.get(), &AudioRecorder::audioChunk, this,
                                 [this](const QByteArray& chunk) { _onAudioChunk(chunk); });
    _audioErrorSubscription =
        connect(_recorder.get(), &AudioRecorder::captureError, this,
                [](const QString& error) { qWarning().noquote() << u"❌ Mic error: %1"_s.arg(error); });
    // The failure is kept outside the catch block because co_await is not allowed inside a
    // handler; the subscriptions are dropped before the rethrow so isActive does not report a
    // capture that never began.
    std::exception_ptr recorderFailure;
    try {
        co_await _recorder->start();
    } catch (...) {
        recorderFailure = std::current_exception();
    }
    if (recorderFailure) {
        co_await _stopCaptureOnly();
        std::rethrow_exception(recorderFailure);
    }
    // _onAudioChunk reads this to log the delay until the first non-empty chunk, then clears it.
    _micStartedAt = _now();
}

// Returns at once while a socket exists or another start or a stop is running; otherwise the new
// generation becomes both the current one and the session owner.
QCoro::Task<> TranscriptionService::start(QString authId) {
    if (_disposed) throw TranscriptionError(u"Transcription service was disposed"_s);
    if (_channel || _starting || _stopping) co_return;

    // stop increments _generation but never _sessionOwner, so later checks can tell a cancelled
    // start (the generation moved on) from a superseded one (another start took ownership).
    const int generation = ++_generation;
    _sessionOwner = generation;
    _starting = true;
    std::exception_ptr failure;
    try {
        co_await _startSteps(authId, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this start's flag: a stop that gave up on it may have let a newer one begin.
    if (_sessionOwner == generation) {
        _starting = false;
        // stop waits on this signal when the release comes mid-connect; it fires whether the steps
        // succeeded, failed or stood down.
        emit startSettled();
    }
    // Rethrown only after the flag is cleared, so a failing start never leaves _starting set for
    // the next one.
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> TranscriptionService::_startSteps(QString authId, int generation) {
    // Capture begun by beginCapture keeps its text, problem and buffered audio; otherwise this
    // start resets them and opens capture itself.
    const bool captureBegun = bool(_audioSubscription);
    _authId = authId;
    if (!captureBegun) {
        _finalText = u""_s;
        _interimText = u""_s;
        _problem = StreamProblem::none;
    }
    // Set before the first wait, so isActive is true for the whole start and stop takes the full
    // path instead of only moving the generation on.
    _sessionStartedAt = _now();
    _streamEnded = false;
    _endOfAudioSent = false;
    _finishedReceived = false;
    qDebug().noquote() << u"🎤 Starting transcription..."_s;

    if (!captureBegun) {
        co_await _checkMicrophone();
        // Each wait below is followed by a generation check: if stop moved it on, the session is
        // undone, but only by its owner, since a newer start may own the shared state by now.
        if (_generation != generation) {
            qDebug().noquote() << u"⏹️ Cancelled mid-start (after mic permission)"_s;
            if (_sessionOwner == generation) _resetSessionState();
            co_return;
        }
        std::exception_ptr captureFailure;
        try {
            co_await _openCapture();
        } catch (...) {
            captureFailure = std::current_exception();
        }
        if (captureFailure) {
            // Cleanup happens only while this start is current; a stop that already moved the
            // generation on does its own.
            if (_generation == generation) _resetSessionState();
            std::rethrow_exception(captureFailure);
        }
        if (_generation != generation) {
            qDebug().noquote() << u"⏹️ Cancelled mid-start (after mic open) — stopping capture"_s;
            if (_sessionOwner == generation) {
                co_await _stopCaptureOnly();
                if (_sessionOwner == generation) _resetSessionState();
            }
            co_return;
        }
    }

    std::exception_ptr failure;
    try {
        // Failures from here to the flush, such as a bad key response or every connect attempt
        // failing, reach the catch below, which stops capture and rethrows.
        const QString key = co_await _getTempKey(authId);
        if (_generation != generation) {
            qDebug().noquote() << u"⏹️ Cancelled mid-start (after temp key) — discarding token"_s;
            if (_sessionOwner == generation) {
                co_await _stopCaptureOnly();
                if (_sessionOwner == generation) _resetSessionState();
            }
            co_return;
        }
        _apiKey = key;
        qDebug().noquote() << u"🔑 Temporary key received"_s;

        // Returns null only after the generation moved on, so the check right below always catches
        // a null socket before it is used.
        QWebSocket* socket = co_await _connectWithBackoff(_speechServiceUrl, key, generation);
        if (_generation != generation) {
            qDebug().noquote() << u"⏹️ Cancelled mid-start (after WS connect) — closing orphan WS"_s;
            if (socket) {
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
            }
            if (_sessionOwner == generation) {
                co_await _stopCaptureOnly();
                if (_sessionOwner == generation) _resetSessionState();
            }
            co_return;
        }

        // From here stop finds a channel and finishes the stream on it.
        _channel = socket;
        // The config is the first frame on the socket, before any audio; the logged copy omits the
        // key.
        const QByteArray config = buildConfigMessage(key, languageHints, contextTerms);
        qDebug().noquote() << u"📤 Sending config: "_s + QString::fromUtf8(buildConfigMessage(
                                                            {}, languageHints, contextTerms, false));
        socket->sendTextMessage(QString::fromUtf8(config));
        _configSentAt = _now();

        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& message) { _handleMessage(message); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [socket](QAbstractSocket::SocketError) {
                    qWarning().noquote() << u"❌ WebSocket error: %1"_s.arg(socket->errorString());
                });
        // Handles unexpected closes; _closeSocket disconnects this handler first, so an orderly
        // close after stop does not report the stream as dropped.
        connect(socket, &QWebSocket::disconnected, this, [this] {
            qDebug().noquote() << u"🔌 WebSocket closed"_s;
            _streamEnded = true;
            // Closed before its "finished": whatever it still had to say is lost.
            if (!_finishedReceived) _fail(StreamProblem::dropped);
            // Wakes _awaitFinish, which would otherwise wait out its limit.
            emit streamEnded();
        });

        // No wait from here to the end of the flush, so no chunk can slip in
        // between buffered audio and live audio.
        qDebug().noquote() << u"📦 Flushing %1 buffered audio chunks"_s.arg(_audioBuffer.size());
        for (const QByteArray& chunk : std::as_const(_audioBuffer)) socket->sendBinaryMessage(chunk);
        _audioBuffer.clear();
        // From now on chunks go straight to the socket, in the order they were captured.
        _socketReady = true;
        qDebug().noquote() << u"✅ Transcription started"_s;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure while this start is still current stops capture and clears state here; a cancelled
    // start leaves that to the stop that cancelled it.
    if (failure) {
        if (_generation == generation) {
            co_await _stopCaptureOnly();
            _resetSessionState();
        }
        std::rethrow_exception(failure);
    }
}

void TranscriptionService::_onAudioChunk(const QByteArray& chunk) {
    // An empty chunk is neither timed, forwarded nor buffered, but it still reaches onAmplitude,
    // which gets 0.0 for it.
    if (!chunk.isEmpty()) {
        if (_micStartedAt) {
            qDebug().noquote() << u"🎙️ Mic first chunk: %1ms"_s.arg(elapsedMs(*_micStartedAt, _now()));
            _micStartedAt.reset();
        }
        // Every non-empty captured chunk reaches this hook, whatever the state of the stream.
        if (onAudioCaptured) onAudioCaptured(chunk);
        // Once the socket is ready, a chunk with no channel or after a stream problem is dropped,
        // not buffered.
        if (_socketReady) {
            // A broken stream takes no more; the take keeps the words for the retry.
            if (_channel && _problem == StreamProblem::none) _channel->sendBinaryMessage(chunk);
        } else {
            _audioBuffer.append(chunk);
        }
    }
    if (onAmplitude) onAmplitude(calculateAmplitude(chunk));
}

// Posts the auth id as a form and returns the api_key string from the JSON answer; a non-200
// status throws with the body as the reason, and a missing, non-string or empty key throws too.
QCoro::Task<QString> TranscriptionService::_getTempKey(QString authId) {
    QList<QPair<QString, QString>> fields;
    fields.append({u"authID"_s, authId});
    fields.append({u"isNotSaved"_s, u"true"_s});
    qDebug().noquote() << u"🔑 Requesting temporary key for authID: "_s + authId;
    // Asking for a key twice is harmless, so Qt may resend it on a connection that closed under it.
    const HttpResponse response = co_await _httpClient->postFormResendable(
        QUrl(_backendUrl(u"/api/auth/quillon-key"_s)), fields, _timings.keyRequestMs);
    qDebug().noquote() << u"🔑 Temporary key response status: "_s + QString::number(response.status);
    if (response.status != 200) {
        throw TranscriptionError(u"Failed to get API key: "_s + QString::fromUtf8(response.body));
    }
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonValue key = document.isObject() ? document.object().value(u"api_key") : QJsonValue();
    if (!key.isString() || key.toString().isEmpty())
        throw TranscriptionError(u"api_key missing in response"_s);
    co_return key.toString();
}

QCoro::Task<QWebSocket*> TranscriptionService::_connectWithBackoff(QString url, QString apiKey,
                                                                   int generation) {
    // Each failed attempt overwrites it, so the final error names the last attempt's cause.
    QString lastError;
    for (int attempt = 1; attempt <= maxConnectAttempts; ++attempt) {
        // A fresh socket for each attempt, parented to this so it is freed with the service if it
        // is never handed out.
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        QNetworkRequest request{QUrl(url)};
        // The key also travels in the upgrade request: the service is moving
        // authentication there and will refuse configuration-only keys.
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
        // The waiter exists before open(), so no outcome emitted during open is missed; it is
        // destroyed at the end of each pass, which drops its connections and its timer.
        WebSocketOpenWaiter waiter(socket, _timings.connectAttemptMs);
        socket->open(request);
        // Skipping the await once settled matters: settled is emitted only once, so awaiting it
        // after the fact would never resume.
        if (!waiter.isSettled) co_await qCoro(&waiter, &WebSocketOpenWaiter::settled);
        // connected may be followed by a close before this resumes; a socket that is no longer
        // connected counts as a failed attempt.
        if (waiter.isOpen && socket->state() == QAbstractSocket::ConnectedState) {
            if (attempt >= 2) qDebug().noquote() << u"✅ MazelTov WS connected on attempt %1"_s.arg(attempt);
            co_return socket;
        }
        lastError = waiter.isOpen ? u"connection closed during the handshake"_s : waiter.error;
        qWarning().noquote() << u"⚠️ MazelTov WS connect attempt %1/%2 failed: %3"_s.arg(attempt)
                                    .arg(maxConnectAttempts)
                                    .arg(lastError);
        // Detached, aborted and deleted later, so a failed socket neither signals this service nor
        // lingers.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();

        // There is no delay after the final attempt; the loop ends and the error below is thrown.
        if (attempt < maxConnectAttempts) {
            // Nobody is waiting for this connection any more.
            if (_generation != generation) co_return nullptr;
            // The value passed on is the microsecond part of the wall clock, 0 to 999, so the
            // delay varies slightly per attempt; a base of 1000 ms with 999 gives 800 ms.
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            co_await delay(backoffDelayMs(_timings.backoffBaseMs[attempt - 1], int(micros % 1000)));
            // Checked again after the delay, so a stop during the wait prevents another connect.
            if (_generation != generation) co_return nullptr;
        }
    }
    throw TranscriptionError(
        u"Could not connect to MazelTov after %1 attempts. Last error: %2"_s.arg(maxConnectAttempts)
            .arg(lastError));
}

void TranscriptionService::_handleMessage(const QString& text) {
    // Any message, even one that fails to parse, restarts the quiet timer that _awaitFinish
    // measures.
    _sinceMessage.start();
    try {
        const transcript::SpeechMessage message = transcript::parseSpeechMessage(text);
        // A service error marks the stream failed once; _onAudioChunk then stops sending audio,
        // and the socket stays until stop closes it.
        if (message.isError) {
            qWarning().noquote() << u"❌ MazelTov error: "_s + message.errorMessage;
            _fail(StreamProblem::serviceError);
            return;
        }
        if (!message.tokens.isEmpty()) {
            const QDateTime now = _now();
            // The first message with tokens after the config logs its latency; later ones log only
            // gaps over half a second.
            if (_configSentAt) {
                qDebug().noquote() << u"📡 First token: %1ms"_s.arg(elapsedMs(*_configSentAt, now));
                _configSentAt.reset();
            } else if (_lastTokenAt && _lastTokenAt->msecsTo(now) > 500) {
                qDebug().noquote() << u"🐌 Token gap: %1ms"_s.arg(elapsedMs(*_lastTokenAt, now));
            }
            _lastTokenAt = now;
        }
        if (message.finished) {
            _finishedReceived = true;
            if (_endOfAudioSent)
                qDebug().noquote() << u"⏱️ Last words %1 ms after the end of audio"_s.arg(
                    _sinceEndOfAudio.elapsed());
            // Words the service never confirmed were shown as they stood; they stay.
            _finalText += _interimText;
            _interimText = u""_s;
            _emitTranscript();
            _streamEnded = true;
            emit streamEnded();
            return;
        }
        // On a malformed token this throws before the assignment, so the previous interim text
        // stays, while confirmed tokens already applied remain in _finalText.
        _interimText = transcript::applyTokens(_finalText, message.tokens,
                                               [this](const QJsonObject& token) { _sendToken(token); });
        _emitTranscript();
    } catch (const std::exception& e) {
        qWarning().noquote() << u"❌ Parse error: "_s + errorText(e);
    }
}

// Only the first problem is kept and signalled; it is cleared only when a new dictation resets it.
void TranscriptionService::_fail(StreamProblem problem) {
    if (_problem != StreamProblem::none) return;  // the first cause is the one to tell
    _problem = problem;
    emit streamFailed(problem);
}

void TranscriptionService::_sendToken(const QJsonObject& token) {
    // Skipped before the key arrives, after the session reset has cleared the key, and once
    // disposed.
    if (!_apiKey || !_authId || _disposed) return;
    runDetached(_sendTokenRequest(*_apiKey, *_authId, QJsonDocument(token).toJson(QJsonDocument::Compact)),
                u"token report"_s);
}

QCoro::Task<> TranscriptionService::_sendTokenRequest(QString apiKey, QString authId, QByteArray tokenText) {
    QList<QPair<QString, QString>> fields;
    fields.append({u"token"_s, apiKey});
    fields.append({u"tokenText"_s, QString::fromUtf8(tokenText)});
    fields.append({u"authID"_s, authId});
    // A local copy of the shared pointer keeps the client alive across the wait, even if the
    // service is destroyed meanwhile.
    const std::shared_ptr<BoundedHttpClient> client = _reportClient;
    try {
        co_await client->postForm(QUrl(_backendUrl(u"/api/audio/token"_s)), fields, _timings.reportRequestMs);
    } catch (const std::exception& e) {
        qWarning().noquote() << u"❌ Token send error: "_s + errorText(e);
    }
}

// Only the first language hint steers filler removal and spoken punctuation; with no hints an
// empty code is passed.
QString TranscriptionService::_postProcess(const QString& text) const {
    return transcript::postProcess(
        text, hideFillers, languageHints.isEmpty() ? QString() : languageHints.first(), spokenPunctuation);
}

void TranscriptionService::_emitTranscript() {
    // Confirmed and whole text are processed separately; without interim text both are the same
    // string, processed once.
    const QString finalText = _postProcess(_finalText);
    const QString wholeText = _interimText.isEmpty() ? finalText : _postProcess(_finalText + _interimText);
    // Listeners hear about it on a later turn of the loop, never from inside
    // the socket's signal.
    QMetaObject::invokeMethod(
        this,
        [this, finalText, wholeText] {
            if (_disposed) return;
            emit transcriptUpdated(finalText, wholeText);
            emit transcriptStream(wholeText);
        },
        Qt::QueuedConnection);
}

// Stops recording, waits for a start still connecting when audio is waiting on it, finishes the
// stream, folds leftover interim text in and reports the duration in the background; errors are
// logged, never thrown, and the session is reset afterwards in every case.
QCoro::Task<> TranscriptionService::stop() {
    // Idle or already stopping: only the generation moves on, so a start that checks it later
    // stands down, and a second stop does not wait for the first.
    if (!isActive() || _stopping) {
        ++_generation;
        co_return;
    }
    _stopping = true;
    _sinceStop.start();
    try {
        // The recorder hands over what it still holds before it stops: into the
        // buffer while connecting, on the socket once connected.
        co_await _stopCaptureOnly();
        // With audio captured, a start still connecting is worth waiting for; with none, it is not.
        if (_starting && !_audioBuffer.isEmpty()) {
            // Released while connecting: what was said is in the buffer, and goes
            // out once the connection is there.
            qDebug().noquote() << u"⏳ Stop while connecting — finishing the connection first"_s;
            // If the start settles within stopConnectWaitMs, its channel is finished below; if
            // time runs out, the generation bump below cancels it and its words are dropped.
            OneShotWait waiter(_timings.stopConnectWaitMs);
            connect(this, &TranscriptionService::startSettled, &waiter, &OneShotWait::trigger);
            const bool settled = co_await waiter.wait();
            if (!settled)
                qWarning().noquote() << u"⚠️ Still connecting after %1 ms — the dictation is dropped"_s
                                            .arg(_timings.stopConnectWaitMs);
        }
        // A start still running now is cancelled.
        ++_generation;
        // reportedSeconds, when set, overrides the measured time; otherwise whole seconds since
        // the session began are used, truncated, so 1999 ms reports 1 and anything under a second
        // reports 0, which _saveDuration skips.
        const qint64 seconds = reportedSeconds     ? *reportedSeconds
                               : _sessionStartedAt ? _sessionStartedAt->msecsTo(_now()) / 1000
                                                   : 0;
        // The channel exists only if the start completed; without it the buffered audio is never
        // sent.
        if (_channel) co_await _finishStream(_channel);
        // Interim text left after a finish that never came, or with no channel at all, is kept as
        // final so the caller gets every word that was shown.
        if (!_interimText.isEmpty()) {
            _finalText += _interimText;
            _interimText = u""_s;
            _emitTranscript();
        }
        // Reported on its own, so the caller can deliver the text meanwhile.
        if (_apiKey && _authId) runDetached(_saveDuration(seconds, *_apiKey, *_authId), u"duration report"_s);
        qDebug().noquote() << u"⏹️ Transcription stopped (%1s)"_s.arg(seconds);
    } catch (const std::exception& e) {
        qWarning().noquote() << u"❌ Stop error: "_s + errorText(e);
    }
    // Runs after the catch, so even a failed stop leaves the service ready for the next dictation;
    // the text and the problem are kept for the caller.
    _resetSessionState();
    _starting = false;
    _stopping = false;
}

void TranscriptionService::useRecorder(std::unique_ptr<AudioRecorder> recorder) {
    // Ignored during a session, so the recorder delivering chunks is never swapped out
    // mid-dictation; a null recorder is refused.
    if (isActive() || !recorder) return;
    _recorder = std::move(recorder);
}

// Reads the current transcript synchronously, confirmed plus interim, post-processed the same way
// as for the signals.
QString TranscriptionService::text() const {
    return _postProcess(_finalText + _interimText);
}

QCoro::Task<> TranscriptionService::_finishStream(QWebSocket* socket) {
    // The socket may be deleted while the finish is awaited; the guard keeps the close from
    // touching a freed object.
    QPointer<QWebSocket> guard(socket);
    // A socket that is no longer connected gets no end-of-audio frame and no wait; it is only
    // cleaned up.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // An empty binary frame tells the service the audio has ended; it
        // answers with its last final tokens and "finished".
        socket->sendBinaryMessage(QByteArray());
        _endOfAudioSent = true;
        _sinceEndOfAudio.start();
        qDebug().noquote() << u"⏱️ End of audio sent %1 ms after the stop"_s.arg(_sinceStop.elapsed());
        // The quiet timer restarts here so the wait counts from the end of audio, not from the
        // last message.
        _sinceMessage.start();
        // A finished that already arrived means nothing more is coming.
        if (!_streamEnded) co_await _awaitFinish();
    }
    if (guard) _closeSocket(guard);
}

// Until "finished" or the close: a service still sending is waited for, one
// that went quiet for the limit is given up on.
QCoro::Task<> TranscriptionService::_awaitFinish() {
    QElapsedTimer total;
    total.start();
    while (!_streamEnded) {
        const qint64 quietFor = _sinceMessage.elapsed();
        // Whichever limit runs out first decides: with finishWaitMs 3000 and finishLimitMs 10000,
        // 1200 ms of quiet at 9500 ms in total leaves min(1800, 500) = 500 ms; each message
        // restarts the quiet part, but never past the total.
        const qint64 left =
            std::min<qint64>(_timings.finishWaitMs - quietFor, _timings.finishLimitMs - total.elapsed());
        if (left <= 0) {
            qWarning().noquote()
                << u"⚠️ No end of transcript from MazelTov within %1 ms — using the text "
                   u"received so far"_s.arg(_timings.finishWaitMs);
            // The transcript is used as it stands; streamFailed reports the cut only if nothing
            // failed earlier.
            _fail(StreamProblem::cutShort);
            co_return;
        }
        OneShotWait waiter{int(left)};
        connect(this, &TranscriptionService::streamEnded, &waiter, &OneShotWait::trigger);
        // Resumes on streamEnded or on the timeout; the loop recomputes the time left either way.
        co_await waiter.wait();
    }
}

void TranscriptionService::_closeSocket(QWebSocket* socket) {
    // Nothing more is read from it; the close handshake finishes on its own.
    socket->disconnect(this);
    // Already closed: there is nothing to wait for.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();  // the service closed it; that was logged
        return;
    }
    // The socket itself is the context, so this handler and the timer below go away with it;
    // whichever comes first, the close or the timer, frees it.
    connect(socket, &QWebSocket::disconnected, socket, [socket] {
        qDebug().noquote() << u"🔌 WebSocket closed"_s;
        socket->deleteLater();
    });
    const QPointer<QWebSocket> guard(socket);
    const int closeWaitMs = _timings.closeWaitMs;
    // If the server does not finish the close within closeWaitMs, the socket is aborted and freed;
    // the guard covers a socket that is already gone.
    QTimer::singleShot(closeWaitMs, socket, [guard] {
        if (!guard) return;
        qWarning().noquote() << u"WebSocket close error: no close from the server in time"_s;
        guard->abort();
        guard->deleteLater();
    });
    socket->close();
}

// Recorder stop errors are logged, never thrown, so callers on failure paths can still rethrow
// their own error.
QCoro::Task<> TranscriptionService::_stopCaptureOnly() {
    try {
        co_await _recorder->stop();
    } catch (const std::exception& e) {
        qWarning().noquote() << u"❌ Recorder stop error: "_s + errorText(e);
    }
    // Disconnected only after the recorder has stopped, so chunks it hands over while stopping
    // still reach _onAudioChunk.
    QObject::disconnect(_audioSubscription);
    QObject::disconnect(_audioErrorSubscription);
    // Resetting the handles makes them test false, which isActive and _openCapture read as no
    // capture.
    _audioSubscription = {};
    _audioErrorSubscription = {};
}

QCoro::Task<> TranscriptionService::_saveDuration(qint64 seconds, QString apiKey, QString authId) {
    // A session under a second is not reported.
    if (seconds == 0 || _disposed) co_return;
    QJsonObject body;
    body.insert(u"token"_s, apiKey);
    body.insert(u"authID"_s, authId);
    body.insert(u"durationSeconds"_s, seconds);
    // Nothing of `this` is touched after the wait: the service may be gone meanwhile.
    const std::shared_ptr<BoundedHttpClient> client = _reportClient;
    const QUrl url(_backendUrl(u"/api/audio/saveDuration"_s));
    try {
        co_await client->postJson(url, body, _timings.reportRequestMs);
        qDebug().noquote() << u"💾 Duration saved: %1s"_s.arg(seconds);
    } catch (const std::exception& e) {
        qWarning().noquote() << u"❌ Duration save error: "_s + errorText(e);
    }
}

// Clears per-session state but keeps the text, the problem and the auth id, so text() and the last
// problem stay readable after stop; the channel pointer is only dropped here.
void TranscriptionService::_resetSessionState() {
    _channel = nullptr;
    _sessionStartedAt.reset();
    _apiKey.reset();
    _micStartedAt.reset();
    _configSentAt.reset();
    _lastTokenAt.reset();
    _socketReady = false;
    _streamEnded = false;
    _audioBuffer.clear();
}

// Forgets the transcript and key between dictations; the stream problem and any running session
// are left alone.
void TranscriptionService::clear() {
    _finalText = u""_s;
    _interimText = u""_s;
    _apiKey.reset();
}

// Stops first so a running dictation ends normally; afterwards queued transcript signals are
// dropped, later token and duration reports are skipped, and beginCapture and start throw.
QCoro::Task<> TranscriptionService::dispose() {
    co_await stop();
    // No more events and no more backend calls from this instance.
    _disposed = true;
}

#include "transcription_service.moc"
