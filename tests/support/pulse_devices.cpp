/*
 * Creates test microphones on a running PulseAudio server through pactl. Each microphone is a null
 * sink whose monitor is remapped into a source with the given name. The module indexes pactl
 * prints are kept per name, so remove and the destructor can unload them. recordedSources reports
 * which sources are being captured, and sinePcm makes 16 kHz 16-bit little-endian sine samples to
 * play.
 */
#include "tests/support/pulse_devices.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QtEndian>
#include <cmath>
#include <optional>

namespace {

// Runs pactl; its standard output, or nothing when it failed.
std::optional<QString> pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A timeout, a crash or a non-zero exit all count as failure.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

PulseDevices::~PulseDevices() {
    while (!m_modules.isEmpty()) remove(m_modules.last().first);
}

bool PulseDevices::available() {
    return !qEnvironmentVariable("PULSE_RUNTIME_PATH").isEmpty() &&
           pactl({QStringLiteral("info")}).has_value();
}

QString PulseDevices::uniqueName(const QString& label) {
    // The process id keeps names apart from other test processes on the same server: label mic in
    // pid 4242 gives quillon_test_mic_4242.
    return QStringLiteral("quillon_test_%1_%2").arg(label).arg(QCoreApplication::applicationPid());
}

bool PulseDevices::addMicrophone(const QString& name, const QString& description) {
    const std::optional<QString> sink =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
               QStringLiteral("sink_name=%1").arg(sinkOf(name)),
               QStringLiteral("sink_properties=device.description=%1_in").arg(description)});
    if (!sink) return false;
    // The sink's module is recorded before the source is loaded, so if the remap fails the sink
    // can still be unloaded by remove.
    m_modules.append({name, {sink->trimmed()}});
    const std::optional<QString> source = pactl(
        {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
         QStringLiteral("master=%1.monitor").arg(sinkOf(name)), QStringLiteral("source_name=%1").arg(name),
         QStringLiteral("source_properties=device.description=%1").arg(description)});
    if (!source) return false;
    m_modules.last().second.append(source->trimmed());
    return true;
}

bool PulseDevices::remove(const QString& name) {
    for (qsizetype i = 0; i < m_modules.size(); ++i) {
        if (m_modules.at(i).first != name) continue;
        // Unloads in reverse load order, so the remap source goes before the sink it reads. The
        // call comes before && ok, so every index is tried even after a failure.
        QStringList indexes = m_modules.takeAt(i).second;
        bool ok = true;
        while (!indexes.isEmpty())
            ok = pactl({QStringLiteral("unload-module"), indexes.takeLast()}).has_value() && ok;
        return ok;
    }
    // No device with this name, so nothing is unloaded.
    return false;
}

QStringList PulseDevices::recordedSources() {
    QHash<QString, QString> names;  // source index → name
    const QString sources =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
            .value_or(QString());
    for (const QString& line : sources.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 2) names.insert(fields.at(0), fields.at(1));
    }
    // Short form: index, source index, client, driver, sample spec.
    QStringList recorded;
    const QString outputs =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
            .value_or(QString());
    for (const QString& line : outputs.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        // Field 1 is the source index; an index with no listed name is reported as the index
        // itself.
        if (fields.size() >= 2) recorded << names.value(fields.at(1), fields.at(1));
    }
    return recorded;
}

QByteArray sinePcm(double seconds, double amplitude, double frequency) {
    // 16000 samples per second, so 0.5 seconds gives 8000 samples, or 16000 bytes.
    const int count = int(seconds * 16000);
    QByteArray pcm(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const auto value =
            qint16(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / 16000)));
        qToLittleEndian(value, pcm.data() + 2 * i);
    }
    return pcm;
}
