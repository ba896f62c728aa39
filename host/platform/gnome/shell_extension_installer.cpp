/*
 * Copies the extension's two bundled files from the Qt resources into the user's extensions
 * folder, then tries to turn the extension on. It first asks the running shell over D-Bus. If that
 * fails, it appends the uuid to the `enabled-extensions` gsettings key, so the extension starts at
 * the next login. Each helper fills a problem string that ends up in the message for the user. The
 * result stays Failed unless one of the two enabling steps succeeds.
 */
#include "host/platform/gnome/shell_extension_installer.h"

#include <QDBusMessage>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "host/platform/gnome/shell_extension_shortcuts.h"

namespace host::gnome {

namespace {

// Read from the ":/gnome-shell-extension/" resource prefix and written into the folder under the
// same names.
const QStringList kFiles = {QStringLiteral("metadata.json"), QStringLiteral("extension.js")};

// Creates the folder with its parents, then copies each file. The first failure sets `*problem`
// and stops, and any files already written stay in place.
bool copyFiles(const QString& folder, QString* problem) {
    if (!QDir().mkpath(folder)) {
        *problem = QStringLiteral("could not create %1").arg(folder);
        return false;
    }
    for (const QString& name : kFiles) {
        QFile source(QStringLiteral(":/gnome-shell-extension/%1").arg(name));
        QSaveFile target(QDir(folder).filePath(name));
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // read or write never leaves a half-written file behind.
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly) ||
            target.write(source.readAll()) < 0 || !target.commit()) {
            *problem = QStringLiteral("could not write %1").arg(target.fileName());
            return false;
        }
    }
    return true;
}

// The shell's own call: true once the extension runs (false for one it has not read yet).
bool enableInShell(QDBusConnection bus) {
    // Blocks for up to 5 seconds. A timeout, an error reply or a reply without arguments all give
    // false.
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("EnableExtension"));
    message << shell_extension::uuid;
    const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

// Runs gsettings synchronously for up to 5 seconds. `ok` is set only for a normal exit with code
// 0; the trimmed output is returned either way.
QString gsettings(const QStringList& arguments, bool* ok) {
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    *ok = process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
          process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Adds the uuid to org.gnome.shell's enabled-extensions (a GVariant string list).
bool enableAtLogin(QString* problem) {
    bool ok = false;
    const QString current = gsettings({"get", "org.gnome.shell", "enabled-extensions"}, &ok);
    if (!ok) {
        *problem = QStringLiteral("gsettings could not read the enabled extensions");
        return false;
    }
    const QString quoted = QStringLiteral("'%1'").arg(shell_extension::uuid);
    // Already enabled: the quoted uuid appears somewhere in the printed list, so nothing is
    // written.
    if (current.contains(quoted)) return true;
    // "@as []" or "['a', 'b']"
    const qsizetype open = current.indexOf(QLatin1Char('['));
    const qsizetype close = current.lastIndexOf(QLatin1Char(']'));
    if (open < 0 || close < open) {
        *problem = QStringLiteral("unexpected enabled-extensions value %1").arg(current);
        return false;
    }
    // The text between the first '[' and the last ']'; for "@as []" this is empty.
    const QString items = current.mid(open + 1, close - open - 1).trimmed();
    // "['a@x']" gives items "'a@x'" and becomes "['a@x', '<uuid>']"; "@as []" becomes
    // "['<uuid>']".
    const QString updated = QStringLiteral("[%1%2]").arg(items.isEmpty() ? QString() : items + ", ", quoted);
    gsettings({"set", "org.gnome.shell", "enabled-extensions", updated}, &ok);
    if (!ok) *problem = QStringLiteral("gsettings could not enable the extension");
    return ok;
}

}  // namespace

// The first writable GenericDataLocation, normally $XDG_DATA_HOME, followed by the shell's
// extensions path and the uuid.
QString shellExtensionFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("gnome-shell/extensions/") + shell_extension::uuid);
}

ExtensionInstall installShellExtension(QDBusConnection bus) {
    ExtensionInstall install;
    QString problem;
    // Without the files nothing is enabled, and the result stays Failed.
    if (!copyFiles(shellExtensionFolder(), &problem)) {
        install.message = QStringLiteral("The GNOME extension could not be installed: %1.").arg(problem);
        qWarning().noquote() << "⚠️ " + install.message;
        return install;
    }
    // The shell is asked only over a connected bus. It answers false for an extension it has not
    // read yet, and gsettings then covers the next login.
    if (bus.isConnected() && enableInShell(bus)) {
        install.result = ExtensionInstall::Result::Enabled;
        install.message = QStringLiteral("The GNOME extension is on: the hotkeys work in every application.");
    } else if (enableAtLogin(&problem)) {
        install.result = ExtensionInstall::Result::EnabledAtNextLogin;
        install.message = QStringLiteral(
            "The GNOME extension is installed. GNOME starts new extensions at login: log out and back in "
            "once, and the hotkeys work in every application.");
    } else {
        // The files are in place but the result stays Failed; the message carries the gsettings
        // problem.
        install.message = QStringLiteral(
                              "The GNOME extension is installed but could not be turned on (%1). Turn on "
                              "\"Quillon hotkeys\" in GNOME's Extensions app.")
                              .arg(problem);
    }
    qDebug().noquote() << "🧩 " + install.message;
    return install;
}

}  // namespace host::gnome
