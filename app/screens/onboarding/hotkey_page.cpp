/*
 * Builds the onboarding page where the user picks hotkey modifiers and an optional key by tapping
 * chips, and tests the choice live. Each tap updates the page's modifier list or key, reports it
 * through the caller's callbacks, redraws, and reprograms TextInjector's hotkey monitor by
 * disabling it, setting the hotkey and enabling it again. Once test mode is set up, the monitor's
 * callback points at onDetected, which lights the box and the selected chips green for a while.
 * The destructor hands the callback back to dictation. redraw derives every visible state from
 * m_modifiers, m_key and the test-mode and detection flags.
 */
#include "app/screens/onboarding/hotkey_page.h"

#include <QBoxLayout>
#include <QDebug>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include "app/screens/onboarding/onboarding_parts.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/card.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace {

// Formats a list as "[control, shift]" for the log line.
QString listText(const QStringList& items) {
    return u"["_s + items.join(u", "_s) + u"]"_s;
}

TextLabel* sectionLabel(const QString& text, QWidget* parent) {
    return new TextLabel(text, 12, ui::ColorRole::secondaryText, QFont::DemiBold, parent);
}

}  // namespace

QStringList HotkeyPage::modifierTokens(bool fnKeyAvailable) {
    // fn is offered only when the caller says the key is available; the order here is the order of
    // the chips.
    QStringList tokens{u"control"_s, u"option"_s, u"command"_s, u"shift"_s};
    if (fnKeyAvailable) tokens << u"fn"_s;
    return tokens;
}

const QStringList& HotkeyPage::keyTokens() {
    // Built once on first call: space, return, tab, a–z and f1–f12, which is 41 tokens in that
    // order.
    static const QStringList tokens = [] {
        QStringList list{u"space"_s, u"return"_s, u"tab"_s};
        for (char c = 'a'; c <= 'z'; ++c) list << QString(QLatin1Char(c));
        for (int f = 1; f <= 12; ++f) list << u"f%1"_s.arg(f);
        return list;
    }();
    return tokens;
}

QString HotkeyPage::_keyDisplay(const std::optional<QString>& token) {
    // A missing key is labelled "None", which is the label of the first key chip.
    if (!token) return u"None"_s;
    return hotkey::keyChoiceText(*token);
}

