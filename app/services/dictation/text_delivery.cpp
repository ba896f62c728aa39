#include "app/services/dictation/text_delivery.h"

#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preferences.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_runner.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

TextDelivery::TextDelivery(const DictationPreferences& preferences, Sources sources)
    : m_preferences(preferences), m_sources(std::move(sources)) {}

QCoro::Task<> TextDelivery::beginSession(quint64 session, bool boundToMode,
                                         std::optional<PostProcessMode> mode, QString subId) {
    m_lastInjectedText.clear();
    m_overlayOwner = session;
    const bool holdMode = m_preferences.holdMode();
    if (!boundToMode || !holdMode) {
        m_postProcessSubId.reset();
        try {
            co_await TextInjector::setSuppressAutoInject(holdMode);
        } catch (const std::exception&) {
        }
        try {
            co_await TextInjector::setOverlayStyle(std::nullopt, std::nullopt);
        } catch (const std::exception&) {
        }
        co_return;
    }
    m_postProcessSubId = subId;
    std::optional<QString> styleFailure;
    try {
        // Named values, not conditional temporaries: g++ 12 destroys those twice around a co_await.
        std::optional<QString> colorHex;
        std::optional<QString> label;
        if (mode) {
            colorHex = mode->colorHex;
            label = mode->displayLabel;
        }
        co_await TextInjector::setSuppressAutoInject(true);
        co_await TextInjector::setOverlayStyle(colorHex, label);
    } catch (const std::exception& e) {
        styleFailure = errorText(e);
    }
    if (styleFailure)
        log(u"⚠️ post-process: failed to apply overlay style/suppress: %1"_s.arg(*styleFailure));
}

void TextDelivery::typeUpdate(const QString& text) {
    if (m_lastInjectedText.size() < text.size() && text.startsWith(m_lastInjectedText)) {
        const QString addition = text.mid(m_lastInjectedText.size());
        if (!addition.isEmpty()) {
            runDetached(TextInjector::injectText(addition), u"injectText"_s);
            m_lastInjectedText = text;
        }
    } else if (text != m_lastInjectedText) {
        runDetached(TextInjector::injectIncremental(m_lastInjectedText, text), u"injectIncremental"_s);
        m_lastInjectedText = text;
    }
}

QCoro::Task<> TextDelivery::deliverHold(QString text, std::optional<QString> modeId,
                                        std::optional<QString> subId, quint64 session, DeliveryClock clock) {
    const bool hasText = !text.trimmed().isEmpty();
    if (modeId && subId && hasText) {
        runDetached(runPostProcess(*modeId, *subId, text, session, clock), u"post-process"_s);
        co_return;
    }
    if (hasText) {
        QCoro::Task<> paste = TextInjector::pasteText(text, m_preferences.restoreClipboard());
        log(clock.handedToHostLine(u"pasted"_s));
        co_await std::move(paste);
        // Return only after the text, and only when there was text.
        if (!modeId) co_await maybeInjectEnter();
    } else {
        log(clock.handedToHostLine(u"nothing to deliver"_s));
        if (modeId)
            log(u"🪄 post-process: skipping LLM call — transcript was empty after hotkey release"_s);
    }
    co_await restoreOverlay(session);
}

QCoro::Task<> TextDelivery::restoreOverlay(quint64 session) {
    if (m_overlayOwner != session) {
        log(u"🪟 Overlay belongs to a newer dictation — leaving it as it is"_s);
        co_return;
    }
    m_postProcessSubId.reset();
    // Sent together, so nothing of a newer session can come between them.
    QCoro::Task<> hide = TextInjector::hideBorderOverlay();
    QCoro::Task<> suppress = TextInjector::setSuppressAutoInject(false);
    QCoro::Task<> style = TextInjector::setOverlayStyle(std::nullopt, std::nullopt);
    co_await std::move(hide);
    co_await std::move(suppress);
    co_await std::move(style);
}

QCoro::Task<> TextDelivery::maybeInjectEnter() {
    if (!m_preferences.enterMode() || !m_preferences.holdMode()) co_return;
    if (const auto failure = co_await failureOf(TextInjector::injectEnter())) {
        log(u"⚠️ auto-enter: injectEnter failed: %1"_s.arg(*failure));
    } else {
        log(u"↵  Auto-enter: injected Return after dictation"_s);
    }
}

// Runs detached from the session with its own copies of the three values, so
// a new dictation may start meanwhile. The host keeps its overlay in the
// processing state until the final text has been typed.
QCoro::Task<> TextDelivery::runPostProcess(QString modeId, QString subId, QString transcript, quint64 session,
                                           DeliveryClock clock) {
    log(u"🪄 post-process: sending %1 chars to mode=%2"_s.arg(transcript.size()).arg(modeId));
    std::optional<PostProcessResult> result;
    std::optional<QString> failure;
    try {
        result = co_await m_sources.postProcessRunner().run(modeId, subId, transcript);
    } catch (const PostProcessException& e) {
        failure = e.toString();
    } catch (const std::exception& e) {
        failure = PostProcessException(errorText(e)).toString();
    }

    std::exception_ptr callbackFailure;
    if (result && !result->output.isEmpty()) {
        QCoro::Task<> typed = TextInjector::injectText(result->output);
        log(clock.handedToHostLine(u"rewritten"_s));
        co_await std::move(typed);
        const QString server = result->latencyMs ? QString::number(*result->latencyMs) : u"?"_s;
        log(u"✅ post-process: injected %1 chars (server %2ms, total %3ms)"_s.arg(result->output.size())
                .arg(server)
                .arg(result->totalMs));
        co_await maybeInjectEnter();
    } else if (result) {
        log(u"⚠️ post-process: backend returned empty output — injecting raw transcript as fallback"_s);
        QCoro::Task<> typed = TextInjector::injectText(transcript);
        log(clock.handedToHostLine(u"raw after an empty rewrite"_s));
        co_await std::move(typed);
        co_await maybeInjectEnter();
    } else {
        log(u"❌ post-process: failed (%1) — injecting raw transcript as fallback"_s.arg(*failure));
        QCoro::Task<> typed = TextInjector::injectText(transcript);
        log(clock.handedToHostLine(u"raw after a failed rewrite"_s));
        co_await std::move(typed);
        try {
            m_sources.reportError(
                u"Post-process failed: %1\nThe original dictation was typed instead."_s.arg(*failure));
        } catch (...) {
            callbackFailure = std::current_exception();
        }
    }

    // A newer dictation started meanwhile keeps its overlay, suppression and own rewrite.
    co_await restoreOverlay(session);
    if (callbackFailure) std::rethrow_exception(callbackFailure);
}
