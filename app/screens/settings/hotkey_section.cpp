/*
 * Builds the hotkey editor: a chip with the stored hotkey, toggle chips for modifiers, a button
 * that opens a key picker, and either a Save button or an error line. The section keeps its own
 * pending choice in _selectedModifiers and _selectedKey. toggleModifier and setSelectedKey change
 * that choice and call refresh(), and buildHotkey reads it again to decide which notes and buttons
 * appear. Nothing is stored until Save runs _saveHotkey, which hands the choice to the dictation
 * service. The anonymous helpers forward to SettingsScreen's shared token lists and key display.
 */
#include "app/screens/settings/hotkey_section.h"

#include <QBoxLayout>
#include <QListWidget>
#include <QPointer>

#include "app/screens/settings_parts.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/alert.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace settings_ui;

namespace {
// Thin forwards, so this file uses the same token lists and key labels as SettingsScreen.
const QStringList& modifierTokens() {
    return SettingsScreen::modifierTokens();
}
const QList<std::optional<QString>>& keyTokens() {
    return SettingsScreen::keyTokens();
}
QString _keyDisplay(const std::optional<QString>& key) {
    return SettingsScreen::_keyDisplay(key);
}
}  // namespace

// Starts from the stored modifiers with duplicates dropped, so the contains, append and removeAll
// steps in toggleModifier see each token at most once.
QStringList HotkeySection::initialModifiers() const {
    QStringList modifiers = dictation().hotkeyModifiers();
    modifiers.removeDuplicates();
    return modifiers;
}

void HotkeySection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildHotkey(), QStringLiteral("Hotkey")));
}

// Opens a dialog listing every key token, with the row of the pending key selected and centred. If
// _selectedKey is not in keyTokens, indexOf gives -1 and no row is selected.
void HotkeySection::_showKeyPicker() {
    auto* alert = new Alert(this, QString());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* wheel = new QListWidget(content);
    wheel->setObjectName(QStringLiteral("keyWheel"));
    wheel->setFixedSize(240, 250 - 50);
    for (const auto& key : keyTokens()) wheel->addItem(_keyDisplay(key));
    wheel->setCurrentRow(int(keyTokens().indexOf(_selectedKey)));
    wheel->scrollToItem(wheel->currentItem(), QAbstractItemView::PositionAtCenter);
    column->addWidget(wheel);
    alert->setContent(content);
    alert->setInitialFocus(wheel);
    // Turning the wheel selects at once; both buttons only close.
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected);
    FilledButton* done =
        alert->addAction(QStringLiteral("Done"), Alert::accepted, FilledButton::Style::primary);
    alert->setDefaultAction(done);
    // The row handler returns if the section has been destroyed. It also returns on row -1, which
    // currentRowChanged sends when the selection is cleared.
    QPointer<HotkeySection> self(this);
    connect(wheel, &QListWidget::currentRowChanged, this, [self](int row) {
        if (!self || row < 0 || row >= keyTokens().size()) return;
        self->setSelectedKey(keyTokens().at(row));
    });
    alert->open();
}

