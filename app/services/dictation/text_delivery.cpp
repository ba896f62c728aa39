/*
 * Sequences each dictation's text into the focused window through TextInjector, one session at a
 * time in the order m_order keeps. Toggle mode types settled words as showProgress() reports them
 * and the remainder in finishTyping(). Hold mode pastes in deliverHold(), after a mode's rewrite
 * in runPostProcess() when one applies. Per-session typing state lives in m_typing and Return
 * hold-backs in m_returnWithheld. Overlay ownership lives in m_overlayOwner and m_overlayRestored,
 * which restoreOverlay() and beginSession() check so that a late older session leaves a newer
 * one's overlay alone.
 */
#include "app/services/dictation/text_delivery.h"

#include <QDebug>

#include "app/services/dictation/app_profiles.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preferences.h"
#include "app/services/dictation/settled_text.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_runner.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

TextDelivery::TextDelivery(const DictationPreferences& preferences, Sources sources)
    : m_preferences(preferences), m_sources(std::move(sources)) {
    // The session now at the front types what settled while it waited.
    QObject::connect(&m_order, &DeliveryOrder::advanced, &m_order, [this] {
        const std::optional<quint64> front = m_order.front();
        // The count check stops typeSettled(), whose operator[] would insert an entry, from
        // creating state for a session that never reported progress.
        if (front && m_typing.count(*front)) typeSettled(*front);
    });
}

void TextDelivery::close(quint64 session) {
    m_order.close(session);
}

