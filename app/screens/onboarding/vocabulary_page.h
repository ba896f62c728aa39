/*
 * Declares the vocabulary page. It owns a term list and an optional error message, and reports
 * each change through a callback. _add and _remove are public entry points for edits; the other
 * public members read state or child widgets.
 */
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class FilledButton;
class FlowLayout;
class QLineEdit;
class TextLabel;

// Custom vocabulary for the speech service, within its context budget. The
// page works on its own copy of the list and reports every change.
class VocabularyPage : public QWidget {
    Q_OBJECT
public:
    VocabularyPage(QStringList terms, std::function<void(QStringList)> onTermsChanged,
                   std::function<void()> onNext, QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }
    FilledButton* addButton() const { return m_add; }
    FilledButton* continueButton() const { return m_continue; }
    TextLabel* counter() const { return m_counter; }
    TextLabel* errorLabel() const { return m_error; }
    TextLabel* hint() const { return m_hint; }
    // Returns a copy, so callers cannot change the page's list through it.
    QStringList terms() const { return _terms; }
    std::optional<QString> error() const { return _error; }
    bool isAddBlocked() const;
    int projected() const;

    void _add();
    void _remove(int index);

private:
    void _push();
    void rebuild();
    void rebuildChips();

    QStringList _terms;
    // Set only by a refused add and cleared by any successful add or remove; typing leaves it
    // alone.
    std::optional<QString> _error;
    std::function<void(QStringList)> m_onChanged;
    TextLabel* m_hint;
    QWidget* m_chipsArea;
    // Hidden while the list is empty.
    QWidget* m_chipsScroll;
    FlowLayout* m_chips;
    QLineEdit* m_input;
    FilledButton* m_add;
    TextLabel* m_error;
    TextLabel* m_counter;
    FilledButton* m_continue;
};
