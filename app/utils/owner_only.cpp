#include "app/utils/owner_only.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

bool owner_only::ensureFolder(const QString& path) {
    QStringList missing;
    // Climbs from the absolute path to its first existing ancestor, collecting the missing folders
    // top-down.
    for (QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); !QFileInfo::exists(at);
         at = QFileInfo(at).absolutePath())
        missing.prepend(at);
    for (const QString& made : std::as_const(missing)) {
        // Each new folder is restricted right after it is made; a failed mkdir stops here, leaving
        // earlier folders in place.
        if (!QDir().mkdir(made)) return false;
        QFile::setPermissions(made, folder);
    }
    return QFileInfo(path).isDir() && QFile::setPermissions(path, folder);
}
