// Profiles per application with the real controller and the real X11 host:
// one hotkey, two windows of different WM_CLASS, each dictation taking its
// mode, paste shortcut and Return from the profile of the window focused at
// the press, and the capsule naming that profile. The general settings say the
// opposite of each profile, so a setting the profile does not win shows.

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "app/services/dictation/app_profiles.h"
#include "tests/model/dictation_world.h"
#include "tests/support/coro_wait.h"

using model::DictationWorld;
using model::UserKeyboard;

namespace {

constexpr int kSettleMs = 30000;

AppProfile notesProfile() {
    AppProfile p;
    p.name = QStringLiteral("Notes");
    p.windowClasses = {QStringLiteral("QuillonNotes")};  // the class part of WM_CLASS
    p.mode = QStringLiteral("tr");
    p.paste = true;
    p.pasteChord = PasteChord::controlShiftV;
    p.autoEnter = true;
    p.languageHints = QStringList{QStringLiteral("de"), QStringLiteral("en")};
    return p;
}

AppProfile chatProfile() {
    AppProfile p;
    p.name = QStringLiteral("Chat");
    p.windowClasses = {QStringLiteral("quillon-chat")};  // the instance part
    p.mode = QString();                                  // raw, whatever the active mode
    p.pasteChord = PasteChord::shiftInsert;
    p.autoEnter = false;
    return p;
}

}  // namespace

class TestAppProfilesX11 : public QObject {
    Q_OBJECT
private slots:
    void eachWindowGetsItsProfile() {
        DictationWorld world;
        world.windowClass[0] = {QStringLiteral("quillon-notes"), QStringLiteral("QuillonNotes")};
        world.windowClass[1] = {QStringLiteral("quillon-chat"), QStringLiteral("QuillonChat")};
        const QString problem = world.setUp();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        DictationService& service = *world.controller;
        testing::run(service.setHoldMode(true));
        // The general settings say the opposite of each profile where it matters.
        testing::run(service.setEnterMode(true));
        testing::run(service.setLanguageHints({QStringLiteral("fr")}));
        testing::run(service.setActiveMode(QStringLiteral("tr")));
        testing::run(service.setProfiles({notesProfile(), chatProfile()}));

        const struct {
            int window;
            QString words;
            QString profile;
        } dictations[] = {{0, QStringLiteral("hello notes"), QStringLiteral("Notes")},
                          {1, QStringLiteral("hello chat"), QStringLiteral("Chat")}};
        for (const auto& d : dictations) {
            world.window(d.window).focus();
            world.speech.setScript({peers::SpeechStep::afterBytes(1600).tokens({{d.words, true}})});
            world.keyboard().press(UserKeyboard::Chord::main);
            // The capsule names the profile while the user speaks.
            const bool labelled = QTest::qWaitFor(
                [&] {
                    host::RecordingIndicatorView* view = world.delegate().borderView;
                    return view && view->primaryText().contains(d.profile);
                },
                10000);
            QVERIFY2(QTest::qWaitFor([&] { return world.speech.connectionCount() > 0; }, 10000), "no stream");
            QTest::qWait(1500);
            world.keyboard().release(UserKeyboard::Chord::main);
            QVERIFY2(labelled, qPrintable(d.profile));
            QVERIFY(world.waitIdle(kSettleMs));
            world.waitForTextToSettle();
        }

        // Each stream asked for the languages of its dictation's profile, else the general ones.
        QCOMPARE(world.speech.connectionCount(), 2);
        auto hints = [&](int i) {
            return world.speech.connections()
                .at(i)
                .config.value_or(QJsonObject())
                .value("language_hints")
                .toArray();
        };
        QCOMPARE(hints(0), (QJsonArray{"de", "en"}));
        QCOMPARE(hints(1), QJsonArray{"fr"});

        // Notes: rewritten by its mode, pasted with Ctrl+Shift+V, then Return.
        const QString notes = world.window(0).text();
        QCOMPARE(world.window(0).chords(), QStringList{QStringLiteral("ctrl+shift+v")});
        QVERIFY2(notes.startsWith(QStringLiteral("hello notes")) && notes.contains(QStringLiteral("[tr]")),
                 qPrintable(notes));
        QVERIFY2(notes.endsWith(QLatin1Char('\n')), qPrintable(notes));
        // Chat: raw although a mode is active, Shift+Insert, and no Return although the general setting has
        // it.
        const QString chat = world.window(1).text();
        QCOMPARE(world.window(1).chords(), QStringList{QStringLiteral("shift+insert")});
        QCOMPARE(chat.trimmed(), QStringLiteral("hello chat"));
        QVERIFY2(!chat.contains(QLatin1Char('\n')), qPrintable(chat));
    }
};

QTEST_MAIN(TestAppProfilesX11)
#include "test_app_profiles_x11.moc"
