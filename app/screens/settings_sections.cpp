/*
 * Builds the settings screen's card bodies: the hotkey editor with its key-picker dialog, the
 * recording-mode cards and switches, vocabulary chips with a character counter, the overlay
 * font-size slider with a live sample, and the general app buttons and switches. Each builder
 * makes a new parentless box from the screen's current state fields and wires clicks and toggles
 * to member actions. Coroutine actions start through runDetached with a log label, so a handler
 * returns before its action finishes. Choices that depend on state are made once, at build time:
 * which buttons, warnings and selections appear, and which switches are enabled. buildSection
 * wraps any body in an uppercase caption above a Card.
 */
#include <QAction>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>

#include "app/global/app_config.h"
#include "app/global/languages.h"
#include "app/global/vocabulary_budget.h"
#include "app/platform/key_event_platform.h"
#include "app/platform/secure_store.h"
#include "app/screens/diagnostics_screen.h"
#include "app/screens/navigation.h"
#include "app/screens/settings_parts.h"
#include "app/screens/settings_post_process_section.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/update_checks.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/utils/hotkey_notation.h"
#include "app/widgets/alert.h"
#include "app/widgets/card.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph.h"
#include "app/widgets/link_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toggle_switch.h"
#include "app/widgets/vocabulary_editor.h"

using namespace settings_ui;

// The sections built as cards: hotkey, modes, vocabulary, display, general.

void SettingsScreen::_showKeyPicker() {
    // The alert has an empty title; its only content is a list widget that works as a scroll wheel
    // over keyTokens().
    auto* alert = new Alert(this, QString());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* wheel = new QListWidget(content);
    wheel->setObjectName(QStringLiteral("keyWheel"));
    // The wheel is fixed at 240 × 200 pixels.
    wheel->setFixedSize(240, 250 - 50);
    for (const auto& key : keyTokens()) wheel->addItem(_keyDisplay(key));
    // If _selectedKey is not among keyTokens, indexOf gives -1 and no row starts selected.
    wheel->setCurrentRow(int(keyTokens().indexOf(_selectedKey)));
    wheel->scrollToItem(wheel->currentItem(), QAbstractItemView::PositionAtCenter);
    column->addWidget(wheel);
    alert->setContent(content);
    // Focus starts on the wheel, so the arrow keys move the selection straight away.
    alert->setInitialFocus(wheel);
    // Turning the wheel selects at once; both buttons only close.
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected);
    // Both buttons only close the dialog. Making Done the default means Return closes it too.
    FilledButton* done =
        alert->addAction(QStringLiteral("Done"), Alert::accepted, FilledButton::Style::primary);
    alert->setDefaultAction(done);
    // The handler checks self first, so a row change that arrives after the screen is gone does
    // nothing.
    QPointer<SettingsScreen> self(this);
    // The connection is made after the initial row is set, so opening the picker does not itself
    // call setSelectedKey.
    connect(wheel, &QListWidget::currentRowChanged, this, [self](int row) {
        // A row of -1 (no selection) or one past the token list is ignored, which keeps at() in
        // range.
        if (!self || row < 0 || row >= keyTokens().size()) return;
        self->setSelectedKey(keyTokens().at(row));
    });
    // open() does not block. This method returns at once, and changes arrive only through the
    // currentRowChanged handler.
    alert->open();
}

// Returns a parentless widget: a small uppercase caption above a Card with 16/14 px padding around
// child. The caller's layout takes ownership when it adds the result.
QWidget* SettingsScreen::buildSection(QWidget* child, const QString& title) {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption =
        new TextLabel(title.toUpper(), 11, ui::ColorRole::secondaryText, QFont::DemiBold, section);
    caption->setObjectName(QStringLiteral("sectionCaption"));
    column->addWidget(caption);
    auto* card = new Card(section);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 14, 16, 14);
    inner->addWidget(child);
    child->setParent(card);
    column->addWidget(card);
    return section;
}

