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
#include "app/widgets/glyph.h"

class DictationService;
class PostProcessModesService;
class PostProcessSectionState;
class LanguageFilter;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class TextLabel;

enum class SettingsSection { hotkey, modes, language, vocabulary, display, postProcess, general };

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

// The settings page: a sidebar of sections and the selected section's cards.
// Most controls store their value through the session controller at once;
// the main hotkey and the language hints are edited first and stored by
// their save buttons. A field changes only after its setter has returned.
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

    // State, for the section builders and for tests.
    QStringList selectedModifiers() const { return _selectedModifiers; }
    std::optional<QString> selectedKey() const { return _selectedKey; }
    QStringList selectedLanguages() const { return _selectedLanguages; }
    QStringList contextTerms() const { return _contextTerms; }
    bool _hasChanges() const;
    bool selectionValid() const { return !_selectedModifiers.isEmpty() || _selectedKey.has_value(); }
    bool languagesChanged() const;
    PostProcessSectionState& postProcess() const { return *m_postProcess; }

    // Actions of the controls.
    void toggleModifier(const QString& token);
    void setSelectedKey(std::optional<QString> key);
    void toggleLanguage(const QString& code);
    void setSearchQuery(const QString& query);
    QCoro::Task<> _saveHotkey();
    QCoro::Task<> _saveLanguages();
    QCoro::Task<> _setHoldMode(bool value);
    QCoro::Task<> _setEnterMode(bool value);
    QCoro::Task<> _setHideFillers(bool value);
    QCoro::Task<> _setRestoreClipboard(bool value);
    QCoro::Task<> _setOverlayFontSize(double value);
    QCoro::Task<> _setMenuBarMode(bool value);
    QCoro::Task<> _setLaunchAtStartup(bool value);
    QCoro::Task<> _setUpdateChecks(bool value);
    void _removeTerm(int index);
    QCoro::Task<> _addWord();
    QCoro::Task<> _openDiagnostics();
    QCoro::Task<> _runSetupAgain();
    void _showKeyPicker();
    // Leaves the page ("Back").
    void close();
    bool isShown() const;

    // The languages the search shows, in table order.
    QStringList _filteredLanguages() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // A narrow window gets an icon-only sidebar.
    void setCompact(bool compact);
    void rebuildSidebar();
    QWidget* buildSection(QWidget* child, const QString& title);
    QWidget* buildHotkey();
    QWidget* buildModes();
    QWidget* buildLanguage();
    void fillLanguageBody();
    void refreshLanguageSelection();
    QWidget* buildVocabulary();
    QWidget* buildDisplay();
    QWidget* buildGeneral();

    AppServices m_services;
    DictationService& m_dictation;
    std::function<void()> m_onRunSetupAgain;
    bool m_closed = false;

    SettingsSection _currentSection;
    QStringList _selectedModifiers;
    std::optional<QString> _selectedKey;
    QStringList _selectedLanguages;
    QStringList _contextTerms;
    bool _holdMode;
    bool _enterMode;
    bool _hideFillers;
    bool _restoreClipboard;
    bool _menuBarMode;
    bool _launchAtStartup;
    double _overlayFontSize;
    QString _searchQuery;

    PostProcessSectionState* m_postProcess;
    QWidget* m_sidebar;
    QWidget* m_sidebarHeader;
    TextLabel* m_settingsTitle;
    QVBoxLayout* m_sidebarLayout;
    TextLabel* m_detailTitle;
    TextLabel* m_detailSubtitle;
    QScrollArea* m_detail;
    QPointer<LanguageFilter> m_search;
    QPointer<QWidget> m_languageBody;
    QPointer<QWidget> m_languageSelection;
    QPointer<QWidget> m_languageSave;
    QPointer<TextLabel> m_fontValue;
    QPointer<QWidget> m_fontSample;
};
