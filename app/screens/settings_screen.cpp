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
#include "app/widgets/link_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toggle_switch.h"
#include "app/widgets/vocabulary_editor.h"

namespace {

constexpr int kSidebarWidth = 180;
// Below this window width the sidebar shows its icons only, so the pane keeps room for its controls.
constexpr int kCompactBelow = 640;
constexpr int kCompactSidebarWidth = 52;
const QString kOnboardingCompleteKey = QStringLiteral("onboarding_complete");

bool sameSet(const QStringList& a, const QStringList& b) {
    return QSet<QString>(a.begin(), a.end()) == QSet<QString>(b.begin(), b.end());
}

// A thin vertical or horizontal rule in the border colour.
class Divider : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget* parent = nullptr) : QWidget(parent) {
        if (orientation == Qt::Vertical) {
            setFixedWidth(1);
        } else {
            setFixedHeight(1);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ui::color(ui::ColorRole::border, this));
    }
};

// One sidebar entry: icon and label; the current one is tinted and bolder.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(const QString& icon, const QString& label, bool current, QWidget* parent)
        : QAbstractButton(parent), m_icon(icon), m_current(current) {
        setText(label);
        setToolTip(label);
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFont(ui::font(13, current ? QFont::DemiBold : QFont::Normal));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::isDark(this);
        const QColor accent = ui::color(ui::ColorRole::accent, dark);
        if (m_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::withAlpha(accent, dark ? 0.28 : 0.12));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 7, 7);
        }
        painter.setFont(ui::font(14));
        painter.setPen(m_current ? accent : ui::color(ui::ColorRole::secondaryText, dark));
        if (width() < kSidebarWidth / 2) {
            painter.drawText(rect(), Qt::AlignCenter, m_icon);
            return;
        }
        painter.drawText(QRect(8, 0, 24, height()), Qt::AlignCenter, m_icon);
        painter.setFont(font());
        painter.setPen(ui::color(ui::ColorRole::text, dark));
        painter.drawText(QRect(38, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString m_icon;
    bool m_current;
};

// A full-width row of a label over a detail line with a control at the right.
QWidget* switchRow(const QString& title, const QString& detail, bool checked, const QString& name,
                   std::function<void(bool)> onChange, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new TextLabel(title, 13, ui::ColorRole::text, QFont::Medium, row);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    auto* sub = new TextLabel(detail, 11, ui::ColorRole::secondaryText, QFont::Normal, row);
    sub->setObjectName(name + QStringLiteral("Detail"));
    sub->setWordWrap(true);
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(row);
    toggle->setObjectName(name + QStringLiteral("Switch"));
    toggle->setChecked(checked);
    // The switch shows the stored value until the setter has returned.
    QObject::connect(toggle, &QAbstractButton::clicked, row, [toggle, checked, onChange](bool value) {
        toggle->setChecked(checked);
        onChange(value);
    });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

FilledButton* wideButton(const QString& text, const QString& name, FilledButton::Style style,
                         QWidget* parent) {
    auto* button = new FilledButton(text, style, parent);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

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
            return {QStringLiteral("Hotkey"), QStringLiteral("⌘"), QStringLiteral("Hotkey"),
                    QStringLiteral("Keys that start dictation.")};
        case SettingsSection::modes:
            return {QStringLiteral("Modes"), QStringLiteral("☰"), QStringLiteral("Modes"),
                    QStringLiteral("Hold/Toggle and Auto-Enter.")};
        case SettingsSection::language:
            return {QStringLiteral("Language"), QStringLiteral("⊕"), QStringLiteral("Language"),
                    QStringLiteral("Spoken languages.")};
        case SettingsSection::vocabulary:
            return {QStringLiteral("Vocabulary"), QStringLiteral("▤"), QStringLiteral("Vocabulary"),
                    QStringLiteral("Custom terms and proper nouns.")};
        case SettingsSection::display:
            return {QStringLiteral("Display"), QStringLiteral("Aa"), QStringLiteral("Display"),
                    QStringLiteral("Overlay appearance.")};
        case SettingsSection::postProcess:
            return {QStringLiteral("Post-Process"), QStringLiteral("✦"), QStringLiteral("Post-Process"),
                    QStringLiteral("LLM transforms after dictation.")};
        case SettingsSection::general:
            return {QStringLiteral("General"), QStringLiteral("⚙"), QStringLiteral("General"),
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

bool SettingsScreen::languagesChanged() const {
    return !sameSet(_selectedLanguages, m_dictation.languageHints());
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

void SettingsScreen::toggleLanguage(const QString& code) {
    if (_selectedLanguages.contains(code)) {
        _selectedLanguages.removeAll(code);
    } else {
        _selectedLanguages.append(code);
    }
    refreshLanguageSelection();
}

void SettingsScreen::setSearchQuery(const QString& query) {
    _searchQuery = query;
    if (m_search && m_search->text() != query) m_search->setText(query);
    fillLanguageBody();
}

QStringList SettingsScreen::_filteredLanguages() const {
    QStringList codes;
    const QString query = _searchQuery.toLower();
    for (const SupportedLanguage& language : supportedLanguages()) {
        if (query.isEmpty() || language.name.toLower().contains(query) ||
            language.code.toLower().contains(query))
            codes << language.code;
    }
    return codes;
}

// ---- actions ----

QCoro::Task<> SettingsScreen::_saveHotkey() {
    if (!selectionValid()) co_return;
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setHotkey(_selectedKey, _selectedModifiers);
    if (self) rebuild();
}

QCoro::Task<> SettingsScreen::_saveLanguages() {
    QPointer<SettingsScreen> self(this);
    co_await m_dictation.setLanguageHints(_selectedLanguages);
    if (self) refreshLanguageSelection();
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

void SettingsScreen::_showKeyPicker() {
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
    QPointer<SettingsScreen> self(this);
    connect(wheel, &QListWidget::currentRowChanged, this, [self](int row) {
        if (!self || row < 0 || row >= keyTokens().size()) return;
        self->setSelectedKey(keyTokens().at(row));
    });
    alert->open();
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
        auto* row = new SidebarRow(meta.icon, meta.label, section == _currentSection, m_sidebar);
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

QWidget* SettingsScreen::buildHotkey() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* currentRow = new QHBoxLayout;
    currentRow->addWidget(
        new TextLabel(QStringLiteral("Current: "), 13, ui::ColorRole::text, QFont::Normal, box));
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
    for (const QString& token : modifierTokens()) {
        auto* chip = new Chip(hotkey::modifierChoiceText(token), chips);
        chip->setObjectName(QStringLiteral("modifier_%1").arg(token));
        chip->setSelected(_selectedModifiers.contains(token));
        connect(chip, &QAbstractButton::clicked, this, [this, token] { toggleModifier(token); });
        flow->addWidget(chip);
    }
    column->addWidget(chips);

    if (_selectedModifiers.contains(QStringLiteral("fn"))) {
        auto* info =
            new TextLabel(QStringLiteral("Go to System Settings → Keyboard and set \"Press 🌐 key to\" → "
                                         "\"Do Nothing\" to prevent emoji picker."),
                          12, ui::ColorRole::warning, QFont::Normal, box);
        info->setObjectName(QStringLiteral("fnInfo"));
        info->setWordWrap(true);
        column->addWidget(info);
    }

    column->addWidget(new TextLabel(QStringLiteral("Key (optional)"), 12, ui::ColorRole::secondaryText,
                                    QFont::Medium, box));
    auto* keyBox = new FilledButton(_keyDisplay(_selectedKey) + QStringLiteral("   ⌄"),
                                    FilledButton::Style::secondary, box);
    keyBox->setObjectName(QStringLiteral("keyBox"));
    keyBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(keyBox, &QAbstractButton::clicked, this, &SettingsScreen::_showKeyPicker);
    column->addWidget(keyBox);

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

    QWidget* enter = switchRow(
        QStringLiteral("Auto-Enter after dictation"),
        _enterMode ? QStringLiteral("Press Return automatically once text is injected")
                   : QStringLiteral("Leave the cursor where the dictation ends"),
        _enterMode, QStringLiteral("enter"),
        [this](bool value) { runDetached(_setEnterMode(value), QStringLiteral("settings: auto-enter")); },
        box);
    // Auto-Enter only applies to hold mode.
    enter->findChild<ToggleSwitch*>()->setEnabled(_holdMode);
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

QWidget* SettingsScreen::buildLanguage() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro =
        new TextLabel(QStringLiteral("Select languages for transcription (leave empty for auto-detect):"), 12,
                      ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* search = new QLineEdit(box);
    search->setObjectName(QStringLiteral("languageSearch"));
    search->setPlaceholderText(QStringLiteral("Search languages..."));
    search->addAction(new QAction(QStringLiteral("🔍"), search), QLineEdit::LeadingPosition);
    search->setClearButtonEnabled(true);
    search->setText(_searchQuery);
    connect(search, &QLineEdit::textEdited, this, [this](const QString& text) { setSearchQuery(text); });
    // The clear icon empties the field without an edit signal.
    connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty() && !_searchQuery.isEmpty()) setSearchQuery(QString());
    });
    m_search = search;
    column->addWidget(search);
    auto* body = new QWidget(box);
    body->setObjectName(QStringLiteral("languageBody"));
    new QVBoxLayout(body);
    body->layout()->setContentsMargins(0, 0, 0, 0);
    m_languageBody = body;
    column->addWidget(body);
    fillLanguageBody();
    return box;
}

namespace {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Off the tree at once, so nothing finds the old widget before it goes.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

QWidget* holder(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

}  // namespace

void SettingsScreen::fillLanguageBody() {
    if (!m_languageBody) return;
    auto* column = static_cast<QVBoxLayout*>(m_languageBody->layout());
    clearLayout(column);
    m_languageSelection = holder(m_languageBody);
    column->addWidget(m_languageSelection);
    const QStringList filtered = _filteredLanguages();
    if (filtered.isEmpty()) {
        auto* none = new TextLabel(QStringLiteral("No languages found"), 12, ui::ColorRole::secondaryText,
                                   QFont::Normal, m_languageBody);
        none->setObjectName(QStringLiteral("noLanguages"));
        column->addWidget(none);
    } else {
        auto* scroll = new QScrollArea(m_languageBody);
        scroll->setObjectName(QStringLiteral("languageList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(200);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* chips = new QWidget;
        chips->setAutoFillBackground(false);
        auto* flow = new FlowLayout(chips);
        for (const QString& code : filtered) {
            auto* chip = new Chip(languageName(code), chips);
            chip->setObjectName(QStringLiteral("language_%1").arg(code));
            chip->setSelected(_selectedLanguages.contains(code));
            connect(chip, &QAbstractButton::clicked, this, [this, code] { toggleLanguage(code); });
            flow->addWidget(chip);
        }
        scroll->setWidget(chips);
        column->addWidget(scroll);
    }
    m_languageSave = holder(m_languageBody);
    column->addWidget(m_languageSave);
    refreshLanguageSelection();
}

void SettingsScreen::refreshLanguageSelection() {
    if (!m_languageBody || !m_languageSelection || !m_languageSave) return;
    // Only the parts that show the selection change: the list keeps its place.
    for (Chip* chip : m_languageBody->findChildren<Chip*>(QRegularExpression(QStringLiteral("^language_"))))
        chip->setSelected(_selectedLanguages.contains(chip->objectName().mid(9)));

    clearLayout(m_languageSelection->layout());
    if (!_selectedLanguages.isEmpty()) {
        auto* selected = new QWidget(m_languageSelection);
        selected->setObjectName(QStringLiteral("selectedLanguages"));
        auto* flow = new FlowLayout(selected);
        for (const QString& code : _selectedLanguages) {
            auto* chip = new Chip(languageName(code), selected);
            chip->setObjectName(QStringLiteral("selectedLanguage_%1").arg(code));
            chip->setSelected(true);
            chip->setRemovable(true);
            connect(chip, &QAbstractButton::clicked, this, [this, code] { toggleLanguage(code); });
            flow->addWidget(chip);
        }
        m_languageSelection->layout()->addWidget(selected);
    }
    m_languageSelection->setVisible(!_selectedLanguages.isEmpty());

    clearLayout(m_languageSave->layout());
    if (languagesChanged()) {
        auto* save = wideButton(QStringLiteral("Save Languages"), QStringLiteral("saveLanguages"),
                                FilledButton::Style::primary, m_languageSave);
        connect(save, &QAbstractButton::clicked, this,
                [this] { runDetached(_saveLanguages(), QStringLiteral("settings: save languages")); });
        m_languageSave->layout()->addWidget(save);
    }
    m_languageSave->setVisible(languagesChanged());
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
    const int used = sonioxContextCharsUsed(_contextTerms);
    const ui::ColorRole role = used >= sonioxContextCharLimit           ? ui::ColorRole::error
                               : used > sonioxContextCharLimit * 9 / 10 ? ui::ColorRole::warning
                                                                        : ui::ColorRole::secondaryText;
    auto* counter = new TextLabel(QStringLiteral("%1 / %2 chars").arg(used).arg(sonioxContextCharLimit), 11,
                                  role, QFont::Medium, box);
    counter->setObjectName(QStringLiteral("vocabularyCounter"));
    QFont tabular = ui::monospaceFont(11);
    counter->setFont(tabular);
    top->addWidget(counter, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(top);

    if (!_contextTerms.isEmpty()) {
        auto* chips = new QWidget(box);
        auto* flow = new FlowLayout(chips);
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
    auto* value = new TextLabel(QStringLiteral("%1pt").arg(qRound(_overlayFontSize)), 13, ui::ColorRole::text,
                                QFont::DemiBold, box);
    value->setObjectName(QStringLiteral("fontValue"));
    m_fontValue = value;
    top->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(top);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("fontSlider"));
    slider->setRange(12, 24);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setValue(qRound(_overlayFontSize));
    connect(slider, &QSlider::valueChanged, this, [this](int size) {
        runDetached(_setOverlayFontSize(size), QStringLiteral("settings: font size"));
    });
    column->addWidget(slider);
    auto* sample = new QLabel(QStringLiteral("The quick brown fox jumps over the lazy dog"), box);
    sample->setObjectName(QStringLiteral("fontSample"));
    sample->setWordWrap(true);
    sample->setFont(ui::font(qRound(_overlayFontSize)));
    sample->setStyleSheet(QStringLiteral(
        "QLabel { background: #262626; color: #F2F2F7; border-radius: 10px; padding: 12px; }"));
    m_fontSample = sample;
    column->addWidget(sample);
    return box;
}

QWidget* SettingsScreen::buildGeneral() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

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

    auto* setup = wideButton(QStringLiteral("Run Setup Again"), QStringLiteral("runSetupAgain"),
                             FilledButton::Style::secondary, nullptr);
    connect(setup, &QAbstractButton::clicked, this,
            [this] { runDetached(_runSetupAgain(), QStringLiteral("settings: run setup again")); });
    column->addWidget(buildSection(setup, QStringLiteral("Setup")));
    return box;
}
