/*
 * Drives the window's root. The loading, signed-in and onboarding flags pick a screen through
 * _buildHome, and updateScreen swaps it in, replacing everything on the stack. The start-up check
 * and each callback run as detached coroutines: they await the storage, auth and dictation
 * services, then set the flags and call updateScreen. A thrown error is stored in m_failure and
 * shows the error page, whose retry clears it and reruns the check. Event filters report each root
 * screen's first paint and keep the primary colour in step with palette changes on the window.
 */
#include "app/main/quillon_app.h"

#include <QDebug>
#include <QEvent>
#include <QMetaEnum>
#include <QTimer>

#include "app/main/root_pages.h"
#include "app/main/screen_factory.h"
#include "app/platform/secure_store.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/theme.h"

using namespace Qt::StringLiterals;

namespace {

QString screenName(QuillonApp::Screen screen) {
    // valueToKey gives the enumerator's name, such as "home". That name becomes the rootScreen
    // property and appears in the "Screen shown" log line.
    return QString::fromLatin1(QMetaEnum::fromType<QuillonApp::Screen>().valueToKey(int(screen)));
}

}  // namespace

QuillonApp::QuillonApp(AppServices services, std::unique_ptr<ScreenFactory> factory, QWidget* parent)
    : QStackedWidget(parent),
      m_services(services),
      m_factory(factory ? std::move(factory) : std::make_unique<ScreenFactory>(services)) {
    setObjectName(u"quillonApp"_s);
    ui::applyPrimaryColor(this);
    followWindow();
    // The loading screen goes in synchronously, so the stack is never empty while the check is
    // still pending.
    updateScreen();
    runDetached(_checkState(), u"start-up check"_s);
}

QuillonApp::~QuillonApp() = default;

// ---- state ----

QuillonApp::Screen QuillonApp::_buildHome() const {
    // The order sets priority: a failure wins even while _isLoading is still true, and onboarding
    // is only considered once signed in.
    if (m_failure) return Screen::startupError;
    if (_isLoading) return Screen::loading;
    if (!_isLoggedIn) return Screen::login;
    return _needsOnboarding ? Screen::onboarding : Screen::home;
}

void QuillonApp::updateScreen() {
    const Screen wanted = _buildHome();
    // The same screen keeps its own state (a failed login's message, a half-done onboarding).
    if (m_rootScreen && wanted == m_shown) return;

    QPointer<QuillonApp> self(this);
    QWidget* next = nullptr;
    switch (wanted) {
        case Screen::loading:
            next = new LoadingPage();
            break;
        case Screen::startupError:
            // The retry sets loading before restarting the check, so the loading page replaces the
            // error page at once.
            next = new StartupErrorPage(m_failure.value_or(QString()), [self] {
                if (!self) return;
                self->m_failure.reset();
                self->_isLoading = true;
                self->updateScreen();
                runDetached(self->_checkState(), u"start-up check"_s);
            });
            break;
        case Screen::login:
            // Screens get callbacks that capture a QPointer, so a call arriving after the root is
            // gone does nothing.
            next = m_factory->loginScreen([self] {
                if (self) self->onLoginSuccess();
            });
            break;
        case Screen::onboarding:
            next = m_factory->onboardingScreen(
                [self] {
                    if (self) self->onOnboardingComplete();
                },
                _rerunningSetup);
            break;
        case Screen::home:
            next = m_factory->homeScreen(
                [self] {
                    if (self) self->onLogout();
                },
                [self] {
                    if (self) self->onRunSetupAgain();
                });
            break;
    }

    // Everything shown so far goes, pushed screens included.
    while (count() > 0) {
        QWidget* old = widget(0);
        removeWidget(old);
        // deleteLater rather than delete: a screen whose callback led here, such as Run Setup
        // Again, is still on the call stack.
        old->deleteLater();
    }
    next->setProperty("rootScreen", screenName(wanted));
    // Watches for the screen's first paint, which eventFilter turns into screenShown.
    next->installEventFilter(this);
    addWidget(next);
    setCurrentWidget(next);
    m_rootScreen = next;
    m_shown = wanted;
    emit screenChanged(wanted);
}

void QuillonApp::failed(const QString& what, const QString& error) {
    qWarning().noquote() << u"❌ %1 failed: %2"_s.arg(what, error);
    m_failure = error;
    updateScreen();
}

QCoro::Task<bool> QuillonApp::readOnboardingComplete() {
    // Anything but exactly "true" (absent, "True", "1", garbage) means not completed.
    const std::optional<QString> value = co_await m_services.storage.read(onboardingCompleteKey);
    // An absent value (nullopt) compares unequal and so reads as not completed.
    co_return value == u"true"_s;
}

// ---- start-up check and callbacks ----

