#pragma once

// What a user and the speech service do in one generated run, and what the
// receiving windows must hold afterwards.

#include <QList>
#include <QString>
#include <vector>

#include "tests/peers/speech_service_peer.h"

namespace model {

// How the speech service lets a dictation down.
enum class Fault { none, drop, error, refuse };

struct Dictation {
    bool viaMode = false;     // started by the mode hotkey (Ctrl+Shift+G) instead of Ctrl+Alt
    int gapMs = 0;            // pause before the press
    int holdMs = 300;         // hold mode: press to release; toggle mode: press to the second press
    int finaliseDelayMs = 0;  // the service's last words come this late after the end of audio
    int connectDelayMs = 0;   // the service answers the connection this late (a cold connection)
    bool revise = false;      // the interim tail is revised ("d1w" → "d" → "d1w2")
    bool finalizeAtEnd = true;
    Fault fault = Fault::none;
    bool moveFocus = false;  // hold mode: another window takes the focus right after the release
};

struct Scenario {
    bool holdMode = true;
    std::vector<Dictation> dictations;
};

// Makes the combinations the world cannot judge reliably into ones it can
// (a focus move needs a late final; faults stay off mode dictations).
Scenario normalised(Scenario scenario);

// One line per dictation, as written in the regression table.
QString describe(const Scenario& scenario);

// The speech service's replies for dictation `index` (1-based): an interim
// word, then it final and a second word interim, optionally revised, then the
// fault if any.
QList<peers::SpeechStep> scriptFor(int index, const Dictation& dictation);

// The text a connection's messages add up to, as the user saw it: every final
// token, then the last interim tail the service never confirmed.
QString textOf(const peers::SpeechConnection& connection);

// A connection that ended without "finished": the user must be told.
bool failed(const peers::SpeechConnection& connection);

// The text without whitespace: dictations are compared character for
// character, but the spaces between them are the app's to choose.
QString squeezed(const QString& text);

}  // namespace model
