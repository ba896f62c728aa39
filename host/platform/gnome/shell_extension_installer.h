#pragma once

#include <QDBusConnection>
#include <QString>

namespace host::gnome {

// Puts our GNOME Shell extension (shipped inside the app) into the user's
// extensions folder and turns it on. A running shell reads new extensions only
// at login: one installed now is added to the enabled set and starts with the
// next login; one the shell already knows starts at once.
struct ExtensionInstall {
    enum class Result { Enabled, EnabledAtNextLogin, Failed };
    Result result = Result::Failed;
    // For the user: what happened and what is left to do.
    QString message;
};
ExtensionInstall installShellExtension(QDBusConnection bus = QDBusConnection::sessionBus());

// Where the extension's files go: $XDG_DATA_HOME/gnome-shell/extensions/<uuid>.
QString shellExtensionFolder();

}  // namespace host::gnome
