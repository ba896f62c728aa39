#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/main/app_services.h"
#include "app/screens/settings/section_frame.h"
#include "app/widgets/glyph.h"

class DictationService;
class PostProcessModesService;
class PostProcessSectionState;
class QScrollArea;
class QVBoxLayout;
class TextLabel;

enum class SettingsSection {
    hotkey,
    modes,
    microphone,
    profiles,
    language,
    vocabulary,
    display,
    postProcess,
    general
};

struct SettingsSectionMeta {
    QString label;
    ui::Glyph icon;
    QString title;
    QString subtitle;
};

// Sidebar label, icon, detail title and subtitle of a section.
SettingsSectionMeta _sectionMeta(SettingsSection section);
// Every section in sidebar order.
QList<SettingsSection> settingsSections();

// The settings page: a sidebar of sections and the selected section (one
// class per section under app/screens/settings/). Most controls store their
// value through the session controller at once; the main hotkey and the
// language hints are edited first and stored by their save buttons. A field
// changes only after its setter has returned.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    // The fixed chip and key lists of the screen.
    static const QStringList& modifierTokens();
    static const QList<std::optional<QString>>& keyTokens();
    // "None (modifiers only)", else the key as the platform names it ("Space",
    // "Return" on Linux; "␣ Space", "↵ Return" on macOS; letters in upper case).
    static QString _keyDisplay(const std::optional<QString>& key);

    // `modes` defaults to the app's catalogue.
    SettingsScreen(AppServices services, std::function<void()> onRunSetupAgain,
                   std::optional<SettingsSection> initialSection = std::nullopt,
                   PostProcessModesService* modes = nullptr, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    SettingsSection currentSection() const { return _currentSection; }
    void selectSection(SettingsSection section);
    // The section on screen.
    SettingsSectionView* sectionView() const { return m_section; }

    // What the hotkey and vocabulary sections hold (the stored values while
    // another section is shown), for tests.
    QStringList selectedModifiers() const;
    std::optional<QString> selectedKey() const;
    QStringList contextTerms() const;
    PostProcessSectionState& postProcess() const { return *m_postProcess; }

    // Leaves the page ("Back").
    void close();
    bool isShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The section's own view: one line per section.
    SettingsSectionView* makeSection(SettingsSection section);
    void showSection();
    // A narrow window gets an icon-only sidebar.
    void setCompact(bool compact);
    void rebuildSidebar();

    AppServices m_services;
    DictationService& m_dictation;
    std::function<void()> m_onRunSetupAgain;
    bool m_closed = false;
    SettingsSection _currentSection;

    PostProcessSectionState* m_postProcess;
    QPointer<SettingsSectionView> m_section;
    QWidget* m_sidebar;
    QWidget* m_sidebarHeader;
    TextLabel* m_settingsTitle;
    QVBoxLayout* m_sidebarLayout;
    TextLabel* m_detailTitle;
    TextLabel* m_detailSubtitle;
    QScrollArea* m_detail;
};
