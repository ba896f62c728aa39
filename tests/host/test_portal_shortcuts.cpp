// Hotkeys through the GlobalShortcuts portal, against a portal on a bus of the
// test's own that answers like the real one (Request objects, the Response after
// the call has returned, shortcuts taken from CreateSession's options).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include "host/platform/wayland/portal_shortcut_monitor.h"
#include "tests/support/fake_bus_service.h"
#include "tests/support/private_session_bus.h"

using host::Shortcut;
using host::ShortcutMonitor;
using host::wayland::PortalShortcutMonitor;
namespace modifier = host::modifier;

namespace {

constexpr host::KeyCode kD = 2;
constexpr host::KeyCode kOne = 18;

class FakePortal : public testsupport::FakeBusService {
public:
    FakePortal()
        : FakeBusService(QStringLiteral(QUILLON_FAKE_SHORTCUT_PORTAL),
                         QStringLiteral("org.freedesktop.portal.Desktop"),
                         QStringLiteral("org.quillon.FakePortal")) {}
    QVariant control(const QString& method, const QVariantList& arguments = {}) {
        return FakeBusService::control(method, arguments).arguments().value(0);
    }
    QStringList calls(const QString& method) {
        QStringList matching;
        for (const QString& call : control(QStringLiteral("Calls")).toStringList())
            if (call.startsWith(method + ' ')) matching << call.mid(method.size() + 1);
        return matching;
    }
};

struct Seen {
    QStringList events;
    QHash<QString, QString> problems;
    ShortcutMonitor::Handlers handlers() {
        ShortcutMonitor::Handlers h;
        h.pressed = [this](const QString& id) { events << "press " + id; };
        h.released = [this](const QString& id) { events << "release " + id; };
        h.bindResult = [this](const QString& id, const QString& problem) { problems[id] = problem; };
        return h;
    }
};

}  // namespace

class TestPortalShortcuts : public QObject {
    Q_OBJECT

    testsupport::PrivateSessionBus _bus;
    std::unique_ptr<FakePortal> _portal;

private slots:
    void initTestCase() {
        QVERIFY(_bus.start());
        _portal = std::make_unique<FakePortal>();
        QVERIFY(_portal->waitReady());
        QVERIFY(PortalShortcutMonitor::isOffered());
    }
    void init() { _portal->control(QStringLiteral("Refuse"), {0u}); }

    void triggersFollowTheShortcutNotation_data() {
        QTest::addColumn<Shortcut>("shortcut");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("ctrl+alt+d") << Shortcut{"m", modifier::control | modifier::option, kD}
                                    << "CTRL+ALT+d";
        QTest::newRow("all four") << Shortcut{"m", modifier::mask & ~modifier::function, kOne}
                                  << "SHIFT+CTRL+ALT+LOGO+1";
        QTest::newRow("modifier-only") << Shortcut{"m", modifier::control | modifier::option, {}} << "";
    }
    void triggersFollowTheShortcutNotation() {
        QFETCH(Shortcut, shortcut);
        QFETCH(QString, trigger);
        QCOMPARE(host::wayland::portalTriggerFor(shortcut), trigger);
    }

