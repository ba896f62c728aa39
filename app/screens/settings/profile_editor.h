#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

#include "app/models/post_process_mode.h"
#include "app/services/dictation/app_profiles.h"

class QComboBox;
class QLineEdit;

// The sheet that edits one application profile: what it matches and each
// setting, with "As the general setting" for every one it leaves alone.
class ProfileEditor : public QWidget {
    Q_OBJECT
public:
    ProfileEditor(const AppProfile& profile, QList<PostProcessMode> modes, QWidget* parent = nullptr);

    // The profile as the fields say; none while it has no name or no class.
    std::optional<AppProfile> profile() const;

    // Opens the sheet over `anchor`; the edited profile when saved, none when cancelled.
    static QCoro::Task<std::optional<AppProfile>> edit(QWidget* anchor, QString title, AppProfile profile,
                                                       QList<PostProcessMode> modes);

signals:
    void validityChanged(bool valid);

private:
    QComboBox* choice(const QString& name, const QStringList& items, int current);

    AppProfile m_original;
    QList<PostProcessMode> m_modes;
    QLineEdit* m_name;
    QLineEdit* m_classes;
    QLineEdit* m_title;
    QComboBox* m_mode;
    QLineEdit* m_languages;
    QComboBox* m_delivery;
    QComboBox* m_chord;
    QComboBox* m_enter;
};
