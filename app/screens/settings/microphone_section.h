#pragma once

#include <QCoroTask>
#include <QPointer>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/microphone_choice.h"

class AudioBackend;
class AudioLevelMeter;
class LevelBar;
class QListWidget;
class QListWidgetItem;
class QTimer;
class TextLabel;

// The microphones to record from, best first, with a live level of the one
// selected or under the pointer. The list follows devices as they come and go;
// the meter runs only while the section is on screen. The audio module is
// loaded when the section is first shown, not when it is built.
class MicrophoneSection : public SettingsSectionView {
    Q_OBJECT
public:
    explicit MicrophoneSection(SettingsContext context, QWidget* parent = nullptr);

    // The id of the device the meter listens to; empty when none.
    QString meteredId() const;
    // Null until the section is first shown, or when there is no audio module.
    AudioLevelMeter* meter() const { return m_meter; }

protected:
    void build(QVBoxLayout* column) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildList();
    void loadAudio();
    void fillList();
    void devicesChanged();
    QList<MicrophoneChoice> presentDevices() const;
    QList<MicrophoneChoice> checkedInOrder() const;
    void onItemChanged(QListWidgetItem* item);
    void move(int step);
    void watch(const QString& id);
    void watchCurrent();
    QCoro::Task<> _save(QList<MicrophoneChoice> choices);

    QList<MicrophoneChoice> _listed;
    QString _currentId;
    AudioBackend* m_audio = nullptr;
    QTimer* m_plugCheck = nullptr;
    QStringList m_presentIds;
    AudioLevelMeter* m_meter = nullptr;
    QPointer<QListWidget> m_list;
    QPointer<LevelBar> m_level;
    QPointer<TextLabel> m_levelCaption;
    bool m_filling = false;
};