// Rebuilt from _selectedModifiers, _selectedKey and the saved hotkey, so what it shows reflects
// those values only as of this call.
QWidget* SettingsScreen::buildHotkey() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* currentRow = new QHBoxLayout;
    currentRow->addWidget(
        new TextLabel(QStringLiteral("Current: "), 13, ui::ColorRole::text, QFont::Normal, box));
    // The chip shows the hotkey currently saved in the dictation service, not the unsaved
    // selection. With no focus and an arrow cursor, it acts as a read-only badge.
    auto* current = new Chip(hotkey::hotkeyText(m_dictation.hotkeyModifiers(), m_dictation.hotkeyKey()), box);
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
    // One chip per modifier token. A chip is marked selected when its token is in
    // _selectedModifiers, and a click passes the token to toggleModifier.
    for (const QString& token : modifierTokens()) {
        auto* chip = new Chip(hotkey::modifierChoiceText(token), chips);
        chip->setObjectName(QStringLiteral("modifier_%1").arg(token));
        chip->setSelected(_selectedModifiers.contains(token));
        connect(chip, &QAbstractButton::clicked, this, [this, token] { toggleModifier(token); });
        flow->addWidget(chip);
    }
    column->addWidget(chips);

    // The Globe/fn warning is added only when "fn" is among the selected modifiers at build time.
    if (_selectedModifiers.contains(QStringLiteral("fn"))) {
        auto* info = new TextLabel(
            QStringLiteral("Go to System Settings → Keyboard and set \"Press Globe (fn) key to\" → "
                           "\"Do Nothing\" to prevent emoji picker."),
            12, ui::ColorRole::warning, QFont::Normal, box);
        info->setObjectName(QStringLiteral("fnInfo"));
        info->setWordWrap(true);
        column->addWidget(info);
    }

    column->addWidget(new TextLabel(QStringLiteral("Key (optional)"), 12, ui::ColorRole::secondaryText,
                                    QFont::Medium, box));
    // The key button shows the selected key's display text. A chevron sits in a layout inside the
    // button, pushed to its right edge by a stretch.
    auto* keyBox = new FilledButton(_keyDisplay(_selectedKey), FilledButton::Style::secondary, box);
    auto* chevronRow = new QHBoxLayout(keyBox);
    chevronRow->setContentsMargins(0, 0, 12, 0);
    chevronRow->addStretch(1);
    auto* chevron =
        new ui::GlyphView(ui::Glyph::chevronDown, 14, ui::ColorRole::secondaryText, false, keyBox);
    // Without this, clicks on the chevron would land on the glyph and would not open the picker.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevronRow->addWidget(chevron);
    keyBox->setObjectName(QStringLiteral("keyBox"));
    keyBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(keyBox, &QAbstractButton::clicked, this, &SettingsScreen::_showKeyPicker);
    column->addWidget(keyBox);

    // Save appears only when both hold: the selection has changes and it is valid. Unchanged or
    // invalid selections show no Save button.
    if (_hasChanges() && selectionValid()) {
        auto* save = wideButton(QStringLiteral("Save Hotkey"), QStringLiteral("saveHotkey"),
                                FilledButton::Style::primary, box);
        connect(save, &QAbstractButton::clicked, this,
                [this] { runDetached(_saveHotkey(), QStringLiteral("settings: save hotkey")); });
        column->addWidget(save);
    }
    // With no modifier and no key, selectionValid fails. The error text is shown, and the check
    // above has already left Save out.
    if (!selectionValid()) {
        auto* invalid = new TextLabel(QStringLiteral("Select at least one modifier or a key"), 12,
                                      ui::ColorRole::error, QFont::Normal, box);
        invalid->setObjectName(QStringLiteral("hotkeyInvalid"));
        column->addWidget(invalid);
    }
    return box;
}

