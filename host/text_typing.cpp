/*
 * Turns text into synthetic keystrokes, Return presses and clipboard pastes, run as a serial job
 * queue. Free functions split text into grapheme clusters and typing steps. Each public
 * TextInjection call wraps its work in a Run and enqueues it. pump takes one job at a time, waits
 * through whenModifiersUp until no modifier is held, runs the job, and once the job calls
 * finished, schedules the next pump on the event loop. When the queue is empty it clears _running
 * and emits idle. A typing job whose key sender reports it could not type falls back to runPaste,
 * which takes the clipboard, waits out pasteDelayMs since the hotkey release, then presses the
 * paste chord.
 */
#include "host/text_typing.h"

#include <QDebug>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace host {

namespace {

// The boundary finder keeps CR LF together as one grapheme cluster, so "\r\n" arrives as a single
// cluster and becomes one Return rather than two.
bool isLineBreak(const QString& cluster) {
    return cluster == QLatin1String("\n") || cluster == QLatin1String("\r") ||
           cluster == QLatin1String("\r\n");
}
}  // namespace

QStringList graphemeClusters(const QString& text) {
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        qsizetype end = finder.position();
        if (end > start) clusters << text.mid(start, end - start);
        start = end;
    }
    return clusters;
}

QString withoutTrailingLineBreaks(QString text) {
    // Loops so a whole run of breaks goes: "hi\n\r\n" loses its CRLF as two units, then the LF,
    // leaving "hi". Breaks inside the text stay.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) {
        // CRLF goes as one break, LF or CR alone as one.
        if (text.endsWith(QLatin1String("\r\n"))) {
            text.chop(2);
        } else {
            text.chop(1);
        }
    }
    return text;
}

QList<TypingStep> typingSteps(const QString& text) {
    QList<TypingStep> steps;
    // Trailing breaks are dropped before splitting, so "a\nb\n" yields three steps: 'a', a Return
    // step built with true and no text, then 'b'.
    for (const QString& cluster : graphemeClusters(withoutTrailingLineBreaks(text))) {
        if (isLineBreak(cluster)) {
            steps.append(TypingStep{true, {}});
        } else {
            steps.append(TypingStep{false, cluster});
        }
    }
    return steps;
}

std::optional<QString> incrementalAddition(const QString& oldText, const QString& newText) {
    // A plain prefix test comes first, so an edit inside oldText gives none, while an identical
    // text gives an empty addition.
    if (!newText.startsWith(oldText)) return std::nullopt;
    // The addition starts after as many characters as oldText has, counted the way
    // the user sees them. A cluster that grew (a combining mark added to oldText's
    // last letter) therefore starts the addition one character later.
    qsizetype skip = graphemeClusters(oldText).size();
    QStringList clusters = graphemeClusters(newText);
    // Example: old "ab", new "abcd": old has 2 clusters, so clusters from index 2 of new are
    // joined, giving "cd".
    return clusters.mid(skip).join(QString());
}

TextInjection::TextInjection(KeySender* keys, Clipboard* clipboard, AccessibilityTrust* trust,
                             QObject* parent)
    : QObject(parent), _keys(keys), _clipboard(clipboard), _trust(trust) {
    // The timer runs only while whenModifiersUp holds a waiting continuation; each timeout looks
    // at the keys again.
    connect(&_waitTimer, &QTimer::timeout, this, &TextInjection::pollModifiers);
}

void TextInjection::typeText(const QString& text, std::function<void()> done) {
    // Without trust nothing is queued and done runs synchronously, before typeText returns.
    if (!_trust || !_trust->isTrusted(false)) {
        if (done) done();
        return;
    }
    QList<TypingStep> steps = typingSteps(text);
    // Text made only of trailing line breaks gives no steps, so it finishes without taking a queue
    // turn.
    if (steps.isEmpty()) {
        if (done) done();
        return;
    }
    enqueue([this, text, steps, done = std::move(done)](std::function<void()> finished) {
        // The key sender answers later. The QPointer lets its callback see that the injector was
        // destroyed meanwhile; it then only calls done and finished.
        QPointer<TextInjection> self(this);
        _keys->type(steps, [self, text, done, finished](bool typed) {
            if (typed || !self) {
                if (done) done();
                return finished();
            }
            // Typing failed: the fallback pastes with no target and without restoring the
            // clipboard. done runs whatever the PasteResult is.
            self->pasteInstead(text, {}, [done, finished](PasteResult) {
                if (done) done();
                finished();
            });
        });
    });
}

