#pragma once

#include <QCoroTask>
#include <QList>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/app_profiles.h"
#include "app/services/dictation/dictation_service.h"

class FilledButton;
class TextLabel;

// Profiles per application: the ordered list (first match wins), adding one
// by hand or from the application the user switches to, editing in a sheet,
// deleting and moving. Each change is stored at once.
class ProfilesSection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;

    // How long the user has to switch to the application to add.
    static inline int countdownSeconds = 3;

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildList();
    QWidget* profileRow(int index, const AppProfile& profile, QWidget* parent);
    QCoro::Task<> _add(std::optional<AppProfile> start);
    QCoro::Task<> _edit(int index);
    QCoro::Task<> _addFromFocused();
    QCoro::Task<> _store(QList<AppProfile> profiles);
    void _move(int index, int by);

    QList<AppProfile> _profiles = dictation().profiles();
    // Said under the buttons: the countdown, or why nothing could be added.
    QString _status;
    bool _counting = false;
};
