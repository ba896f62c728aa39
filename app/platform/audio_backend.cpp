#include "app/platform/audio_backend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLibrary>

#include "app/platform/own_library_dir.h"

using namespace Qt::StringLiterals;

namespace {

AudioBackend* g_backend = nullptr;
QString g_loadError;

// Where the module may be: beside libquillon-app (build tree and installed
// layout alike), else beside the program. QUILLON_AUDIO_MODULE_DIR replaces them all.
QStringList searchDirs() {
    const QString forced = qEnvironmentVariable("QUILLON_AUDIO_MODULE_DIR");
    if (!forced.isEmpty()) return {forced};
    QStringList dirs;
    const QString own = ownLibraryDir();
    if (!own.isEmpty()) dirs << own;
    if (QCoreApplication::instance()) {
        const QString program = QCoreApplication::applicationDirPath();
        dirs << program << program + u"/lib"_s;
    }
    dirs.removeDuplicates();
    return dirs;
}

AudioBackend* load() {
    QElapsedTimer clock;
    clock.start();
    QStringList failures;
    for (const QString& dir : searchDirs()) {
        // QLibrary adds the platform's prefix and suffix (libquillon-audio.so).
        QLibrary library(QDir(dir).filePath(u"quillon-audio"_s));
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        const auto entry =
            reinterpret_cast<QuillonAudioBackendEntry>(library.resolve("quillon_audio_backend"));
        AudioBackend* backend = entry ? entry() : nullptr;
        if (!backend) {
            failures << u"%1: no audio backend in it"_s.arg(library.fileName());
            library.unload();
            continue;
        }
        // Stays loaded for the rest of the process: the backend lives in it.
        qInfo().noquote() << u"🔊 Audio module loaded from %1 in %2 ms"_s.arg(library.fileName())
                                 .arg(clock.nsecsElapsed() / 1e6, 0, 'f', 1);
        return backend;
    }
    g_loadError = u"The audio module (libquillon-audio) could not be loaded: %1"_s.arg(
        failures.isEmpty() ? u"nowhere to look"_s : failures.join(u"; "_s));
    qWarning().noquote() << u"❌ %1"_s.arg(g_loadError);
    return nullptr;
}

}  // namespace

AudioBackend* AudioBackend::get() {
    if (!g_backend) g_backend = load();
    return g_backend;
}

AudioBackend* AudioBackend::ifLoaded() {
    return g_backend;
}

QString AudioBackend::loadError() {
    return g_loadError;
}
