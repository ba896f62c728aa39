#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

#include "host/platform/host_platform.h"

namespace host {

// The user-perceived characters (extended grapheme clusters) of a text.
QStringList graphemeClusters(const QString& text);
// The text without trailing line breaks (LF, CR or CRLF).
QString withoutTrailingLineBreaks(QString text);
// What typing the text means: one step per character, a line break (LF, CR or
// CRLF) as one Return, trailing line breaks dropped.
QList<TypingStep> typingSteps(const QString& text);
// What newText adds to oldText, or none when it does not extend it.
std::optional<QString> incrementalAddition(const QString& oldText, const QString& newText);

enum class PasteResult { pasted, focusChanged, clipboardFailed };

// Synthetic input into the focused application: typing, Return and paste. Jobs run
// one after another in call order. A job starts only once the user has let go of
// every modifier key (or typed letters would become shortcuts); it waits for that
// on the event loop, however long, and never lifts the user's keys itself: they
// may belong to the hotkey of the next dictation.
class TextInjection : public QObject {
    Q_OBJECT
public:
    TextInjection(KeySender* keys, Clipboard* clipboard, AccessibilityTrust* trust,
                  QObject* parent = nullptr);

    // done runs once the keystrokes have been posted (or skipped).
    void typeText(const QString& text, std::function<void()> done = {});
    // The same for text meant for one window (a rewrite delivered after the release):
    // when a non-empty target no longer has the focus as the job starts, nothing is
    // typed and the text is left on the clipboard. done(typed).
    void typeTextInto(const QString& text, const QString& target, std::function<void(bool)> done);
    void injectIncremental(const QString& oldText, const QString& newText, std::function<void()> done = {});
    // One Return, returnDelayMs after the jobs before it; none when a non-empty
    // target no longer has the focus. done(pressed).
    void injectEnter(const QString& target = {}, std::function<void(bool)> done = {});
    // Puts the text on the clipboard once the jobs before it are done and presses
    // the paste shortcut (no sooner than pasteDelayMs after a hotkey's release), unless a non-empty target no
    // longer has the focus (the text then stays on the clipboard) or the clipboard could not be taken. With
    // restoreClipboard, the previous clipboard comes back once the text is fetched. `chord` is the paste
    // shortcut (automatic: the platform's rule for the window).
    void pasteText(const QString& text, bool restoreClipboard = false, const QString& target = {},
                   std::function<void(PasteResult)> done = {}, PasteChord chord = PasteChord::automatic);

    // Puts the text on the clipboard once the jobs before it are done; no keystroke.
    // done(owned).
    void copyText(const QString& text, std::function<void(bool)> done = {});

    bool isIdle() const { return _jobs.empty() && !_running; }

    // The window that has the keyboard focus now ("" when unknown); set by the delegate.
    std::function<QString()> focusedWindow;

    int returnDelayMs = 60;
    // The paste shortcut comes no sooner than this after a hotkey was let go: a Qt
    // window that had the hotkey's keys taken from it ignored a paste pressed at
    // once ("paste last" on its release pasted nothing). Later pastes, such as a
    // dictation's once its last words are in, go at once.
    int pasteDelayMs = 50;
    // A hotkey's keys were let go now (the delegate tells).
    void noteHotkeyReleased() { _sinceHotkeyRelease.start(); }
    // How often held modifiers are looked at while a job waits for them.
    int modifierPollMs = 10;

signals:
    void idle();

private:
    // A job does its work and calls `finished` once it is over.
    using Run = std::function<void(std::function<void()> finished)>;
    // The paste itself, inside a running job.
    void runPaste(const QString& text, bool restoreClipboard, const QString& target, PasteChord chord,
                  std::function<void(PasteResult)> finish);
    // What a typing job does when the backend cannot type.
    void pasteInstead(const QString& text, const QString& target, std::function<void(PasteResult)> finish);
    void enqueue(Run run);
    void pump();
    // Runs next once no modifier key is held (at once when none is).
    void whenModifiersUp(std::function<void()> next);
    void pollModifiers();

    KeySender* _keys;
    Clipboard* _clipboard;
    AccessibilityTrust* _trust;
    std::deque<Run> _jobs;
    bool _running = false;
    std::function<void()> _waiting;
    QTimer _waitTimer;
    QElapsedTimer _sinceHotkeyRelease;
};

}  // namespace host
