// The settings' microphone list and level meter against the session
// controller, its store and real PulseAudio devices that come and go.
// Pictures: build/screenshots/microphone_section_{light,dark}.png.
#include <QAbstractButton>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>

#include "app/platform/audio/audio_inputs.h"
#include "app/platform/audio_level_meter.h"
#include "app/screens/settings/microphone_section.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "host/platform/fake/fake_platform.h"
#include "tests/settings/settings_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pulse_devices.h"
#include "tests/support/screenshots.h"

namespace {
// Timeout in milliseconds for every QTRY wait in this file; PulseAudio announces added and removed
// sources asynchronously, so each check polls for up to this long.
constexpr int kWait = 15000;
}  // namespace

// initTestCase makes the rig listen once for the whole case, while each test gets a fresh
// FakePlatform and rig start in init; cleanup tears them down in the reverse order.
class TestMicrophoneSection : public QObject {
    Q_OBJECT

    SettingsRig m_rig;
    std::unique_ptr<host::FakePlatform> m_platform;
    std::unique_ptr<QMainWindow> m_window;
    // The screen is owned by m_window as its central widget, and the QPointer turns null once
    // cleanup resets the window.
    QPointer<SettingsScreen> m_screen;

    // The window must be shown and exposed before the tests run, because the meter and the pointer
    // tests depend on it being visible.
    void open() {
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(480, 600);
        m_screen = new SettingsScreen(m_rig.services(), {}, SettingsSection::microphone, m_rig.modes.get());
        m_window->setCentralWidget(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    MicrophoneSection* section() const { return m_screen->findChild<MicrophoneSection*>(); }
    QListWidget* list() const { return m_screen->findChild<QListWidget*>("microphoneList"); }
    // Rows are matched by their exact visible text, which is the device description, or for an
    // unplugged device that description plus " — not connected". A null result lets QTRY
    // conditions keep polling until the row appears.
    QListWidgetItem* row(const QString& text) const {
        const QList<QListWidgetItem*> found = list()->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Reads the priority order from the dictation controller rather than from the widget, so the
    // checks prove what was chosen and not only what is drawn.
    QStringList chosenIds() const { return microphone_choice::ids(m_rig.dictation->microphones()); }

private slots:
    // Stops the whole case without the test session's PulseAudio, because every test creates its
    // own virtual sources.
    void initTestCase() {
        QVERIFY2(PulseDevices::available(),
                 "needs the test session's PulseAudio (scripts/with-test-session.sh)");
        QVERIFY(m_rig.listen());
    }
    // Each test starts in the light theme, because the first test switches to dark for its
    // screenshots.
    void init() {
        screenshots::setDark(false);
        m_platform = std::make_unique<host::FakePlatform>();
        m_rig.start(m_platform->platform());
    }
    // The window, and with it the screen and its meter, goes before the rig that it uses, and the
    // rig goes before the platform it was started with.
    void cleanup() {
        m_window.reset();
        m_rig.stop();
        m_platform.reset();
    }

    void listOrdersStoresAndFollowsPlugging() {
        PulseDevices pulse;
        // Device ids come from uniqueName. Rows are found by the description that audio_inputs
        // reports, not by the label passed to addMicrophone.
        const QString micA = PulseDevices::uniqueName(QStringLiteral("listA"));
        const QString micB = PulseDevices::uniqueName(QStringLiteral("listB"));
        QVERIFY(pulse.addMicrophone(micA, QStringLiteral("Desk_A")));
        // A source is visible to audio_inputs only after PulseAudio has announced it, so the
        // description is read after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(!audio_inputs::find(micA).isNull(), kWait);
        const QString nameA = audio_inputs::find(micA).description();
        open();

        // Connected but not chosen: listed, unticked; nothing is stored yet.
        QVERIFY(row(nameA));
        QCOMPARE(row(nameA)->checkState(), Qt::Unchecked);
        QVERIFY(chosenIds().isEmpty());

        // Plugged in while the page is open: a row appears.
        QVERIFY(pulse.addMicrophone(micB, QStringLiteral("Headset_B")));
        QTRY_VERIFY_WITH_TIMEOUT(!audio_inputs::find(micB).isNull(), kWait);
        const QString nameB = audio_inputs::find(micB).description();
        QTRY_VERIFY_WITH_TIMEOUT(row(nameB), kWait);

        // Ticked in this order: that is the priority, stored at once.
        row(nameB)->setCheckState(Qt::Checked);
        row(nameA)->setCheckState(Qt::Checked);
        // Ticking B and then A gives the order [micB, micA]. This is checked at once, with no
        // wait, right after the two ticks.
        QCOMPARE(chosenIds(), QStringList({micB, micA}));
        list()->setCurrentItem(row(nameA));
        // With A as the current row, Up moves it ahead of B, giving [micA, micB]. The stored
        // preference string must still contain micB, so the move keeps both ids.
        m_screen->findChild<QAbstractButton*>("microphoneUp")->click();
        QTRY_COMPARE_WITH_TIMEOUT(chosenIds(), QStringList({micA, micB}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_rig.store->value(dictation_keys::microphones).value_or(QString()).contains(micB), kWait);
        // The widget is reordered to match the stored order, with A as its first row.
        QCOMPARE(list()->item(0)->text(), nameA);

        // Unplugged: still in the list, by the name it had, marked as absent.
        QVERIFY(pulse.remove(micA));
        // The absent row keeps the description it had while connected, followed by " — not
        // connected", even though audio_inputs can no longer find it.
        const QString absentA = QStringLiteral("%1 — not connected").arg(nameA);
        QTRY_VERIFY_WITH_TIMEOUT(row(absentA), kWait);
        // An unplugged device keeps its tick, its first place in the list and its place in the
        // stored order.
        QCOMPARE(row(absentA)->checkState(), Qt::Checked);
        QCOMPARE(list()->row(row(absentA)), 0);
        QCOMPARE(chosenIds(), QStringList({micA, micB}));

        // Screenshots are taken with the absent row showing, once per theme. The 50 ms wait lets
        // the theme change repaint first.
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            screenshots::save(m_screen, dark ? QStringLiteral("microphone_section_dark")
                                             : QStringLiteral("microphone_section_light"));
        }

        // Unticked: out of the priority list.
        row(nameB)->setCheckState(Qt::Unchecked);
        // Unticking B leaves only A in the order, even though A is currently absent.
        QCOMPARE(chosenIds(), QStringList({micA}));
    }

    void meterRunsOnlyWhileShownAndFollowsThePointer() {
        PulseDevices pulse;
        const QString micA = PulseDevices::uniqueName(QStringLiteral("shownA"));
        const QString micB = PulseDevices::uniqueName(QStringLiteral("shownB"));
        QVERIFY(pulse.addMicrophone(micA, QStringLiteral("Desk_A")));
        QVERIFY(pulse.addMicrophone(micB, QStringLiteral("Headset_B")));
        QTRY_VERIFY_WITH_TIMEOUT(!audio_inputs::find(micA).isNull() && !audio_inputs::find(micB).isNull(),
                                 kWait);
        // The order B, A is stored before the page opens, so with no row under the pointer the
        // section starts out metering B.
        testing::run(
            m_rig.dictation->setMicrophones({{micB, QStringLiteral("Headset_B")}, {micA, QString()}}));
        open();

        // Nothing selected: the meter listens to the microphone a dictation would use.
        QCOMPARE(section()->meteredId(), micB);
        // recordedSources proves that a recording stream is really open on B in PulseAudio, not
        // just that meteredId names B.
        QTRY_VERIFY_WITH_TIMEOUT(PulseDevices::recordedSources().contains(micB), kWait);

        // Pointing at a row meters that device; leaving the list goes back.
        QListWidgetItem* rowA = list()->item(1);
        QCOMPARE(rowA->data(Qt::UserRole).toString(), micA);
        // Only a hover, with no click or selection: the metered device follows the pointer.
        QTest::mouseMove(list()->viewport(), list()->visualItemRect(rowA).center());
        QTRY_COMPARE_WITH_TIMEOUT(section()->meteredId(), micA, kWait);
        // Moving the pointer to (5,5) on the screen takes it off the list, so metering falls back
        // to B.
        QTest::mouseMove(m_screen, QPoint(5, 5));
        QTRY_COMPARE_WITH_TIMEOUT(section()->meteredId(), micB, kWait);

        // Hidden: the device is let go.
        m_window->hide();
        // Hiding the window closes the meter, and PulseAudio stops reporting a recording on B.
        // Showing the window again reopens the meter.
        QTRY_VERIFY_WITH_TIMEOUT(!section()->meter()->isOpen(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!PulseDevices::recordedSources().contains(micB), kWait);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(section()->meter()->isOpen(), kWait);
    }
};

// QTEST_MAIN provides main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestMicrophoneSection)
#include "test_microphone_section.moc"
