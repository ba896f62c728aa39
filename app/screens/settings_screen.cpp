#include "app/screens/settings_screen.h"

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
#include "app/widgets/language_filter.h"
#include "app/widgets/link_button.h"
#include "app/widgets/list_row.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toggle_switch.h"
#include "app/widgets/vocabulary_editor.h"

using namespace settings_ui;

namespace {

// Below this window width the sidebar shows its icons only, so the pane keeps room for its controls.
constexpr int kCompactBelow = 640;
constexpr int kCompactSidebarWidth = 52;
const QString kOnboardingCompleteKey = QStringLiteral("onboarding_complete");

}  // namespace

// ---- fixed tables ----

QList<SettingsSection> settingsSections() {
    return {SettingsSection::hotkey,     SettingsSection::modes,   SettingsSection::language,
            SettingsSection::vocabulary, SettingsSection::display, SettingsSection::postProcess,
            SettingsSection::general};
}

SettingsSectionMeta _sectionMeta(SettingsSection section) {
    switch (section) {
        case SettingsSection::hotkey:
            return {QStringLiteral("Hotkey"), ui::Glyph::keyboard, QStringLiteral("Hotkey"),
                    QStringLiteral("Keys that start dictation.")};
        case SettingsSection::modes:
            return {QStringLiteral("Modes"), ui::Glyph::toggleArrows, QStringLiteral("Modes"),
                    QStringLiteral("Hold/Toggle and Auto-Enter.")};
        case SettingsSection::language:
            return {QStringLiteral("Language"), ui::Glyph::globe, QStringLiteral("Language"),
                    QStringLiteral("Spoken languages.")};
        case SettingsSection::vocabulary:
            return {QStringLiteral("Vocabulary"), ui::Glyph::book, QStringLiteral("Vocabulary"),
                    QStringLiteral("Custom terms and proper nouns.")};
        case SettingsSection::display:
            return {QStringLiteral("Display"), ui::Glyph::display, QStringLiteral("Display"),
                    QStringLiteral("Overlay appearance.")};
        case SettingsSection::postProcess:
            return {QStringLiteral("Post-Process"), ui::Glyph::sparkle, QStringLiteral("Post-Process"),
                    QStringLiteral("LLM transforms after dictation.")};
        case SettingsSection::general:
            return {QStringLiteral("General"), ui::Glyph::gear, QStringLiteral("General"),
                    QStringLiteral("App behavior, setup, diagnostics.")};
    }
    return {};
}

const QStringList& SettingsScreen::modifierTokens() {
    // X11 never sees the Fn key: a hotkey with it could not fire there.
    static const QStringList tokens = [] {
        QStringList all{QStringLiteral("fn"), QStringLiteral("control"), QStringLiteral("option"),
                        QStringLiteral("command"), QStringLiteral("shift")};
        if (!platform::hotkeySupportsFn()) all.removeAll(QStringLiteral("fn"));
        return all;
    }();
    return tokens;
}

const QList<std::optional<QString>>& SettingsScreen::keyTokens() {
    static const QList<std::optional<QString>> keys = [] {
        QList<std::optional<QString>> list{std::nullopt, QStringLiteral("space"), QStringLiteral("return"),
                                           QStringLiteral("tab")};
        for (char16_t c = u'a'; c <= u'z'; ++c) list << QString(QChar(c));
        for (char16_t c = u'0'; c <= u'9'; ++c) list << QString(QChar(c));
        for (int f = 1; f <= 12; ++f) list << QStringLiteral("f%1").arg(f);
        return list;
    }();
    return keys;
}

QString SettingsScreen::_keyDisplay(const std::optional<QString>& key) {
    if (!key) return QStringLiteral("None (modifiers only)");
    return hotkey::keyChoiceText(*key);
}

// ---- state ----

