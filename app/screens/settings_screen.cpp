/*
 * Builds the settings page: a header, a sidebar listing every section, and a scrolling pane that
 * holds the selected section's view. Selecting a section stores it and calls showSection. That
 * rebuilds the sidebar rows to move the current marker, sets the pane's title and subtitle from
 * the fixed metadata table, creates a fresh view through makeSection and swaps it into the scroll
 * area. One PostProcessSectionState is created with the screen and handed to every post-process
 * view, so its mode list and refresh flag outlive view rebuilds. Closing sets a flag that isShown
 * reports to sections and pending coroutines, and a resize switches the sidebar between full and
 * icon-only widths.
 */
#include "app/screens/settings_screen.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include "app/platform/key_event_platform.h"
#include "app/screens/navigation.h"
#include "app/screens/settings/display_section.h"
#include "app/screens/settings/general_section.h"
#include "app/screens/settings/hotkey_section.h"
#include "app/screens/settings/language_section.h"
#include "app/screens/settings/microphone_section.h"
#include "app/screens/settings/modes_section.h"
#include "app/screens/settings/post_process_section.h"
#include "app/screens/settings/profiles_section.h"
#include "app/screens/settings/vocabulary_section.h"
#include "app/screens/settings_parts.h"
#include "app/screens/settings_post_process_section.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/link_button.h"
#include "app/widgets/list_row.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace settings_ui;

namespace {

// Below this window width the sidebar shows its icons only, so the pane keeps room for its controls.
constexpr int kCompactBelow = 640;
// Width of the icon-only sidebar, used in place of kSidebarWidth.
constexpr int kCompactSidebarWidth = 52;

}  // namespace

// ---- fixed tables ----

QList<SettingsSection> settingsSections() {
    // The order of this list is the sidebar order, top to bottom.
    return {SettingsSection::hotkey,   SettingsSection::modes,       SettingsSection::microphone,
            SettingsSection::profiles, SettingsSection::language,    SettingsSection::vocabulary,
            SettingsSection::display,  SettingsSection::postProcess, SettingsSection::general};
}

