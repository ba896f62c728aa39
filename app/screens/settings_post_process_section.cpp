/*
 * Keeps the state of the post-process settings section and builds its widgets from that state. The
 * mode list and active mode id are copied from the modes service and the dictation service at
 * construction, then updated from their notifications while the page is shown. Each update emits
 * changed(), and the section is rebuilt from scratch through _buildPostProcessSection rather than
 * patched in place. Button clicks start coroutines through runDetached, and each coroutine checks
 * a QPointer and the isShown callback after its awaits, because the page may close while a dialog
 * is open. The two hotkey capture coroutines switch the host's hotkey monitor off before their
 * dialog and back on after it.
 */
#include "app/screens/settings_post_process_section.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>

#include "app/global/local_service.h"
#include "app/screens/hotkey_capture_dialogs.h"
#include "app/screens/settings_parts.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/card.h"
#include "app/widgets/chip.h"
#include "app/widgets/color_swatch.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/glyph.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/mode_picker_dialog.h"
#include "app/widgets/spinner.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// Builds a read-only hotkey chip. The accent is shown through the selected state, and the chip
// takes no focus and keeps an arrow cursor, so it does not read as a control.
Chip* pill(const QString& text, bool accent, QWidget* parent) {
    auto* chip = new Chip(text, parent);
    chip->setMonospace(true);
    chip->setSelected(accent);
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setCursor(Qt::ArrowCursor);
    return chip;
}

}  // namespace

PostProcessSectionState::PostProcessSectionState(DictationService& dictation, PostProcessModesService& modes,
                                                 QWidget* screen, std::function<bool()> isShown)
    : QObject(screen),
      m_dictation(dictation),
      m_modesService(modes),
      m_screen(screen),
      m_isShown(std::move(isShown)) {
    // Seeds both values from the services at once, so the first build has data before any
    // notification arrives.
    _modes = m_modesService.modes();
    _activeModeId = m_dictation.activeModeId();
    m_subscription = connect(&m_modesService, &PostProcessModesService::modesStream, this,
                             [this](const QList<PostProcessMode>& modes) {
                                 // Updates that arrive after the page stopped showing are dropped
                                 // without emitting changed().
                                 if (!m_isShown()) return;
                                 _modes = modes;
                                 emit changed();
                             });
    // The page listens for active-mode changes while it is open; the last page opened wins.
    QPointer<PostProcessSectionState> self(this);
    // This is a single callback slot, not a signal connection, so assigning it replaces whatever
    // handler was there. The QPointer lets a call that comes after this object is destroyed return
    // without touching freed memory.
    m_dictation.onActiveModeChanged = [self] {
        if (!self || !self->m_isShown()) return;
        self->_activeModeId = self->m_dictation.activeModeId();
        emit self->changed();
    };
}

PostProcessSectionState::~PostProcessSectionState() {
    // Removes both hooks set up in the constructor, so neither service calls back into a destroyed
    // object.
    disconnect(m_subscription);
    m_dictation.onActiveModeChanged = nullptr;
}

// No active id gives nullopt, and the dropdown then shows raw dictation. An active id that matches
// no entry in _modes, for example after a refresh dropped that mode, yields a grey placeholder
// named Unknown that keeps the id, so the dropdown still has something to show.
std::optional<PostProcessMode> PostProcessSectionState::currentTemplate() const {
    if (!_activeModeId) return std::nullopt;
    for (const PostProcessMode& mode : _modes) {
        if (mode.id == *_activeModeId) return mode;
    }
    PostProcessMode unknown;
    unknown.id = *_activeModeId;
    unknown.name = QStringLiteral("Unknown");
    unknown.colorHex = QStringLiteral("#888888");
    return unknown;
}

// An override made only of whitespace counts as absent: an override of "  " falls back to
// mode.defaultHotkey, which may itself be empty.
QString PostProcessSectionState::rowHotkey(const PostProcessMode& mode) const {
    const std::optional<QString> override = m_dictation.hotkeyOverrideFor(mode.id);
    if (override && !override->trimmed().isEmpty()) return *override;
    return mode.defaultHotkey;
}

// ---- building ----

