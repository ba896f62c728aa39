/*
 * Builds the dictation mode controls: two cards for hold and toggle mode, then switch rows for
 * auto-Enter, filler words, spoken punctuation, media pausing and clipboard restore. Each control
 * runs a detached coroutine that writes the value to the dictation service. If the section still
 * exists afterwards, the coroutine updates its cached field and calls refresh(), so the display
 * follows a value only once the call returns. The auto-Enter row depends on hold mode and is
 * disabled and dimmed in toggle mode.
 */
#include "app/screens/settings/modes_section.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPointer>

#include "app/screens/settings_parts.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toggle_switch.h"

using namespace settings_ui;

void ModesSection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildModes(), QStringLiteral("Modes")));
}

QWidget* ModesSection::buildModes() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro = new TextLabel(
        QStringLiteral(
            "Hold mode records while you keep the hotkey pressed and stops the moment you release it — "
            "best for short, on-demand dictation. Toggle mode treats the hotkey as a tap: press once to "
            "start, press again to stop. Hands-free and better for longer dictations where you don't "
            "want to keep a key held down."),
        12, ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    column->addWidget(intro);

    // Exactly one card is marked, driven by _holdMode. Tapping the card that is already active
    // does nothing, because _setHoldMode returns early.
    auto* hold = new ModeCard(
        {QStringLiteral("Hold"), QStringLiteral("Release the hotkey to stop"),
         QStringLiteral("Best for short, on-demand dictation"), modeIcon(true), _holdMode, false},
        [this] { runDetached(_setHoldMode(true), QStringLiteral("settings: hold mode")); }, box);
    hold->setObjectName(QStringLiteral("holdCard"));
    column->addWidget(hold);
    auto* toggle = new ModeCard(
        {QStringLiteral("Toggle"), QStringLiteral("Press the hotkey again to stop"),
         QStringLiteral("Hands-free, better for longer dictations"), modeIcon(false), !_holdMode, false},
        [this] { runDetached(_setHoldMode(false), QStringLiteral("settings: hold mode")); }, box);
    toggle->setObjectName(QStringLiteral("toggleCard"));
    column->addWidget(toggle);

    // The subtitle text depends on the current Enter setting.
    QWidget* enter = switchRow(
        QStringLiteral("Auto-Enter after dictation"),
        _enterMode ? QStringLiteral("Press Return automatically once text is injected")
                   : QStringLiteral("Leave the cursor where the dictation ends"),
        _enterMode, QStringLiteral("enter"),
        [this](bool value) { runDetached(_setEnterMode(value), QStringLiteral("settings: auto-enter")); },
        box);
    // Auto-Enter only applies to hold mode.
    enter->findChild<ToggleSwitch*>()->setEnabled(_holdMode);
    // In toggle mode the whole row, labels included, is drawn at 0.45 opacity on top of the
    // disabled switch.
    if (!_holdMode) {
        auto* dim = new QGraphicsOpacityEffect(enter);
        dim->setOpacity(0.45);
        enter->setGraphicsEffect(dim);
    }
    column->addWidget(enter);
    // Each switchRow gets a key string, an initial value from the cached field and a handler that
    // starts the matching setter.
    column->addWidget(switchRow(
        QStringLiteral("Hide filler words"),
        QStringLiteral("Strip \"um\", \"uh\", \"hmm\"… from the transcript before it's typed"), _hideFillers,
        QStringLiteral("fillers"),
        [this](bool value) { runDetached(_setHideFillers(value), QStringLiteral("settings: fillers")); },
        box));
    column->addWidget(switchRow(
        QStringLiteral("Spoken punctuation"),
        QStringLiteral("Say \"comma\", \"period\", \"question mark\", \"new line\"… to type the mark"),
        _spokenPunctuation, QStringLiteral("spokenPunctuation"),
        [this](bool value) {
            runDetached(_setSpokenPunctuation(value), QStringLiteral("settings: spoken punctuation"));
        },
        box));
    column->addWidget(switchRow(
        QStringLiteral("Pause media while dictating"),
        QStringLiteral("Players that are playing pause while you speak and play again after"), _pauseMedia,
        QStringLiteral("pauseMedia"),
        [this](bool value) { runDetached(_setPauseMedia(value), QStringLiteral("settings: pause media")); },
        box));
    // Like the Enter row, the subtitle tells which clipboard behaviour is on.
    column->addWidget(switchRow(
        QStringLiteral("Restore clipboard after paste"),
        _restoreClipboard ? QStringLiteral("Your previous clipboard comes back once the text is pasted")
                          : QStringLiteral("The dictated text stays on the clipboard"),
        _restoreClipboard, QStringLiteral("restoreClipboard"),
        [this](bool value) {
            runDetached(_setRestoreClipboard(value), QStringLiteral("settings: clipboard"));
        },
        box));
    return box;
}

// An unchanged value returns before any service call. Otherwise the field changes only after
// setHoldMode completes.
QCoro::Task<> ModesSection::_setHoldMode(bool value) {
    if (value == _holdMode) co_return;
    QPointer<ModesSection> self(this);
    co_await dictation().setHoldMode(value);
    // The section may be destroyed during the await, and this QPointer check keeps the code from
    // touching freed members.
    if (!self) co_return;
    _holdMode = value;
    refresh();
}

QCoro::Task<> ModesSection::_setEnterMode(bool value) {
    // Auto-Enter writes are dropped while in toggle mode, matching the disabled switch.
    if (!_holdMode) co_return;
    QPointer<ModesSection> self(this);
    co_await dictation().setEnterMode(value);
    if (!self) co_return;
    _enterMode = value;
    refresh();
}

// This setter and the three after it share one pattern: write, check that the section still
// exists, update the field, refresh. Unlike _setHoldMode, they do not skip unchanged values.
QCoro::Task<> ModesSection::_setHideFillers(bool value) {
    QPointer<ModesSection> self(this);
    co_await dictation().setHideFillers(value);
    if (!self) co_return;
    _hideFillers = value;
    refresh();
}

QCoro::Task<> ModesSection::_setSpokenPunctuation(bool value) {
    QPointer<ModesSection> self(this);
    co_await dictation().setSpokenPunctuation(value);
    if (!self) co_return;
    _spokenPunctuation = value;
    refresh();
}

QCoro::Task<> ModesSection::_setPauseMedia(bool value) {
    QPointer<ModesSection> self(this);
    co_await dictation().setPauseMedia(value);
    if (!self) co_return;
    _pauseMedia = value;
    refresh();
}

QCoro::Task<> ModesSection::_setRestoreClipboard(bool value) {
    QPointer<ModesSection> self(this);
    co_await dictation().setRestoreClipboard(value);
    if (!self) co_return;
    _restoreClipboard = value;
    refresh();
}