void TextInjection::typeTextInto(const QString& text, const QString& target, std::function<void(bool)> done) {
    const QList<TypingStep> steps = typingSteps(text);
    // Unlike typeText, a skip for lack of trust or empty text reports success, synchronously.
    if (!_trust || !_trust->isTrusted(false) || steps.isEmpty()) return done(true);
    enqueue([this, text, target, steps, done = std::move(done)](std::function<void()> finished) {
        // The focus is checked as the job starts, after the jobs before it, not at call time. An
        // empty target or an unset focusedWindow skips the check.
        if (!target.isEmpty() && focusedWindow && focusedWindow() != target) {
            qWarning().noquote()
                << "⚠️ Typing: the focus left the window the text was meant for; the text "
                   "goes to the clipboard";
            // The text is left on the clipboard for the user to paste by hand; the clipboard's
            // answer is not looked at.
            if (_clipboard) _clipboard->setText(text, false, [](bool) {});
            done(false);
            return finished();
        }
        QPointer<TextInjection> self(this);
        _keys->type(steps, [self, text, target, done, finished](bool typed) {
            if (typed || !self) {
                done(true);
                return finished();
            }
            // done(true) only when the fallback paste landed; a focus change or a clipboard
            // failure both give false.
            self->pasteInstead(text, target, [done, finished](PasteResult result) {
                done(result == PasteResult::pasted);
                finished();
            });
        });
    });
}

void TextInjection::injectIncremental(const QString& oldText, const QString& newText,
                                      std::function<void()> done) {
    if (!_trust || !_trust->isTrusted(false)) {
        if (done) done();
        return;
    }
    // Only the part beyond oldText is typed, through typeText so it joins the queue. A rewrite
    // that does not extend oldText types nothing and only calls done.
    auto addition = incrementalAddition(oldText, newText);
    if (!addition || addition->isEmpty()) {
        if (done) done();
        return;
    }
    typeText(*addition, std::move(done));
}

void TextInjection::injectEnter(const QString& target, std::function<void(bool)> done) {
    if (!_trust || !_trust->isTrusted(false)) {
        // Nothing to press with: answered as before, there is no focus to blame.
        if (done) done(true);
        return;
    }
    enqueue([this, target, done = std::move(done)](std::function<void()> finished) {
        // The receiver gets a moment for what came before (a paste) ahead of the Return.
        QTimer::singleShot(returnDelayMs, this, [this, target, done, finished] {
            // Modifiers are looked at again here, since pump's check came returnDelayMs earlier.
            whenModifiersUp([this, target, done, finished] {
                _keys->pressReturn(target, [done, finished](bool sent) {
                    if (!sent) qWarning().noquote() << "⚠️ Return not pressed: the focus left the window";
                    if (done) done(sent);
                    finished();
                });
            });
        });
    });
}

void TextInjection::copyText(const QString& text, std::function<void(bool)> done) {
    enqueue([this, text, done = std::move(done)](std::function<void()> finished) {
        // There is no trust check here, because no key is pressed. A missing clipboard is reported
        // inside the job, so the answer comes in order with the other jobs.
        if (!_clipboard) {
            if (done) done(false);
            return finished();
        }
        _clipboard->setText(text, false, [done, finished](bool owned) {
            if (!owned) qWarning().noquote() << "❌ Copy: the clipboard could not be taken";
            if (done) done(owned);
            finished();
        });
    });
}

void TextInjection::pasteText(const QString& text, bool restoreClipboard, const QString& target,
                              std::function<void(PasteResult)> done, PasteChord chord) {
    // No trust check either; all the work happens in runPaste inside the job, and finished is
    // called only after done.
    enqueue([this, text, restoreClipboard, target, chord,
             done = std::move(done)](std::function<void()> finished) {
        runPaste(text, restoreClipboard, target, chord, [done, finished](PasteResult result) {
            if (done) done(result);
            finished();
        });
    });
}

