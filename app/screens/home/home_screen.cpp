/*
 * Lays out the signed-in main screen and keeps it in step with the dictation service, billing,
 * modes and auth. The constructor builds the widgets and then starts the permission check, the
 * session-limitations lookup and the billing load as detached tasks. It installs callbacks on the
 * dictation service and on TextInjector that hold a QPointer to the screen and do nothing once the
 * screen is gone. All visible state goes through redraw, which reads the services again and passes
 * values to the child widgets; redrawUsage switches the usage area between a spinner and the usage
 * card. Dialogs go through HomeDialogs, and other pages are pushed with navigation::push.
 */
#include "app/screens/home/home_screen.h"

#include <QBoxLayout>
#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include "app/global/app_config.h"
#include "app/global/languages.h"
#include "app/screens/history/history_screen.h"
#include "app/screens/home/account_footer.h"
#include "app/screens/home/home_dialogs.h"
#include "app/screens/home/hotkey_line.h"
#include "app/screens/home/shortcut_line.h"
#include "app/screens/home/status_line.h"
#include "app/screens/home/update_button.h"
#include "app/screens/home/usage_card.h"
#include "app/screens/navigation.h"
#include "app/screens/settings_screen.h"
#include "app/screens/update_request.h"
#include "app/screens/usage_history_screen.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/logo_view.h"
#include "app/widgets/mode_picker_dialog.h"
#include "app/widgets/spinner.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toast.h"
#include "app/widgets/vocabulary_editor.h"

using namespace Qt::StringLiterals;

namespace {

// The widest the centred content may grow; extra window width goes to the side stretches.
constexpr int kContentWidth = 460;

// `content` centred, at most the content width.
QWidget* centred(QWidget* content, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    // The 20px side margins keep the content off the window edges when the window is narrow.
    row->setContentsMargins(20, 0, 20, 0);
    row->addStretch(1);
    content->setParent(holder);
    content->setMaximumWidth(kContentWidth);
    // Expanding horizontally lets the content fill up to its maximum width; its vertical policy is
    // kept.
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    // A stretch of 100 against 1 on each side means the content takes nearly all spare width until
    // it reaches kContentWidth. After that the two side stretches share the rest and keep it
    // centred.
    row->addWidget(content, 100);
    row->addStretch(1);
    return holder;
}

// The signed-in user's sub, or none when nobody is signed in or the sub is empty; billing calls
// are made only with it.
std::optional<QString> signedInSub(const AuthService& auth) {
    const std::optional<UserProfile> user = auth.user();
    if (!user || user->sub.isEmpty()) return std::nullopt;
    return user->sub;
}

}  // namespace

