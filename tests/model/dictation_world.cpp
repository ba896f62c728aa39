/*
 * Drives the whole dictation path end to end and judges what arrives in two text windows. setUp
 * wires everything together: the local backend and speech peers, a one-mode catalogue, the real
 * X11 host joined to the text injector over an in-process messenger pair, both windows, and the
 * controller built from this rig. play then presses the hotkeys for each dictation of a scenario,
 * after programming the speech peer's script and delays, and records a plan entry per press.
 * Afterwards it pairs the plan with the speech connections in order and builds, from what each
 * connection sent, the text each window should hold and the number of notices owed. setUp must
 * return an empty string before play is used.
 */
#include "tests/model/dictation_world.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "app/services/dictation/text_injector.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pcm_fixture.h"

namespace model {

namespace {
// Upper bound in milliseconds for every wait for the controller to go idle, here and in the
// destructor.
constexpr int kSettleMs = 30000;
// Must match the mode id in the catalogue, because play appends " [tr]" to the expected text of
// mode dictations.
const QString modeId = QStringLiteral("tr");
}  // namespace

QString Outcome::describe() const {
    return QStringLiteral(
               "window 1: \"%1\"\n  expected \"%2\"\nwindow 2: \"%3\"\n  expected \"%4\"\n"
               "failures %5, notices %6, overlay hidden %7, settled %8")
        .arg(text[0], expected[0], text[1], expected[1])
        .arg(failures)
        .arg(errorsShown)
        .arg(overlayHidden)
        .arg(settled);
}

DictationWorld::DictationWorld() : _client(buildBoundedHttpClient()) {}

// Keys are released first so that no chord stays held on the X server past the rig's lifetime.
DictationWorld::~DictationWorld() {
    _keyboard.releaseAll();
    release(kSettleMs);
    TextInjector::resetForTesting();
}

// Stops at the first missing piece and returns its description, so the later steps never run on a
// half-built rig.
QString DictationWorld::setUp() {
    if (!_keyboard.isOpen()) return QStringLiteral("no X display");
    if (!backend.listen() || !speech.listen()) return QStringLiteral("peers did not listen");
    auth.setUser(UserProfile{"sub-1", QString("Ada"), QString("ada@example.com")});
    // Every transcription the factory creates streams this one file from the temporary directory.
    _audioPath = testpcm::write(_dir, testpcm::pattern(16000 * 4));

    // The same catalogue goes to the backend peer and, as compact JSON, into the store under the
    // modes service's cache key.
    QJsonArray catalogue;
    catalogue.append(peers::BackendPeer::mode(modeId, "Translate", "TR", "#3366FF", "Ctrl+Shift+G", "fr"));
    backend.setModes(catalogue);
    store.setValue(PostProcessModesService::cacheKey,
                   QString::fromUtf8(QJsonDocument(catalogue).toJson(QJsonDocument::Compact)));
    PostProcessModesSetup modesSetup;
    modesSetup.storage = &store;
    modesSetup.httpClient = _client.get();
    modesSetup.backendBaseUrl = backend.baseUrl();
    _modes = std::make_unique<PostProcessModesService>(modesSetup);
    PostProcessRunnerSetup runnerSetup;
    runnerSetup.httpClient = _client.get();
    runnerSetup.backendBaseUrl = backend.baseUrl();
    _runner = std::make_unique<PostProcessRunner>(runnerSetup);

    // The real host on the test session's X server, over a real channel.
    std::tie(_appEnd, _hostEnd) = bridge::InProcessMessenger::createPair();
    _platform = std::make_unique<host::x11::Platform>();
    _delegate = std::make_unique<host::AppDelegate>(_platform->platform());
    _delegate->applicationDidFinishLaunching(_hostEnd.get());
    // Reset comes before attach so that no injector state from an earlier rig remains; the
    // destructor resets it again.
    TextInjector::resetForTesting();
    TextInjector::attachMessenger(_appEnd.get());
    TextInjector::init();

    // windowClass must be filled before setUp; value() yields an empty string for any entry the
    // list lacks.
    for (int i = 0; i < 2; ++i) {
        _windows[i].resourceName = windowClass[i].value(0);
        _windows[i].resourceClass = windowClass[i].value(1);
    }
    // Short-circuits: if window 1 fails to start, window 0 is never started.
    if (!_windows[1].start() || !_windows[0].start()) return QStringLiteral("text windows did not start");

    setup.connectivity = &_connectivity;
    setup.dnsResolver = &_dns;
    setup.modes = _modes.get();
    setup.postProcessRunner = _runner.get();
    setup.transcriptionFactory = [this] {
        return testsupport::peerTranscription(_audioPath, backend.baseUrl(), speech.url().toString());
    };
    DictationService& service = build();
    // play clears this list at the start of each run and reports its size as errorsShown.
    service.onError = [this](QString message) { errors.append(message); };
    if (!testing::run(service.initialize()).value) return QStringLiteral("the controller did not initialise");
    return {};
}

// True once the controller is neither recording, starting nor stopping within the timeout.
bool DictationWorld::waitIdle(int timeoutMs) {
    return QTest::qWaitFor(
        [this] {
            return !controller->isRecording() && !controller->isStarting() && !controller->isStopping();
        },
        timeoutMs);
}

// Polls both windows every 100 ms and returns once neither has changed for 800 ms, or after 10 s
// in all. Text that last changes at 300 ms ends the wait about 1.1 s in.
void DictationWorld::waitForTextToSettle() {
    QString last[2];
    QElapsedTimer steady;
    steady.start();
    QElapsedTimer total;
    total.start();
    while (steady.elapsed() < 800 && total.elapsed() < 10000) {
        QTest::qWait(100);
        for (int i = 0; i < 2; ++i) {
            const QString now = _windows[i].text();
            if (now != last[i]) {
                last[i] = now;
                steady.restart();
            }
        }
    }
}

// Plays the dictations in order against the live rig, then rebuilds the expected text of each
// window from the speech connections opened during this run.
Outcome DictationWorld::play(const Scenario& scenario) {
    struct Planned {
        int window;
        bool delivered;
        bool refused;
        bool viaMode;
        // Held again while the previous press's start was under way: that take
        // goes on and takes this press's words; no connection of its own.
        bool joined = false;
    };
    // Only connections opened from here on belong to this run; they are matched to plan entries
    // strictly in order.
    const int firstConnection = speech.connectionCount();
    // Refusals a refused dictation never used up are not the next run's.
    speech.refuseConnections(0);
    for (TextWindow& window : _windows) window.clear();
    int focused = 0;
    _windows[focused].focus();
    errors.clear();
    testing::run(controller->setHoldMode(scenario.holdMode));

    QList<Planned> plan;
    // The number of dictations so far that should have opened a connection, meaning all but the
    // refused ones.
    int connecting = 0;
    for (size_t i = 0; i < scenario.dictations.size(); ++i) {
        const Dictation& d = scenario.dictations[i];
        if (d.fault == Fault::refuse) {
            // Refusals count attempts: earlier dictations must have their connections first.
            if (!QTest::qWaitFor([&] { return speech.connectionCount() - firstConnection >= connecting; },
                                 10000))
                qWarning().noquote() << "model: an earlier dictation never reached the service";
            // Refuses the next five connection attempts with status 503. The wait above first
            // makes sure no earlier dictation's attempt can use up these refusals.
            speech.refuseConnections(5, 503);
        } else {
            ++connecting;
        }
        // scriptFor is 1-based, so the words of the second dictation read "d2w1" and "d2w2".
        speech.setScript(scriptFor(int(i) + 1, d));
        speech.setEndOfAudioDelay(d.finaliseDelayMs);
        speech.setHandshakeDelay(d.connectDelayMs);
        speech.setFinalizeAtEnd(d.finalizeAtEnd);
        // Only this dictation may be under way when the focus moves: an earlier one still
        // finishing would rightly be kept out of the new window too.
        if (d.moveFocus) waitIdle(kSettleMs);
        QTest::qWait(d.gapMs);

        const auto chord = d.viaMode ? UserKeyboard::Chord::mode : UserKeyboard::Chord::main;
        const int target = focused;
        bool delivered = true;
        bool joined = false;
        // A snapshot taken before the press, so the checks below see only the controller's
        // reaction to this press.
        const DictationService::PressCounts before = controller->pressCounts();
        _keyboard.press(chord);
        if (scenario.holdMode) {
            // The chord stays held for at least holdMs, and for longer if the controller takes up
            // to 10 s to count the press.
            QTest::qWait(d.holdMs);
            if (!QTest::qWaitFor([&] { return controller->pressCounts().pressed > before.pressed; }, 10000))
                qWarning().noquote() << "model: the controller never saw a press";
            joined = controller->pressCounts().joinedAStartingTake > before.joinedAStartingTake;
            // A joined press opens no connection: its refusals are nobody's.
            if (joined && d.fault == Fault::refuse) speech.refuseConnections(0);
            _keyboard.release(chord);
            // Focus moves to the other window 100 ms after the release. The dictation's text is
            // then expected in neither window and counts as a failure.
            if (d.moveFocus) {
                QTest::qWait(100);
                focused = 1 - focused;
                _windows[focused].focus();
                delivered = false;
                waitIdle(kSettleMs);
            }
        } else if (d.fault != Fault::none) {
            // The dictation fails on its own: the user sees it and does not press again.
            QTest::qWait(20);
            _keyboard.release(chord);
            waitIdle(kSettleMs);
        } else {
            QTest::qWait(20);
            _keyboard.release(chord);
            QTest::qWait(d.holdMs);
            _keyboard.press(chord);
            QTest::qWait(20);
            _keyboard.release(chord);
        }
        plan.append({target, delivered, d.fault == Fault::refuse, d.viaMode, joined});
    }

    Outcome outcome;
    outcome.settled = waitIdle(kSettleMs);
    waitForTextToSettle();
    // The overlay counts as hidden only when the border view and the preview view are both gone
    // within 6 s.
    outcome.overlayHidden =
        QTest::qWaitFor([this] { return !_delegate->borderView && !_delegate->previewView; }, 6000);
    outcome.errorsShown = int(errors.size());
    for (int i = 0; i < 2; ++i) outcome.text[i] = squeezed(_windows[i].text());

    // Joined and refused entries use no connection index; every other entry takes the next
    // connection in order.
    int connection = firstConnection;
    for (const Planned& p : plan) {
        if (p.joined) continue;
        if (p.refused) {
            ++outcome.failures;
            continue;
        }
        if (connection >= speech.connectionCount()) {
            // The dictation never reached the service: nothing to expect but a notice.
            ++outcome.failures;
            continue;
        }
        const peers::SpeechConnection& c = speech.connections().at(connection++);
        QString text = textOf(c);
        // A mode suffix is expected only after non-blank text, for example "d1w1 d1w2 [tr]".
        if (p.viaMode && !squeezed(text).isEmpty()) text += QStringLiteral(" [") + modeId + u']';
        // A connection that both failed and was not delivered adds two failures.
        if (failed(c)) ++outcome.failures;
        if (p.delivered) {
            outcome.expected[p.window] += squeezed(text);
        } else {
            ++outcome.failures;
        }
    }
    // Leaves window 0 focused, as the next run expects.
    _windows[0].focus();
    return outcome;
}

}  // namespace model
