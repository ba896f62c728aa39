#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class Card;
class Chip;
class DictationService;
class FilledButton;
class TextLabel;

// Builds the main hotkey from modifier chips and an optional key chip. While
// it is shown the host's monitor watches the combination being edited and a
// press only lights the display green: it never starts a dictation.
class HotkeyPage : public QWidget {
    Q_OBJECT
public:
    // Modifiers offered, in this order ("fn" only where the host can see it), and the keys.
    static QStringList modifierTokens(bool fnKeyAvailable);
    static const QStringList& keyTokens();
    // "None" for no key, else the key as the platform names it.
    static QString _keyDisplay(const std::optional<QString>& token);

    static constexpr int detectedHighlightMs = 800;

    HotkeyPage(QStringList modifiers, std::optional<QString> hotkeyKey, bool fnKeyAvailable,
               std::function<void(QStringList)> onModifiersChanged,
               std::function<void(std::optional<QString>)> onKeyChanged, std::function<void()> onNext,
               DictationService& dictation, QWidget* parent = nullptr);
    ~HotkeyPage() override;

    bool testModeActive() const { return _testModeActive; }
    bool hotkeyDetected() const { return _hotkeyDetected; }
    bool isValid() const { return !m_modifiers.isEmpty() || m_key.has_value(); }
    QStringList modifiers() const { return m_modifiers; }
    std::optional<QString> hotkeyKey() const { return m_key; }
    Chip* modifierChip(const QString& token) const;
    Chip* keyChip(const std::optional<QString>& token) const;
    TextLabel* displayLabel() const { return m_display; }
    Card* displayBox() const { return m_box; }
    TextLabel* detectionHint() const { return m_hint; }
    QWidget* fnAdvice() const { return m_fnAdvice; }
    FilledButton* continueButton() const { return m_continue; }
    // Host calls still under way (set-up and chip taps).
    int pendingHostCalls() const { return m_pending; }

    void tapModifier(const QString& token);
    void tapKey(const std::optional<QString>& token);

signals:
    void detected();

private:
    QCoro::Task<> _setupTestMode();
    QCoro::Task<> _updateHotkey(QStringList modifiers, std::optional<QString> key);
    void onDetected();
    void redraw();

    QStringList m_modifiers;
    std::optional<QString> m_key;
    std::function<void(QStringList)> m_onModifiersChanged;
    std::function<void(std::optional<QString>)> m_onKeyChanged;
    DictationService& m_dictation;
    bool _testModeActive = false;
    bool _hotkeyDetected = false;
    int m_pending = 0;

    Card* m_box;
    TextLabel* m_display;
    QWidget* m_detectedCheck;
    TextLabel* m_hint;
    QWidget* m_fnAdvice;
    QWidget* m_kdeAdvice;
    QList<Chip*> m_modifierChips;
    QList<Chip*> m_keyChips;
    FilledButton* m_continue;
};
