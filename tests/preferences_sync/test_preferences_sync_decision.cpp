/*
 * Table test for decidePreferenceSync, which chooses an action from whether each side has a stamp
 * and whether each side has data. Each row fills a PreferenceSyncState, with a null QDateTime
 * standing for "no stamp", and compares the returned action. Across the rows, a stamp beats no
 * stamp, the later stamp wins, equal stamps keep both sides, and unstamped local data is stamped
 * and pushed.
 */
#include <QTest>

#include "app/services/dictation/preference_sync_decision.h"

// Needed so the enum can serve as a QTest data column.
Q_DECLARE_METATYPE(PreferenceSyncAction)

namespace {

const QDateTime earlier = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
// One minute apart, enough to order the two stamps.
const QDateTime later = earlier.addSecs(60);

// A null QDateTime in a data row stands for "never stamped".
std::optional<QDateTime> stamp(const QDateTime& time) {
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

}  // namespace

class TestPreferencesSyncDecision : public QObject {
    Q_OBJECT

private slots:
    void decide_data();
    void decide();
};

void TestPreferencesSyncDecision::decide_data() {
    QTest::addColumn<QDateTime>("localStamp");
    QTest::addColumn<bool>("localHasData");
    QTest::addColumn<QDateTime>("remoteStamp");
    QTest::addColumn<bool>("remoteHasData");
    QTest::addColumn<PreferenceSyncAction>("expected");

    const QDateTime never;
    using A = PreferenceSyncAction;
    QTest::newRow("remote newer") << earlier << true << later << true << A::ApplyRemote;
    // The remote stamp wins even though remoteHasData is false, so a stamp alone decides the case.
    QTest::newRow("remote stamped, local never") << never << true << earlier << false << A::ApplyRemote;
    QTest::newRow("local newer") << later << true << earlier << true << A::Push;
    // Likewise, a local stamp beats an unstamped remote even when the local side has no data.
    QTest::newRow("local stamped, remote never") << earlier << false << never << true << A::Push;
    QTest::newRow("same stamp") << earlier << true << earlier << true << A::KeepBoth;
    QTest::newRow("unstamped local data wins over unstamped remote")
        << never << true << never << true << A::StampAndPush;
    QTest::newRow("only the backend has data, nobody stamped")
        << never << false << never << true << A::ApplyRemote;
    // With no stamps and no data anywhere there is nothing to move.
    QTest::newRow("nothing anywhere") << never << false << never << false << A::KeepBoth;
}

void TestPreferencesSyncDecision::decide() {
    QFETCH(QDateTime, localStamp);
    QFETCH(bool, localHasData);
    QFETCH(QDateTime, remoteStamp);
    QFETCH(bool, remoteHasData);
    QFETCH(PreferenceSyncAction, expected);

    PreferenceSyncState state;
    state.localStamp = stamp(localStamp);
    state.localHasData = localHasData;
    state.remoteStamp = stamp(remoteStamp);
    state.remoteHasData = remoteHasData;
    QCOMPARE(decidePreferenceSync(state), expected);
}

// No QApplication is created, because the decision function needs neither widgets nor an event
// loop.
QTEST_APPLESS_MAIN(TestPreferencesSyncDecision)
#include "test_preferences_sync_decision.moc"
