// Generated sequences of hotkey presses and releases, focus moves and speech
// service behaviours against the real controller and the real X11 host; the
// text that arrives in windows of another process is the oracle. Sequences
// that once failed are kept in the regression table.

#include <rapidcheck.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <cstdio>
#include <sstream>

#include "tests/model/dictation_world.h"

using model::Dictation;
using model::Fault;
using model::Scenario;

// Lets QTest store and fetch Scenario as a data column.
Q_DECLARE_METATYPE(Scenario)

namespace model {
// rapidcheck finds this overload by argument-dependent lookup in Scenario's namespace and uses it
// to print a failing case in the same form as the regression table.
void showValue(const Scenario& scenario, std::ostream& os) {
    os << describe(scenario).toStdString();
}
}  // namespace model

namespace rc {

// inRange excludes its upper bound, so gaps run from 0 to 500 ms, holds from 20 to 1499 ms and
// finalise delays from 0 to 2000 ms. Faults are absent in 6 of 9 draws. Generated values are
// adjusted later by normalised.
template <>
struct Arbitrary<Dictation> {
    static Gen<Dictation> arbitrary() {
        return gen::build<Dictation>(
            gen::set(&Dictation::viaMode, gen::weightedElement<bool>({{1, true}, {3, false}})),
            gen::set(&Dictation::gapMs, gen::inRange(0, 501)),
            // Down to a tap that ends before the start's first round trips: what it caught is
            // delivered like any other dictation.
            gen::set(&Dictation::holdMs, gen::inRange(20, 1500)),
            gen::set(&Dictation::connectDelayMs, gen::weightedElement<int>({{3, 0}, {1, 400}})),
            gen::set(&Dictation::finaliseDelayMs, gen::inRange(0, 2001)),
            gen::set(&Dictation::revise, gen::arbitrary<bool>()),
            gen::set(&Dictation::finalizeAtEnd, gen::weightedElement<bool>({{3, true}, {1, false}})),
            gen::set(&Dictation::fault,
                     gen::weightedElement<Fault>(
                         {{6, Fault::none}, {1, Fault::drop}, {1, Fault::error}, {1, Fault::refuse}})),
            gen::set(&Dictation::moveFocus, gen::weightedElement<bool>({{1, true}, {5, false}})));
    }
};

// Each scenario has between one and four dictations, and hold or toggle mode with equal odds.
template <>
struct Arbitrary<Scenario> {
    static Gen<Scenario> arbitrary() {
        return gen::build<Scenario>(
            gen::set(&Scenario::holdMode, gen::arbitrary<bool>()),
            gen::set(&Scenario::dictations, gen::mapcat(gen::inRange(1, 5), [](int count) {
                return gen::container<std::vector<Dictation>>(count, gen::arbitrary<Dictation>());
            })));
    }
};

}  // namespace rc

namespace {

// Falls back when the variable is unset, not a number, zero or negative.
int secondsFromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

Dictation plain(int gapMs, int holdMs, int finaliseDelayMs = 0) {
    Dictation d;
    d.gapMs = gapMs;
    d.holdMs = holdMs;
    d.finaliseDelayMs = finaliseDelayMs;
    return d;
}

// Works on a copy, so the rows below can derive variants of plain() inline.
template <typename Change>
Dictation with(Dictation d, Change change) {
    change(d);
    return d;
}

}  // namespace

// One world serves every test function; play resets the per-run state it relies on.
class TestDictationModel : public QObject {
    Q_OBJECT

