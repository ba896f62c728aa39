#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/dictation_service.h"

class LanguageFilter;

// The languages the speech service should expect: searched, picked, stored by "Save Languages". A tap changes
// only the chips, so the list keeps its place.
class LanguageSection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;

protected:
    void build(QVBoxLayout* column) override;

private:
    bool languagesChanged() const;
    void toggleLanguage(const QString& code);
    void setSearchQuery(const QString& query);
    QStringList _filteredLanguages() const;
    QCoro::Task<> _saveLanguages();
    QWidget* buildLanguage();
    void fillLanguageBody();
    void refreshLanguageSelection();

    QStringList _selectedLanguages = initialLanguages();
    QString _searchQuery;
    QPointer<LanguageFilter> m_search;
    QPointer<QWidget> m_languageBody;
    QPointer<QWidget> m_languageSelection;
    QPointer<QWidget> m_languageSave;
    QStringList initialLanguages() const;
};
