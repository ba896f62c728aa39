/*
 * Declares the hotkey section's pending choice and its accessors. A choice counts as valid when it
 * has at least one modifier or a key.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/dictation_service.h"

// The main hotkey: modifiers and key are chosen first and stored by "Save Hotkey".
class HotkeySection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;
    QStringList selectedModifiers() const { return _selectedModifiers; }
    std::optional<QString> selectedKey() const { return _selectedKey; }
    void toggleModifier(const QString& token);
    void setSelectedKey(std::optional<QString> key);

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildHotkey();
    bool _hasChanges() const;
    bool selectionValid() const { return !_selectedModifiers.isEmpty() || _selectedKey.has_value(); }
    QCoro::Task<> _saveHotkey();
    void _showKeyPicker();

    // Both fields start from the stored hotkey through dictation(), called from member
    // initializers, so they begin equal to what _hasChanges compares against.
    QStringList _selectedModifiers = initialModifiers();
    std::optional<QString> _selectedKey = dictation().hotkeyKey();
    QStringList initialModifiers() const;
};
