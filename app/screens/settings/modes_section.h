/*
 * Declares the Modes section of the settings page: six dictation flags, a coroutine setter for
 * each, and a builder for the section's widgets.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/dictation_service.h"

// Hold or toggle, Auto-Enter, filler words, media players and the clipboard: each stored at once.
class ModesSection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildModes();
    QCoro::Task<> _setHoldMode(bool value);
    QCoro::Task<> _setEnterMode(bool value);
    QCoro::Task<> _setHideFillers(bool value);
    QCoro::Task<> _setSpokenPunctuation(bool value);
    QCoro::Task<> _setPauseMedia(bool value);
    QCoro::Task<> _setRestoreClipboard(bool value);

    // Each flag is read from the dictation service when the section is constructed. dictation()
    // reads m_context, and the base class has already set it by the time these initialisers run.
    bool _holdMode = dictation().holdMode();
    bool _enterMode = dictation().enterMode();
    bool _hideFillers = dictation().hideFillers();
    bool _spokenPunctuation = dictation().spokenPunctuation();
    bool _pauseMedia = dictation().pauseMedia();
    bool _restoreClipboard = dictation().restoreClipboard();
};