HomeScreen::HomeScreen(AppServices services, std::function<void()> onLogout,
                       std::function<void()> onRunSetupAgain, HomeScreenSetup setup, QWidget* parent)
    : QWidget(parent),
      m_services(services),
      m_onLogout(std::move(onLogout)),
      m_onRunSetupAgain(std::move(onRunSetupAgain)),
      m_setup(setup),
      m_billing(setup.billing ? *setup.billing : BillingService::instance()),
      m_modes(setup.modes ? *setup.modes : PostProcessModesService::instance()),
      m_dialogs(new HomeDialogs(this, this)) {
    setObjectName(u"homeScreen"_s);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(0);

    // Top bar: room for the window's own buttons at the left, settings at the right.
    auto* topBar = new QHBoxLayout;
    topBar->setContentsMargins(12, 8, 12, 0);
    topBar->addSpacing(70);
    topBar->addStretch(1);
    auto* gear = new IconButton(ui::Glyph::gear, 28, this);
    gear->setObjectName(u"settingsButton"_s);
    gear->setToolTip(u"Settings"_s);
    connect(gear, &QAbstractButton::clicked, this, [this] { _openSettings(); });
    topBar->addWidget(gear);
    column->addLayout(topBar);

    // Title row.
    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 4, 0, 10);
    titleRow->setSpacing(8);
    auto* logo = new QLabel(title);
    logo->setObjectName(u"homeLogo"_s);
    logo->setFixedSize(24, 24);
    logo->setPixmap(LogoView::bundledPng(u":/assets/logo_36.png"_s)
                        .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    titleRow->addWidget(logo);
    titleRow->addWidget(new TextLabel(u"Quillon"_s, 20, ui::ColorRole::text, QFont::Bold, title));
    titleRow->addStretch(1);
    m_updateButton = new UpdateButton(title);
    // The TextInjector callbacks set at the end of the constructor send the answer to
    // update_request and redraw the badge.
    connect(m_updateButton, &QAbstractButton::clicked, this, [this] { update_request::start(this); });
    titleRow->addWidget(m_updateButton);
    column->addWidget(centred(title, this));

    // The scrolling middle.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"homeScroll"_s);
    // Resizable so the middle widget follows the viewport width, with the horizontal bar off, so
    // the area only scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the middle widget fills its background, so the window background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* middle = new QWidget;
    middle->setAutoFillBackground(false);
    auto* middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 6, 0, 12);
    middleColumn->setSpacing(0);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    m_status = new StatusLine(content);
    stack->addWidget(m_status);
    m_hotkeyLine = new HotkeyLine(content);
    stack->addWidget(m_hotkeyLine);
    // An empty holder that redrawUsage fills with either the spinner or the usage card.
    m_usageArea = new QVBoxLayout;
    m_usageArea->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(m_usageArea);
    m_shortcuts = new ShortcutLine(content);
    connect(m_shortcuts, &ShortcutLine::usageHistoryClicked, this, &HomeScreen::_openUsageHistory);
    connect(m_shortcuts, &ShortcutLine::historyClicked, this, &HomeScreen::_openHistory);
    connect(m_shortcuts, &ShortcutLine::vocabularyClicked, this,
            [this] { runDetached(_openVocabularyEditor(), u"vocabulary editor"_s); });
    stack->addWidget(m_shortcuts);
    m_legend = new HotkeyLegend(content);
    connect(m_legend, &HotkeyLegend::defaultModeMenuClicked, this,
            [this] { runDetached(_openDefaultModePicker(), u"default mode picker"_s); });
    connect(m_legend, &HotkeyLegend::rowClicked, this,
            [this] { _openSettings(SettingsSection::postProcess); });
    stack->addWidget(m_legend);
    middleColumn->addWidget(centred(content, middle));
    middleColumn->addStretch(1);
    scroll->setWidget(middle);
    column->addWidget(scroll, 1);

    auto* footer = new AccountFooter(AppConfig::versionText(), this);
    m_footer = footer;
    connect(m_footer, &AccountFooter::signOutClicked, this,
            [this] { runDetached(_logout(), u"sign out"_s); });
    column->addWidget(centred(footer, this));

    // Each return to the front reloads billing and lets the dictation service react.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &HomeScreen::didChangeAppLifecycleState);
    runDetached(_checkPermissions(), u"permission check"_s);
    runDetached(_showSessionLimitations(), u"session limitations"_s);
    _setupCallbacks();
    runDetached(_loadBillingData(), u"billing load"_s);

    // A QPointer rather than this: the TextInjector callbacks are class-level and can outlive this
    // screen.
    QPointer<HomeScreen> self(this);
    // An available update sets the badge flag and answers update_request with the version, if one
    // was given.
    TextInjector::_updateAvailableCallback = [self](std::optional<QString> version) {
        if (!self) return;
        self->_updateAvailable = true;
        update_request::answered(true, version);
        self->redraw();
    };
    TextInjector::_noUpdateAvailableCallback = [self] {
        if (!self) return;
        self->_updateAvailable = false;
        update_request::answered(false, std::nullopt);
        self->redraw();
    };
    // The first draw runs with _loadingBilling true, so the usage area starts with the spinner.
    redraw();
}

HomeScreen::~HomeScreen() {
    // The other controller callbacks stay: the next screen sets its own, and
    // these do nothing once this screen is gone.
    m_services.dictation.onActiveModeChanged = nullptr;
}

// ---- controller events ----

