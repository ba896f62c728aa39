#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/widgets/card.h"

class AudioRecorder;
class FilledButton;
class LinkButton;
class TextLabel;

namespace onboarding {
class GlyphView;

// One permission: what it is for and either its action or a green check.
class PermissionCard : public Card {
    Q_OBJECT
public:
    PermissionCard(int glyph, const QString& title, const QString& description, const QString& actionLabel,
                   std::function<void()> action, QWidget* parent = nullptr);
    void setGranted(bool granted);
    bool isGranted() const { return m_granted; }
    FilledButton* actionButton() const { return m_action; }
    void setDescription(const QString& text);
    QString description() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void redraw();
    int m_glyph;
    bool m_granted = false;
    GlyphView* m_icon;
    TextLabel* m_line;
    FilledButton* m_action;
    GlyphView* m_check;
};
}  // namespace onboarding

// Checks and asks for what dictation needs: typing into other apps
// (accessibility) and the microphone. Checks again each time it is shown.
class PermissionsPage : public QWidget {
    Q_OBJECT
public:
    PermissionsPage(std::function<void()> onNext,
                    std::function<std::unique_ptr<AudioRecorder>()> makeRecorder, QWidget* parent = nullptr);
    ~PermissionsPage() override;

    bool hasAccessibility() const { return _hasAccessibility; }
    bool hasMicrophone() const { return _hasMicrophone; }
    // The microphone was looked for and none was found: the set-up goes on without it.
    bool microphoneMissing() const { return m_microphoneChecked && !_hasMicrophone; }
    bool isChecking() const { return m_checking; }
    FilledButton* continueButton() const { return m_continue; }
    LinkButton* checkAgainButton() const { return m_checkAgain; }
    onboarding::PermissionCard* accessibilityCard() const { return m_accessibility; }
    onboarding::PermissionCard* microphoneCard() const { return m_microphone; }

    QCoro::Task<> _checkPermissions();
    QCoro::Task<> _requestAccessibility();
    QCoro::Task<> _requestMicrophone();

    // How long after opening the system settings the page looks again.
    int recheckDelayMs = 2000;

private:
    void redraw();

    bool _hasAccessibility = false;
    bool _hasMicrophone = false;
    bool m_checking = false;
    bool m_microphoneChecked = false;
    std::unique_ptr<AudioRecorder> _recorder;
    onboarding::PermissionCard* m_accessibility;
    onboarding::PermissionCard* m_microphone;
    LinkButton* m_checkAgain;
    FilledButton* m_continue;
};