QCoro::Task<> QuillonApp::_checkState() {
    QPointer<QuillonApp> self(this);
    std::optional<QString> error;
    bool completed = false;
    bool hasSession = false;
    try {
        // The session first: signed out, the login screen does not depend on
        // onboarding, so it paints after the session's reads alone (each read
        // is a keychain round trip, and the keychain serves them one by one).
        hasSession = co_await m_services.auth.checkExistingSession();
        // Each await can outlive the widget, so self is checked after every one before any member
        // is touched.
        if (!self) co_return;
        // When signed out, the login screen is shown now, while the onboarding flag is still being
        // read.
        if (!hasSession) {
            _isLoggedIn = false;
            _isLoading = false;
            updateScreen();
        }
        completed = co_await readOnboardingComplete();
        if (!self) co_return;
        // Dictation starts here only for a signed-in user who has finished onboarding; otherwise
        // the login or onboarding callback starts it later.
        if (hasSession && completed) {
            co_await m_services.dictation.initialize();
            if (!self) co_return;
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (error) {
        failed(u"Start-up check"_s, *error);
        co_return;
    }
    // A sign-in finished meanwhile has set the state itself.
    if (!hasSession && _isLoggedIn) co_return;
    // For example, a session with no "true" flag gives login cleared and onboarding needed, so the
    // onboarding screen shows.
    _needsOnboarding = !completed;
    _isLoggedIn = hasSession;
    _isLoading = false;
    updateScreen();
}

void QuillonApp::onLoginSuccess() {
    runDetached(_onLoginSuccess(), u"login success"_s);
}

QCoro::Task<> QuillonApp::_onLoginSuccess() {
    QPointer<QuillonApp> self(this);
    std::optional<QString> error;
    bool completed = false;
    try {
        // Before onboarding too, so the hotkey works on its practice pages.
        co_await m_services.dictation.initialize();
        if (!self) co_return;
        completed = co_await readOnboardingComplete();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (error) {
        failed(u"Sign-in set-up"_s, *error);
        co_return;
    }
    _isLoggedIn = true;
    _needsOnboarding = !completed;
    updateScreen();
}

void QuillonApp::onOnboardingComplete() {
    runDetached(_onOnboardingComplete(), u"onboarding complete"_s);
}

QCoro::Task<> QuillonApp::_onOnboardingComplete() {
    QPointer<QuillonApp> self(this);
    std::optional<QString> error;
    try {
        co_await m_services.dictation.initialize();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (error) {
        failed(u"Dictation set-up"_s, *error);
        co_return;
    }
    _needsOnboarding = false;
    _rerunningSetup = false;
    updateScreen();
}

void QuillonApp::onLogout() {
    runDetached(_onLogout(), u"logout"_s);
}

QCoro::Task<> QuillonApp::_onLogout() {
    QPointer<QuillonApp> self(this);
    try {
        // A failure here is only logged, and sign-out proceeds.
        co_await m_services.dictation.dispose();
    } catch (const std::exception& e) {
        // The user is signed out either way; the controller is set up afresh at the next sign-in.
        qWarning().noquote() << u"⚠️ Dictation dispose failed: %1"_s.arg(QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    _isLoggedIn = false;
    _rerunningSetup = false;
    updateScreen();
}

void QuillonApp::onRunSetupAgain() {
    // Synchronous, with no service call. _rerunningSetup is passed to the onboarding factory and
    // cleared when onboarding completes or the user logs out.
    _needsOnboarding = true;
    _rerunningSetup = true;
    updateScreen();
}

// ---- navigation ----

void QuillonApp::pushScreen(QWidget* screen) {
    // Pushed screens get no paint filter, so they never emit screenShown; the next updateScreen
    // deletes them.
    addWidget(screen);
    setCurrentWidget(screen);
}

void QuillonApp::popScreen() {
    // The root screen at index 0 is never popped.
    if (count() <= 1) return;
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    top->deleteLater();
    // Shows whichever screen is now on top.
    setCurrentIndex(count() - 1);
}

// ---- look ----

void QuillonApp::changeEvent(QEvent* event) {
    QStackedWidget::changeEvent(event);
    // Light or dark follows the system: pick the matching blue again.
    if (event->type() == QEvent::PaletteChange) ui::applyPrimaryColor(this);
    if (event->type() == QEvent::ParentChange) followWindow();
}

// Dialogs sit on the window, outside the root: the window carries the blue too.
void QuillonApp::followWindow() {
    // When the root is itself the top-level window, m_window is this and no filter is installed on
    // it.
    if (m_window == window()) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = window();
    if (m_window == this) return;
    m_window->installEventFilter(this);
    ui::applyPrimaryColor(m_window);
}

bool QuillonApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::PaletteChange) ui::applyPrimaryColor(m_window);
    if (event->type() == QEvent::Paint && watched == m_rootScreen) {
        // Once per screen: when it first reaches the display (start-up timing reads this line).
        watched->removeEventFilter(this);
        const QString name = watched->property("rootScreen").toString();
        const Screen shown = m_shown;
        // Deferred until the paint has finished. The screen is captured now because m_shown may
        // change before the timer fires, and using this as the context drops the call if the root
        // is destroyed first.
        QTimer::singleShot(0, this, [this, name, shown] {
            qInfo().noquote() << u"🖼️ Screen shown: %1"_s.arg(name);
            emit screenShown(shown);
        });
    }
    return QStackedWidget::eventFilter(watched, event);
}
