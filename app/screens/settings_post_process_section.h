#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "app/models/post_process_mode.h"

class DictationService;
class PostProcessModesService;
class QWidget;

// The Post-Process section of the settings page: which template runs on the
// main hotkey, and extra hotkeys bound to templates. It writes only through
// the controller's setActiveMode and setModeHotkeyOverride; the host's hotkey
// monitor is off exactly while a capture dialog is open.
class PostProcessSectionState : public QObject {
    Q_OBJECT
public:
    // `screen` hosts the dialogs; `isShown` tells whether it is still on screen after a wait.
    PostProcessSectionState(DictationService& dictation, PostProcessModesService& modes, QWidget* screen,
                            std::function<bool()> isShown);
    ~PostProcessSectionState() override;

    QList<PostProcessMode> _modes;
    std::optional<QString> _activeModeId;
    bool _refreshingModes = false;

    // The section's card, built anew whenever the section rebuilds.
    QWidget* _buildPostProcessSection(bool isDark);

    // The mode the dropdown shows: none, the mode with the active id, or "Unknown".
    std::optional<PostProcessMode> currentTemplate() const;
    // The hotkey text of a mode's row: its non-blank override, else its catalogue default.
    QString rowHotkey(const PostProcessMode& mode) const;

    QCoro::Task<> _showTemplateMenu();
    QCoro::Task<> _editModeHotkey(PostProcessMode mode);
    QCoro::Task<> _addHotkeyFromScratch();
    QCoro::Task<> _refreshPostProcessModes();

signals:
    // Something the section shows changed: the section rebuilds.
    void changed();

private:
    QWidget* _buildDefaultHotkeyCard(bool isDark);
    QWidget* _buildTemplateDropdown();
    QWidget* _buildExtraHotkeyBindings();
    QWidget* _buildHotkeyBindingRow(const PostProcessMode& mode, const QString& hotkey, bool isOverride,
                                    bool conflicting);

    DictationService& m_dictation;
    PostProcessModesService& m_modesService;
    QWidget* m_screen;
    std::function<bool()> m_isShown;
    QMetaObject::Connection m_subscription;
};
