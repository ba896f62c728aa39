/*
 * Runs the walk-through: a top bar with Back, progress dots and Skip sits above a SlidePager that
 * shows one page at a time. showPage is the single route between pages: it records the index, has
 * buildPage construct a fresh page from the screen's current values, slides it in, updates the bar
 * and emits pageChanged. Pages write changes back through the lambdas buildPage hands them, so the
 * screen's fields stay the only copy of the choices. _completeOnboarding is reached from Skip or
 * the ready page's button. It stores the completion flag and each choice through the store and the
 * dictation service, then calls onComplete.
 */
#include "app/screens/onboarding/onboarding_screen.h"

#include <QBoxLayout>
#include <QDebug>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

#include "app/platform/audio_recorder.h"
#include "app/platform/key_event_platform.h"
#include "app/platform/secure_store.h"
#include "app/screens/onboarding/hotkey_page.h"
#include "app/screens/onboarding/hotkey_test_page.h"
#include "app/screens/onboarding/language_page.h"
#include "app/screens/onboarding/permissions_page.h"
#include "app/screens/onboarding/progress_dots.h"
#include "app/screens/onboarding/ready_page.h"
#include "app/screens/onboarding/recording_mode_page.h"
#include "app/screens/onboarding/slide_pager.h"
#include "app/screens/onboarding/vocabulary_page.h"
#include "app/screens/onboarding/welcome_page.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_notation.h"
#include "app/widgets/link_button.h"
#include "app/widgets/theme.h"

using namespace Qt::StringLiterals;

namespace {
// Slide length in milliseconds for animated page changes; non-animated changes pass 0.
constexpr int kSlideMs = 300;
// Back and Skip sit in slots of this fixed width, so the dots stay centred when one of the buttons
// is hidden.
constexpr int kBarSlotWidth = 60;
const QString kOnboardingCompleteKey = u"onboarding_complete"_s;
}  // namespace

OnboardingOptions OnboardingOptions::platformDefaults() {
    // Fn availability comes from the platform, and fromCurrentValues is false, so a first run
    // starts from defaults.
    return {platform::hotkeySupportsFn(), [] { return AudioRecorder::createDefault(); }, false};
}

OnboardingScreen::OnboardingScreen(SecureStore& storage, DictationService& dictation,
                                   std::function<void()> onComplete, OnboardingOptions options,
                                   QWidget* parent)
    : QWidget(parent),
      m_storage(storage),
      m_dictation(dictation),
      m_onComplete(std::move(onComplete)),
      m_options(std::move(options)),
      // Where the host cannot see Fn, the first-run hotkey is one it can.
      _selectedModifiers(m_options.fnKeyAvailable ? QStringList{u"fn"_s} : hotkey::defaultModifiers()) {
    setObjectName(u"onboardingScreen"_s);
    // Options passed without a recorder factory still get the default one, so the permissions page
    // is always handed a factory.
    if (!m_options.makeRecorder) m_options.makeRecorder = [] { return AudioRecorder::createDefault(); };
    // Starts from the dictation service's values, replacing the modifier default set in the
    // initializer; Skip then stores these values unchanged.
    if (m_options.fromCurrentValues) {
        _selectedLanguages = m_dictation.languageHints();
        _selectedModifiers = m_dictation.hotkeyModifiers();
        _selectedKey = m_dictation.hotkeyKey();
        _contextTerms = m_dictation.contextTerms();
        _holdMode = m_dictation.holdMode();
        _enterMode = m_dictation.enterMode();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 12, 16, 4);
    auto slot = [this, bar](LinkButton* button) {
        auto* holder = new QWidget(this);
        holder->setFixedWidth(kBarSlotWidth);
        auto* inner = new QHBoxLayout(holder);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(button);
        bar->addWidget(holder);
    };
    m_back = new LinkButton(u"‹ Back"_s, this);
    m_back->setObjectName(u"backButton"_s);
    slot(m_back);
    // The stretches on both sides of the dots centre them between the two fixed slots.
    bar->addStretch(1);
    m_dots = new onboarding::ProgressDots(_totalPages, this);
    bar->addWidget(m_dots);
    bar->addStretch(1);
    m_skip = new LinkButton(u"Skip"_s, this);
    m_skip->setObjectName(u"skipButton"_s);
    slot(m_skip);
    column->addLayout(bar);

    m_pager = new SlidePager(this);
    column->addWidget(m_pager, 1);

    connect(m_back, &QAbstractButton::clicked, this, [this] { _previousPage(); });
    connect(m_skip, &QAbstractButton::clicked, this, [this] { _skip(); });
    // _currentPage starts at 0, so the bar shows Skip but no Back, and the first page appears
    // without a slide.
    showPage(welcome, false);
}

OnboardingScreen::~OnboardingScreen() = default;

QWidget* OnboardingScreen::currentPageWidget() const {
    return m_pager->currentWidget();
}

void OnboardingScreen::_nextPage() {
    // On the last page (index 7) nothing happens.
    if (_currentPage < _totalPages - 1) showPage(_currentPage + 1, true);
}

