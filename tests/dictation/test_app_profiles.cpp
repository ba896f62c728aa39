// Per-application profiles: which profile a window gets, and how the list is
// kept in the store (round trip, unreadable values, unknown settings).

#include <QTest>

#include "app/services/dictation/app_profiles.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/dictation/dictation_preferences.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"

namespace {

AppProfile profile(const QString& name, QStringList classes, const QString& title = {}) {
    AppProfile p;
    p.name = name;
    p.windowClasses = std::move(classes);
    p.titleContains = title;
    return p;
}

QList<AppProfile> userProfiles() {
    QList<AppProfile> list{profile("Mail", {"firefox"}, "gmail"),
                           profile("Browser", {"Navigator", "firefox"})};
    list << app_profiles::defaults();
    return list;
}

std::unique_ptr<DictationPreferences> loaded(MemorySecureStore& store) {
    auto preferences = std::make_unique<DictationPreferences>([&store]() -> SecureStore& { return store; });
    testing::run(preferences->load());
    return preferences;
}

}  // namespace

class TestAppProfiles : public QObject {
    Q_OBJECT
private slots:
    void matching_data() {
        QTest::addColumn<QStringList>("windowClass");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("profile");
        // Either part of WM_CLASS, whatever its case.
        QTest::newRow("terminal by instance") << QStringList{"xterm", "UXTerm"} << "bash"
                                              << "Terminals";
        QTest::newRow("terminal by class") << QStringList{"gnome-terminal-server", "Gnome-terminal"} << ""
                                           << "Terminals";
        QTest::newRow("class case") << QStringList{"KONSOLE", ""} << ""
                                    << "Terminals";
        // The title narrows a profile; the first that matches wins.
        QTest::newRow("title narrows")
            << QStringList{"Navigator", "firefox"} << "Inbox - Gmail — Mozilla Firefox"
            << "Mail";
        QTest::newRow("title elsewhere") << QStringList{"Navigator", "firefox"} << "Quillon - GitHub"
                                         << "Browser";
        QTest::newRow("unknown app") << QStringList{"gedit", "Gedit"} << "notes"
                                     << "";
        // Nothing known of the window (a Wayland session): no profile.
        QTest::newRow("no class") << QStringList{} << "xterm"
                                  << "";
        // A part of a class is no match.
        QTest::newRow("substring class") << QStringList{"xterm-like", "Xterm-like"} << ""
                                         << "";
    }
    void matching() {
        QFETCH(QStringList, windowClass);
        QFETCH(QString, title);
        QFETCH(QString, profile);
        const std::optional<AppProfile> found = app_profiles::match(userProfiles(), windowClass, title);
        QCOMPARE(found ? found->name : QString(), profile);
    }

    // Every setting, set and unset, survives the store; the order is kept.
    void roundTrip() {
        MemorySecureStore store;
        auto preferences = loaded(store);
        QCOMPARE(preferences->profiles(), app_profiles::defaults());
        AppProfile full = profile("Chat", {"slack", "Element"}, "general");
        full.mode = "translate";
        full.languageHints = QStringList{"de", "en"};
        full.paste = false;
        full.pasteChord = PasteChord::controlShiftV;
        full.autoEnter = true;
        AppProfile raw = profile("Editor", {"code"});
        raw.mode = QString();  // raw: no post-processing, whatever the active mode
        raw.languageHints = QStringList{};
        const QList<AppProfile> list{full, raw, profile("Plain", {"gedit"})};
        testing::run(preferences->setProfiles(list));
        QCOMPARE(loaded(store)->profiles(), list);
        // The user may delete the terminal rule too: an empty list stays empty.
        testing::run(preferences->setProfiles({}));
        QCOMPARE(loaded(store)->profiles(), QList<AppProfile>{});
    }

    void storedValues_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("not json") << "{[" << QStringList{"Terminals"};
        QTest::newRow("an object") << R"({"name":"X","classes":["x"]})" << QStringList{"Terminals"};
        QTest::newRow("nameless and classless dropped")
            << R"([{"classes":["a"]},{"name":"B","classes":[]},{"name":"C","classes":["c"]},7])"
            << QStringList{"C"};
    }
    // What cannot be read falls back without touching the other preferences.
    void storedValues() {
        QFETCH(QString, stored);
        QFETCH(QStringList, names);
        MemorySecureStore store;
        store.setValue(dictation_keys::appProfiles, stored);
        store.setValue(dictation_keys::holdMode, "true");
        store.setValue(dictation_keys::languageHints, "fr");
        auto preferences = loaded(store);
        QStringList got;
        for (const AppProfile& p : preferences->profiles()) got << p.name;
        QCOMPARE(got, names);
        QVERIFY(preferences->holdMode());
        QCOMPARE(preferences->languageHints(), QStringList{"fr"});
    }

    // A setting with a value this version does not know reads as unset; the rest stays.
    void unknownSetting() {
        const auto list = app_profiles::fromJson(
            R"([{"name":"T","classes":["t"],"chord":"ctrl+alt+q","paste":"yes","autoEnter":true,"mode":""}])");
        QVERIFY(list && list->size() == 1);
        const AppProfile& p = list->first();
        QVERIFY(!p.pasteChord);
        QVERIFY(!p.paste);
        QCOMPARE(p.autoEnter, std::optional<bool>(true));
        QCOMPARE(p.mode, std::optional<QString>(QString()));
    }
};

QTEST_GUILESS_MAIN(TestAppProfiles)
#include "test_app_profiles.moc"
