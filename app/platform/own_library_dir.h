#pragma once

#include <QString>

// The folder libquillon-app was loaded from (the build tree's app folder, or
// the installed private library folder); empty if the system cannot tell.
QString ownLibraryDir();