QWidget* PostProcessSectionState::_buildPostProcessSection(bool isDark) {
    // Each call returns a new widget with no parent; it gets one when the caller places it.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("postProcessSection"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    auto* intro =
        new TextLabel(QStringLiteral("Pick which template runs on the default dictation hotkey, then add "
                                     "extra hotkeys for other templates below."),
                      12, ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    top->addWidget(intro, 1);
    // While a refresh runs, a spinner takes the place of the refresh button, so the button cannot
    // start a second refresh from this view.
    if (_refreshingModes) {
        auto* spinner = new Spinner(16, box);
        spinner->setObjectName(QStringLiteral("refreshSpinner"));
        top->addWidget(spinner, 0, Qt::AlignTop);
    } else {
        auto* refresh = new IconButton(ui::Glyph::refresh, 26, box);
        refresh->setObjectName(QStringLiteral("refreshModes"));
        refresh->setToolTip(QStringLiteral("Refresh templates"));
        connect(refresh, &QAbstractButton::clicked, this, [this] {
            runDetached(_refreshPostProcessModes(), QStringLiteral("settings: refresh templates"));
        });
        top->addWidget(refresh, 0, Qt::AlignTop);
    }
    column->addLayout(top);
    column->addWidget(_buildDefaultHotkeyCard(isDark));
    column->addWidget(new TextLabel(QStringLiteral("EXTRA HOTKEYS"), 11, ui::ColorRole::secondaryText,
                                    QFont::DemiBold, box));
    // With no modes there is nothing to bind, so the section ends after the default-hotkey card
    // and skips the bindings list and the add button. The message shown depends on whether the
    // local service is in use.
    if (_modes.isEmpty()) {
        auto* none = new TextLabel(local_service::inUse()
                                       ? local_service::modesNote()
                                       : QStringLiteral("No templates yet. Templates are set up for your "
                                                        "account on the service; tap the refresh icon to "
                                                        "look again."),
                                   12, ui::ColorRole::secondaryText, QFont::Normal, box);
        none->setObjectName(QStringLiteral("noTemplates"));
        none->setWordWrap(true);
        column->addWidget(none);
        return box;
    }
    column->addWidget(_buildExtraHotkeyBindings());
    auto* add = new FilledButton(QStringLiteral("+ Add hotkey"), FilledButton::Style::secondary, box);
    add->setObjectName(QStringLiteral("addHotkey"));
    add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(_addHotkeyFromScratch(), QStringLiteral("settings: add hotkey")); });
    column->addWidget(add);
    return box;
}

