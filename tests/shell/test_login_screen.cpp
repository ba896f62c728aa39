// The login screen against the real OpenID provider peer, pressed with QTest
// in a real window under Xvfb.
#include <QApplication>
#include <QBoxLayout>
#include <QTest>

#include "app/platform/env_loader.h"
#include "app/screens/login_screen.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "tests/shell/sign_in_rig.h"
#include "tests/support/message_capture.h"
#include "tests/support/screenshots.h"

namespace {
constexpr int kWait = 20000;
}

class TestLoginScreen : public QObject {
    Q_OBJECT

    SignInRig m_rig;
    std::unique_ptr<MemorySecureStore> m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<QWidget> m_window;
    LoginScreen* m_screen = nullptr;
    int m_successes = 0;
    // Whether the error text was on screen at any success callback.
    bool m_errorAtSuccess = false;

    void build() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 600);
        m_screen = new LoginScreen(*m_auth, [this] {
            ++m_successes;
            m_errorAtSuccess = m_errorAtSuccess || m_screen->errorText().has_value() ||
                               !m_screen->findChild<TextLabel*>("loginError")->text().isEmpty();
        });
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // No window manager here: the window takes the focus itself.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void press() { QTest::mouseClick(m_screen->loginButton(), Qt::LeftButton); }

    QString shownError() const { return m_screen->findChild<TextLabel*>("loginError")->text(); }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(m_rig.start(&error), qPrintable(error));
    }

    void init() {
        screenshots::setDark(false);
        m_rig.reset();
        m_store = std::make_unique<MemorySecureStore>();
        m_auth = m_rig.newAuth(m_store.get());
        m_successes = 0;
        m_errorAtSuccess = false;
        build();
    }

    void cleanup() {
        m_window.reset();
        m_auth.reset();
    }

    void idleScreenShowsTheBlueLoginButton_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void idleScreenShowsTheBlueLoginButton() {
        QFETCH(bool, dark);
        screenshots::setDark(dark);
        QTest::qWait(50);
        const QImage image = screenshots::save(m_screen, dark ? "login-dark" : "login-light");
        QCOMPARE(m_screen->loginButton()->size(), QSize(180, 36));
        QVERIFY(m_screen->loginButton()->isEnabled());
        // Left of the label: the button's fill is the system blue of the appearance.
        const QColor fill = screenshots::centreColor(m_screen->loginButton(), image, QPoint(-70, 0));
        QCOMPARE(fill, ui::color(ui::ColorRole::accent, dark));
        QVERIFY(shownError().isEmpty());
    }

    // A refused sign-in: the fixed text in red, the button usable again; a press while
    // busy starts no second sign-in; the text stays until the next press clears it.
    void failedSignInShowsTheTextAndReenablesTheButton() {
        MessageCapture capture;
        QVERIFY(m_rig.provider.setInteraction("alice", "access_denied"));
        m_rig.driveBrowser = false;
        press();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.opened.size(), 1, kWait);
        QVERIFY(m_screen->isBusy());
        QVERIFY(!m_screen->loginButton()->isEnabled());
        screenshots::save(m_screen, "login-busy-light");

        press();
        QTest::qWait(200);
        QCOMPARE(m_rig.opened.size(), 1);

        m_rig.continueInBrowser();
        QTRY_VERIFY_WITH_TIMEOUT(!m_screen->isBusy(), kWait);
        QCOMPARE(m_screen->errorText(), std::optional<QString>(LoginScreen::failureText));
        QCOMPARE(shownError(), QString("Login failed. Please try again."));
        QVERIFY(m_screen->loginButton()->isEnabled());
        QCOMPARE(m_successes, 0);
        QVERIFY(capture.hasPrefix("❌ Login error:"));

        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            const QImage image =
                screenshots::save(m_screen, dark ? "login-failed-dark" : "login-failed-light");
            QVERIFY(screenshots::containsColor(m_screen->findChild<TextLabel*>("loginError"), image,
                                               ui::color(ui::ColorRole::error, dark)));
        }

        // The message stays until the next press, which clears it at once.
        QTest::qWait(100);
        QCOMPARE(shownError(), LoginScreen::failureText);
        m_rig.driveBrowser = false;
        press();
        QVERIFY(shownError().isEmpty());
        QVERIFY(m_screen->isBusy());
        m_rig.continueInBrowser();
        QTRY_VERIFY_WITH_TIMEOUT(!m_screen->isBusy(), kWait);
    }

    // While the browser step waits, "Cancel" ends it without an error; the
    // browser finishing the cancelled sign-in later signs nobody in, not even
    // during the new sign-in that the next press starts.
    void cancelEndsTheWaitAndTheNextPressStartsOver() {
        MessageCapture capture;
        m_rig.driveBrowser = false;
        QVERIFY(!m_screen->cancelButton()->isVisible());
        press();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.opened.size(), 1, kWait);
        QVERIFY(m_screen->isBusy());
        QVERIFY(m_screen->cancelButton()->isVisible());
        // The keyboard focus moved from the disabled button to Cancel.
        QVERIFY(m_screen->cancelButton()->hasFocus());
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            const QImage image =
                screenshots::save(m_screen, dark ? "login-waiting-dark" : "login-waiting-light");
            // The cancel button sits below the busy login button, inside the screen.
            QVERIFY(m_screen->rect().contains(m_screen->cancelButton()->geometry()));
            QVERIFY(m_screen->cancelButton()->geometry().top() >
                    m_screen->loginButton()->geometry().bottom());
            QVERIFY(screenshots::containsColor(m_screen->loginButton(), image,
                                               ui::color(ui::ColorRole::accent, dark)));
        }
        screenshots::setDark(false);

        QTest::keyClick(m_screen->cancelButton(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!m_screen->isBusy(), kWait);
        QVERIFY(!m_screen->errorText());
        QVERIFY(shownError().isEmpty());
        QVERIFY(!m_screen->cancelButton()->isVisible());
        QVERIFY(m_screen->loginButton()->isEnabled());
        QVERIFY(capture.all().contains("Sign-in was cancelled"));

        // A new press: a new sign-in; the old tab is completed meanwhile.
        press();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.opened.size(), 2, kWait);
        m_rig.browser->open(m_rig.opened.first());
        QTRY_VERIFY_WITH_TIMEOUT(capture.all().contains("state mismatch"), kWait);
        QVERIFY(m_screen->isBusy());
        QCOMPARE(m_successes, 0);
        QVERIFY(!m_auth->isAuthenticated());

        m_rig.continueInBrowser();
        QTRY_COMPARE_WITH_TIMEOUT(m_successes, 1, kWait);
        QVERIFY(m_auth->isAuthenticated());
    }

    // With the local sign-in service the screen says which account to use and
    // how to reset its password; a real deployment shows no such line.
    void localServiceNamesTheAccount() {
        QVERIFY(m_screen->accountHint().isEmpty());
        QVERIFY(!m_screen->findChild<TextLabel*>("loginAccountHint")->isVisible());
        QHash<QString, QString> values = {{"LOCAL_SIGN_IN_ACCOUNT", "maria"}};
        EnvConfig::setValues(values);
        m_window.reset();
        build();
        auto* hint = m_screen->findChild<TextLabel*>("loginAccountHint");
        QVERIFY(hint->isVisible());
        QVERIFY2(hint->text().contains("\u201cmaria\u201d") &&
                     hint->text().contains("scripts/run-app.sh --reset-password"),
                 qPrintable(hint->text()));
        QVERIFY(m_screen->rect().contains(hint->geometry()));
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            screenshots::save(m_screen, dark ? "login-local-dark" : "login-local-light");
        }
    }

    void successAfterAFailureCallsBackOnceWithoutTheError() {
        QVERIFY(m_rig.provider.setInteraction("alice", "access_denied"));
        press();
        QTRY_COMPARE_WITH_TIMEOUT(shownError(), LoginScreen::failureText, kWait);

        QVERIFY(m_rig.provider.setInteraction("alice"));
        press();
        QTRY_COMPARE_WITH_TIMEOUT(m_successes, 1, kWait);
        QTest::qWait(300);
        QCOMPARE(m_successes, 1);
        QVERIFY(!m_errorAtSuccess);
        QVERIFY(shownError().isEmpty());
        QVERIFY(m_auth->isAuthenticated());
        // The root replaces the screen; until then it stays busy.
        QVERIFY(m_screen->isBusy());
    }

    // A .env that names no identity provider: the screen works and a press
    // shows the failure text, with the reason in the log.
    void missingConfigurationFailsWithTheTextAndALoggedReason() {
        MessageCapture capture;
        m_rig.useConfiguration(false);
        press();
        QTRY_COMPARE_WITH_TIMEOUT(shownError(), LoginScreen::failureText, kWait);
        QVERIFY(m_screen->loginButton()->isEnabled());
        QVERIFY(m_rig.opened.isEmpty());
        QVERIFY2(capture.hasPrefix("❌ Login error:") && capture.all().contains("AUTHENTIK_URL"),
                 qPrintable(capture.all()));
    }
};

QTEST_MAIN(TestLoginScreen)
#include "test_login_screen.moc"