void HomeScreen::_setupCallbacks() {
    QPointer<HomeScreen> self(this);
    DictationService& dictation = m_services.dictation;
    // Every callback captures self and returns early once the screen has been deleted.
    dictation.onRecordingStarted = [self] {
        if (!self) return;
        self->_isRecording = true;
        self->redraw();
    };
    dictation.onRecordingStopped = [self] {
        if (!self) return;
        self->_isRecording = false;
        self->redraw();
        // A finished dictation used time, so billing is fetched again and checked for an exhausted
        // plan.
        runDetached(self->_reloadBillingAfterDictation(), u"billing after dictation"_s);
    };
    dictation.onNoTimeRemaining = [self] {
        // Both go through HomeDialogs, which drops them while another dialog is counted open.
        if (self) self->m_dialogs->_showNoTimeDialog();
    };
    dictation.onError = [self](QString message) {
        if (self) self->m_dialogs->_showErrorDialog(message);
    };
    // News, not failures: a note that goes away by itself, never a dialog to dismiss.
    dictation.onNotice = [self](QString message) {
        // Shown over this screen for 8000 ms.
        if (self) Toast::show(self, message, 8000);
    };
    // A history request arriving through TextInjector opens the history page; _openHistory ignores
    // it while a page is already open.
    TextInjector::_historyRequestedCallback = [self] {
        if (self) self->_openHistory();
    };
    // Kept separate because the settings page takes over this callback, and _openSettings installs
    // it again when that page is destroyed.
    _installModeCallback();
    // Any change to the mode list redraws the legend and the rest of the screen.
    connect(&m_modes, &PostProcessModesService::modesStream, this, [this] { redraw(); });

    connect(m_dialogs, &HomeDialogs::upgradeRequested, this, &HomeScreen::_openBillingPortal);
    connect(m_dialogs, &HomeDialogs::accessibilitySettingsRequested, this,
            [] { runDetached(TextInjector::openAccessibilityPreferences(), u"accessibility settings"_s); });
    connect(m_dialogs, &HomeDialogs::permissionConfirmed, this,
            [this] { runDetached(_recheckPermissions(), u"permission recheck"_s); });
}

void HomeScreen::_installModeCallback() {
    QPointer<HomeScreen> self(this);
    m_services.dictation.onActiveModeChanged = [self] {
        if (self) self->redraw();
    };
}

void HomeScreen::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Only activation matters; going inactive or hidden does nothing.
    if (state != Qt::ApplicationActive) return;
    runDetached(_loadBillingData(), u"billing load"_s);
    runDetached(m_services.dictation.onAppFocused(), u"app focused"_s);
}

void HomeScreen::setSessionNotice(const QString& notice) {
    m_status->setNotice(notice);
}

// ---- billing ----

QCoro::Task<> HomeScreen::_loadBillingData() {
    QPointer<HomeScreen> self(this);
    const std::optional<QString> sub = signedInSub(m_services.auth);
    // Signed out: the card keeps its spinner.
    if (!sub) co_return;
    // A local reference and copied settings, taken before the first await, so nothing is read from
    // the screen after it may be gone.
    BillingService& billing = m_billing;
    const int retryMs = m_setup.billingRetryMs;
    std::optional<BillingData> data = co_await billing.fetchBillingData(*sub);
    // One retry only. If the second attempt also fails, _billingData becomes empty, the spinner is
    // removed and no card is shown; an earlier card is removed as well.
    if (!data) {
        if (!self) co_return;
        co_await delay(retryMs, this);
        if (!self) co_return;
        data = co_await billing.fetchBillingData(*sub);
    }
    if (!self) co_return;
    _billingData = std::move(data);
    _loadingBilling = false;
    redraw();
}

QCoro::Task<> HomeScreen::_reloadBillingAfterDictation() {
    QPointer<HomeScreen> self(this);
    // Awaited in place, so the check below sees the fresh data.
    co_await _loadBillingData();
    if (!self) co_return;
    // The dictation used up what was left: say so on the overlay too.
    if (_billingData && _billingData->maxAllowedSeconds > 0 && _billingData->remainingSeconds() <= 0)
        co_await TextInjector::showNoTimeOverlay();
}

void HomeScreen::_openBillingPortal() {
    // Only when signed in; otherwise the click does nothing.
    if (signedInSub(m_services.auth)) runDetached(m_billing.openBillingPortal(), u"billing portal"_s);
}