    // Bound through CreateSession's options (the only way KDE takes them) under
    // a token that stays the same across sessions; press and release per id;
    // the modifier-only one cannot be bound and says why.
    void pressAndReleaseArriveAndModifierOnlyIsRefused() {
        PortalShortcutMonitor monitor;
        Seen seen;
        // As the app does it: started, then bound while the first session is on its way.
        QVERIFY(monitor.start(seen.handlers()));
        monitor.bind({{"main", modifier::control | modifier::option, kD},
                      {"mode:notes", modifier::control | modifier::shift, kOne},
                      {"mode:chord", modifier::control | modifier::option, {}}});
        QTRY_COMPARE(seen.problems.size(), 3);
        QCOMPARE(seen.problems.value("main"), QString());
        QCOMPARE(seen.problems.value("mode:notes"), QString());
        QVERIFY2(seen.problems.value("mode:chord").contains("non-modifier key"),
                 qPrintable(seen.problems.value("mode:chord")));
        QVERIFY(monitor.limitation().contains("non-modifier key"));

        const QString created = _portal->calls("CreateSession").constLast();
        QVERIFY2(created.contains("\"preferred_trigger\": \"CTRL+ALT+d\""), qPrintable(created));
        QVERIFY2(!created.contains("mode:chord"), qPrintable(created));
        // KDE opens its shortcut settings on every BindShortcuts: its session's answer is enough.
        QCOMPARE(_portal->calls("BindShortcuts"), QStringList());

        _portal->control("Press", {"main#CTRL+ALT+d"});
        _portal->control("Release", {"main#CTRL+ALT+d"});
        _portal->control("Press", {"mode:notes#SHIFT+CTRL+1"});
        QTRY_COMPARE(seen.events, QStringList({"press main", "release main", "press mode:notes"}));

        // A new set of shortcuts: a new session under the same token, the old one closed.
        seen.problems.clear();
        monitor.bind({{"main", modifier::control | modifier::option, kOne}});
        QTRY_COMPARE(seen.problems.value("main", "unreported"), QString());
        const QStringList sessions = _portal->calls("CreateSession");
        QCOMPARE(sessions.size() >= 2, true);
        const auto token = [](const QString& call) {
            return call.section("\"session_handle_token\": \"", 1).section('"', 0, 0);
        };
        QVERIFY(!token(sessions.constLast()).isEmpty());
        QCOMPARE(token(sessions.constLast()), token(sessions.at(sessions.size() - 2)));
        QVERIFY(!_portal->calls("Close").isEmpty());

        // Off and on again at once (as around a capture dialog): bound again.
        monitor.stop();
        seen.problems.clear();
        QVERIFY(monitor.start(seen.handlers()));
        QTRY_COMPARE(seen.problems.value("main", "unreported"), QString());

        monitor.stop();
        seen.events.clear();
        _portal->control("Press", {"main#CTRL+ALT+1"});
        _portal->control("Rebind", {"main#CTRL+ALT+1", "CTRL+ALT+k"});
        QTest::qWait(300);  // nothing may arrive after stop: let a stray signal have its chance
        QCOMPARE(seen.events, QStringList());
    }

    void refusedConsentLeavesNoHotkeyAndSaysWhy() {
        _portal->control(QStringLiteral("Refuse"), {1u});
        PortalShortcutMonitor monitor;
        Seen seen;
        monitor.bind({{"main", modifier::control | modifier::option, kD}});
        QVERIFY(monitor.start(seen.handlers()));
        QTRY_VERIFY(seen.problems.contains("main"));
        QVERIFY2(seen.problems.value("main").contains("refused"), qPrintable(seen.problems.value("main")));
        QVERIFY2(monitor.limitation().contains("no global hotkeys") &&
                     monitor.limitation().contains("quillon --toggle"),
                 qPrintable(monitor.limitation()));
        // The press of someone else's session never reaches us.
        _portal->control("Press", {"main#CTRL+ALT+d"});
        QTest::qWait(300);
        QCOMPARE(seen.events, QStringList());
    }

    // The user removes the binding in the desktop's settings, then gives it a new key.
    void bindingChangedInTheDesktopIsReported() {
        PortalShortcutMonitor monitor;
        Seen seen;
        monitor.bind({{"main", modifier::control | modifier::option, kD}});
        QVERIFY(monitor.start(seen.handlers()));
        QTRY_COMPARE(seen.problems.value("main", "unreported"), QString());
        QCOMPARE(monitor.limitation(), QString());

        _portal->control("Rebind", {"main#CTRL+ALT+d", ""});
        QTRY_VERIFY(!seen.problems.value("main").isEmpty());
        QVERIFY2(seen.problems.value("main").contains("no key"), qPrintable(seen.problems.value("main")));
        QVERIFY(monitor.limitation().contains("no key"));

        _portal->control("Rebind", {"main#CTRL+ALT+d", "CTRL+ALT+j"});
        QTRY_COMPARE(seen.problems.value("main"), QString());
        QCOMPARE(monitor.limitation(), QString());
    }
};

QTEST_GUILESS_MAIN(TestPortalShortcuts)
#include "test_portal_shortcuts.moc"