void OnboardingScreen::_previousPage() {
    if (_currentPage > 0) showPage(_currentPage - 1, true);
}

void OnboardingScreen::_skip() {
    runDetached(_completeOnboarding(), u"onboarding completion"_s);
}

void OnboardingScreen::showPage(int index, bool animated) {
    // The direction comes from comparing indices: going from page 5 to 3 slides backward, while a
    // call with the current index counts as forward.
    const bool forward = index >= _currentPage;
    _currentPage = index;
    // A new page widget is built on every visit, so a page you come back to shows the screen's
    // current values, not state from an earlier visit.
    m_pager->slideTo(buildPage(index), forward, animated ? kSlideMs : 0);
    updateBar();
    emit pageChanged(index);
}

void OnboardingScreen::updateBar() {
    m_back->setVisible(_currentPage > 0);
    m_skip->setVisible(_currentPage < _totalPages - 1);
    m_dots->setCurrent(_currentPage);
}

QWidget* OnboardingScreen::buildPage(int index) {
    // Each page gets this as its Continue callback; on the last page _nextPage does nothing.
    auto next = [this] { _nextPage(); };
    switch (index) {
        case welcome:
            return new WelcomePage(next);
        case permissions:
            return new PermissionsPage(next, m_options.makeRecorder);
        case language:
            return new LanguagePage(
                _selectedLanguages, [this](QStringList codes) { _selectedLanguages = codes; }, next);
        case hotkey:
            return new HotkeyPage(
                _selectedModifiers, _selectedKey, m_options.fnKeyAvailable,
                [this](QStringList modifiers) { _selectedModifiers = modifiers; },
                [this](std::optional<QString> key) { _selectedKey = key; }, next, m_dictation);
        case recordingMode:
            return new RecordingModePage(
                _holdMode, [this](bool hold) { _holdMode = hold; }, _enterMode,
                [this](bool enter) { _enterMode = enter; }, next);
        case hotkeyTest:
            return new HotkeyTestPage(_selectedModifiers, _selectedKey, _holdMode, m_dictation, next,
                                      [this] { _previousPage(); });
        case vocabulary:
            return new VocabularyPage(
                _contextTerms, [this](QStringList terms) { _contextTerms = terms; }, next);
        // Any index after vocabulary builds the ready page; its finish button runs the same
        // completion as Skip.
        default:
            return new ReadyPage(_selectedModifiers, _selectedKey, _holdMode,
                                 [this] { runDetached(_completeOnboarding(), u"onboarding completion"_s); });
    }
}

QCoro::Task<> OnboardingScreen::_completeOnboarding() {
    // A second press while the writes run is ignored; m_completing is cleared only after they end.
    if (m_completing) co_return;
    // A hotkey with neither modifier nor key would never fire: send the user
    // to the page where one is chosen instead of storing it.
    if (_selectedModifiers.isEmpty() && !_selectedKey) {
        qWarning().noquote() << "⚠️ Onboarding: no hotkey chosen yet — showing the hotkey page";
        if (_currentPage != hotkey) showPage(hotkey, true);
        co_return;
    }
    m_completing = true;
    m_skip->setEnabled(false);
    // The QPointer becomes null if the screen is destroyed while suspended at a co_await; it is
    // checked before any member is touched again.
    QPointer<OnboardingScreen> self(this);
    // The values as they are now; the screen may go away during the writes.
    const QStringList languages = _selectedLanguages;
    const QStringList terms = _contextTerms;
    const std::optional<QString> key = _selectedKey;
    const QStringList modifiers = _selectedModifiers;
    const bool hold = _holdMode;
    const bool enter = _enterMode;
    // The store and the service are bound to locals, so the writes after each co_await do not
    // reach them through this.
    SecureStore& storage = m_storage;
    DictationService& dictation = m_dictation;
    std::optional<QString> failure;
    try {
        co_await storage.write(kOnboardingCompleteKey, u"true"_s);
        // Empty language or term lists are not written, so the service keeps whatever it already
        // has; the hotkey, hold and enter values are always written.
        if (!languages.isEmpty()) co_await dictation.setLanguageHints(languages);
        if (!terms.isEmpty()) co_await dictation.setContextTerms(terms);
        co_await dictation.setHotkey(key, modifiers);
        co_await dictation.setHoldMode(hold);
        co_await dictation.setEnterMode(enter);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    m_completing = false;
    m_skip->setEnabled(true);
    if (failure) {
        // The user stays where they pressed; pressing again repeats every step.
        qWarning().noquote() << u"❌ Onboarding completion failed: %1"_s.arg(*failure);
        co_return;
    }
    qInfo().noquote() << "✅ Onboarding complete";
    // onComplete runs only after every write has succeeded.
    if (m_onComplete) m_onComplete();
}

void OnboardingScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The shared screen background is painted in its dark or light form, following this widget's
    // theme.
    ui::paintScreenBackground(painter, rect(), ui::isDark(this));
}
