/*
 * Declares the General settings section. Menu-bar mode and launch-at-startup are cached from the
 * dictation service when the section is constructed and updated after each accepted write; the
 * update-check setting is not cached.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/dictation_service.h"

// About, updates, diagnostics, app behaviour and running the setup again.
class GeneralSection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildGeneral();
    QCoro::Task<> _setMenuBarMode(bool value);
    QCoro::Task<> _setLaunchAtStartup(bool value);
    QCoro::Task<> _setUpdateChecks(bool value);
    QCoro::Task<> _openDiagnostics();
    QCoro::Task<> _runSetupAgain();

    bool _menuBarMode = dictation().menuBarMode();
    bool _launchAtStartup = dictation().launchAtStartup();
};
