#pragma once

#include <QObject>
#include <QString>

// The live level of one input device for the settings: the peak of the last
// ~50 ms, falling back gently so the bar is readable. Holds the device only
// while watching, and lets go of it while a dictation captures.
class AudioLevelMeter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Watches the device with this id (empty: nothing). An absent device gives no level.
    virtual void watch(const QString& deviceId) = 0;
    // Lets go of the device; the level drops to zero.
    virtual void stop() = 0;

    virtual QString deviceId() const = 0;
    // True while the device is open.
    virtual bool isOpen() const = 0;
    // From 0 (silence) to 1 (full scale).
    virtual double level() const = 0;

signals:
    void levelChanged(double level);
};
