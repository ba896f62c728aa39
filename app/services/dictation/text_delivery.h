#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/services/dictation/delivery_clock.h"
#include "app/services/dictation/delivery_order.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"

class DictationPreferences;
class PostProcessRunner;

// How one session's text goes in, from the profile of the application it was
// dictated into; each unset part follows the preferences.
struct DeliveryStyle {
    std::optional<bool> paste;
    // The bridge's chord name; empty: Ctrl+V.
    QString chord;
    std::optional<bool> autoEnter;
    // Shown on the overlay next to the mode's label.
    QString profileName;
};

// Gets a dictation's words into the focused application: typed as they settle
// (toggle mode), pasted after the release (hold mode) or rewritten by the
// session's mode first; then Return when asked for, and the overlay reset.
//
// Sessions are numbered by the controller and deliver in that order, each on
// its turn: a session still finishing holds back the text of the next. The
// overlay, its suppression and style belong to the latest session that
// claimed them; an older session's delivery finishing late leaves them alone.
class TextDelivery {
public:
    struct Sources {
        std::function<PostProcessRunner&()> postProcessRunner;
        // Tells the screens something went wrong with a session's text.
        std::function<void(quint64 session, const QString& message)> reportError;
        // A session's text reached the focused window (or the clipboard, when the focus moved).
        std::function<void(quint64 session, const QString& text)> delivered;
    };

    TextDelivery(const DictationPreferences& preferences, Sources sources);

    // A session's place in the delivery order, taken when it starts; every
    // opened session is closed once (delivered, discarded or failed).
    void open(quint64 session) { m_order.open(session); }
    void close(quint64 session);

    // A new session owns the overlay. A hold-mode session bound to a mode
    // shows the mode's style; its transcript goes through the mode, billed to
    // `subId`. The host never pastes its own preview in hold mode: the last
    // words are finalised after the release, and this class delivers them.
    QCoro::Task<> beginSession(quint64 session, bool boundToMode, std::optional<PostProcessMode> mode,
                               QString subId, QString profileName = {});
    bool ownsOverlay(quint64 session) const { return m_overlayOwner == session; }
    std::optional<QString> postProcessSubId() const { return m_postProcessSubId; }
    void dropPostProcess() { m_postProcessSubId.reset(); }

    // Toggle mode, while recording: types the final words that can no longer
    // change (on the session's turn) and shows the rest in the preview.
    void showProgress(quint64 session, const QString& finalText, const QString& wholeText);
    // Toggle mode, after the stop: on the session's turn, types what is left
    // of `text` (final plus never-finalised words) and clears the preview.
    QCoro::Task<> finishTyping(quint64 session, QString text, DeliveryClock clock);
    // Forgets a session's typing without delivering anything more.
    void forgetTyping(quint64 session) { m_typing.erase(session); }

    // Hold mode, after the release: on the session's turn the final text is
    // pasted into `target` (or rewritten by the mode), then Return, then the
    // overlay goes. Returns what became of the paste (none when nothing was pasted).
    QCoro::Task<std::optional<PasteOutcome>> deliverHold(QString text, std::optional<QString> modeId,
                                                         std::optional<QString> subId, quint64 session,
                                                         QString target, DeliveryClock clock,
                                                         DeliveryStyle style = {});
    // The session's paste gets no Return: the rest of its text follows later.
    void withholdReturn(quint64 session) { m_returnWithheld.insert(session); }
    // Return into `target` when the preferences ask for it (hold mode), e.g. after the rest of a text.
    QCoro::Task<> pressReturn(QString target, std::optional<bool> autoEnter = std::nullopt) {
        return maybeInjectEnter(std::move(target), autoEnter);
    }
    // Hides the overlay and resets suppression and style, unless a newer
    // session has taken them over meanwhile.
    QCoro::Task<> restoreOverlay(quint64 session);

private:
    struct Typing {
        QString typed;
        QString settled;
        QString whole;
        QString preview;
    };

    void typeSettled(quint64 session);
    void updatePreview(quint64 session);
    // Types the rewrite into `target`; focusChanged when that window lost the focus.
    QCoro::Task<PasteOutcome> runPostProcess(QString modeId, QString subId, QString transcript,
                                             quint64 session, QString target, DeliveryClock clock,
                                             DeliveryStyle style);
    QCoro::Task<> maybeInjectEnter(QString target, std::optional<bool> autoEnter);
    // Pastes or types the text into `target`, as the style says (else by `pasteByDefault`).
    QCoro::Task<PasteOutcome> put(QString text, QString target, DeliveryStyle style, bool pasteByDefault);
    void reportDelivered(quint64 session, const QString& text);

    const DictationPreferences& m_preferences;
    Sources m_sources;
    DeliveryOrder m_order;
    std::map<quint64, Typing> m_typing;
    std::set<quint64> m_returnWithheld;
    quint64 m_overlayOwner = 0;
    // The last session whose overlay was put back: a style of its that is still on its way stays out.
    quint64 m_overlayRestored = 0;
    std::optional<QString> m_postProcessSubId;
};
