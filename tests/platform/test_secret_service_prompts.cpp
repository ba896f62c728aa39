// The Secret Service store where a person has to answer: a missing default
// collection, a locked keyring, a dismissed prompt, and a service that forgets
// its sessions or restarts. gnome-keyring cannot prompt headless here, so a
// fake on a bus of the test's own stands in for it (late answers, prompts that
// complete after Prompt() has returned).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "app/platform/linux/secret_service_store.h"
#include "tests/support/coro_wait.h"
#include "tests/support/fake_bus_service.h"
#include "tests/support/private_session_bus.h"

namespace {

// Fake Secret Service started on the private bus. It is reached under the standard secrets name,
// and its test hooks go through control().
class FakeSecretService : public testsupport::FakeBusService {
public:
    FakeSecretService()
        : FakeBusService(QStringLiteral(QUILLON_FAKE_SECRET_SERVICE),
                         QStringLiteral("org.freedesktop.secrets"),
                         QStringLiteral("org.quillon.FakeSecrets")) {}
    // The "Counts" control reply carries the session count first and the prompt count second. A
    // missing argument reads as 0.
    int sessionsOpened() { return control(QStringLiteral("Counts")).arguments().value(0).toInt(); }
    int promptsShown() { return control(QStringLiteral("Counts")).arguments().value(1).toInt(); }
};

}  // namespace

class SecretServicePromptsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void createsTheMissingDefaultCollectionThroughItsPrompt();
    void unlocksThroughThePromptAndSharesOneSession();
    void dismissedPromptIsAClearError();
    void forgottenSessionIsReopenedOnce();
    void followsARestartedService();

private:
    // Declared before service and store, so it is destroyed after them and the bus outlives both.
    testsupport::PrivateSessionBus bus;
    std::unique_ptr<FakeSecretService> service;
    std::unique_ptr<SecretServiceStore> store;
};

// The bus must run before the fake starts, and the fake must be ready before the store is made.
// The tests then share this one store and its items in declaration order (a-1 to a-5).
void SecretServicePromptsTest::initTestCase() {
    QVERIFY(bus.start());
    service = std::make_unique<FakeSecretService>();
    QVERIFY(service->waitReady());
    store = std::make_unique<SecretServiceStore>(QStringLiteral("com.orvanta.quillon.tests"));
}

// The fake starts without a default collection, so the first write has to create it through one
// prompt.
void SecretServicePromptsTest::createsTheMissingDefaultCollectionThroughItsPrompt() {
    auto written = testing::run(store->write(QStringLiteral("access_token"), QStringLiteral("a-1")));
    QVERIFY2(written.value, qPrintable(written.failureText));
    QCOMPARE(service->promptsShown(), 1);
    QCOMPARE(testing::run(store->read(QStringLiteral("access_token"))).value->value_or(QString()),
             QStringLiteral("a-1"));
    // Found by its alias from now on.
    QVERIFY(testing::run(store->write(QStringLiteral("refresh_token"), QStringLiteral("r-1"))).value);
    // The second write finds the collection by its alias, so no further prompt is shown.
    QCOMPARE(service->promptsShown(), 1);
}

void SecretServicePromptsTest::unlocksThroughThePromptAndSharesOneSession() {
    // A new store, so it must open its own session instead of reusing the shared store's session.
    SecretServiceStore fresh(QStringLiteral("com.orvanta.quillon.tests"));
    const int sessionsBefore = service->sessionsOpened();
    const int promptsBefore = service->promptsShown();
    service->control(QStringLiteral("Lock"));

    // Both reads wait for the session the service answers late, and for the unlock.
    fresh.readAhead({QStringLiteral("access_token"), QStringLiteral("refresh_token")});
    auto access = testing::run(fresh.read(QStringLiteral("access_token")));
    QVERIFY2(access.value, qPrintable(access.failureText));
    QCOMPARE(access.value->value_or(QString()), QStringLiteral("a-1"));
    QCOMPARE(testing::run(fresh.read(QStringLiteral("refresh_token"))).value->value_or(QString()),
             QStringLiteral("r-1"));
    // Exactly one new session for both reads together.
    QCOMPARE(service->sessionsOpened(), sessionsBefore + 1);
    QVERIFY(service->promptsShown() > promptsBefore);

    // A write into a locked collection unlocks it first.
    service->control(QStringLiteral("Lock"));
    // The write has to unlock the collection first. The shared store's read confirms that the
    // service holds the new value.
    auto written = testing::run(fresh.write(QStringLiteral("access_token"), QStringLiteral("a-2")));
    QVERIFY2(written.value, qPrintable(written.failureText));
    QCOMPARE(testing::run(store->read(QStringLiteral("access_token"))).value->value_or(QString()),
             QStringLiteral("a-2"));
}

