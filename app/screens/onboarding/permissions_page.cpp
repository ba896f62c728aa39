/*
 * Shows the permissions page: a card for accessibility, a card for the microphone, a Check Again
 * link and a Continue button whose text and enabled state follow the last check. The constructor
 * draws the not-granted state and starts _checkPermissions at once. The card buttons and Check
 * Again start further checks or requests as detached coroutines, and each one holds a QPointer
 * because the page can be destroyed while it waits. Every result ends up in the _has flags and
 * m_microphoneChecked, and redraw turns those into the look of the cards and the button.
 */
#include "app/screens/onboarding/permissions_page.h"

#include <QBoxLayout>
#include <QDebug>
#include <QEvent>
#include <QPointer>

#include "app/platform/audio_recorder.h"
#include "app/screens/onboarding/onboarding_parts.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace onboarding {

PermissionCard::PermissionCard(int glyph, const QString& title, const QString& description,
                               const QString& actionLabel, std::function<void()> action, QWidget* parent)
    : Card(parent), m_glyph(glyph) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_icon = new GlyphView(Glyph(glyph), 40, ui::ColorRole::accent, true, this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new TextLabel(title, 14, ui::ColorRole::text, QFont::DemiBold, this));
    m_line = new TextLabel(description, 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_line->setObjectName(u"permissionDescription"_s);
    m_line->setWordWrap(true);
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    m_action = new FilledButton(actionLabel, FilledButton::Style::primary, this);
    m_action->setObjectName(u"permissionAction"_s);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    // The check and the action button share the row; redraw shows exactly one of the two.
    m_check = new GlyphView(Glyph::check, 28, ui::ColorRole::success, false, this);
    m_check->setObjectName(u"permissionGranted"_s);
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    // The action is copied into the lambda, so the callback lives as long as the connection.
    connect(m_action, &QAbstractButton::clicked, this, [action] { action(); });
    redraw();
}

void PermissionCard::setGranted(bool granted) {
    m_granted = granted;
    redraw();
}

void PermissionCard::setDescription(const QString& text) {
    m_line->setText(text);
}

QString PermissionCard::description() const {
    return m_line->text();
}

void PermissionCard::changeEvent(QEvent* event) {
    // The highlight colour is read from the palette when it is set, so a palette change has to run
    // redraw again.
    Card::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) redraw();
}

void PermissionCard::redraw() {
    // When granted, the leading icon also turns into a check in the success colour.
    m_icon->setGlyph(m_granted ? Glyph::check : Glyph(m_glyph),
                     m_granted ? ui::ColorRole::success : ui::ColorRole::accent);
    m_action->setVisible(!m_granted);
    m_check->setVisible(m_granted);
    if (m_granted) {
        const QColor green = ui::color(ui::ColorRole::success, this);
        // The highlight is the success colour at 8% alpha as a fill, with a 2-pixel border in the
        // full colour.
        setHighlight(ui::withAlpha(green, 0.08), green, 2);
    } else {
        clearHighlight();
    }
}

}  // namespace onboarding

