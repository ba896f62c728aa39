#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/services/dictation/delivery_clock.h"
#include "app/services/modes/post_process_modes_service.h"

class DictationPreferences;
class PostProcessRunner;

// Gets a dictation's words into the focused application: typed as they come
// (toggle mode), pasted after the release (hold mode) or rewritten by the
// session's mode first; then Return when asked for, and the overlay reset.
//
// Sessions are numbered by the controller. The overlay, its suppression and
// style belong to the latest session that claimed them; an older session's
// delivery finishing late leaves them alone.
class TextDelivery {
public:
    struct Sources {
        std::function<PostProcessRunner&()> postProcessRunner;
        // Tells the user something went wrong (the controller's error notice).
        std::function<void(const QString& message)> reportError;
    };

    TextDelivery(const DictationPreferences& preferences, Sources sources);

    // A new session owns the overlay. A hold-mode session bound to a mode
    // shows the mode's style and keeps the host from typing: its transcript
    // goes through the mode, billed to `subId`. Otherwise the host types its
    // own preview only in toggle mode; in hold mode the last words are
    // finalised after the release, and this class delivers them.
    QCoro::Task<> beginSession(quint64 session, bool boundToMode, std::optional<PostProcessMode> mode,
                               QString subId);
    bool ownsOverlay(quint64 session) const { return m_overlayOwner == session; }
    std::optional<QString> postProcessSubId() const { return m_postProcessSubId; }
    void dropPostProcess() { m_postProcessSubId.reset(); }

    // Toggle mode: types what the transcript has beyond what was typed already.
    void typeUpdate(const QString& text);
    void forgetTyped() { m_lastInjectedText.clear(); }

    // Hold mode, after the release: the host kept the overlay in its processing
    // state; the final text is pasted (or rewritten by the mode), then Return,
    // then the overlay goes.
    QCoro::Task<> deliverHold(QString text, std::optional<QString> modeId, std::optional<QString> subId,
                              quint64 session, DeliveryClock clock);
    // Hides the overlay and resets suppression and style, unless a newer
    // session has taken them over meanwhile.
    QCoro::Task<> restoreOverlay(quint64 session);

private:
    QCoro::Task<> runPostProcess(QString modeId, QString subId, QString transcript, quint64 session,
                                 DeliveryClock clock);
    QCoro::Task<> maybeInjectEnter();

    const DictationPreferences& m_preferences;
    Sources m_sources;
    QString m_lastInjectedText;
    quint64 m_overlayOwner = 0;
    std::optional<QString> m_postProcessSubId;
};
