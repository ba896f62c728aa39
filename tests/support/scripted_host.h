#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "bridge/in_process_messenger.h"
#include "bridge/method_channel.h"

namespace testsupport {

// The host end of the bridge channel: records every call in order and answers
// it as the host does (true for actions), except calls it was told to hold.
//
// It keeps the habits of the real one: a hold-mode hotkey press holds its
// modifiers down until the release (a toggle-mode press is a tap), and typing, pastes and Return wait (in
// call order) while modifiers are held; hotkey events carry the focused window as "target", and a paste or
// Return for a window that lost the focus is refused with "focusChanged". What each window received is kept
// per window.
class ScriptedHost {
public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    // Takes over the app's end of the channel until destroyed.
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The host's event (a hotkey, the menu bar, a wake) arrives at the app.
    // Hotkey events carry the focused window and press or lift the modifiers.
    void send(const QString& method, const QVariant& arguments = {});
    // A press and its release at once, as a toggle-mode user does.
    void tap(const QString& pressMethod = QStringLiteral("onHotkeyPressed"),
             const QVariantMap& arguments = {});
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

    // --- the desktop ---
    // The window with the keyboard focus (X11 window ids are decimal numbers).
    QString focus = QStringLiteral("4242");
    // Focus moves to another window (the user pressed Alt+Tab).
    void moveFocus(const QString& window) { focus = window; }
    // Modifiers the user holds; typing waits while any is down.
    bool modifiersHeld() const { return m_modifiersHeld; }
    void setModifiersHeld(bool held);
    // Typing, pastes and Return not yet done because modifiers are held.
    int waitingKeystrokes() const { return int(m_waiting.size()); }
    // What a window received: typed and pasted text, "\n" for Return.
    QString textIn(const QString& window) const { return m_windows.value(window); }
    QString textInFocus() const { return textIn(focus); }
    // What the clipboard holds (pasted or copied text).
    QString clipboard() const { return m_clipboard; }
    // The answers given to pasteText, in order ("pasted", "focusChanged").
    const QStringList& pasteAnswers() const { return m_pasteAnswers; }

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
    QVariant answer(const QString& method) const;
    // Types, pastes or presses Return as the host does; the answer to send.
    QVariant perform(const Call& call);
    void performWaiting();

    std::unique_ptr<bridge::InProcessMessenger> m_app;
    std::unique_ptr<bridge::InProcessMessenger> m_host;
    std::unique_ptr<bridge::MethodChannel> m_channel;
    QList<Call> m_calls;
    QSet<QString> m_holdNext;
    QList<QPair<QString, bridge::MethodResult>> m_held;
    QList<QPair<Call, bridge::MethodResult>> m_waiting;
    QHash<QString, QString> m_windows;
    QStringList m_pasteAnswers;
    QString m_clipboard;
    bool m_modifiersHeld = false;
    bool m_holdMode = true;
    int m_answered = 0;
};

}  // namespace testsupport