SettingsScreen::SettingsScreen(AppServices services, std::function<void()> onRunSetupAgain,
                               std::optional<SettingsSection> initialSection, PostProcessModesService* modes,
                               QWidget* parent)
    : QWidget(parent),
      m_services(services),
      m_dictation(services.dictation),
      m_onRunSetupAgain(std::move(onRunSetupAgain)),
      _currentSection(initialSection.value_or(SettingsSection::hotkey)),
      _selectedModifiers(m_dictation.hotkeyModifiers()),
      _selectedKey(m_dictation.hotkeyKey()),
      _selectedLanguages(m_dictation.languageHints()),
      _contextTerms(m_dictation.contextTerms()),
      _holdMode(m_dictation.holdMode()),
      _enterMode(m_dictation.enterMode()),
      _hideFillers(m_dictation.hideFillers()),
      _restoreClipboard(m_dictation.restoreClipboard()),
      _menuBarMode(m_dictation.menuBarMode()),
      _launchAtStartup(m_dictation.launchAtStartup()),
      _overlayFontSize(m_dictation.overlayFontSize()) {
    setObjectName(QStringLiteral("settingsScreen"));
    _selectedModifiers.removeDuplicates();
    _selectedLanguages.removeDuplicates();
    m_postProcess =
        new PostProcessSectionState(m_dictation, modes ? *modes : PostProcessModesService::instance(), this,
                                    [this] { return isShown(); });
    connect(m_postProcess, &PostProcessSectionState::changed, this, [this] {
        if (_currentSection == SettingsSection::postProcess) rebuild();
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: back and title over the sidebar, the section's title over the pane.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    auto* sidebarHeader = new QWidget(this);
    m_sidebarHeader = sidebarHeader;
    auto* sidebarHeaderLayout = new QVBoxLayout(sidebarHeader);
    sidebarHeaderLayout->setContentsMargins(14, 10, 14, 10);
    auto* back = new LinkButton(QStringLiteral("‹ Back"), sidebarHeader);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, &SettingsScreen::close);
    sidebarHeaderLayout->addWidget(back, 0, Qt::AlignLeft);
    m_settingsTitle =
        new TextLabel(QStringLiteral("Settings"), 20, ui::ColorRole::text, QFont::Bold, sidebarHeader);
    sidebarHeaderLayout->addWidget(m_settingsTitle);
    header->addWidget(sidebarHeader);
    header->addWidget(new Divider(Qt::Vertical, this));
    auto* detailHeader = new QVBoxLayout;
    detailHeader->setContentsMargins(20, 10, 20, 10);
    m_detailTitle = new TextLabel(QString(), 22, ui::ColorRole::text, QFont::Bold, this);
    m_detailTitle->setObjectName(QStringLiteral("detailTitle"));
    m_detailSubtitle = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_detailSubtitle->setObjectName(QStringLiteral("detailSubtitle"));
    m_detailSubtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detailSubtitle->setWordWrap(true);
    detailHeader->addWidget(m_detailTitle);
    detailHeader->addWidget(m_detailSubtitle);
    header->addLayout(detailHeader, 1);
    column->addLayout(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebarLayout = new QVBoxLayout(m_sidebar);
    m_sidebarLayout->setContentsMargins(8, 10, 8, 10);
    m_sidebarLayout->setSpacing(2);
    body->addWidget(m_sidebar);
    body->addWidget(new Divider(Qt::Vertical, this));
    m_detail = new QScrollArea(this);
    m_detail->setObjectName(QStringLiteral("detailPane"));
    m_detail->setWidgetResizable(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detail->viewport()->setAutoFillBackground(false);
    body->addWidget(m_detail, 1);
    column->addLayout(body, 1);
    setCompact(false);
    rebuild();
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setCompact(width() < kCompactBelow);
}

void SettingsScreen::setCompact(bool compact) {
    const int sidebar = compact ? kCompactSidebarWidth : kSidebarWidth;
    if (m_sidebar->width() == sidebar && m_sidebar->minimumWidth() == sidebar) return;
    m_sidebar->setFixedWidth(sidebar);
    m_sidebarHeader->setFixedWidth(sidebar);
    m_sidebarHeader->layout()->setContentsMargins(compact ? 8 : 14, 10, compact ? 4 : 14, 10);
    m_sidebarLayout->setContentsMargins(compact ? 6 : 8, 10, compact ? 6 : 8, 10);
    m_settingsTitle->setVisible(!compact);
}

SettingsScreen::~SettingsScreen() {
    // Only drop the handler if it is still ours.
    m_dictation.onActiveModeChanged = nullptr;
}

bool SettingsScreen::isShown() const {
    return !m_closed;
}

void SettingsScreen::close() {
    if (m_closed) return;
    m_closed = true;
    navigation::pop(this);
}

void SettingsScreen::selectSection(SettingsSection section) {
    if (section == _currentSection) return;
    _currentSection = section;
    m_search = nullptr;
    _searchQuery.clear();
    rebuild();
}

bool SettingsScreen::_hasChanges() const {
    return !sameSet(_selectedModifiers, m_dictation.hotkeyModifiers()) ||
           _selectedKey != m_dictation.hotkeyKey();
}

void SettingsScreen::toggleModifier(const QString& token) {
    if (_selectedModifiers.contains(token)) {
        _selectedModifiers.removeAll(token);
    } else {
        _selectedModifiers.append(token);
    }
    rebuild();
}

void SettingsScreen::setSelectedKey(std::optional<QString> key) {
    _selectedKey = std::move(key);
    rebuild();
}

// ---- actions ----

QCoro::Task<> SettingsScreen::_saveHotkey() {
    if (!selectionValid()) co_return;
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setHotkey(_selectedKey, _selectedModifiers);
    if (self) rebuild();
}

QCoro::Task<> SettingsScreen::_setHoldMode(bool value) {
    if (value == _holdMode) co_return;
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setHoldMode(value);
    if (!self) co_return;
    _holdMode = value;
    rebuild();
}

QCoro::Task<> SettingsScreen::_setEnterMode(bool value) {
    if (!_holdMode) co_return;
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setEnterMode(value);
    if (!self) co_return;
    _enterMode = value;
    rebuild();
}

QCoro::Task<> SettingsScreen::_setHideFillers(bool value) {
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setHideFillers(value);
    if (!self) co_return;
    _hideFillers = value;
    rebuild();
}

QCoro::Task<> SettingsScreen::_setRestoreClipboard(bool value) {
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setRestoreClipboard(value);
    if (!self) co_return;
    _restoreClipboard = value;
    rebuild();
}

QCoro::Task<> SettingsScreen::_setOverlayFontSize(double value) {
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setOverlayFontSize(value);
    if (!self) co_return;
    _overlayFontSize = value;
    // Only the value text and the sample follow, so a slider being dragged stays put.
    if (m_fontValue) m_fontValue->setText(QStringLiteral("%1pt").arg(qRound(_overlayFontSize)));
    if (m_fontSample) {
        m_fontSample->setFont(ui::font(qRound(_overlayFontSize)));
        m_fontSample->updateGeometry();
    }
}

QCoro::Task<> SettingsScreen::_setMenuBarMode(bool value) {
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setMenuBarMode(value);
    if (!self) co_return;
    _menuBarMode = value;
    rebuild();
}

QCoro::Task<> SettingsScreen::_setLaunchAtStartup(bool value) {
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setLaunchAtStartup(value);
    if (!self) co_return;
    _launchAtStartup = value;
    rebuild();
}

QCoro::Task<> SettingsScreen::_setUpdateChecks(bool value) {
    QPointer<SettingsScreen> self(this);
    co_await update_checks::setEnabled(m_services.storage, value);
    if (self) rebuild();
}

void SettingsScreen::_removeTerm(int index) {
    if (index < 0 || index >= _contextTerms.size()) return;
    _contextTerms.removeAt(index);
    rebuild();
    runDetached(m_dictation.setContextTerms(_contextTerms), QStringLiteral("settings: store vocabulary"));
}

QCoro::Task<> SettingsScreen::_addWord() {
    QPointer<SettingsScreen> self(this);
    // Started in a statement of its own, then awaited: g++ 12 destroys a by-value
    // argument built inside a co_await expression twice.
    QCoro::Task<> editing = VocabularyEditorDialog::show(
        this,
        [self] {
            if (!self || !self->isShown()) return;
            self->_contextTerms = self->m_dictation.contextTerms();
            self->rebuild();
        },
        false, &m_dictation);
    co_await std::move(editing);
}

QCoro::Task<> SettingsScreen::_openDiagnostics() {
    QPointer<SettingsScreen> self(this);
    const bool unlocked = co_await promptDiagnosticsPin(this);
    if (!unlocked || !self || !self->isShown()) co_return;
    navigation::push(this, new DiagnosticsScreen());
}

QCoro::Task<> SettingsScreen::_runSetupAgain() {
    QPointer<SettingsScreen> self(this);
    SecureStore& store = m_services.storage;
    co_await store.remove(kOnboardingCompleteKey);
    if (!self || !self->isShown()) co_return;
    auto onRunSetupAgain = m_onRunSetupAgain;
    close();
    if (onRunSetupAgain) onRunSetupAgain();
}

// ---- building ----

void SettingsScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::paintScreenBackground(painter, rect(), ui::isDark(this));
}

void SettingsScreen::rebuildSidebar() {
    while (QLayoutItem* item = m_sidebarLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Off the tree at once, so nothing finds the old widget before it goes.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (SettingsSection section : settingsSections()) {
        const SettingsSectionMeta meta = _sectionMeta(section);
        auto* row = new ListRow(meta.label, m_sidebar);
        row->setGlyph(meta.icon);
        row->setCurrent(section == _currentSection);
        row->setObjectName(QStringLiteral("sidebar_%1").arg(meta.label));
        connect(row, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
        m_sidebarLayout->addWidget(row);
    }
    m_sidebarLayout->addStretch(1);
}

void SettingsScreen::rebuild() {
    rebuildSidebar();
    const SettingsSectionMeta meta = _sectionMeta(_currentSection);
    m_detailTitle->setText(meta.title);
    m_detailSubtitle->setText(meta.subtitle);
    m_detailSubtitle->setVisible(!meta.subtitle.isEmpty());

    const int scroll = m_detail->verticalScrollBar() ? m_detail->verticalScrollBar()->value() : 0;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sectionContent"));
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);
    m_search = nullptr;
    m_languageBody = nullptr;
    m_fontValue = nullptr;
    m_fontSample = nullptr;
    switch (_currentSection) {
        case SettingsSection::hotkey:
            column->addWidget(buildSection(buildHotkey(), QStringLiteral("Hotkey")));
            break;
        case SettingsSection::modes:
            column->addWidget(buildSection(buildModes(), QStringLiteral("Modes")));
            break;
        case SettingsSection::language:
            column->addWidget(buildSection(buildLanguage(), QStringLiteral("Language")));
            break;
        case SettingsSection::vocabulary:
            column->addWidget(buildSection(buildVocabulary(), QStringLiteral("Custom Vocabulary")));
            break;
        case SettingsSection::display:
            column->addWidget(buildSection(buildDisplay(), QStringLiteral("Display")));
            break;
        case SettingsSection::postProcess:
            column->addWidget(buildSection(m_postProcess->_buildPostProcessSection(ui::isDark(this)),
                                           QStringLiteral("Post-Process (LLM transforms)")));
            break;
        case SettingsSection::general:
            column->addWidget(buildGeneral());
            break;
    }
    column->addStretch(1);
    if (QWidget* old = m_detail->takeWidget()) old->deleteLater();
    m_detail->setWidget(content);
    content->setAutoFillBackground(false);
    if (m_detail->verticalScrollBar()) m_detail->verticalScrollBar()->setValue(scroll);
}
