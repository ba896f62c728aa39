#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Microphones made on the test session's PulseAudio: a source remapped from a
// null sink's monitor (Qt lists no monitors as inputs), so whatever is played
// into the sink is what the microphone hears. Names carry the process id, so
// tests that run side by side never share a device. Modules still loaded go
// with the object.
class PulseDevices {
public:
    PulseDevices() = default;
    ~PulseDevices();
    PulseDevices(const PulseDevices&) = delete;
    PulseDevices& operator=(const PulseDevices&) = delete;

    // Whether the session has a PulseAudio to talk to (with-test-session.sh starts one).
    static bool available();

    // A unique source name for `label`.
    static QString uniqueName(const QString& label);
    // The sink whose sound the microphone `name` hears.
    static QString sinkOf(const QString& name) { return name + QStringLiteral("_in"); }

    // Plugs in the microphone `name` (its id to Qt), shown as `description`; false when pactl refuses.
    bool addMicrophone(const QString& name, const QString& description);
    // Unplugs it.
    bool remove(const QString& name);

    // The names of the sources that are being recorded from now, one per recording stream.
    static QStringList recordedSources();

private:
    QList<QPair<QString, QStringList>> m_modules;  // microphone name, module indexes (last loaded last)
};

// Raw 16 kHz mono s16le sine for `seconds`, at `amplitude` of full scale.
QByteArray sinePcm(double seconds, double amplitude, double frequency = 440);