// Exactly one of the two mode cards is marked selected, the one that matches _holdMode. Each
// card's callback passes its own fixed value to _setHoldMode.
QWidget* SettingsScreen::buildModes() {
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

    // The subtitle tracks the switch's current state, so it describes what happens with Auto-Enter
    // on or off.
    QWidget* enter = switchRow(
        QStringLiteral("Auto-Enter after dictation"),
        _enterMode ? QStringLiteral("Press Return automatically once text is injected")
                   : QStringLiteral("Leave the cursor where the dictation ends"),
        _enterMode, QStringLiteral("enter"),
        [this](bool value) { runDetached(_setEnterMode(value), QStringLiteral("settings: auto-enter")); },
        box);
    // Auto-Enter only applies to hold mode.
    enter->findChild<ToggleSwitch*>()->setEnabled(_holdMode);
    // In toggle mode the whole row, including its labels, is drawn at 45% opacity. The effect
    // object is owned by the row.
    if (!_holdMode) {
        auto* dim = new QGraphicsOpacityEffect(enter);
        dim->setOpacity(0.45);
        enter->setGraphicsEffect(dim);
    }
    column->addWidget(enter);
    column->addWidget(switchRow(
        QStringLiteral("Hide filler words"),
        QStringLiteral("Strip \"um\", \"uh\", \"hmm\"… from the transcript before it's typed"), _hideFillers,
        QStringLiteral("fillers"),
        [this](bool value) { runDetached(_setHideFillers(value), QStringLiteral("settings: fillers")); },
        box));
    // As with Auto-Enter, the subtitle describes the current setting rather than the action of
    // flipping it.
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

QWidget* SettingsScreen::buildVocabulary() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    auto* intro = new TextLabel(QStringLiteral("Add words or phrases to improve recognition:"), 12,
                                ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    top->addWidget(intro, 1);
    // The counter is colored from characters used against the limit. At or above the limit it is
    // an error. Above nine tenths of the limit (integer division) it is a warning. Were the limit
    // 1000, counts of 901 to 999 would be warnings.
    const int used = sonioxContextCharsUsed(_contextTerms);
    const ui::ColorRole role = used >= sonioxContextCharLimit           ? ui::ColorRole::error
                               : used > sonioxContextCharLimit * 9 / 10 ? ui::ColorRole::warning
                                                                        : ui::ColorRole::secondaryText;
    auto* counter = new TextLabel(QStringLiteral("%1 / %2 chars").arg(used).arg(sonioxContextCharLimit), 11,
                                  role, QFont::Medium, box);
    counter->setObjectName(QStringLiteral("vocabularyCounter"));
    // A monospace font keeps the digits at a steady width as the count changes.
    QFont tabular = ui::monospaceFont(11);
    counter->setFont(tabular);
    top->addWidget(counter, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(top);

    if (!_contextTerms.isEmpty()) {
        auto* chips = new QWidget(box);
        auto* flow = new FlowLayout(chips);
        // Each term becomes a removable chip. The index is captured when the chip is built, and a
        // click passes it to _removeTerm.
        for (int i = 0; i < _contextTerms.size(); ++i) {
            auto* chip = new Chip(_contextTerms.at(i), chips);
            chip->setObjectName(QStringLiteral("term_%1").arg(i));
            chip->setSelected(true);
            chip->setRemovable(true);
            connect(chip, &QAbstractButton::clicked, this, [this, i] { _removeTerm(i); });
            flow->addWidget(chip);
        }
        column->addWidget(chips);
    }
    // The button only starts the _addWord coroutine. The term list shown here comes from
    // _contextTerms as it was at build time.
    auto* add = new FilledButton(QStringLiteral("+ Add Word"), FilledButton::Style::secondary, box);
    add->setObjectName(QStringLiteral("addWord"));
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(_addWord(), QStringLiteral("settings: add word")); });
    column->addWidget(add, 0, Qt::AlignLeft);
    return box;
}

