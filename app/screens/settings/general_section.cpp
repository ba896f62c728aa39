/*
 * Builds the General settings section: about text and version, update and diagnostics buttons,
 * three behaviour switches, the history card and a button that re-runs setup. Each switch starts a
 * detached coroutine. The coroutine awaits the write, returns if the section was destroyed
 * meanwhile, updates any cached flag and calls refresh so the section is rebuilt from current
 * values. The history card object is kept across rebuilds, so only its widget is built anew each
 * time.
 */
#include "app/screens/settings/general_section.h"

#include <QBoxLayout>
#include <QPointer>

#include "app/global/app_config.h"
#include "app/platform/secure_store.h"
#include "app/screens/diagnostics_screen.h"
#include "app/screens/settings/history_card.h"
#include "app/screens/navigation.h"
#include "app/screens/settings_parts.h"
#include "app/screens/settings_screen.h"
#include "app/screens/update_request.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/network/update_checks.h"
#include "app/utils/async.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace settings_ui;

namespace {
// Removing this stored key is what lets setup run again.
const QString kOnboardingCompleteKey = QStringLiteral("onboarding_complete");
}  // namespace

void GeneralSection::build(QVBoxLayout* column) {
    column->addWidget(buildGeneral());
}

QWidget* GeneralSection::buildGeneral() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* about = new QWidget;
    auto* aboutColumn = new QVBoxLayout(about);
    aboutColumn->setContentsMargins(0, 0, 0, 0);
    aboutColumn->addWidget(
        new TextLabel(QStringLiteral("Quillon by Kelvane"), 14, ui::ColorRole::text, QFont::DemiBold, about));
    auto* version =
        new TextLabel(AppConfig::versionText(), 12, ui::ColorRole::secondaryText, QFont::Normal, about);
    version->setObjectName(QStringLiteral("versionText"));
    aboutColumn->addWidget(version);
    column->addWidget(sectionFrame(about, QStringLiteral("About")));
    auto* updates = wideButton(QStringLiteral("Check for Updates"), QStringLiteral("checkForUpdates"),
                               FilledButton::Style::secondary, box);
    connect(updates, &QAbstractButton::clicked, this, [this] { update_request::start(this); });
    column->addWidget(updates);
    auto* diagnostics = wideButton(QStringLiteral("Diagnostics"), QStringLiteral("diagnostics"),
                                   FilledButton::Style::secondary, box);
    connect(diagnostics, &QAbstractButton::clicked, this,
            [this] { runDetached(_openDiagnostics(), QStringLiteral("settings: diagnostics")); });
    column->addWidget(diagnostics);

    auto* behavior = new QWidget;
    auto* behaviorColumn = new QVBoxLayout(behavior);
    behaviorColumn->setContentsMargins(0, 0, 0, 0);
    behaviorColumn->addWidget(switchRow(
        QStringLiteral("Tray icon"), QStringLiteral("Keep Quillon in the system tray"), _menuBarMode,
        QStringLiteral("menuBar"),
        [this](bool value) {
            runDetached(_setMenuBarMode(value), QStringLiteral("settings: menu bar mode"));
        },
        behavior));
    behaviorColumn->addWidget(switchRow(
        QStringLiteral("Launch at login"), QStringLiteral("Start Quillon when you log in"), _launchAtStartup,
        QStringLiteral("launchAtLogin"),
        [this](bool value) {
            runDetached(_setLaunchAtStartup(value), QStringLiteral("settings: launch at login"));
        },
        behavior));
    // Read anew on each build, so after a refresh both the switch and its detail text reflect the
    // stored setting.
    const bool updateChecks = update_checks::enabled();
    behaviorColumn->addWidget(switchRow(
        QStringLiteral("Check for updates automatically"),
        updateChecks ? QStringLiteral("Looks for a new version after the computer wakes")
                     : QStringLiteral("Nothing is fetched unless you press Check for Updates"),
        updateChecks, QStringLiteral("updateChecks"),
        [this](bool value) {
            runDetached(_setUpdateChecks(value), QStringLiteral("settings: update checks"));
        },
        behavior));
    column->addWidget(sectionFrame(behavior, QStringLiteral("App Behavior")));

    // The history object is a direct child of this section and survives rebuilds. It is created
    // and connected only once, so refreshes do not stack connections to refresh.
    auto* history = findChild<HistorySettingsSection*>(QString(), Qt::FindDirectChildrenOnly);
    if (!history) {
        history = new HistorySettingsSection(dictation(), this);
        connect(history, &HistorySettingsSection::changed, this, [this] { refresh(); });
    }
    column->addWidget(sectionFrame(history->build(), QStringLiteral("History")));

    auto* setup = wideButton(QStringLiteral("Run Setup Again"), QStringLiteral("runSetupAgain"),
                             FilledButton::Style::secondary, nullptr);
    connect(setup, &QAbstractButton::clicked, this,
            [this] { runDetached(_runSetupAgain(), QStringLiteral("settings: run setup again")); });
    column->addWidget(sectionFrame(setup, QStringLiteral("Setup")));
    return box;
}

QCoro::Task<> GeneralSection::_setMenuBarMode(bool value) {
    QPointer<GeneralSection> self(this);
    co_await dictation().setMenuBarMode(value);
    // Stops here if the section was destroyed while the write was pending.
    if (!self) co_return;
    // The cached flag feeds the switch on the next build, so it is set before refresh.
    _menuBarMode = value;
    refresh();
}

QCoro::Task<> GeneralSection::_setLaunchAtStartup(bool value) {
    QPointer<GeneralSection> self(this);
    co_await dictation().setLaunchAtStartup(value);
    if (!self) co_return;
    _launchAtStartup = value;
    refresh();
}

QCoro::Task<> GeneralSection::_setUpdateChecks(bool value) {
    QPointer<GeneralSection> self(this);
    // No cached flag is kept for this setting; the refresh re-reads update_checks::enabled().
    co_await update_checks::setEnabled(m_context.services.storage, value);
    if (self) refresh();
}

QCoro::Task<> GeneralSection::_openDiagnostics() {
    QPointer<GeneralSection> self(this);
    // The diagnostics screen opens only if the PIN prompt unlocks, the section still exists and it
    // is still shown.
    const bool unlocked = co_await promptDiagnosticsPin(this);
    if (!unlocked || !self || !self->isShown()) co_return;
    navigation::push(this, new DiagnosticsScreen());
}

QCoro::Task<> GeneralSection::_runSetupAgain() {
    QPointer<GeneralSection> self(this);
    SecureStore& store = m_context.services.storage;
    // The key is removed first; if the section is gone or hidden by then, nothing else happens.
    co_await store.remove(kOnboardingCompleteKey);
    if (!self || !self->isShown()) co_return;
    // Both callbacks are copied out before close runs, so neither is read through this afterwards.
    // Close runs first, then the setup callback.
    auto onRunSetupAgain = m_context.onRunSetupAgain;
    auto close = m_context.close;
    if (close) close();
    if (onRunSetupAgain) onRunSetupAgain();
}
