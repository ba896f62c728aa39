#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class DictationService;
class FilledButton;
class LinkButton;
class QPlainTextEdit;
class TextLabel;

namespace onboarding {
class GlyphView;
}

// A practice field: the chosen hotkey runs real dictations whose text lands
// here. Reaching this page stores the hotkey and hold mode, so dictation works
// from now on even if the rest is skipped.
class HotkeyTestPage : public QWidget {
    Q_OBJECT
public:
    // After a hold-mode dictation, how long the host gets to paste before the page looks at the clipboard.
    static constexpr int clipboardDelayMs = 100;

    HotkeyTestPage(QStringList modifiers, std::optional<QString> hotkeyKey, bool holdMode,
                   DictationService& dictation, std::function<void()> onNext, std::function<void()> onBack,
                   QWidget* parent = nullptr);
    ~HotkeyTestPage() override;

    bool isListening() const { return _isListening; }
    bool testPassed() const { return _testPassed; }
    bool isSetUp() const { return m_setUp; }
    QPlainTextEdit* field() const { return m_field; }
    TextLabel* title() const { return m_title; }
    TextLabel* line() const { return m_line; }
    TextLabel* status() const { return m_status; }
    // Why the last dictation could not start; hidden when there is nothing to say.
    TextLabel* errorLine() const { return m_error; }
    onboarding::GlyphView* badge() const { return m_badge; }
    LinkButton* clearButton() const { return m_clear; }
    LinkButton* changeHotkeyButton() const { return m_change; }
    LinkButton* enableExtensionButton() const { return m_enableExtension; }
    TextLabel* sessionHint() const { return m_sessionHint; }
    FilledButton* continueButton() const { return m_continue; }

private:
    QCoro::Task<> _setup();
    // The desktop add-on the hotkeys need (GNOME's shell extension): offered, switched on.
    QCoro::Task<> _offerExtension();
    QCoro::Task<> _enableExtension();
    void _onTextChanged();
    void onStarted();
    void onError(const QString& message);
    QCoro::Task<> onStopped();
    void clearText();
    void redraw();

    QStringList m_modifiers;
    std::optional<QString> m_key;
    bool m_holdMode;
    DictationService& m_dictation;
    bool _isListening = false;
    bool _testPassed = false;
    bool m_setUp = false;
    // The field's text when the running dictation began (to tell whether the host's paste arrived).
    QString m_textAtStart;

    onboarding::GlyphView* m_badge;
    TextLabel* m_title;
    TextLabel* m_line;
    QPlainTextEdit* m_field;
    QWidget* m_pill;
    onboarding::GlyphView* m_pillGlyph;
    TextLabel* m_status;
    TextLabel* m_error;
    TextLabel* m_sessionHint;
    LinkButton* m_enableExtension;
    LinkButton* m_clear;
    FilledButton* m_continue;
    LinkButton* m_change;
};