PermissionsPage::PermissionsPage(std::function<void()> onNext,
                                 std::function<std::unique_ptr<AudioRecorder>()> makeRecorder,
                                 QWidget* parent)
    : QWidget(parent), _recorder(makeRecorder ? makeRecorder() : AudioRecorder::createDefault()) {
    setObjectName(u"permissionsPage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    column->addSpacing(8);
    onboarding::addHeader(column, this, onboarding::Glyph::shield, u"Permissions"_s,
                          u"Quillon needs a couple of permissions to work"_s);
    column->addSpacing(24);

    // The card callbacks capture this QPointer and start their coroutine only while the page still
    // exists.
    QPointer<PermissionsPage> self(this);
    m_accessibility = new onboarding::PermissionCard(
        int(onboarding::Glyph::keyboard), u"Accessibility"_s, u"Required to type text into other apps"_s,
        u"Open Settings"_s,
        [self] {
            if (self) runDetached(self->_requestAccessibility(), u"accessibility request"_s);
        },
        this);
    m_accessibility->setObjectName(u"accessibilityCard"_s);
    column->addWidget(m_accessibility);
    column->addSpacing(10);
    m_microphone = new onboarding::PermissionCard(
        int(onboarding::Glyph::microphone), u"Microphone"_s, u"Required to hear your voice"_s, u"Allow"_s,
        [self] {
            if (self) runDetached(self->_requestMicrophone(), u"microphone request"_s);
        },
        this);
    m_microphone->setObjectName(u"microphoneCard"_s);
    column->addWidget(m_microphone);
    column->addSpacing(12);
    m_checkAgain = new LinkButton(u"Check Again"_s, this);
    m_checkAgain->setObjectName(u"checkAgainButton"_s);
    column->addWidget(m_checkAgain, 0, Qt::AlignHCenter);
    column->addStretch(1);

    m_continue = new FilledButton(QString(), FilledButton::Style::primary, this);
    m_continue->setObjectName(u"nextButton"_s);
    m_continue->setMinimumHeight(40);
    column->addWidget(m_continue);
    connect(m_continue, &QAbstractButton::clicked, this, [this, onNext] {
        // The same rule as redraw's enabled state, checked again at click time: accessibility is
        // required, and the microphone must be either granted or known to be missing.
        if (_hasAccessibility && (_hasMicrophone || microphoneMissing())) onNext();
    });
    connect(m_checkAgain, &QAbstractButton::clicked, this,
            [this] { runDetached(_checkPermissions(), u"permission check"_s); });
    // Draws the state before the first check returns: nothing is granted and the microphone is not
    // yet checked, so Continue reads "Grant Permissions to Continue" and is disabled.
    redraw();
    runDetached(_checkPermissions(), u"permission check"_s);
}

PermissionsPage::~PermissionsPage() = default;

void PermissionsPage::redraw() {
    m_accessibility->setGranted(_hasAccessibility);
    m_microphone->setGranted(_hasMicrophone);
    // Without a microphone the rest of the set-up (language, hotkey, mode) is still worth doing;
    // dictation waits for one to be connected.
    m_microphone->setDescription(microphoneMissing()
                                     ? u"No microphone found. Connect one and press Check Again, or "
                                       u"continue and connect it later: dictation needs it."_s
                                     : u"Required to hear your voice"_s);
    // Cases: accessibility and microphone both granted gives Continue; accessibility granted with
    // the microphone checked and absent gives Continue without Microphone; without accessibility
    // the button is disabled whatever the microphone state.
    const bool ready = _hasAccessibility && _hasMicrophone;
    const bool withoutMicrophone = _hasAccessibility && microphoneMissing();
    m_continue->setText(ready               ? u"Continue"_s
                        : withoutMicrophone ? u"Continue without Microphone"_s
                                            : u"Grant Permissions to Continue"_s);
    m_continue->setEnabled(ready || withoutMicrophone);
}

QCoro::Task<> PermissionsPage::_checkPermissions() {
    QPointer<PermissionsPage> self(this);
    m_checking = true;
    // Accessibility is asked first; if the page is destroyed during the wait, the coroutine stops
    // before touching any member.
    const bool accessibility = co_await TextInjector::hasPermissions();
    if (!self) co_return;
    std::optional<bool> microphone;
    try {
        // If this query throws, microphone stays empty.
        microphone = co_await _recorder->hasPermission();
    } catch (const std::exception& e) {
        qWarning().noquote() << u"⚠️ Microphone permission check failed: %1"_s.arg(
            QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // m_checking is cleared before the early return below, so isChecking goes back to false even
    // when the microphone query fails.
    m_checking = false;
    // A failed microphone query leaves both answers as they were.
    if (!microphone) co_return;
    _hasAccessibility = accessibility;
    _hasMicrophone = *microphone;
    // Only a successful query marks the microphone as checked, and that is what lets
    // microphoneMissing become true.
    m_microphoneChecked = true;
    redraw();
}

QCoro::Task<> PermissionsPage::_requestAccessibility() {
    QPointer<PermissionsPage> self(this);
    co_await TextInjector::openAccessibilityPreferences();
    if (!self) co_return;
    // Waits recheckDelayMs (2000 by default) after opening the settings, giving the user time to
    // change them, then checks again; the field is public, so it can be shortened.
    co_await delay(recheckDelayMs);
    if (!self) co_return;
    // The check is started detached rather than awaited, so this coroutine ends here.
    runDetached(_checkPermissions(), u"permission check"_s);
}

QCoro::Task<> PermissionsPage::_requestMicrophone() {
    QPointer<PermissionsPage> self(this);
    bool granted = false;
    try {
        granted = co_await _recorder->hasPermission();
    } catch (const std::exception& e) {
        qWarning().noquote() << u"⚠️ Microphone permission request failed: %1"_s.arg(
            QString::fromUtf8(e.what()));
        // On failure it returns without redrawing, and both flags stay as they were.
        co_return;
    }
    if (!self) co_return;
    // This also marks the microphone as checked, so a false answer with accessibility granted
    // turns Continue into "Continue without Microphone".
    _hasMicrophone = granted;
    m_microphoneChecked = true;
    redraw();
}
