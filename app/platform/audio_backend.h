#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class AudioLevelMeter;
class AudioRecorder;

// An audio input device as the app shows and stores it.
struct AudioInput {
    QString id;  // stable: the system's source name, kept in the preferences
    QString description;
};

// Microphones, capture and levels. Everything that needs Qt Multimedia sits in
// a module of its own (libquillon-audio), loaded the first time audio is
// needed: an idle app never maps it, nor the sound libraries behind it.
class AudioBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The module's backend, loading it on first use (on the calling thread, a
    // few milliseconds). Null when the module cannot be loaded: the reason is
    // logged and in loadError(). A failed load is tried again next time.
    static AudioBackend* get();
    // The backend if the module is loaded already; never loads it.
    static AudioBackend* ifLoaded();
    static QString loadError();

    // The input devices connected now, in the system's order.
    virtual QList<AudioInput> inputs() const = 0;
    // The connected device with this id.
    virtual std::optional<AudioInput> find(const QString& id) const = 0;
    // The device a dictation records from: the first of `priority` (ids, best
    // first) connected now, else the system default. None when the system has no input.
    virtual std::optional<AudioInput> choose(const QStringList& priority) const = 0;

    virtual std::unique_ptr<AudioRecorder> makeRecorder() = 0;
    virtual AudioLevelMeter* makeLevelMeter(QObject* parent) = 0;

signals:
    // Devices came or went. Not every change is signalled (see the settings' plug check).
    void inputsChanged();
};

// The module's one entry point, resolved by name.
using QuillonAudioBackendEntry = AudioBackend* (*)();