QWidget* HotkeySection::buildHotkey() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* currentRow = new QHBoxLayout;
    currentRow->addWidget(
        new TextLabel(QStringLiteral("Current: "), 13, ui::ColorRole::text, QFont::Normal, box));
    // Shows the stored hotkey, not the pending choice, so it changes only after a save. It takes
    // no focus and nothing is connected to its clicks.
    auto* current = new Chip(hotkey::hotkeyText(dictation().hotkeyModifiers(), dictation().hotkeyKey()), box);
    current->setObjectName(QStringLiteral("currentHotkey"));
    current->setMonospace(true);
    current->setSelected(true);
    current->setFocusPolicy(Qt::NoFocus);
    current->setCursor(Qt::ArrowCursor);
    currentRow->addWidget(current);
    currentRow->addStretch(1);
    column->addLayout(currentRow);

    column->addWidget(
        new TextLabel(QStringLiteral("Modifiers"), 12, ui::ColorRole::secondaryText, QFont::Medium, box));
    auto* chips = new QWidget(box);
    auto* flow = new FlowLayout(chips);
    for (const QString& token : modifierTokens()) {
        auto* chip = new Chip(hotkey::modifierChoiceText(token), chips);
        chip->setObjectName(QStringLiteral("modifier_%1").arg(token));
        // Each chip reflects the pending modifiers, and its click toggles that token and triggers
        // refresh().
        chip->setSelected(_selectedModifiers.contains(token));
        connect(chip, &QAbstractButton::clicked, this, [this, token] { toggleModifier(token); });
        flow->addWidget(chip);
    }
    column->addWidget(chips);

    // The note depends on the pending selection, so it appears as soon as fn is ticked, before any
    // save.
    if (_selectedModifiers.contains(QStringLiteral("fn"))) {
        auto* info = new TextLabel(
            QStringLiteral("Go to System Settings → Keyboard and set \"Press Globe (fn) key to\" → "
                           "\"Do Nothing\" to prevent emoji picker."),
            12, ui::ColorRole::warning, QFont::Normal, box);
        info->setObjectName(QStringLiteral("fnInfo"));
        info->setWordWrap(true);
        column->addWidget(info);
    }

    // The advice shows only while no key is picked and the helper has text to show.
    if (!_selectedKey && !hotkey::ordinaryKeyAdvice().isEmpty()) {
        auto* info =
            new TextLabel(hotkey::ordinaryKeyAdvice(), 12, ui::ColorRole::warning, QFont::Normal, box);
        info->setObjectName(QStringLiteral("needsKeyAdvice"));
        info->setWordWrap(true);
        column->addWidget(info);
    }

    column->addWidget(new TextLabel(QStringLiteral("Key (optional)"), 12, ui::ColorRole::secondaryText,
                                    QFont::Medium, box));
    auto* keyBox = new FilledButton(_keyDisplay(_selectedKey), FilledButton::Style::secondary, box);
    auto* chevronRow = new QHBoxLayout(keyBox);
    chevronRow->setContentsMargins(0, 0, 12, 0);
    chevronRow->addStretch(1);
    auto* chevron =
        new ui::GlyphView(ui::Glyph::chevronDown, 14, ui::ColorRole::secondaryText, false, keyBox);
    // Clicks on the glyph pass through to keyBox, so they also open the picker.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevronRow->addWidget(chevron);
    keyBox->setObjectName(QStringLiteral("keyBox"));
    keyBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(keyBox, &QAbstractButton::clicked, this, &HotkeySection::_showKeyPicker);
    column->addWidget(keyBox);

    // Save needs both a difference from the stored hotkey and a valid choice. When the choice is
    // empty, the error line below shows instead, so the two never appear together.
    if (_hasChanges() && selectionValid()) {
        auto* save = wideButton(QStringLiteral("Save Hotkey"), QStringLiteral("saveHotkey"),
                                FilledButton::Style::primary, box);
        connect(save, &QAbstractButton::clicked, this,
                [this] { runDetached(_saveHotkey(), QStringLiteral("settings: save hotkey")); });
        column->addWidget(save);
    }
    if (!selectionValid()) {
        auto* invalid = new TextLabel(QStringLiteral("Select at least one modifier or a key"), 12,
                                      ui::ColorRole::error, QFont::Normal, box);
        invalid->setObjectName(QStringLiteral("hotkeyInvalid"));
        column->addWidget(invalid);
    }
    return box;
}

// Modifiers are compared with sameSet and the key by optional equality: two empty keys match,
// while an empty key and any named key differ.
bool HotkeySection::_hasChanges() const {
    return !sameSet(_selectedModifiers, dictation().hotkeyModifiers()) ||
           _selectedKey != dictation().hotkeyKey();
}

// Toggling never adds a second copy, because append runs only when the token is absent.
void HotkeySection::toggleModifier(const QString& token) {
    if (_selectedModifiers.contains(token)) {
        _selectedModifiers.removeAll(token);
    } else {
        _selectedModifiers.append(token);
    }
    refresh();
}

void HotkeySection::setSelectedKey(std::optional<QString> key) {
    _selectedKey = std::move(key);
    refresh();
}

// Returns at once on an empty choice. The QPointer lets the code after the await see whether the
// section was destroyed meanwhile. If it survives, refresh() runs so the Save button can go once
// the stored hotkey matches.
QCoro::Task<> HotkeySection::_saveHotkey() {
    if (!selectionValid()) co_return;
    QPointer<HotkeySection> self(this);
    co_await dictation().setHotkey(_selectedKey, _selectedModifiers);
    if (self) refresh();
}
