/*
 * Runs the hotkey practice page. The constructor lays out a badge, a header, a fixed-height text
 * field, a status pill, hidden error, hint and extension rows and the buttons, then starts _setup
 * detached. _setup initialises the dictation service if needed, pushes hold mode and the hotkey,
 * and only then installs the start, stop and error callbacks. Each callback holds a QPointer, so a
 * page that is gone ignores it. The callbacks flip _isListening, and text reaching the field sets
 * _testPassed; every change ends in redraw, which derives all labels and glyphs from those two
 * flags and m_holdMode.
 */
#include "app/screens/onboarding/hotkey_test_page.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include "app/screens/onboarding/onboarding_parts.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/card.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace {
// Visible text rows the practice field is sized for; the constructor turns this into a pixel
// height.
constexpr int kFieldLines = 5;
}  // namespace

HotkeyTestPage::HotkeyTestPage(QStringList modifiers, std::optional<QString> hotkeyKey, bool holdMode,
                               DictationService& dictation, std::function<void()> onNext,
                               std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      m_modifiers(std::move(modifiers)),
      m_key(std::move(hotkeyKey)),
      m_holdMode(holdMode),
      m_dictation(dictation) {
    setObjectName(u"hotkeyTestPage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    m_badge = new onboarding::GlyphView(onboarding::Glyph::bubble, 80, ui::ColorRole::accent, true, this);
    m_badge->setObjectName(u"testBadge"_s);
    column->addWidget(m_badge, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    m_title = onboarding::addHeader(column, this, std::nullopt, QString(), QString());
    // The header's second line is looked up by object name rather than returned, so redraw can
    // rewrite it on every state change.
    m_line = findChild<TextLabel*>(u"pageLine"_s);
    column->addSpacing(16);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(u"testField"_s);
    m_field->setPlaceholderText(u"Your voice will appear here..."_s);
    m_field->setFont(ui::font(14));
    m_field->setTabChangesFocus(true);
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    // Height fits kFieldLines rows plus the document margin above and below and 8 px more; e.g.
    // lineSpacing 20 and margin 4 give 20*5 + 2*4 + 8 = 116 px.
    m_field->setFixedHeight(lineHeight * kFieldLines + 2 * int(m_field->document()->documentMargin()) + 8);
    column->addWidget(m_field);
    column->addSpacing(10);

    auto* pill = new Card(this);
    m_pill = pill;
    pill->setRadius(14);
    auto* pillLayout = new QHBoxLayout(pill);
    pillLayout->setContentsMargins(12, 5, 14, 5);
    pillLayout->setSpacing(6);
    m_pillGlyph =
        new onboarding::GlyphView(onboarding::Glyph::keyboard, 16, ui::ColorRole::secondaryText, false, pill);
    pillLayout->addWidget(m_pillGlyph);
    m_status = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Medium, pill);
    m_status->setObjectName(u"testStatus"_s);
    pillLayout->addWidget(m_status);
    column->addWidget(pill, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    // There is no home screen yet to tell the user why a dictation did not start.
    m_error = new TextLabel(QString(), 12, ui::ColorRole::error, QFont::Normal, this);
    m_error->setObjectName(u"testError"_s);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    column->addWidget(m_error);
    // Where the desktop keeps the hotkey from us, a shortcut of its own can run the command.
    m_sessionHint = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_sessionHint->setObjectName(u"sessionHint"_s);
    m_sessionHint->setWordWrap(true);
    m_sessionHint->setAlignment(Qt::AlignCenter);
    m_sessionHint->hide();
    column->addWidget(m_sessionHint);
    // GNOME: the hotkeys need our shell extension, which one click installs and turns on.
    m_enableExtension = new LinkButton(u"Enable the GNOME Extension"_s, this);
    m_enableExtension->setObjectName(u"enableExtensionButton"_s);
    m_enableExtension->hide();
    column->addWidget(m_enableExtension, 0, Qt::AlignHCenter);

    m_clear = new LinkButton(u"Clear Text"_s, this);
    m_clear->setObjectName(u"clearTextButton"_s);
    column->addWidget(m_clear, 0, Qt::AlignHCenter);
    column->addStretch(1);

    m_continue = new FilledButton(QString(), FilledButton::Style::primary, this);
    m_continue->setObjectName(u"nextButton"_s);
    m_continue->setMinimumHeight(40);
    column->addWidget(m_continue);
    column->addSpacing(6);
    m_change = new LinkButton(u"Change Hotkey"_s, this);
    m_change->setObjectName(u"changeHotkeyButton"_s);
    column->addWidget(m_change, 0, Qt::AlignHCenter);

    // onNext and onBack are captured by value, so the lambdas keep working after the constructor
    // returns.
    connect(m_continue, &QAbstractButton::clicked, this, [onNext] { onNext(); });
    connect(m_change, &QAbstractButton::clicked, this, [onBack] { onBack(); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { clearText(); });
    connect(m_enableExtension, &QAbstractButton::clicked, this,
            [this] { runDetached(_enableExtension(), u"desktop extension"_s); });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { _onTextChanged(); });

    // Drawing the idle state first gives every label its text before set-up finishes, since set-up
    // waits on the host.
    redraw();
    // Set-up runs detached, so the page is on screen before the dictation callbacks are attached
    // and m_setUp turns true.
    runDetached(_setup(), u"hotkey test set-up"_s);
    // Once the page is on screen the keyboard goes to the field, ready for the first dictation.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
}

HotkeyTestPage::~HotkeyTestPage() {
    // The stop handler stays: it checks that the page still exists.
    m_dictation.onRecordingStarted = nullptr;
}

QCoro::Task<> HotkeyTestPage::_setup() {
    // Members are copied into locals before the first co_await because the page may be destroyed
    // while suspended; after awaits, self is checked before the page is touched again.
    QPointer<HotkeyTestPage> self(this);
    DictationService& dictation = m_dictation;
    const QStringList modifiers = m_modifiers;
    const std::optional<QString> key = m_key;
    const bool hold = m_holdMode;
    qDebug().noquote() << "🔧 Setting up test page...";
    qDebug().noquote() << u"   DictationService initialized: %1"_s.arg(
        dictation.isInitialized() ? u"true"_s : u"false"_s);
    // The service is initialised here only when nothing earlier did it.
    if (!dictation.isInitialized()) {
        qDebug().noquote() << "⚠️ DictationService not initialized! Initializing now...";
        co_await dictation.initialize();
    }
    // Both settings are applied through the copied locals, so they are stored even if the page
    // closes during the awaits; only the later steps check self.
    co_await dictation.setHoldMode(hold);
    co_await dictation.setHotkey(key, modifiers);
    if (!self) co_return;
    // Callbacks are installed only after the hotkey is set; the stop callback starts onStopped
    // detached because it is a coroutine.
    dictation.onRecordingStarted = [self] {
        if (self) self->onStarted();
    };
    dictation.onRecordingStopped = [self] {
        if (self) runDetached(self->onStopped(), u"test page stop"_s);
    };
    dictation.onError = [self](QString message) {
        if (self) self->onError(message);
    };
    m_setUp = true;
    qDebug().noquote() << "✅ Hotkey test page setup complete";
    qDebug().noquote() << u"   Hold mode: %1"_s.arg(hold ? u"true"_s : u"false"_s);
    co_await _offerExtension();
    if (!self) co_return;
    // An empty answer means no session limits, and the hint stays hidden.
    const QString limitations = co_await TextInjector::sessionLimitations();
    if (!self || limitations.isEmpty()) co_return;
    // A period is added only when the limitations text lacks one: "X" becomes "X." and "X." stays,
    // before the toggle advice that follows.
    self->m_sessionHint->setText(
        u"%1%2\nNo hotkey? Add a keyboard shortcut in your desktop's settings that runs "
        "\u201Cquillon --toggle\u201D: it starts a dictation, and stops it the next time."_s.arg(
            limitations, limitations.endsWith(u'.') ? QString() : u"."_s));
    self->m_sessionHint->show();
}

QCoro::Task<> HotkeyTestPage::_offerExtension() {
    QPointer<HotkeyTestPage> self(this);
    // Visibility is set either way, so the button shows only when the host reports the extension
    // is needed.
    const bool needed = co_await TextInjector::desktopExtensionNeeded();
    if (self) self->m_enableExtension->setVisible(needed);
}

QCoro::Task<> HotkeyTestPage::_enableExtension() {
    QPointer<HotkeyTestPage> self(this);
    // Disabled before the await so a second click cannot start a second install; afterwards it is
    // hidden, not re-enabled.
    m_enableExtension->setEnabled(false);
    const QString outcome = co_await TextInjector::enableDesktopExtension();
    if (!self) co_return;
    self->m_enableExtension->hide();
    // The host's outcome text replaces any session hint shown earlier.
    self->m_sessionHint->setText(outcome);
    self->m_sessionHint->show();
}

void HotkeyTestPage::onStarted() {
    _isListening = true;
    m_error->hide();
    // Snapshot of the field so onStopped can tell whether the host's paste changed it.
    m_textAtStart = m_field->toPlainText();
    redraw();
}

void HotkeyTestPage::onError(const QString& message) {
    // An error ends listening too, so the page returns to its idle texts with the message shown
    // under the pill.
    _isListening = false;
    m_error->setText(message);
    m_error->show();
    redraw();
}

QCoro::Task<> HotkeyTestPage::onStopped() {
    QPointer<HotkeyTestPage> self(this);
    _isListening = false;
    redraw();
    // In toggle mode the page only redraws; any text that reaches the field is caught by
    // _onTextChanged.
    if (!m_holdMode) co_return;
    // The host pastes a hold-mode dictation into the focused field itself, however
    // late that paste lands on a busy machine; the clipboard only fills in when the
    // field did not have the keyboard, so the text never appears twice.
    if (m_field->hasFocus() && m_field->window()->isActiveWindow()) co_return;
    co_await delay(clipboardDelayMs);
    if (!self) co_return;
    // A changed field means the host's paste already arrived, so the clipboard is not used again.
    if (m_field->toPlainText() != m_textAtStart) co_return;
    const QString pasted = QGuiApplication::clipboard()->text();
    if (pasted.isEmpty()) co_return;
    // Appends at the end wherever the cursor was, and leaves the cursor at the end for the next
    // dictation.
    m_field->moveCursor(QTextCursor::End);
    m_field->insertPlainText(pasted);
    m_field->moveCursor(QTextCursor::End);
    // Whitespace-only text does not count as a pass.
    if (!m_field->toPlainText().trimmed().isEmpty()) _testPassed = true;
    redraw();
}

void HotkeyTestPage::_onTextChanged() {
    // Whitespace-only content never passes; once passed, later edits keep the pass until clearText
    // resets it.
    if (!_testPassed && !m_field->toPlainText().trimmed().isEmpty()) _testPassed = true;
    redraw();
}

void HotkeyTestPage::clearText() {
    m_field->clear();
    // The only place a pass is undone; the clear above already triggered _onTextChanged, which
    // left the flag as it was.
    _testPassed = false;
    redraw();
    m_field->setFocus(Qt::OtherFocusReason);
}

void HotkeyTestPage::redraw() {
    // Everything visible derives from _isListening, _testPassed, m_holdMode and this hotkey text,
    // so calling redraw after any change is enough.
    const QString hotkey = hotkey::hotkeyText(m_modifiers, m_key);
    if (_isListening) {
        m_badge->setGlyph(onboarding::Glyph::microphone, ui::ColorRole::error);
    } else if (_testPassed) {
        m_badge->setGlyph(onboarding::Glyph::check, ui::ColorRole::success);
    } else {
        m_badge->setGlyph(onboarding::Glyph::bubble, ui::ColorRole::accent);
    }
    // The title ranks a pass above listening while the badge ranks listening first; e.g. a second
    // dictation after a pass shows the microphone badge under "It works!".
    m_title->setText(_testPassed ? u"It works!"_s : _isListening ? u"Listening..."_s : u"Try It Out"_s);
    if (_isListening) {
        m_line->setText(m_holdMode ? u"Speak now, release to paste..."_s : u"Speak now..."_s);
    } else {
        m_line->setText(m_holdMode ? u"Click the text field, hold %1, and speak"_s.arg(hotkey)
                                   : u"Click the text field, press %1, and speak"_s.arg(hotkey));
    }
    const QColor red = ui::color(ui::ColorRole::error, this);
    // An empty style sheet drops the red border and restores the default frame.
    m_field->setStyleSheet(
        _isListening ? u"QPlainTextEdit { border: 2px solid %1; border-radius: 6px; }"_s.arg(red.name())
                     : QString());
    m_pillGlyph->setGlyph(_isListening ? onboarding::Glyph::stop : onboarding::Glyph::keyboard,
                          _isListening ? ui::ColorRole::error : ui::ColorRole::secondaryText);
    m_status->setText(_isListening ? u"Press %1 to stop"_s.arg(hotkey) : u"Press %1 to start"_s.arg(hotkey));
    m_status->setColorRole(_isListening ? ui::ColorRole::error : ui::ColorRole::secondaryText);
    // Uses the untrimmed text, so a field holding only spaces still offers Clear Text.
    m_clear->setVisible(!m_field->toPlainText().isEmpty());
    m_continue->setText(_testPassed ? u"Continue"_s : u"Skip Test"_s);
    // After a pass, Change Hotkey hides and the primary button reads Continue; both labels call
    // onNext.
    m_change->setVisible(!_testPassed);
}