HotkeyPage::HotkeyPage(QStringList modifiers, std::optional<QString> hotkeyKey, bool fnKeyAvailable,
                       std::function<void(QStringList)> onModifiersChanged,
                       std::function<void(std::optional<QString>)> onKeyChanged, std::function<void()> onNext,
                       DictationService& dictation, QWidget* parent)
    : QWidget(parent),
      m_modifiers(std::move(modifiers)),
      m_key(std::move(hotkeyKey)),
      m_onModifiersChanged(std::move(onModifiersChanged)),
      m_onKeyChanged(std::move(onKeyChanged)),
      m_dictation(dictation) {
    setObjectName(u"hotkeyPage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    column->addWidget(
        new onboarding::GlyphView(onboarding::Glyph::keyboard, 44, ui::ColorRole::accent, true, this), 0,
        Qt::AlignHCenter);
    column->addSpacing(8);
    onboarding::addHeader(column, this, std::nullopt, u"Hotkey"_s, u"Choose your trigger combination"_s);
    column->addSpacing(12);

    m_box = new Card(this);
    m_box->setObjectName(u"hotkeyBox"_s);
    auto* boxLayout = new QHBoxLayout(m_box);
    boxLayout->setContentsMargins(16, 10, 16, 10);
    m_display = new TextLabel(QString(), 26, ui::ColorRole::text, QFont::Bold, m_box);
    m_display->setObjectName(u"hotkeyDisplay"_s);
    m_display->setAlignment(Qt::AlignCenter);
    m_display->setMinimumHeight(36);
    // The check in front of a detected hotkey; the pair stays centred.
    m_detectedCheck =
        new onboarding::GlyphView(onboarding::Glyph::check, 24, ui::ColorRole::success, false, m_box);
    m_detectedCheck->setObjectName(u"detectedCheck"_s);
    m_detectedCheck->hide();
    boxLayout->addStretch(1);
    boxLayout->addWidget(m_detectedCheck);
    boxLayout->addWidget(m_display);
    boxLayout->addStretch(1);
    column->addWidget(m_box);
    column->addSpacing(4);
    m_hint = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_hint->setObjectName(u"detectionHint"_s);
    m_hint->setAlignment(Qt::AlignCenter);
    // Room is kept so the chips below do not move when the hint appears.
    m_hint->setMinimumHeight(m_hint->fontMetrics().height());
    column->addWidget(m_hint);
    column->addSpacing(8);

    column->addWidget(sectionLabel(u"Modifiers"_s, this));
    column->addSpacing(6);
    auto* modifierArea = new QWidget(this);
    auto* modifierRow = new FlowLayout(modifierArea, 6);
    modifierRow->setContentsMargins(0, 0, 0, 0);
    // Each modifier chip keeps its token as a property, and redraw reads it back to decide
    // selection.
    for (const QString& token : modifierTokens(fnKeyAvailable)) {
        auto* chip = new Chip(hotkey::modifierChoiceText(token), modifierArea);
        chip->setObjectName(u"modifier_"_s + token);
        chip->setProperty("token", token);
        connect(chip, &QAbstractButton::clicked, this, [this, token] { tapModifier(token); });
        modifierRow->addWidget(chip);
        m_modifierChips << chip;
    }
    column->addWidget(modifierArea);

    auto* advice = new Card(this);
    m_fnAdvice = advice;
    advice->setObjectName(u"fnAdvice"_s);
    const QColor orange = ui::color(ui::ColorRole::warning, false);
    advice->setHighlight(ui::withAlpha(orange, 0.14), ui::withAlpha(orange, 0.5), 1);
    auto* adviceLayout = new QHBoxLayout(advice);
    adviceLayout->setContentsMargins(12, 8, 12, 8);
    auto* adviceText =
        new TextLabel(u"Set \"Press Globe (fn) key to\" → \"Do Nothing\" in System Settings → Keyboard"_s, 12,
                      ui::ColorRole::warning, QFont::Normal, advice);
    adviceText->setWordWrap(true);
    adviceLayout->addWidget(adviceText);
    column->addSpacing(8);
    column->addWidget(advice);
    auto* needsKey =
        new TextLabel(hotkey::ordinaryKeyAdvice(), 12, ui::ColorRole::warning, QFont::Normal, this);
    needsKey->setObjectName(u"needsKeyAdvice"_s);
    needsKey->setWordWrap(true);
    m_kdeAdvice = needsKey;
    column->addWidget(m_kdeAdvice);
    column->addSpacing(10);

    column->addWidget(sectionLabel(u"Key (optional)"_s, this));
    column->addSpacing(6);
    auto* keyArea = new QWidget(this);
    auto* keyRow = new FlowLayout(keyArea, 6);
    keyRow->setContentsMargins(0, 0, 0, 0);
    // A null entry comes first, so the key row starts with a None chip that clears the key; with
    // 41 key tokens there are 42 chips.
    QList<std::optional<QString>> keys{std::nullopt};
    for (const QString& token : keyTokens()) keys << token;
    for (const std::optional<QString>& token : keys) {
        auto* chip = new Chip(_keyDisplay(token), keyArea);
        // The "key_" prefix is four characters, and redraw strips it with mid(4) to recover the
        // token, or "none" for the null choice; a prefix of another length would break selection.
        chip->setObjectName(u"key_"_s + token.value_or(u"none"_s));
        connect(chip, &QAbstractButton::clicked, this, [this, token] { tapKey(token); });
        keyRow->addWidget(chip);
        m_keyChips << chip;
    }
    QScrollArea* scroll = onboarding::scrollArea(keyArea, this);
    scroll->setObjectName(u"keyChips"_s);
    column->addWidget(scroll, 1);
    column->addSpacing(12);

    m_continue = new FilledButton(u"Continue"_s, FilledButton::Style::primary, this);
    m_continue->setObjectName(u"nextButton"_s);
    m_continue->setMinimumHeight(40);
    column->addWidget(m_continue);
    // Continue checks isValid again at click time instead of relying only on the button's enabled
    // state.
    connect(m_continue, &QAbstractButton::clicked, this, [this, onNext] {
        if (isValid()) onNext();
    });

    redraw();
    // Test mode starts asynchronously, and the hint stays empty until it finishes.
    runDetached(_setupTestMode(), u"hotkey test mode"_s);
}

HotkeyPage::~HotkeyPage() {
    // Off this page the hotkey dictates again, with whatever mode the controller has.
    DictationService* dictation = &m_dictation;
    // The callback keeps a plain pointer to the service, so the service must outlive the
    // registered callback. In hold mode a press starts dictation; otherwise it toggles dictation.
    TextInjector::setHotkeyCallback([dictation] {
        if (dictation->holdMode()) {
            runDetached(dictation->start(), u"start"_s);
        } else {
            dictation->toggle();
        }
    });
}

Chip* HotkeyPage::modifierChip(const QString& token) const {
    return findChild<Chip*>(u"modifier_"_s + token);
}

// Uses the chips' naming scheme, so a null token looks up "key_none"; findChild returns null when
// no chip has that name.
Chip* HotkeyPage::keyChip(const std::optional<QString>& token) const {
    return findChild<Chip*>(u"key_"_s + token.value_or(u"none"_s));
}

QCoro::Task<> HotkeyPage::_setupTestMode() {
    QPointer<HotkeyPage> self(this);
    // m_pending counts the hotkey reprogramming steps still in flight.
    ++m_pending;
    // The hotkey is copied before the first await, so the values set are the ones the page had
    // when setup began.
    const QStringList modifiers = m_modifiers;
    const std::optional<QString> key = m_key;
    co_await TextInjector::disableHotkeyMonitor();
    // The page may be destroyed during any await, so each later step runs only while self is still
    // alive.
    if (self) co_await TextInjector::setHotkey(modifiers, key);
    if (self) {
        // The callback captures a QPointer, so a press after the page is destroyed does nothing.
        TextInjector::setHotkeyCallback([self] {
            if (self) self->onDetected();
        });
        co_await TextInjector::enableHotkeyMonitor();
    }
    // A destroyed page returns without touching its members; otherwise the test flag is set only
    // after the monitor is enabled again.
    if (!self) co_return;
    --m_pending;
    _testModeActive = true;
    redraw();
}