void TextInjection::pasteInstead(const QString& text, const QString& target,
                                 std::function<void(PasteResult)> finish) {
    qWarning().noquote() << "⚠️ Typing: this session offers no way to type; pasting the text instead";
    // The fallback never restores the previous clipboard, so the text stays there afterwards.
    runPaste(text, false, target, PasteChord::automatic, std::move(finish));
}

void TextInjection::runPaste(const QString& text, bool restoreClipboard, const QString& target,
                             PasteChord chord, std::function<void(PasteResult)> finish) {
    // press is shared by both paths below. With no clipboard object the chord is pressed on
    // whatever the clipboard already holds.
    auto press = [this, target, chord, finish] {
        // Modifiers pressed meanwhile would turn the paste into another shortcut.
        whenModifiersUp([this, target, chord, finish] {
            Clipboard* clipboard = _clipboard;
            _keys->pressPaste(
                target, chord,
                [clipboard] {
                    // A hook handed to pressPaste that tells the clipboard a paste fetch is
                    // expected; when it runs is up to the key sender.
                    if (clipboard) clipboard->expectPaste();
                },
                [finish](bool sent) {
                    if (!sent) {
                        qWarning().noquote()
                            << "⚠️ Paste: the focus left the window it was meant for; the text stays "
                               "on the clipboard";
                    }
                    finish(sent ? PasteResult::pasted : PasteResult::focusChanged);
                });
        });
    };
    if (!_clipboard) return press();
    QPointer<TextInjection> self(this);
    // If the injector is gone by the time the clipboard answers, neither press nor finish runs.
    _clipboard->setText(text, restoreClipboard, [self, press, finish](bool owned) {
        if (!self) return;
        if (!owned) {
            qWarning().noquote() << "❌ Paste: the clipboard could not be taken; nothing pasted";
            return finish(PasteResult::clipboardFailed);
        }
        // The delay left before the chord is pasteDelayMs minus the time since the last hotkey
        // release, floored at 0. With no release recorded, the elapsed time counts as
        // pasteDelayMs, so the chord goes at once. Example: a 50 ms delay with a release 20 ms ago
        // waits 30 ms; a release 200 ms ago waits 0.
        const qint64 sinceRelease =
            self->_sinceHotkeyRelease.isValid() ? self->_sinceHotkeyRelease.elapsed() : self->pasteDelayMs;
        QTimer::singleShot(int(std::max<qint64>(0, self->pasteDelayMs - sinceRelease)), self, press);
    });
}

void TextInjection::enqueue(Run run) {
    _jobs.push_back(std::move(run));
    // The pump is started only when idle. Otherwise the running job's finished schedules the next
    // one, so jobs never overlap.
    if (!_running) pump();
}

void TextInjection::pump() {
    if (_jobs.empty()) {
        _running = false;
        emit idle();
        return;
    }
    _running = true;
    // The job is popped before it runs, so jobs enqueued during it land behind it. _running stays
    // true across the gap until a pump finds the queue empty.
    Run run = std::move(_jobs.front());
    _jobs.pop_front();
    QPointer<TextInjection> self(this);
    // Every job waits until all modifiers are up before it starts.
    whenModifiersUp([self, run = std::move(run)] {
        run([self] {
            // Later jobs get their own turn on the event loop, so a long queue never
            // starves the rest of the host.
            if (self) QTimer::singleShot(0, self, &TextInjection::pump);
        });
    });
}

void TextInjection::whenModifiersUp(std::function<void()> next) {
    // Only the bits in modifier::mask count. There is a single _waiting slot, and a call made
    // while another continuation waits takes its place.
    if (!(_keys->heldModifiers() & modifier::mask)) return next();
    qDebug().noquote() << "⌨️ Typing: waiting for the held modifier keys to go up";
    _waiting = std::move(next);
    _waitTimer.start(modifierPollMs);
}

void TextInjection::pollModifiers() {
    // A timeout with nothing waiting, or while a modifier is still down, does nothing; the timer
    // keeps firing every modifierPollMs.
    if (!_waiting || (_keys->heldModifiers() & modifier::mask)) return;
    _waitTimer.stop();
    // _waiting is cleared before next runs, so next may call whenModifiersUp again and set a new
    // wait.
    auto next = std::move(_waiting);
    _waiting = nullptr;
    next();
}

}  // namespace host
