#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/global/languages.h"
#include "app/widgets/language_filter.h"

class FlowLayout;
class QLineEdit;
class QScrollArea;
class TextLabel;
class Chip;

// The languages the speech service should expect, picked from the supported
// table with a search; none picked means automatic detection.
class LanguagePage : public QWidget {
    Q_OBJECT
public:
    LanguagePage(QStringList selectedLanguages, std::function<void(QStringList)> onLanguagesChanged,
                 std::function<void()> onNext, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_filter->field(); }
    QStringList selectedLanguages() const { return m_selected; }
    QList<SupportedLanguage> _filteredLanguages() const;
    // The chips on screen: the selected row and the list.
    QList<Chip*> selectedChips() const;
    QList<Chip*> listChips() const;
    Chip* listChip(const QString& code) const;
    Chip* selectedChip(const QString& code) const;
    TextLabel* emptyLabel() const { return m_empty; }
    QWidget* clearButton() const { return m_filter->clearButton(); }

private:
    void toggle(const QString& code);
    void remove(const QString& code);
    void rebuildSelected();
    void rebuildList();
    void refreshListSelection();

    QStringList m_selected;
    std::function<void(QStringList)> m_onChanged;
    QString _searchQuery;
    LanguageFilter* m_filter;
    QWidget* m_selectedArea;
    FlowLayout* m_selectedRow;
    QWidget* m_listArea;
    FlowLayout* m_list;
    TextLabel* m_empty;
};
