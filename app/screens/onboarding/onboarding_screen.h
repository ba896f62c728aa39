#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AudioRecorder;
class DictationService;
class LinkButton;
class SecureStore;
class SlidePager;

namespace onboarding {
class ProgressDots;
}

// What the walk-through needs from the platform; defaults are this machine's.
struct OnboardingOptions {
    // Whether "fn" can be part of the hotkey (the host must be able to see it).
    bool fnKeyAvailable;
    // The recorder the permissions page asks about the microphone.
    std::function<std::unique_ptr<AudioRecorder>()> makeRecorder;
    // Run Setup Again: start from the controller's values, so Skip keeps them.
    bool fromCurrentValues = false;

    static OnboardingOptions platformDefaults();
};

// The first-run walk-through: eight pages that collect language hints, the
// hotkey, hold or toggle, auto-Enter and vocabulary, and store them all at the
// end through the session controller. The screen owns the collected values;
// pages only show them and report changes.
class OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int _totalPages = 8;
    enum Page { welcome, permissions, language, hotkey, recordingMode, hotkeyTest, vocabulary, ready };

    OnboardingScreen(SecureStore& storage, DictationService& dictation, std::function<void()> onComplete,
                     OnboardingOptions options = OnboardingOptions::platformDefaults(),
                     QWidget* parent = nullptr);
    ~OnboardingScreen() override;

    int currentPage() const { return _currentPage; }
    QWidget* currentPageWidget() const;
    LinkButton* backButton() const { return m_back; }
    LinkButton* skipButton() const { return m_skip; }
    bool isCompleting() const { return m_completing; }

    // The collected values.
    QStringList selectedLanguages() const { return _selectedLanguages; }
    QStringList selectedModifiers() const { return _selectedModifiers; }
    std::optional<QString> selectedKey() const { return _selectedKey; }
    QStringList contextTerms() const { return _contextTerms; }
    bool holdMode() const { return _holdMode; }
    bool enterMode() const { return _enterMode; }

    void _nextPage();
    void _previousPage();
    void _skip();
    QCoro::Task<> _completeOnboarding();

signals:
    void pageChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage(int index, bool animated);
    QWidget* buildPage(int index);
    void updateBar();

    SecureStore& m_storage;
    DictationService& m_dictation;
    std::function<void()> m_onComplete;
    OnboardingOptions m_options;

    int _currentPage = 0;
    QStringList _selectedLanguages;
    QStringList _selectedModifiers;
    std::optional<QString> _selectedKey;
    QStringList _contextTerms;
    bool _holdMode = true;
    bool _enterMode = false;
    bool m_completing = false;

    SlidePager* m_pager;
    onboarding::ProgressDots* m_dots;
    LinkButton* m_back;
    LinkButton* m_skip;
};
