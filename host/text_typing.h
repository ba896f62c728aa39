#pragma once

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

// Synthetic input into the focused application: typing, Return and paste. Keystroke
// jobs run one after another in call order. A job waits (up to modifierWaitMs) for
// the user to let go of held modifiers, or the typed letters would become shortcuts.
class TextInjection : public QObject {
    Q_OBJECT
public:
    TextInjection(KeySender* keys, Clipboard* clipboard, AccessibilityTrust* trust,
                  QObject* parent = nullptr);

    // done runs once the keystrokes have been posted (or skipped).
    void typeText(const QString& text, std::function<void()> done = {});
    void injectIncremental(const QString& oldText, const QString& newText, std::function<void()> done = {});
    // Two Return keystrokes, 60 ms from now.
    void injectEnter();
    // Puts the text on the clipboard now and presses the paste shortcut 50 ms
    // after it is there; done runs once that keystroke has been posted. With
    // restoreClipboard, the previous clipboard comes back once the text is fetched.
    void pasteText(const QString& text, bool restoreClipboard = false, std::function<void()> done = {});

    bool isIdle() const { return _jobs.empty() && !_running; }

    int modifierWaitMs = 1500;
    int returnDelayMs = 60;
    int pasteDelayMs = 50;

signals:
    void idle();

private:
    // A job starts its keystrokes and calls `finished` once they are out.
    using Run = std::function<void(KeySender::Done finished)>;
    struct Job {
        Run run;
        std::function<void()> done;
    };
    void enqueue(Run run, std::function<void()> done);
    void pump();
    void runFront();

    KeySender* _keys;
    Clipboard* _clipboard;
    AccessibilityTrust* _trust;
    std::deque<Job> _jobs;
    bool _running = false;
    int _waitedMs = 0;
    QTimer _waitTimer;
};

}  // namespace host
