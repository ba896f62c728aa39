#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class DictationService;
class FilledButton;
class FlowLayout;
class QLineEdit;
class QScrollArea;
class TextLabel;

// "Add Word": adds one word or phrase to the custom vocabulary within the
// speech service's context budget and, with `showTerms`, lists the words so
// they can be removed. Every change is stored at once through the session
// controller; `onSaved` follows each one.
class VocabularyEditorDialog : public QWidget {
    Q_OBJECT
public:
    // Completes when the dialog closes. `service` defaults to the app's controller.
    static QCoro::Task<> show(QWidget* context, std::function<void()> onSaved, bool showTerms,
                              DictationService* service = nullptr);

    VocabularyEditorDialog(DictationService& service, std::function<void()> onSaved, bool showTerms,
                           QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }
    QStringList terms() const { return _terms; }
    std::optional<QString> error() const { return _error; }
    bool isAddBlocked() const;
    // Wires the dialog's "Add" button (enabled only while adding is possible).
    void setAddButton(FilledButton* button);

    bool _add();
    void _remove(int index);

public:
    // Room for the list when the window has it; it narrows in a small window.
    QSize sizeHint() const override { return {420, QWidget::sizeHint().height()}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitTermsHeight();
    void _persist();
    void setError(std::optional<QString> error);
    void refresh();
    void rebuildChips();
    int projected() const;

    DictationService& m_service;
    std::function<void()> m_onSaved;
    bool m_showTerms;
    QStringList _terms;
    std::optional<QString> _error;
    QLineEdit* m_input;
    TextLabel* m_hint = nullptr;
    QWidget* m_chipsArea = nullptr;
    QScrollArea* m_termsScroll = nullptr;
    FlowLayout* m_chips = nullptr;
    TextLabel* m_errorLabel;
    TextLabel* m_counter;
    FilledButton* m_addButton = nullptr;
};