// ---- permission ----

QCoro::Task<> HomeScreen::_checkPermissions() {
    QPointer<HomeScreen> self(this);
    const bool granted = co_await TextInjector::hasPermissions();
    if (!self) co_return;
    redraw();
    // A missing permission opens the permission dialog, which HomeDialogs shows even over another
    // dialog.
    if (!granted) m_dialogs->_showPermissionDialog();
}

QCoro::Task<> HomeScreen::_recheckPermissions() {
    QPointer<HomeScreen> self(this);
    const int retryMs = m_setup.permissionRetryMs;
    const bool granted = co_await TextInjector::hasPermissions();
    if (!self) co_return;
    redraw();
    // If access is still missing, the screen waits permissionRetryMs (500 ms by default) and shows
    // the dialog again.
    if (granted) co_return;
    co_await delay(retryMs, this);
    if (self) m_dialogs->_showPermissionDialog();
}

// ---- desktop session ----

QCoro::Task<> HomeScreen::_showSessionLimitations() {
    QPointer<HomeScreen> self(this);
    // E.g. a Wayland session, where hotkeys and typing reach X11 windows only.
    const QString limitations = co_await TextInjector::sessionLimitations();
    // An empty result hides the notice line.
    if (self) setSessionNotice(limitations);
}

// ---- navigation and dialogs ----

void HomeScreen::_openSettings(std::optional<SettingsSection> section) {
    auto* settings = new SettingsScreen(m_services, m_onRunSetupAgain, section, &m_modes);
    // Hotkeys, languages or modes may have changed; the page also took the mode callback.
    connect(settings, &QObject::destroyed, this, [this] {
        // The mode callback is reinstalled before redraw, so later mode changes reach this screen
        // again.
        _installModeCallback();
        redraw();
    });
    navigation::push(this, settings);
}

void HomeScreen::_openHistory() {
    // While an earlier page exists and has not closed, the request is ignored, so at most one
    // history page is open.
    if (m_historyPage && !m_historyPage->isClosed()) return;
    m_historyPage =
        new HistoryScreen(m_services.dictation.history(), m_services.dictation.restoreClipboard());
    navigation::push(this, m_historyPage);
}

void HomeScreen::_openUsageHistory() {
    navigation::push(this, new UsageHistoryScreen(m_services.auth, m_setup.usageHistory));
}

QCoro::Task<> HomeScreen::_openVocabularyEditor() {
    QPointer<HomeScreen> self(this);
    // Started in a statement of its own, then awaited: g++ 12 destroys a by-value
    // argument built inside a co_await expression twice.
    QCoro::Task<> editing = VocabularyEditorDialog::show(
        this,
        [self] {
            if (self) self->redraw();
        },
        true, &m_services.dictation);
    co_await std::move(editing);
}

QCoro::Task<> HomeScreen::_openDefaultModePicker() {
    QPointer<HomeScreen> self(this);
    DictationService& dictation = m_services.dictation;
    const std::optional<ModePickerResult> result =
        co_await ModePickerDialog::show(this, dictation.activeModeId(), ui::isDark(this), m_modes.modes());
    // If the picker was cancelled or the screen was deleted meanwhile, there is nothing to change.
    if (!self || !result) co_return;
    // Picking the mode that is already active skips the service call and the redraw.
    if (result->pickedModeId == dictation.activeModeId()) co_return;
    co_await dictation.setActiveMode(result->pickedModeId);
    if (self) redraw();
}

QCoro::Task<> HomeScreen::_logout() {
    QPointer<HomeScreen> self(this);
    FilledButton* button = m_footer->signOutButton();
    // The busy button also acts as a guard: a second click while signing out returns at once.
    if (button->isBusy()) co_return;
    button->setBusy(true);
    // failure holds a message when logout failed and is empty on success.
    const std::optional<QString> failure = co_await failureOf(m_services.auth.logout());
    if (!self) co_return;
    if (failure) {
        // The stored session could not be removed: stay here rather than pretend to be signed out.
        qWarning().noquote() << u"❌ home: sign out failed: %1"_s.arg(*failure);
        m_footer->signOutButton()->setBusy(false);
        m_dialogs->_showErrorDialog(u"Could not sign out. Please try again."_s);
        co_return;
    }
    // On success the button stays busy and the owner's callback takes over; if that callback is
    // empty, nothing more happens.
    if (m_onLogout) m_onLogout();
}

