#include "app/platform/own_library_dir.h"

#include <dlfcn.h>

#include <QFileInfo>

QString ownLibraryDir() {
    Dl_info info{};
    // Any address inside this library names the file it came from.
    if (dladdr(reinterpret_cast<const void*>(&ownLibraryDir), &info) == 0 || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}