QCoro::Task<> TextDelivery::beginSession(quint64 session, bool boundToMode,
                                         std::optional<PostProcessMode> mode, QString subId,
                                         QString profileName) {
    // This is claimed before the first co_await, so a restoreOverlay() of an older session that
    // runs meanwhile already sees the new owner.
    m_overlayOwner = session;
    const bool holdMode = m_preferences.holdMode();
    // No post-process here: suppression just follows the hold-mode preference, and the overlay
    // keeps its default colour, labelled with the profile if there is one.
    if (!boundToMode || !holdMode) {
        m_postProcessSubId.reset();
        // Styling is best effort; a failed bridge call does not stop the session.
        try {
            co_await TextInjector::setSuppressAutoInject(holdMode);
        } catch (const std::exception&) {
        }
        try {
            std::optional<QString> label;
            if (!profileName.isEmpty()) label = profileName;
            co_await TextInjector::setOverlayStyle(std::nullopt, label);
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
        // For example, mode label "Email" and profile "Work" give "Email · Work"; with no mode
        // label, the profile name stands alone.
        if (!profileName.isEmpty()) label = label ? *label + u" · "_s + profileName : profileName;
        co_await TextInjector::setSuppressAutoInject(true);
        // A session stopped that quickly has had its overlay put back already.
        if (m_overlayOwner == session && m_overlayRestored != session)
            co_await TextInjector::setOverlayStyle(colorHex, label);
    } catch (const std::exception& e) {
        styleFailure = errorText(e);
    }
    if (styleFailure)
        log(u"⚠️ post-process: failed to apply overlay style/suppress: %1"_s.arg(*styleFailure));
}

void TextDelivery::showProgress(quint64 session, const QString& finalText, const QString& wholeText) {
    Typing& typing = m_typing[session];
    const QStringList hints = m_preferences.languageHints();
    // Spoken punctuation gets the first language hint, or an empty string when there is none; it
    // gets nullopt when the preference is off.
    const QString settledText =
        settled::settledPrefix(finalText, m_preferences.hideFillers(),
                               m_preferences.spokenPunctuation()
                                   ? std::optional<QString>(hints.isEmpty() ? QString() : hints.first())
                                   : std::nullopt);
    // A clean-up that rewrote typed words is reconciled at the end, never by typing backwards now.
    if (settledText.startsWith(typing.typed)) typing.settled = settledText;
    typing.whole = wholeText;
    // Otherwise the settled words wait, and the advanced handler types them when this session
    // reaches the front.
    if (m_order.isTurn(session)) typeSettled(session);
    updatePreview(session);
}

void TextDelivery::typeSettled(quint64 session) {
    Typing& typing = m_typing[session];
    // Only growth of what was typed is injected: typed "Hello" and settled "Hello world" send "
    // world". Anything else waits for finishTyping().
    if (typing.settled.size() <= typing.typed.size() || !typing.settled.startsWith(typing.typed)) return;
    runDetached(TextInjector::injectText(typing.settled.mid(typing.typed.size())), u"injectText"_s);
    // This is recorded at once, not when the host answers, so the next call does not send the same
    // words again.
    typing.typed = typing.settled;
    updatePreview(session);
}

void TextDelivery::updatePreview(quint64 session) {
    Typing& typing = m_typing[session];
    if (!ownsOverlay(session)) return;
    // The preview shows what is not typed yet and is sent only when it changes.
    const QString tail = settled::untypedTail(typing.whole, typing.typed);
    if (tail == typing.preview) return;
    typing.preview = tail;
    runDetached(TextInjector::updateTranscriptPreview(tail), u"updateTranscriptPreview"_s);
}

QCoro::Task<> TextDelivery::finishTyping(quint64 session, QString text, DeliveryClock clock) {
    co_await m_order.waitTurn(session);
    Typing typing;
    // The state is taken out, so the finished session leaves nothing in m_typing.
    if (const auto found = m_typing.find(session); found != m_typing.end()) {
        typing = found->second;
        m_typing.erase(found);
    }
    // An empty text means nothing arrived, not that the typed text should go.
    if (!text.isEmpty()) {
        // Typed "Hello wor" and final "Hello world" inject "ld". A final text that no longer
        // starts with the typed one goes to injectIncremental() with both texts, for the host to
        // correct.
        if (text.startsWith(typing.typed)) {
            if (text.size() > typing.typed.size())
                runDetached(TextInjector::injectText(text.mid(typing.typed.size())), u"injectText"_s);
        } else {
            runDetached(TextInjector::injectIncremental(typing.typed, text), u"injectIncremental"_s);
        }
    }
    log(clock.handedToHostLine(u"typed"_s));
    // When no text arrived, what was already typed counts as delivered.
    reportDelivered(session, text.isEmpty() ? typing.typed : text);
    // The preview is cleared only if one was shown and the overlay is still this session's.
    if (!typing.preview.isEmpty() && ownsOverlay(session))
        runDetached(TextInjector::updateTranscriptPreview(QString()), u"updateTranscriptPreview"_s);
}

QCoro::Task<std::optional<PasteOutcome>> TextDelivery::deliverHold(QString text,
                                                                   std::optional<QString> modeId,
                                                                   std::optional<QString> subId,
                                                                   quint64 session, QString target,
                                                                   DeliveryClock clock, DeliveryStyle style) {
    co_await m_order.waitTurn(session);
    std::optional<PasteOutcome> outcome;
    // Whitespace alone counts as nothing to deliver.
    const bool hasText = !text.trimmed().isEmpty();
    // Rewriting needs both a mode and a billing id; runPostProcess() restores the overlay itself.
    if (modeId && subId && hasText) {
        // A screen's handler that throws must not stop the deliveries after this one.
        try {
            outcome = co_await runPostProcess(*modeId, *subId, text, session, target, clock, style);
        } catch (const std::exception& e) {
            qWarning().noquote() << u"❌ post-process failed: %1"_s.arg(QString::fromUtf8(e.what()));
        } catch (...) {
            qWarning().noquote() << u"❌ post-process failed"_s;
        }
        // The session is closed only after the rewrite is out, so the next session's text cannot
        // come before it.
        close(session);
        co_return outcome;
    }
    if (hasText) {
        // QCoro tasks start at once, so the paste request is already on its way when the timing
        // line is logged.
        QCoro::Task<PasteOutcome> paste = put(text, target, style, true);
        log(clock.handedToHostLine(style.paste.value_or(true) ? u"pasted"_s : u"typed"_s));
        outcome = co_await std::move(paste);
        // A clipboard failure reached neither a window nor the clipboard, so it is not reported as
        // delivered.
        if (*outcome != PasteOutcome::clipboardFailed) reportDelivered(session, text);
        // Return only after text that was pasted: never into a window the user left.
        const bool withheld = m_returnWithheld.erase(session) > 0;
        // A modeId without a subId lands here with its raw text and gets no Return.
        if (*outcome == PasteOutcome::pasted && !modeId && !withheld)
            co_await maybeInjectEnter(target, style.autoEnter);
        if (*outcome == PasteOutcome::focusChanged)
            log(u"🪟 The focused window changed before the paste — the text is left on the clipboard"_s);
        if (*outcome == PasteOutcome::clipboardFailed)
            log(u"❌ The clipboard could not be taken — nothing pasted"_s);
    } else {
        log(clock.handedToHostLine(u"nothing to deliver"_s));
        if (modeId)
            log(u"🪄 post-process: skipping LLM call — transcript was empty after hotkey release"_s);
    }
    // The session closes before the overlay requests are sent, so the next delivery need not wait
    // for them.
    close(session);
    co_await restoreOverlay(session);
    co_return outcome;
}

QCoro::Task<> TextDelivery::restoreOverlay(quint64 session) {
    if (m_overlayOwner != session) {
        log(u"🪟 Overlay belongs to a newer dictation — leaving it as it is"_s);
        co_return;
    }
    // The billing id goes with the overlay; a newer session would have claimed both.
    m_postProcessSubId.reset();
    // beginSession() checks this, so a style it is still sending for this session is not applied
    // after the reset.
    m_overlayRestored = session;
    // Sent together, so nothing of a newer session can come between them.
    QCoro::Task<> hide = TextInjector::hideBorderOverlay();
    QCoro::Task<> suppress = TextInjector::setSuppressAutoInject(false);
    QCoro::Task<> style = TextInjector::setOverlayStyle(std::nullopt, std::nullopt);
    co_await std::move(hide);
    co_await std::move(suppress);
    co_await std::move(style);
}

void TextDelivery::reportDelivered(quint64 session, const QString& text) {
    // Nothing is reported for whitespace-only text or when no callback was given.
    if (text.trimmed().isEmpty() || !m_sources.delivered) return;
    m_sources.delivered(session, text);
}

QCoro::Task<PasteOutcome> TextDelivery::put(QString text, QString target, DeliveryStyle style,
                                            bool pasteByDefault) {
    // The style's choice wins. Otherwise deliverHold() pastes raw text and runPostProcess() types
    // rewrites.
    if (style.paste.value_or(pasteByDefault)) {
        const QString chord =
            style.chord.isEmpty() ? app_profiles::chordName(PasteChord::controlV) : style.chord;
        co_return co_await TextInjector::pasteText(text, m_preferences.restoreClipboard(), target, chord);
    }
    const bool typed = co_await TextInjector::injectTextInto(text, target);
    // injectTextInto() is false only when the host answered that the focus moved.
    co_return typed ? PasteOutcome::pasted : PasteOutcome::focusChanged;
}

QCoro::Task<> TextDelivery::maybeInjectEnter(QString target, std::optional<bool> autoEnter) {
    // Return is pressed only in hold mode, and only if the style's autoEnter, or failing that the
    // enterMode preference, asks for it.
    if (!autoEnter.value_or(m_preferences.enterMode()) || !m_preferences.holdMode()) co_return;
    const bool pressed = co_await TextInjector::injectEnter(target);
    if (pressed) {
        log(u"↵  Auto-enter: injected Return after dictation"_s);
    } else {
        log(u"↵  Auto-enter: skipped, the focused window changed"_s);
    }
}

// Runs on the session's turn with its own copies of the values; a new
// dictation may start meanwhile. The host keeps its overlay in the processing
// state until the final text has been typed.
QCoro::Task<PasteOutcome> TextDelivery::runPostProcess(QString modeId, QString subId, QString transcript,
                                                       quint64 session, QString target, DeliveryClock clock,
                                                       DeliveryStyle style) {
    log(u"🪄 post-process: sending %1 chars to mode=%2"_s.arg(transcript.size()).arg(modeId));
    std::optional<PostProcessResult> result;
    std::optional<QString> failure;
    try {
        // Three outcomes follow: a non-empty rewrite is typed; an empty one leads to the raw
        // transcript being typed; a failure leads to the raw transcript being typed and reported
        // to the screens.
        result = co_await m_sources.postProcessRunner().run(modeId, subId, transcript);
    } catch (const PostProcessException& e) {
        failure = e.toString();
    } catch (const std::exception& e) {
        // Any other exception is wrapped the same way, so the log line below has one format.
        failure = PostProcessException(errorText(e)).toString();
    }

    std::exception_ptr callbackFailure;
    bool typed = true;
    if (result && !result->output.isEmpty()) {
        QCoro::Task<PasteOutcome> typing = put(result->output, target, style, false);
        log(clock.handedToHostLine(u"rewritten"_s));
        typed = co_await std::move(typing) == PasteOutcome::pasted;
        // The server time shows as "?" when the backend gave no latency.
        const QString server = result->latencyMs ? QString::number(*result->latencyMs) : u"?"_s;
        if (typed)
            log(u"✅ post-process: injected %1 chars (server %2ms, total %3ms)"_s.arg(result->output.size())
                    .arg(server)
                    .arg(result->totalMs));
        // This is reported even when the focus moved, as the delivered callback allows for the
        // clipboard case.
        reportDelivered(session, result->output);
        if (typed) co_await maybeInjectEnter(target, style.autoEnter);
    } else if (result) {
        log(u"⚠️ post-process: backend returned empty output — injecting raw transcript as fallback"_s);
        QCoro::Task<PasteOutcome> typing = put(transcript, target, style, false);
        log(clock.handedToHostLine(u"raw after an empty rewrite"_s));
        typed = co_await std::move(typing) == PasteOutcome::pasted;
        reportDelivered(session, transcript);
        if (typed) co_await maybeInjectEnter(target, style.autoEnter);
    } else {
        log(u"❌ post-process: failed (%1) — injecting raw transcript as fallback"_s.arg(*failure));
        QCoro::Task<PasteOutcome> typing = put(transcript, target, style, false);
        log(clock.handedToHostLine(u"raw after a failed rewrite"_s));
        typed = co_await std::move(typing) == PasteOutcome::pasted;
        reportDelivered(session, transcript);
        // The screens hear of the failure only when the raw text actually went in.
        if (typed) {
            try {
                m_sources.reportError(
                    session,
                    u"Post-process failed: %1\nThe original dictation was typed instead."_s.arg(*failure));
            } catch (...) {
                // The exception is held until the overlay is restored; deliverHold() catches what
                // is rethrown.
                callbackFailure = std::current_exception();
            }
        }
    }
    if (!typed)
        log(u"🪟 The focused window changed before the rewrite was typed — it is left on the clipboard"_s);

    // A newer dictation started meanwhile keeps its overlay, suppression and own rewrite.
    co_await restoreOverlay(session);
    if (callbackFailure) std::rethrow_exception(callbackFailure);
    co_return typed ? PasteOutcome::pasted : PasteOutcome::focusChanged;
}