QWidget* SettingsScreen::buildDisplay() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    auto* heading =
        new TextLabel(QStringLiteral("Preview font size"), 13, ui::ColorRole::text, QFont::Medium, box);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    auto* detail = new TextLabel(QStringLiteral("Font size for the hold-mode preview overlay"), 11,
                                 ui::ColorRole::secondaryText, QFont::Normal, box);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    top->addLayout(texts, 1);
    // The size is rounded to whole points for both the label and the slider.
    auto* value = new TextLabel(QStringLiteral("%1pt").arg(qRound(_overlayFontSize)), 13, ui::ColorRole::text,
                                QFont::DemiBold, box);
    value->setObjectName(QStringLiteral("fontValue"));
    // The label and the sample below are kept in members, so code outside this builder can reach
    // them.
    m_fontValue = value;
    top->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(top);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("fontSlider"));
    // The range is 12 to 24 points. Single and page steps are both 1, so each key press or page
    // click moves one point.
    slider->setRange(12, 24);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    // The value is set before valueChanged is connected, so loading the current size does not
    // start a save.
    slider->setValue(qRound(_overlayFontSize));
    // Dragging emits valueChanged for every step passed, and each emission starts its own
    // _setOverlayFontSize run.
    connect(slider, &QSlider::valueChanged, this, [this](int size) {
        runDetached(_setOverlayFontSize(size), QStringLiteral("settings: font size"));
    });
    column->addWidget(slider);
    auto* sample = new QLabel(QStringLiteral("The quick brown fox jumps over the lazy dog"), box);
    sample->setObjectName(QStringLiteral("fontSample"));
    sample->setWordWrap(true);
    // The sample starts at the current overlay size.
    sample->setFont(ui::font(qRound(_overlayFontSize)));
    sample->setStyleSheet(QStringLiteral(
        "QLabel { background: #262626; color: #F2F2F7; border-radius: 10px; padding: 12px; }"));
    m_fontSample = sample;
    column->addWidget(sample);
    return box;
}

// Lays out four groups top to bottom: an About card, two standalone action buttons, the App
// Behavior switches and a Setup card.
QWidget* SettingsScreen::buildGeneral() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Built without a parent, because buildSection reparents it into its card.
    auto* about = new QWidget;
    auto* aboutColumn = new QVBoxLayout(about);
    aboutColumn->setContentsMargins(0, 0, 0, 0);
    aboutColumn->addWidget(
        new TextLabel(QStringLiteral("Quillon by Kelvane"), 14, ui::ColorRole::text, QFont::DemiBold, about));
    auto* version =
        new TextLabel(AppConfig::versionText(), 12, ui::ColorRole::secondaryText, QFont::Normal, about);
    version->setObjectName(QStringLiteral("versionText"));
    aboutColumn->addWidget(version);
    column->addWidget(buildSection(about, QStringLiteral("About")));
    auto* updates = wideButton(QStringLiteral("Check for Updates"), QStringLiteral("checkForUpdates"),
                               FilledButton::Style::secondary, box);
    // The handler captures nothing. It starts the host's update check directly through
    // runDetached.
    connect(updates, &QAbstractButton::clicked, this, [] {
        runDetached(TextInjector::checkForUpdates(), QStringLiteral("settings: check for updates"));
    });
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
    // Unlike the other switches, this one's state and subtitle are read from
    // update_checks::enabled() rather than from a screen field.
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
    column->addWidget(buildSection(behavior, QStringLiteral("App Behavior")));

    // No parent is given because buildSection reparents the button into the Setup card.
    auto* setup = wideButton(QStringLiteral("Run Setup Again"), QStringLiteral("runSetupAgain"),
                             FilledButton::Style::secondary, nullptr);
    connect(setup, &QAbstractButton::clicked, this,
            [this] { runDetached(_runSetupAgain(), QStringLiteral("settings: run setup again")); });
    column->addWidget(buildSection(setup, QStringLiteral("Setup")));
    return box;
}
