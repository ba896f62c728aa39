#include "host/text_typing.h"

#include <QDebug>
#include <QPointer>
#include <QTextBoundaryFinder>

namespace host {

namespace {
constexpr int kModifierPollMs = 10;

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
    if (!newText.startsWith(oldText)) return std::nullopt;
    // The addition starts after as many characters as oldText has, counted the way
    // the user sees them. A cluster that grew (a combining mark added to oldText's
    // last letter) therefore starts the addition one character later.
    qsizetype skip = graphemeClusters(oldText).size();
    QStringList clusters = graphemeClusters(newText);
    return clusters.mid(skip).join(QString());
}

TextInjection::TextInjection(KeySender* keys, Clipboard* clipboard, AccessibilityTrust* trust,
                             QObject* parent)
    : QObject(parent), _keys(keys), _clipboard(clipboard), _trust(trust) {
    _waitTimer.setInterval(kModifierPollMs);
    connect(&_waitTimer, &QTimer::timeout, this, &TextInjection::pump);
}

void TextInjection::typeText(const QString& text, std::function<void()> done) {
    if (!_trust || !_trust->isTrusted(false)) {
        if (done) done();
        return;
    }
    QList<TypingStep> steps = typingSteps(text);
    if (steps.isEmpty()) {
        if (done) done();
        return;
    }
    enqueue([this, steps](KeySender::Done finished) { _keys->type(steps, std::move(finished)); },
            std::move(done));
}

void TextInjection::injectIncremental(const QString& oldText, const QString& newText,
                                      std::function<void()> done) {
    if (!_trust || !_trust->isTrusted(false)) {
        if (done) done();
        return;
    }
    auto addition = incrementalAddition(oldText, newText);
    if (!addition || addition->isEmpty()) {
        if (done) done();
        return;
    }
    typeText(*addition, std::move(done));
}

void TextInjection::injectEnter() {
    if (!_trust || !_trust->isTrusted(false)) return;
    QTimer::singleShot(returnDelayMs, this, [this] {
        enqueue(
            [this](KeySender::Done finished) {
                _keys->pressReturn({});
                _keys->pressReturn(std::move(finished));
            },
            {});
    });
}

void TextInjection::pasteText(const QString& text, bool restoreClipboard, std::function<void()> done) {
    auto paste = [this, done = std::move(done)] {
        QTimer::singleShot(pasteDelayMs, this, [this, done] {
            enqueue(
                [this](KeySender::Done finished) {
                    if (_clipboard) _clipboard->expectPaste();
                    _keys->pressPaste(std::move(finished));
                },
                done);
        });
    };
    if (!_clipboard) return paste();
    QPointer<TextInjection> self(this);
    _clipboard->setText(text, restoreClipboard, [self, paste = std::move(paste)] {
        if (self) paste();
    });
}

void TextInjection::enqueue(Run run, std::function<void()> done) {
    _jobs.push_back(Job{std::move(run), std::move(done)});
    if (!_running) pump();
}

void TextInjection::pump() {
    if (_jobs.empty()) {
        _waitTimer.stop();
        _running = false;
        emit idle();
        return;
    }
    _running = true;
    if (_keys->heldModifiers() & modifier::mask) {
        if (_waitedMs < modifierWaitMs) {
            _waitedMs += kModifierPollMs;
            if (!_waitTimer.isActive()) _waitTimer.start();
            return;
        }
        qWarning().noquote()
            << QStringLiteral(
                   "⚠️ Typing: modifier keys still held after %1 ms; lifting them for the "
                   "typed text")
                   .arg(modifierWaitMs);
        _keys->releaseHeldModifiers();
    }
    _waitTimer.stop();
    _waitedMs = 0;
    runFront();
}

void TextInjection::runFront() {
    Job job = std::move(_jobs.front());
    _jobs.pop_front();
    QPointer<TextInjection> self(this);
    job.run([self, done = std::move(job.done)] {
        if (done) done();
        // Later jobs get their own turn on the event loop, so a long queue never
        // starves the rest of the host.
        if (self) QTimer::singleShot(0, self, &TextInjection::pump);
    });
}

}  // namespace host
