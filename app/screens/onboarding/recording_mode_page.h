/*
 * Declares the onboarding page for choosing hold or toggle recording and whether Return follows a
 * hold-mode dictation. It keeps both choices in its own fields and takes one callback for each,
 * plus a callback for moving on.
 */
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class ModeCard;
class TextLabel;

// Hold or toggle, and whether Return follows a hold-mode dictation.
class RecordingModePage : public QWidget {
    Q_OBJECT
public:
    RecordingModePage(bool holdMode, std::function<void(bool)> onHoldModeChanged, bool enterMode,
                      std::function<void(bool)> onEnterModeChanged, std::function<void()> onNext,
                      QWidget* parent = nullptr);

    // Each getter returns the stored child pointer as is; nothing is built or checked on access.
    ModeCard* holdCard() const { return m_hold; }
    ModeCard* toggleCard() const { return m_toggle; }
    QAbstractButton* enterSwitch() const { return m_switch; }
    QWidget* enterRow() const { return m_row; }
    TextLabel* enterDescription() const { return m_description; }

private:
    void redraw();

    bool m_holdMode;
    bool m_enterMode;
    std::function<void(bool)> m_onHoldModeChanged;
    std::function<void(bool)> m_onEnterModeChanged;
    ModeCard* m_hold;
    ModeCard* m_toggle;
    QWidget* m_row;
    QAbstractButton* m_switch;
    TextLabel* m_description;
};
