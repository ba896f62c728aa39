#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

class QAudioSource;
class QIODevice;

// The live level of one input device for the settings: the peak of the last
// ~50 ms, falling back gently so the bar is readable. Holds the device only
// while watching, and lets go of it while a dictation captures.
class AudioLevelMeter : public QObject {
    Q_OBJECT
public:
    explicit AudioLevelMeter(QObject* parent = nullptr);
    ~AudioLevelMeter() override;

    // Watches the device with this id (empty: nothing). An absent device gives no level.
    void watch(const QString& deviceId);
    // Lets go of the device; the level drops to zero.
    void stop();

    QString deviceId() const { return m_deviceId; }
    // True while the device is open.
    bool isOpen() const { return m_source != nullptr; }
    // From 0 (silence) to 1 (full scale).
    double level() const { return m_level; }

signals:
    void levelChanged(double level);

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