QWidget* PostProcessSectionState::_buildDefaultHotkeyCard(bool) {
    auto* card = new Card;
    card->setObjectName(QStringLiteral("defaultHotkeyCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->addWidget(
        new TextLabel(QStringLiteral("Default hotkey"), 13, ui::ColorRole::text, QFont::Medium, card));
    row->addStretch(1);
    // An empty display string means no main hotkey is set, and the pill then reads Not set instead
    // of formatted key text.
    const QString display = m_dictation.defaultHotkeyDisplay();
    auto* hotkey =
        pill(display.isEmpty() ? QStringLiteral("Not set") : hotkey::combinationText(display), false, card);
    hotkey->setObjectName(QStringLiteral("defaultHotkey"));
    row->addWidget(hotkey);
    column->addLayout(row);
    auto* note = new TextLabel(
        QStringLiteral("Configured in Settings → Hotkey. Don't bind a template to this same combo."), 11,
        ui::ColorRole::secondaryText, QFont::Normal, card);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addWidget(
        new TextLabel(QStringLiteral("Template"), 12, ui::ColorRole::secondaryText, QFont::Medium, card));
    column->addWidget(_buildTemplateDropdown());
    return card;
}

// Builds a button drawn as a dropdown, with swatch, name and chevron laid out inside it. The name
// and chevron pass mouse events through, so a click on them still reaches the button.
QWidget* PostProcessSectionState::_buildTemplateDropdown() {
    const std::optional<PostProcessMode> current = currentTemplate();
    auto* button = new FilledButton(QString(), FilledButton::Style::secondary);
    button->setObjectName(QStringLiteral("templateDropdown"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(12, 0, 12, 0);
    // Without a current template no swatch is added, and the name reads None (raw dictation).
    if (current) layout->addWidget(new ColorSwatch(ui::parseColorHex(current->colorHex), 12, button));
    auto* name = new TextLabel(current ? current->name : QStringLiteral("None (raw dictation)"), 13,
                               ui::ColorRole::text, QFont::Medium, button);
    name->setObjectName(QStringLiteral("templateName"));
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(name, 1);
    auto* chevron =
        new ui::GlyphView(ui::Glyph::chevronDown, 14, ui::ColorRole::secondaryText, false, button);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(chevron);
    button->setMinimumHeight(36);
    connect(button, &QAbstractButton::clicked, this,
            [this] { runDetached(_showTemplateMenu(), QStringLiteral("settings: template menu")); });
    return button;
}

QWidget* PostProcessSectionState::_buildExtraHotkeyBindings() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("extraHotkeys"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Read once here and compared against every row below.
    const QString mainCombo = m_dictation.defaultHotkeyDisplay();
    int rows = 0;
    for (const PostProcessMode& mode : _modes) {
        const QString hotkey = rowHotkey(mode);
        // A mode whose override and default are both blank gets no row, so only modes that
        // actually carry a hotkey are listed.
        if (hotkey.trimmed().isEmpty()) continue;
        // Checks only that an override is stored, blank or not; the flag drives the accent on the
        // row's chip.
        const bool isOverride = m_dictation.hotkeyOverrideFor(mode.id).has_value();
        // Compares whole strings, ignoring case: "Control+K" and "control+k" conflict. An empty
        // main hotkey never conflicts.
        const bool conflicting = !mainCombo.isEmpty() && mainCombo.compare(hotkey, Qt::CaseInsensitive) == 0;
        column->addWidget(_buildHotkeyBindingRow(mode, hotkey, isOverride, conflicting));
        ++rows;
    }
    // Every mode was skipped, so a hint takes the place of the empty list.
    if (rows == 0) {
        auto* none = new TextLabel(
            QStringLiteral(
                "No extra hotkeys yet. Tap \"Add hotkey\" below to bind a template to a key combo."),
            12, ui::ColorRole::secondaryText, QFont::Normal, box);
        none->setObjectName(QStringLiteral("noExtraHotkeys"));
        none->setWordWrap(true);
        column->addWidget(none);
    }
    return box;
}

QWidget* PostProcessSectionState::_buildHotkeyBindingRow(const PostProcessMode& mode, const QString& hotkey,
                                                         bool isOverride, bool conflicting) {
    auto* row = new Card;
    // The object name carries the mode id, so a given row can be found by name.
    row->setObjectName(QStringLiteral("binding_%1").arg(mode.id));
    // The conflict and override flags are also stored as dynamic properties on the row widget.
    row->setProperty("conflicting", conflicting);
    row->setProperty("override", isOverride);
    row->setRadius(10);
    if (conflicting) {
        // The conflict highlight uses the theme's warning colour, taken for dark or light from the
        // screen widget. It fills at 12% alpha and draws a 1.5 px border at full strength.
        const QColor orange = ui::color(ui::ColorRole::warning, ui::isDark(m_screen));
        row->setHighlight(ui::withAlpha(orange, 0.12), orange, 1.5);
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* chip = pill(hotkey::combinationText(hotkey), isOverride, row);
    chip->setObjectName(QStringLiteral("bindingHotkey"));
    layout->addWidget(chip);
    layout->addWidget(new ColorSwatch(ui::parseColorHex(mode.colorHex), 12, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new TextLabel(mode.name, 13, ui::ColorRole::text, QFont::Medium, row));
    if (conflicting) {
        auto* warning = new TextLabel(QStringLiteral("Conflicts with default hotkey — reset or change."), 11,
                                      ui::ColorRole::warning, QFont::Normal, row);
        warning->setObjectName(QStringLiteral("conflictLine"));
        texts->addWidget(warning);
    }
    layout->addLayout(texts, 1);
    auto* edit = new FilledButton(QStringLiteral("Edit"), FilledButton::Style::secondary, row);
    edit->setObjectName(QStringLiteral("editBinding"));
    // The lambda captures a copy of the mode, because the reference passed in points into _modes,
    // which a later update may replace while this button still exists.
    const PostProcessMode copy = mode;
    connect(edit, &QAbstractButton::clicked, this, [this, copy] {
        runDetached(_editModeHotkey(copy), QStringLiteral("settings: edit mode hotkey"));
    });
    layout->addWidget(edit);
    return row;
}

// ---- actions ----

QCoro::Task<> PostProcessSectionState::_showTemplateMenu() {
    // Cancelling or picking the mode that is already active stores nothing. Only a different pick
    // is stored, and changed() is emitted only if the page survived both awaits.
    QPointer<PostProcessSectionState> self(this);
    const std::optional<QString> before = _activeModeId;
    auto result = co_await ModePickerDialog::show(m_screen, before, ui::isDark(m_screen), _modes);
    if (!result || !self) co_return;
    if (result->pickedModeId == before) co_return;
    co_await m_dictation.setActiveMode(result->pickedModeId);
    if (self && m_isShown()) emit changed();
}

// Takes the mode by value, so the coroutine frame keeps its own copy across the awaits however
// _modes changes meanwhile.
QCoro::Task<> PostProcessSectionState::_editModeHotkey(PostProcessMode mode) {
    QPointer<PostProcessSectionState> self(this);
    // If the page went away during this await, the dialog is skipped and result stays empty.
    co_await settings_ui::switchHotkeyMonitor(false);
    std::optional<_HotkeyEditResult> result;
    if (self) {
        _HotkeyCaptureDialog::Options options;
        options.modeName = mode.name;
        // The dialog receives the mode's effective combo and the catalogue default. Reset is
        // offered only when an override is stored.
        options.currentHotkey = m_dictation.effectiveHotkeyFor(mode);
        options.catalogDefault = mode.defaultHotkey;
        options.canReset = m_dictation.hotkeyOverrideFor(mode.id).has_value();
        options.dictationHotkey = m_dictation.defaultHotkeyDisplay();
        DictationService* dictation = &m_dictation;
        const QString id = mode.id;
        // Captures the service pointer and a copy of the id, not this, so the check does not reach
        // into the section state.
        options.conflictFor = [dictation, id](const QString& combo) {
            return dictation->hotkeyConflictModeName(combo, id);
        };
        result = co_await _HotkeyCaptureDialog::show(m_screen, std::move(options));
    }
    // Back on whatever the dialog returned, and also when the page went away meanwhile.
    co_await settings_ui::switchHotkeyMonitor(true);
    // Nothing is stored when the page closed or the dialog was cancelled.
    if (!self || !m_isShown() || !result) co_return;
    // Reset stores nullopt, which removes the override so the row falls back to the catalogue
    // default. A result with neither reset nor combo stores nothing but still emits changed().
    if (result->resetRequested) {
        co_await m_dictation.setModeHotkeyOverride(mode.id, std::nullopt);
    } else if (result->combo) {
        co_await m_dictation.setModeHotkeyOverride(mode.id, result->combo);
    }
    if (self && m_isShown()) emit changed();
}

QCoro::Task<> PostProcessSectionState::_addHotkeyFromScratch() {
    // With no modes the dialog has nothing to offer, so the call ends before it touches the
    // monitor.
    if (_modes.isEmpty()) co_return;
    QPointer<PostProcessSectionState> self(this);
    co_await settings_ui::switchHotkeyMonitor(false);
    std::optional<_HotkeyFirstResult> result;
    if (self) {
        DictationService* dictation = &m_dictation;
        // Started in a statement of its own, then awaited: g++ 12 destroys a
        // callback built inside a co_await expression twice.
        auto choosing =
            _HotkeyFirstDialog::show(m_screen, _modes, m_dictation.defaultHotkeyDisplay(),
                                     [dictation](const QString& combo, const std::optional<QString>& modeId) {
                                         return dictation->hotkeyConflictModeName(combo, modeId);
                                     });
        result = co_await std::move(choosing);
    }
    co_await settings_ui::switchHotkeyMonitor(true);
    if (!self || !m_isShown() || !result) co_return;
    // Binds the captured combo as an override on the mode chosen in the dialog, the same store
    // used by editing.
    co_await m_dictation.setModeHotkeyOverride(result->chosenModeId, result->combo);
    if (self && m_isShown()) emit changed();
}

QCoro::Task<> PostProcessSectionState::_refreshPostProcessModes() {
    // The flag allows one refresh at a time: a second call while one runs returns at once.
    if (_refreshingModes) co_return;
    QPointer<PostProcessSectionState> self(this);
    _refreshingModes = true;
    // Emits at once, so the rebuild swaps the refresh icon for the spinner before the wait begins.
    emit changed();
    // The new list arrives through the catalogue's change stream.
    co_await m_modesService.refresh();
    // If the page closed during the refresh, nothing further happens here.
    if (!self || !m_isShown()) co_return;
    _refreshingModes = false;
    emit changed();
}
