/*
 * Provides the History card of the settings page. A QObject parented to the screen builds the
 * card's widget anew on each call to build. The object runs three edits as coroutines: retention,
 * changing the paste-last hotkey, and removing it. Each edit emits changed only if the object
 * still exists after the write, and the page rebuilds on that signal.
 */
#include "app/screens/settings/history_card.h"

#include <QBoxLayout>

#include "app/screens/hotkey_capture_dialogs.h"
#include "app/screens/settings_parts.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/history/dictation_history.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/chip.h"
#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace {

// Shared label styles keep every row's title and wrapped detail text alike.
TextLabel* title(const QString& text, QWidget* parent) {
    return new TextLabel(text, 14, ui::ColorRole::text, QFont::Medium, parent);
}

TextLabel* detail(const QString& text, QWidget* parent) {
    auto* label = new TextLabel(text, 12, ui::ColorRole::secondaryText, QFont::Normal, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

HistorySettingsSection::HistorySettingsSection(DictationService& dictation, QWidget* screen)
    : QObject(screen), m_dictation(dictation), m_screen(screen) {}

// 0 gives "Off", 1 gives the singular "1 day", and anything else is formatted, so 7 gives "7
// days".
QString HistorySettingsSection::retentionLabel(int days) {
    if (days == 0) return u"Off"_s;
    return days == 1 ? u"1 day"_s : u"%1 days"_s.arg(days);
}

QWidget* HistorySettingsSection::build() {
    auto* box = new QWidget;
    box->setObjectName(u"historySettings"_s);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(title(u"Keep dictation history"_s, box));
    // Read once per build; it picks both the selected chip and the detail text.
    const int kept = m_dictation.history().retentionDays();
    column->addWidget(detail(kept == 0 ? u"Nothing is written to disk; this run's dictations only."_s
                                       : u"The text only, never the audio, readable by you only."_s,
                             box));
    auto* choices = new QHBoxLayout;
    choices->setSpacing(6);
    for (int days : DictationHistory::retentionChoices()) {
        auto* chip = new Chip(retentionLabel(days), box);
        // Each chip gets its own name from its value, for example "retention-7".
        chip->setObjectName(u"retention-%1"_s.arg(days));
        chip->setSelected(days == kept);
        // A click only starts the write; the chip selection changes when the page rebuilds on
        // changed.
        connect(chip, &QAbstractButton::clicked, this,
                [this, days] { runDetached(setRetention(days), u"settings: history retention"_s); });
        choices->addWidget(chip);
    }
    choices->addStretch(1);
    column->addLayout(choices);

    column->addSpacing(10);
    column->addWidget(title(u"Paste last dictation"_s, box));
    column->addWidget(detail(u"A hotkey that pastes the last dictation again where the cursor is."_s, box));
    auto* hotkeyRow = new QHBoxLayout;
    hotkeyRow->setSpacing(12);
    const QString hotkey = m_dictation.pasteLastHotkey();
    // With no hotkey set, the chip reads "None" in the normal font.
    auto* chip = new Chip(hotkey.isEmpty() ? u"None"_s : hotkey::combinationText(hotkey), box);
    chip->setObjectName(u"pasteLastHotkey"_s);
    chip->setMonospace(!hotkey.isEmpty());
    connect(chip, &QAbstractButton::clicked, this,
            [this] { runDetached(editPasteLastHotkey(), u"settings: paste last hotkey"_s); });
    hotkeyRow->addWidget(chip);
    auto* change = new LinkButton(hotkey.isEmpty() ? u"Set hotkey"_s : u"Change"_s, box);
    change->setObjectName(u"changePasteLastHotkey"_s);
    connect(change, &QAbstractButton::clicked, this,
            [this] { runDetached(editPasteLastHotkey(), u"settings: paste last hotkey"_s); });
    hotkeyRow->addWidget(change);
    // Remove appears only when a hotkey is set.
    if (!hotkey.isEmpty()) {
        auto* clear = new LinkButton(u"Remove"_s, box);
        clear->setObjectName(u"clearPasteLastHotkey"_s);
        connect(clear, &QAbstractButton::clicked, this,
                [this] { runDetached(clearPasteLastHotkey(), u"settings: paste last hotkey"_s); });
        hotkeyRow->addWidget(clear);
    }
    hotkeyRow->addStretch(1);
    column->addLayout(hotkeyRow);
    return box;
}

QCoro::Task<> HistorySettingsSection::setRetention(int days) {
    QPointer<HistorySettingsSection> self(this);
    co_await m_dictation.history().setRetentionDays(days);
    if (self) emit changed();
}

QCoro::Task<> HistorySettingsSection::editPasteLastHotkey() {
    QPointer<HistorySettingsSection> self(this);
    // The hotkey monitor is switched off before the dialog and back on after it on every path,
    // even when the dialog is skipped.
    co_await settings_ui::switchHotkeyMonitor(false);
    std::optional<_HotkeyEditResult> result;
    // If the object or the screen is gone, no dialog is shown and result stays empty.
    if (self && m_screen) {
        _HotkeyCaptureDialog::Options options;
        options.modeName = u"Paste last dictation"_s;
        options.currentHotkey = m_dictation.pasteLastHotkey();
        options.canReset = false;
        options.dictationHotkey = m_dictation.defaultHotkeyDisplay();
        DictationService* dictation = &m_dictation;
        // The check captures the service pointer rather than this.
        options.conflictFor = [dictation](const QString& combo) {
            return dictation->hotkeyConflictModeName(combo, std::nullopt);
        };
        result = co_await _HotkeyCaptureDialog::show(m_screen, std::move(options));
    }
    co_await settings_ui::switchHotkeyMonitor(true);
    // Nothing is saved if the object is gone, the dialog gave no result, or the result holds no
    // combination.
    if (!self || !result || !result->combo) co_return;
    co_await m_dictation.setPasteLastHotkey(*result->combo);
    if (self) emit changed();
}

QCoro::Task<> HistorySettingsSection::clearPasteLastHotkey() {
    QPointer<HistorySettingsSection> self(this);
    // An empty string is what clears the hotkey.
    co_await m_dictation.setPasteLastHotkey(QString());
    if (self) emit changed();
}
