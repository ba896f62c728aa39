#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <memory>

#include "app/platform/file_audio_recorder.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"
#include "bridge/in_process_messenger.h"
#include "bridge/method_channel.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"

namespace dictationtest {

// A streaming client that reaches nothing (port 9 is closed): for controllers
// that never start a dictation.
inline std::unique_ptr<TranscriptionService> offlineTranscription() {
    TranscriptionServiceSetup setup;
    setup.recorder = std::make_unique<FileAudioRecorder>(QStringLiteral("/nonexistent.wav"));
    setup.backendBaseUrl = QStringLiteral("http://127.0.0.1:9");
    setup.speechServiceUrl = QStringLiteral("ws://127.0.0.1:9/transcribe-websocket");
    return std::make_unique<TranscriptionService>(std::move(setup));
}

// A streaming client for the local peers that plays `audioPath`, with short
// waits between connection attempts.
inline std::unique_ptr<TranscriptionService> peerTranscription(
    const QString& audioPath, const QString& backendUrl, const QString& speechUrl,
    const std::function<void(TranscriptionTimings&)>& tune = {}) {
    TranscriptionServiceSetup setup;
    setup.recorder = std::make_unique<FileAudioRecorder>(audioPath);
    setup.backendBaseUrl = backendUrl;
    setup.speechServiceUrl = speechUrl;
    setup.timings.connectAttemptMs = 3000;
    setup.timings.backoffBaseMs = {10, 10, 10, 10, 10};
    setup.timings.closeWaitMs = 3000;
    if (tune) tune(setup.timings);
    return std::make_unique<TranscriptionService>(std::move(setup));
}

// Lets a running session end before the controller and its collaborators go away.
inline void stopAndRelease(std::unique_ptr<DictationService>& service, int timeoutMs) {
    if (service && (service->isRecording() || service->isStarting())) {
        testing::run(service->stop());
        const bool settled = QTest::qWaitFor([&service] { return !service->isStarting(); }, timeoutMs);
        Q_UNUSED(settled);
    }
    service.reset();
}

// Every line printed through the debug print hook while it exists.
using LogCapture = MessageCapture;

// The host end of the bridge channel: records every call in order and answers
// it as the host does (true for actions), except calls it was told to hold.
class ScriptedHost {
public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    ScriptedHost() {
        std::tie(m_app, m_host) = bridge::InProcessMessenger::createPair();
        TextInjector::resetForTesting();
        TextInjector::transientErrorOverlayMs = 20;
        TextInjector::attachMessenger(m_app.get());
        TextInjector::init();
        m_channel = std::make_unique<bridge::MethodChannel>(TextInjector::channelName, m_host.get());
        m_channel->setMethodCallHandler(
            [this](const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
                m_calls.append({call.method, call.arguments.toMap()});
                if (m_holdNext.remove(call.method)) {
                    m_held.append({call.method, result});
                    return;
                }
                result.success(answer(call.method));
            });
    }
    ~ScriptedHost() { TextInjector::resetForTesting(); }
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The host's event (a hotkey, the menu bar, a wake) arrives at the app.
    void send(const QString& method, const QVariant& arguments = {}) {
        m_channel->invokeMethod(
            method, arguments, [this](const QVariant&) { ++m_answered; },
            [this](const std::exception_ptr&) { ++m_answered; });
    }
    // Events the app has answered (each after its handler ran).
    int answered() const { return m_answered; }

    // The next call of `method` gets no answer until releaseHeld().
    void holdNext(const QString& method) { m_holdNext.insert(method); }
    bool isHolding(const QString& method) const {
        for (const auto& held : m_held) {
            if (held.first == method) return true;
        }
        return false;
    }
    void releaseHeld() {
        const auto held = m_held;
        m_held.clear();
        for (const auto& [method, result] : held) result.success(answer(method));
    }

    bool permissionsGranted = true;

    const QList<Call>& calls() const { return m_calls; }
    QStringList methods() const {
        QStringList names;
        for (const Call& call : m_calls) names.append(call.method);
        return names;
    }
    QList<Call> callsOf(const QString& method) const {
        QList<Call> found;
        for (const Call& call : m_calls) {
            if (call.method == method) found.append(call);
        }
        return found;
    }
    int count(const QString& method) const { return int(callsOf(method).size()); }
    int indexOf(const QString& method, int from = 0) const { return int(methods().indexOf(method, from)); }
    // The calls that deliver text, as "method(arguments)" in order.
    QStringList textCalls() const {
        QStringList texts;
        for (const Call& call : m_calls) {
            if (call.method == QLatin1String("injectText")) {
                texts.append(QStringLiteral("injectText(%1)").arg(call.arguments.value("text").toString()));
            } else if (call.method == QLatin1String("injectIncremental")) {
                texts.append(QStringLiteral("injectIncremental(%1 -> %2)")
                                 .arg(call.arguments.value("oldText").toString(),
                                      call.arguments.value("newText").toString()));
            }
        }
        return texts;
    }
    void clear() { m_calls.clear(); }

private:
    QVariant answer(const QString& method) const {
        if (method == QLatin1String("hasPermissions")) return permissionsGranted;
        return true;
    }

    std::unique_ptr<bridge::InProcessMessenger> m_app;
    std::unique_ptr<bridge::InProcessMessenger> m_host;
    std::unique_ptr<bridge::MethodChannel> m_channel;
    QList<Call> m_calls;
    QSet<QString> m_holdNext;
    QList<QPair<QString, bridge::MethodResult>> m_held;
    int m_answered = 0;
};

}  // namespace dictationtest