    std::unique_ptr<model::DictationWorld> world;

private slots:
    void initTestCase() {
        world = std::make_unique<model::DictationWorld>();
        const QString missing = world->setUp();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // Destroying the world releases its keys and waits for the controller to settle.
    void cleanupTestCase() { world.reset(); }

    // Each row is played after normalised, just as generated sequences are.
    void regressions_data() {
        QTest::addColumn<Scenario>("scenario");
        const auto unconfirmed = [](Dictation& d) { d.finalizeAtEnd = false; };
        const auto revised = [](Dictation& d) { d.revise = true; };
        QTest::newRow("hold: pressed again at once while the first finalises late")
            << Scenario{true, {plain(0, 400, 300), plain(0, 400, 300)}};
        QTest::newRow("toggle: started again at once while the first finalises late")
            << Scenario{false, {plain(0, 400, 300), plain(0, 400, 300)}};
        QTest::newRow("hold: the last interim words are never confirmed")
            << Scenario{true, {with(plain(0, 600), unconfirmed)}};
        QTest::newRow("toggle: the last interim words are never confirmed")
            << Scenario{false, {with(plain(0, 600), unconfirmed)}};
        QTest::newRow("toggle: interim words revised, final late")
            << Scenario{false, {with(plain(0, 800, 300), revised)}};
        // A 150 ms press against a 400 ms handshake stops the dictation before the connection
        // answers.
        QTest::newRow("toggle: stopped while still connecting, started again at once") << Scenario{
            false, {with(plain(0, 150), [](Dictation& d) { d.connectDelayMs = 400; }), plain(0, 400)}};
        QTest::newRow("toggle: stopped while still connecting, finalising late, started again at once")
            << Scenario{false,
                        {with(plain(0, 200),
                              [](Dictation& d) {
                                  d.connectDelayMs = 600;
                                  d.finaliseDelayMs = 300;
                              }),
                         plain(20, 600)}};
        QTest::newRow("hold: released while still connecting")
            << Scenario{true, {with(plain(0, 150), [](Dictation& d) { d.connectDelayMs = 400; })}};
        QTest::newRow("hold: dropped mid-dictation")
            << Scenario{true, {with(plain(0, 800), [](Dictation& d) { d.fault = Fault::drop; })}};
        QTest::newRow("toggle: service error mid-dictation")
            << Scenario{false, {with(plain(0, 800), [](Dictation& d) { d.fault = Fault::error; })}};
        QTest::newRow("hold: a mode dictation, then a plain one")
            << Scenario{true, {with(plain(0, 500), [](Dictation& d) { d.viaMode = true; }), plain(50, 400)}};
        QTest::newRow("hold: refused, then a plain one") << Scenario{
            true, {with(plain(0, 300), [](Dictation& d) { d.fault = Fault::refuse; }), plain(50, 400)}};
        QTest::newRow("hold: released while connecting, dropped while finalising, last words unconfirmed")
            << Scenario{true, {with(plain(0, 150), [](Dictation& d) {
                            d.connectDelayMs = 400;
                            d.fault = Fault::drop;
                            d.finalizeAtEnd = false;
                        })}};
        QTest::newRow("hold: released while connecting, every connection refused")
            << Scenario{true, {with(plain(0, 150), [](Dictation& d) { d.fault = Fault::refuse; })}};
        QTest::newRow("hold: focus moves before a mode's rewrite is typed")
            << Scenario{true, {with(plain(0, 150), [](Dictation& d) {
                            d.viaMode = true;
                            d.moveFocus = true;
                        })}};
        QTest::newRow("hold: focus moves before the paste") << Scenario{
            true, {with(plain(0, 500), [](Dictation& d) { d.moveFocus = true; }), plain(100, 400)}};
    }

    // The failure message shows the normalised scenario, because that is the one actually played.
    void regressions() {
        QFETCH(Scenario, scenario);
        const model::Outcome outcome = world->play(model::normalised(scenario));
        QVERIFY2(outcome.ok(),
                 qPrintable(model::describe(model::normalised(scenario)) + u'\n' + outcome.describe()));
    }

    // Random sequences for a bounded time (QUILLON_MODEL_SECONDS, 90 by default);
    // a failing one is shrunk for at most QUILLON_MODEL_SHRINK_SECONDS (180) more.
    void generatedSequences() {
        const int budgetMs = secondsFromEnvironment("QUILLON_MODEL_SECONDS", 90) * 1000;
        const int shrinkMs = secondsFromEnvironment("QUILLON_MODEL_SHRINK_SECONDS", 180) * 1000;
        // A random seed is set only when RC_PARAMS is absent, so a seed the user sets replays the
        // same sequences.
        if (qEnvironmentVariableIsEmpty("RC_PARAMS")) {
            const quint64 seed = QRandomGenerator::system()->generate();
            qputenv("RC_PARAMS", QByteArray("max_success=1000 seed=") + QByteArray::number(seed));
        }
        // Straight to the terminal: QtTest stops passing messages on after its warning limit.
        std::fprintf(stderr, "model: RC_PARAMS=\"%s\" (set it to repeat this run)\n",
                     qgetenv("RC_PARAMS").constData());

        QElapsedTimer clock;
        clock.start();
        qint64 firstFailureAt = -1;
        int played = 0;
        // After the time budget runs out, each remaining case returns without asserting and so
        // counts as passing. Once a failure has been seen, shrinking may run for shrinkMs longer.
        const bool passed =
            rc::check("every dictation arrives whole, once, in order", [&](const Scenario& raw) {
                // Out of time: the remaining cases (or shrink steps) pass unplayed.
                if (firstFailureAt < 0 && clock.elapsed() > budgetMs) return;
                if (firstFailureAt >= 0 && clock.elapsed() - firstFailureAt > shrinkMs) return;
                const Scenario scenario = model::normalised(raw);
                const model::Outcome outcome = world->play(scenario);
                ++played;
                // Only the first failure starts the shrink clock; later failing shrink steps leave
                // it unchanged.
                if (!outcome.ok() && firstFailureAt < 0) firstFailureAt = clock.elapsed();
                // The outcome is logged before the assertion so that it is printed with the case
                // that fails.
                RC_LOG() << outcome.describe().toStdString() << '\n';
                RC_ASSERT(outcome.ok());
            });
        std::fprintf(stderr, "model: %d sequences played in %lld s\n", played, clock.elapsed() / 1000);
        // Catches a run whose budget ran out before even one case was played.
        QVERIFY2(played > 0, "no sequence was played");
        QVERIFY2(passed,
                 "a generated sequence failed: its shrunk form is printed above; add it to the regressions");
    }
};

QTEST_MAIN(TestDictationModel)
#include "test_dictation_model.moc"