QCoro::Task<> HotkeyPage::_updateHotkey(QStringList modifiers, std::optional<QString> key) {
    QPointer<HotkeyPage> self(this);
    ++m_pending;
    // The monitor is off while the hotkey changes and then on again. The parameters live in the
    // coroutine frame, so they stay valid across the awaits.
    co_await TextInjector::disableHotkeyMonitor();
    co_await TextInjector::setHotkey(modifiers, key);
    co_await TextInjector::enableHotkeyMonitor();
    qDebug().noquote() << u"🎹 Hotkey updated to: %1 + %2"_s.arg(listText(modifiers), key.value_or(u"null"_s));
    // Only a page that is still alive updates its counter.
    if (self) --m_pending;
}

void HotkeyPage::tapModifier(const QString& token) {
    // Toggles membership while keeping the order of selection: [control] tapped with shift gives
    // [control, shift], and tapping control then gives [shift].
    QStringList next = m_modifiers;
    if (next.contains(token)) {
        next.removeAll(token);
    } else {
        next.append(token);
    }
    m_modifiers = next;
    // The caller hears of the change and the page redraws before the asynchronous monitor update
    // begins.
    if (m_onModifiersChanged) m_onModifiersChanged(next);
    redraw();
    runDetached(_updateHotkey(next, m_key), u"hotkey update"_s);
}

void HotkeyPage::tapKey(const std::optional<QString>& token) {
    m_key = token;
    if (m_onKeyChanged) m_onKeyChanged(token);
    redraw();
    runDetached(_updateHotkey(m_modifiers, token), u"hotkey update"_s);
}

void HotkeyPage::onDetected() {
    qDebug().noquote() << "🎹 HOTKEY DETECTED IN ONBOARDING!";
    _hotkeyDetected = true;
    redraw();
    // detected is emitted after the redraw, so listeners see the page already highlighted.
    emit detected();
    // Each press schedules its own clear; the first to fire ends the highlight.
    QTimer::singleShot(detectedHighlightMs, this, [this] {
        _hotkeyDetected = false;
        redraw();
    });
}

void HotkeyPage::redraw() {
    // An empty text means nothing is chosen, which shows "Select below" in the faint colour.
    const QString shown = hotkey::hotkeyText(m_modifiers, m_key);
    const QColor green = ui::color(ui::ColorRole::success, this);
    m_display->setText(shown.isEmpty() ? u"Select below"_s : shown);
    // The check appears only while a detection is highlighted and there is a hotkey to show.
    m_detectedCheck->setVisible(_hotkeyDetected && !shown.isEmpty());
    m_display->setColorRole(_hotkeyDetected   ? ui::ColorRole::success
                            : shown.isEmpty() ? ui::ColorRole::faintText
                                              : ui::ColorRole::text);
    if (_hotkeyDetected) {
        m_box->setHighlight(ui::withAlpha(green, 0.15), green, 2);
    } else {
        m_box->clearHighlight();
    }
    // Hidden by emptying it: the space stays, so nothing below jumps.
    const bool hinted = _testModeActive && isValid();
    // The hint has text only once test mode is active and the choice is valid: it invites a press,
    // or confirms one during the highlight.
    m_hint->setText(!hinted           ? QString()
                    : _hotkeyDetected ? u"Hotkey detected!"_s
                                      : u"Try pressing your hotkey"_s);
    m_hint->setColorRole(_hotkeyDetected ? ui::ColorRole::success : ui::ColorRole::secondaryText);

    for (Chip* chip : std::as_const(m_modifierChips)) {
        const bool selected = m_modifiers.contains(chip->property("token").toString());
        chip->setSelected(selected);
        // Selected chips turn green only during the highlight; otherwise an invalid QColor is
        // passed.
        chip->setTint(_hotkeyDetected && selected ? green : QColor());
    }
    for (Chip* chip : std::as_const(m_keyChips)) {
        const QString name = chip->objectName().mid(4);
        // With no key chosen, the None chip is the selected one.
        const bool selected = m_key ? name == *m_key : name == u"none";
        chip->setSelected(selected);
        chip->setTint(_hotkeyDetected && selected ? green : QColor());
    }
    // The fn advice card shows whenever fn is among the modifiers.
    m_fnAdvice->setVisible(m_modifiers.contains(u"fn"_s));
    // The needs-key advice shows only when no key is chosen and the advice text is not empty.
    m_kdeAdvice->setVisible(!m_key && !hotkey::ordinaryKeyAdvice().isEmpty());
    m_continue->setEnabled(isValid());
}
