/*
 * Turns generated dictations into speech-peer scripts and judges what came back. normalised
 * adjusts combinations before play. scriptFor produces words named after the dictation's index and
 * word number, and textOf reads those words back from the frames the peer sent on a connection.
 * failed and squeezed decide whether a notice was owed and how texts are compared.
 */
#include "tests/model/scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using peers::SpeechStep;

namespace model {

namespace {

// word(2, 1) gives "d2w1", so each dictation's words are distinct from every other's.
QString word(int dictation, int n) {
    return QStringLiteral("d%1w%2").arg(dictation).arg(n);
}

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::none:
            return "none";
        case Fault::drop:
            return "drop";
        case Fault::error:
            return "error";
        case Fault::refuse:
            return "refuse";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

}  // namespace

// The rules apply in this order. In toggle mode, viaMode is cleared, so its fault stays; a
// dictation sent through a mode loses its fault; a focus move survives only in hold mode without a
// fault and raises the finalise delay to at least 600 ms.
Scenario normalised(Scenario scenario) {
    for (Dictation& d : scenario.dictations) {
        // Mode dictations are hold-mode ones here, and rewrite only text that arrived whole.
        if (!scenario.holdMode) d.viaMode = false;
        if (d.viaMode) d.fault = Fault::none;
        if (!scenario.holdMode || d.fault != Fault::none) d.moveFocus = false;
        if (d.moveFocus) d.finaliseDelayMs = std::max(d.finaliseDelayMs, 600);
    }
    return scenario;
}

QString describe(const Scenario& scenario) {
    QStringList lines{scenario.holdMode ? QStringLiteral("hold") : QStringLiteral("toggle")};
    for (const Dictation& d : scenario.dictations) {
        lines << QStringLiteral("  %1 gap=%2 held=%3 connect=%4 finalise=%5%6%7 fault=%8%9")
                     .arg(d.viaMode ? "mode" : "main")
                     .arg(d.gapMs)
                     .arg(d.holdMs)
                     .arg(d.connectDelayMs)
                     .arg(d.finaliseDelayMs)
                     .arg(d.revise ? " revise" : "")
                     .arg(d.finalizeAtEnd ? "" : " unconfirmed")
                     .arg(faultName(d.fault))
                     .arg(d.moveFocus ? " focus-moves" : "");
    }
    return lines.join(u'\n');
}

// For index 1 the script sends "d1w" as interim, then "d1w1" as final with " d1w" interim, then "
// d" as interim if revise is set, then " d1w2" as interim. A drop or a 500 error follows 150 ms
// later when the fault asks for it.
QList<SpeechStep> scriptFor(int index, const Dictation& dictation) {
    const QString first = word(index, 1);
    const QString second = word(index, 2);
    QList<SpeechStep> script{
        SpeechStep::afterBytes(1600).tokens({{first.left(3), false}}),
        SpeechStep::afterBytes(3200).tokens({{first, true}, {u' ' + second.left(3), false}}),
    };
    if (dictation.revise) script << SpeechStep::afterBytes(4000).tokens({{QStringLiteral(" d"), false}});
    script << SpeechStep::afterBytes(4800).tokens({{u' ' + second, false}});
    if (dictation.fault == Fault::drop) script << SpeechStep::afterDelay(150).drop();
    if (dictation.fault == Fault::error)
        script << SpeechStep::afterDelay(150).error(500, QStringLiteral("Internal error"));
    return script;
}

// Final tokens accumulate, while each message that carries tokens replaces the interim tail.
// Frames without "tokens" are skipped, and an empty tokens array keeps the old tail. For the
// script above the result is "d1w1 d1w2".
QString textOf(const peers::SpeechConnection& connection) {
    QString finalText;
    QString interim;
    for (const QByteArray& frame : connection.sent) {
        const QJsonObject message = QJsonDocument::fromJson(frame).object();
        if (!message.contains(QStringLiteral("tokens"))) continue;
        QString nextInterim;
        bool anyToken = false;
        for (const QJsonValue& value : message.value(QStringLiteral("tokens")).toArray()) {
            const QJsonObject token = value.toObject();
            anyToken = true;
            if (token.value(QStringLiteral("is_final")).toBool()) {
                finalText += token.value(QStringLiteral("text")).toString();
            } else {
                nextInterim += token.value(QStringLiteral("text")).toString();
            }
        }
        // Non-final tokens replace the previous ones; a message with only final
        // tokens confirms the tail it repeats.
        if (anyToken) interim = nextInterim;
    }
    return finalText + interim;
}

bool failed(const peers::SpeechConnection& connection) {
    return !connection.finishedSent;
}

// Removes every whitespace character, so "d1w1 d1w2\n" becomes "d1w1d1w2".
QString squeezed(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (!c.isSpace()) out += c;
    }
    return out;
}

}  // namespace model