// ---- drawing ----

QString HomeScreen::_languageName(const QString& code) {
    return languageName(code);
}

QColor HomeScreen::_parseColorHexLocal(const QString& hex) {
    return ui::parseColorHex(hex);
}

QList<HotkeyLegendEntry> HomeScreen::legendEntries() const {
    const DictationService& dictation = m_services.dictation;
    // Builds the legend rows from the default hotkey and all modes, asking the service for each
    // mode's effective hotkey and reading colours through _parseColorHexLocal.
    return hotkeyLegendEntries(
        dictation.defaultHotkeyDisplay(), m_modes.modes(),
        [&dictation](const PostProcessMode& mode) { return dictation.effectiveHotkeyFor(mode); },
        &HomeScreen::_parseColorHexLocal);
}

// Reads every value from the services again, so any callback can simply call it; only the usage
// card avoids a rebuild when nothing changed.
void HomeScreen::redraw() {
    const DictationService& dictation = m_services.dictation;
    m_status->setRecording(_isRecording);
    m_hotkeyLine->setHotkey(hotkey::hotkeyText(dictation.hotkeyModifiers(), dictation.hotkeyKey()),
                            dictation.holdMode());
    redrawUsage();
    // The vocabulary shortcut shows how many context terms there are.
    m_shortcuts->setVocabulary(int(dictation.contextTerms().size()));
    QStringList names;
    // Language hints are shown by name; an unknown code shows as given.
    for (const QString& code : dictation.languageHints()) names << _languageName(code);
    m_shortcuts->setLanguages(names);
    const std::optional<PostProcessMode> active = dictation.activeMode();
    m_legend->setLegend(dictation.defaultHotkeyDisplay(), active,
                        active ? _parseColorHexLocal(active->colorHex) : QColor(), legendEntries());
    m_updateButton->setBadge(_updateAvailable);
    // The user is read from auth on each call, so sign-in changes show at the next redraw.
    m_footer->setUser(m_services.auth.user());
}

void HomeScreen::redrawUsage() {
    // While loading, one spinner is added the first time and then kept, so repeated redraws do not
    // stack spinners.
    if (_loadingBilling) {
        if (!m_usageSpinner) {
            m_usageSpinner = new Spinner(18, this);
            m_usageSpinner->setObjectName(u"usageSpinner"_s);
            m_usageArea->addWidget(m_usageSpinner, 0, Qt::AlignHCenter);
        }
        return;
    }
    // Loading is over, so the spinner goes; this file never sets _loadingBilling back to true.
    if (m_usageSpinner) {
        m_usageArea->removeWidget(m_usageSpinner);
        m_usageSpinner->deleteLater();
        m_usageSpinner = nullptr;
    }
    // A fingerprint of what the card displays: the usage text, the plan line and the share with 17
    // significant digits, so any change in the double counts. Unchanged data after a refresh gives
    // an equal list, and the card is kept.
    const QStringList shown =
        _billingData ? QStringList{_billingData->usageDisplay(), UsageCard::planLine(*_billingData),
                                   QString::number(_billingData->usagePercent(), 'g', 17)}
                     : QStringList{};
    // The skip applies only when a card exists; with no card, the code goes on and records the
    // list.
    if (m_usageCard && shown == m_usageShown) return;
    m_usageShown = shown;
    if (m_usageCard) {
        m_usageArea->removeWidget(m_usageCard);
        m_usageCard->deleteLater();
        m_usageCard = nullptr;
    }
    // If there is no data after loading, no card is shown.
    if (!_billingData) return;
    m_usageCard = new UsageCard(*_billingData, this);
    // Tapping the card opens the billing portal, which also requires a signed-in user.
    connect(m_usageCard, &UsageCard::tapped, this, &HomeScreen::_openBillingPortal);
    m_usageArea->addWidget(m_usageCard);
}