// Label and title hold the same text for each section. The label also forms the sidebar row's
// object name, for example sidebar_Post-Process.
SettingsSectionMeta _sectionMeta(SettingsSection section) {
    switch (section) {
        case SettingsSection::hotkey:
            return {QStringLiteral("Hotkey"), ui::Glyph::keyboard, QStringLiteral("Hotkey"),
                    QStringLiteral("Keys that start dictation.")};
        case SettingsSection::modes:
            return {QStringLiteral("Modes"), ui::Glyph::toggleArrows, QStringLiteral("Modes"),
                    QStringLiteral("Hold/Toggle and Auto-Enter.")};
        case SettingsSection::microphone:
            return {QStringLiteral("Microphone"), ui::Glyph::microphone, QStringLiteral("Microphone"),
                    QStringLiteral("Which input records you.")};
        case SettingsSection::profiles:
            return {QStringLiteral("Profiles"), ui::Glyph::list, QStringLiteral("Profiles"),
                    QStringLiteral("Settings per application.")};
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
    // Reached only for a value outside the enumerators. The empty meta has an empty subtitle,
    // which showSection hides.
    return {};
}

const QStringList& SettingsScreen::modifierTokens() {
    // X11 never sees the Fn key: a hotkey with it could not fire there.
    static const QStringList tokens = [] {
        QStringList all{QStringLiteral("fn"), QStringLiteral("control"), QStringLiteral("option"),
                        QStringLiteral("command"), QStringLiteral("shift")};
        // Where Fn is unsupported the chip list holds four tokens instead of five.
        if (!platform::hotkeySupportsFn()) all.removeAll(QStringLiteral("fn"));
        return all;
    }();
    return tokens;
}

const QList<std::optional<QString>>& SettingsScreen::keyTokens() {
    // The list starts with nullopt for no key (modifiers only), then space, return, tab, a–z, 0–9
    // and f1–f12: 1 + 3 + 26 + 10 + 12 = 52 entries.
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
      _currentSection(initialSection.value_or(SettingsSection::hotkey)) {
    setObjectName(QStringLiteral("settingsScreen"));
    // The state is parented to this screen, so it is destroyed with it, and it asks isShown
    // whether the page is still up. With no service passed in, it uses the app-wide instance.
    m_postProcess =
        new PostProcessSectionState(m_dictation, modes ? *modes : PostProcessModesService::instance(), this,
                                    [this] { return isShown(); });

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
    // Sets the full sidebar width before any resize event arrives; showSection then fills the
    // sidebar and the pane.
    setCompact(false);
    showSection();
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Re-evaluated on every resize: at 639 px wide the sidebar collapses to 52 px, and at 640 px
    // it returns to kSidebarWidth.
    setCompact(width() < kCompactBelow);
}

void SettingsScreen::setCompact(bool compact) {
    const int sidebar = compact ? kCompactSidebarWidth : kSidebarWidth;
    // Returns early when this width is already applied, so repeated resize events do not reset
    // widths and margins.
    if (m_sidebar->width() == sidebar && m_sidebar->minimumWidth() == sidebar) return;
    m_sidebar->setFixedWidth(sidebar);
    m_sidebarHeader->setFixedWidth(sidebar);
    // The compact header has tighter margins and hides the Settings title, leaving only the back
    // link.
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
    // A second call returns here, so navigation is popped only once.
    if (m_closed) return;
    // The flag is set before the pop, so isShown already reports false to anything that runs
    // during or after it.
    m_closed = true;
    navigation::pop(this);
}

void SettingsScreen::selectSection(SettingsSection section) {
    if (section == _currentSection) return;
    _currentSection = section;
    showSection();
}

QStringList SettingsScreen::selectedModifiers() const {
    // m_section is a QPointer, so a deleted view reads as null, the cast fails, and the stored
    // value is returned.
    if (auto* hotkey = qobject_cast<HotkeySection*>(m_section.data())) return hotkey->selectedModifiers();
    return m_dictation.hotkeyModifiers();
}

std::optional<QString> SettingsScreen::selectedKey() const {
    if (auto* hotkey = qobject_cast<HotkeySection*>(m_section.data())) return hotkey->selectedKey();
    return m_dictation.hotkeyKey();
}

QStringList SettingsScreen::contextTerms() const {
    if (auto* vocabulary = qobject_cast<VocabularySection*>(m_section.data()))
        return vocabulary->contextTerms();
    return m_dictation.contextTerms();
}

// ---- building ----

void SettingsScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::paintScreenBackground(painter, rect(), ui::isDark(this));
}

void SettingsScreen::rebuildSidebar() {
    // Empties the layout, including the stretch added by the previous build, before adding fresh
    // rows.
    while (QLayoutItem* item = m_sidebarLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Off the tree at once, so nothing finds the old widget before it goes.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // The layout item is deleted on its own; the stretch has no widget, only the item.
        delete item;
    }
    for (SettingsSection section : settingsSections()) {
        const SettingsSectionMeta meta = _sectionMeta(section);
        auto* row = new ListRow(meta.label, m_sidebar);
        row->setGlyph(meta.icon);
        row->setCurrent(section == _currentSection);
        row->setObjectName(QStringLiteral("sidebar_%1").arg(meta.label));
        // Each row captures its section by value. Clicking the current row does nothing, since
        // selectSection returns when the section is unchanged.
        connect(row, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
        m_sidebarLayout->addWidget(row);
    }
    // The trailing stretch keeps the rows packed at the top.
    m_sidebarLayout->addStretch(1);
}

SettingsSectionView* SettingsScreen::makeSection(SettingsSection section) {
    QPointer<SettingsScreen> self(this);
    // The callbacks hold a QPointer to the screen, so after the screen is destroyed isShown
    // reports false and close does nothing.
    const SettingsContext context{m_services, [self] { return self && self->isShown(); },
                                  [self] {
                                      if (self) self->close();
                                  },
                                  m_onRunSetupAgain};
    switch (section) {
        case SettingsSection::hotkey:
            return new HotkeySection(context);
        case SettingsSection::modes:
            return new ModesSection(context);
        case SettingsSection::microphone:
            return new MicrophoneSection(context);
        case SettingsSection::profiles:
            return new ProfilesSection(context);
        case SettingsSection::language:
            return new LanguageSection(context);
        case SettingsSection::vocabulary:
            return new VocabularySection(context);
        case SettingsSection::display:
            return new DisplaySection(context);
        case SettingsSection::postProcess:
            // Only the post-process view receives the shared state object, so its data survives
            // leaving the section and coming back.
            return new PostProcessSection(context, *m_postProcess);
        case SettingsSection::general:
            return new GeneralSection(context);
    }
    return nullptr;
}

void SettingsScreen::showSection() {
    rebuildSidebar();
    const SettingsSectionMeta meta = _sectionMeta(_currentSection);
    m_detailTitle->setText(meta.title);
    m_detailSubtitle->setText(meta.subtitle);
    m_detailSubtitle->setVisible(!meta.subtitle.isEmpty());

    // Each call builds new content rather than reusing the previous widget.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sectionContent"));
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);
    m_section = makeSection(_currentSection);
    // refresh runs once on the new view before the view joins the layout.
    m_section->refresh();
    column->addWidget(m_section);
    column->addStretch(1);
    // QScrollArea deletes its current widget when a new one is set. Taking it out first and
    // calling deleteLater moves that deletion to the event loop, so a handler still running inside
    // the old view is not cut off.
    if (QWidget* old = m_detail->takeWidget()) old->deleteLater();
    m_detail->setWidget(content);
    // QScrollArea::setWidget turns autoFillBackground on, so it is switched off again here to keep
    // the painted screen background visible.
    content->setAutoFillBackground(false);
}
