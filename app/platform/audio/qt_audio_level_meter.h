#pragma once

#include <QPointer>
#include <deque>

#include "app/platform/audio_level_meter.h"

class QAudioSource;
class QIODevice;

// The level meter on a Qt Multimedia capture of the watched device.
class QtAudioLevelMeter : public AudioLevelMeter {
    Q_OBJECT
public:
    explicit QtAudioLevelMeter(QObject* parent = nullptr);
    ~QtAudioLevelMeter() override;

    void watch(const QString& deviceId) override;
    void stop() override;
    QString deviceId() const override { return m_deviceId; }
    bool isOpen() const override { return m_source != nullptr; }
    double level() const override { return m_level; }

private:
    void open();
    void close();
    void readAvailable();
    void setLevel(double level);

    QString m_deviceId;
    QAudioSource* m_source = nullptr;
    QPointer<QIODevice> m_io;
    // Peaks of recent reads with their length in samples, newest last.
    std::deque<std::pair<double, int>> m_recent;
    double m_level = 0;
};