void SecretServicePromptsTest::dismissedPromptIsAClearError() {
    // The fake now dismisses every prompt, and locking forces a prompt on the next access.
    service->control(QStringLiteral("AnswerPrompts"), {QStringLiteral("dismiss")});
    service->control(QStringLiteral("Lock"));

    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral(
            "^⚠️ secure store: no usable system keychain \\(.*dismissed\\); read of access_token")));
    auto read = testing::run(store->read(QStringLiteral("access_token")));
    QVERIFY(read.failure);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, std::rethrow_exception(read.failure));
    QVERIFY2(read.failureText.contains(QStringLiteral("dismissed")), qPrintable(read.failureText));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("write of access_token")));
    auto written = testing::run(store->write(QStringLiteral("access_token"), QStringLiteral("a-3")));
    QVERIFY(written.failure);
    // The failure text must not carry the secret being written.
    QVERIFY(!written.failureText.contains(QStringLiteral("a-3")));

    // Accepted next time: the value written before the refusal is still there.
    service->control(QStringLiteral("AnswerPrompts"), {QStringLiteral("accept")});
    // The value is a-2 from the earlier test, so the refused a-3 write never landed.
    QCOMPARE(testing::run(store->read(QStringLiteral("access_token"))).value->value_or(QString()),
             QStringLiteral("a-2"));
}

void SecretServicePromptsTest::forgottenSessionIsReopenedOnce() {
    // Makes sure a session is open before the fake forgets it.
    QVERIFY(testing::run(store->read(QStringLiteral("access_token"))).value);
    const int sessionsBefore = service->sessionsOpened();
    service->control(QStringLiteral("ForgetSessions"));
    auto read = testing::run(store->read(QStringLiteral("access_token")));
    QVERIFY2(read.value, qPrintable(read.failureText));
    QCOMPARE(read.value->value_or(QString()), QStringLiteral("a-2"));
    service->control(QStringLiteral("ForgetSessions"));
    QVERIFY(testing::run(store->write(QStringLiteral("access_token"), QStringLiteral("a-4"))).value);
    // Two forgets cost exactly two reopens: each failed call reopens once instead of retrying
    // repeatedly.
    QCOMPARE(service->sessionsOpened(), sessionsBefore + 2);
}

void SecretServicePromptsTest::followsARestartedService() {
    QVERIFY(testing::run(store->read(QStringLiteral("access_token"))).value);
    // Replacing the fake simulates a restart. The new instance has no session, no collection and
    // no items.
    service.reset();
    service = std::make_unique<FakeSecretService>();
    QVERIFY(service->waitReady());
    // The new one knows neither the old session nor the old items.
    auto written = testing::run(store->write(QStringLiteral("access_token"), QStringLiteral("a-5")));
    QVERIFY2(written.value, qPrintable(written.failureText));
    QCOMPARE(testing::run(store->read(QStringLiteral("access_token"))).value->value_or(QString()),
             QStringLiteral("a-5"));
    // This counts only the new fake's sessions, so the store opened exactly one session after the
    // restart.
    QCOMPARE(service->sessionsOpened(), 1);
}

QTEST_GUILESS_MAIN(SecretServicePromptsTest)
#include "test_secret_service_prompts.moc"
