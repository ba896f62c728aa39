/*
 * Provides three X11 host services: an accessibility check that always grants, a login item kept
 * as an XDG autostart desktop entry in the user's config directory, and a wake observer on
 * logind's PrepareForSleep signal on the system bus. The login item's enable picks a program,
 * quotes it through quotedExecArgument and writes the entry; isEnabled reads that same file back,
 * and disable deletes it. Every method of the login item goes through entryPath, so all three
 * agree on one file. observeWake stores its callback before subscribing, so the slot always finds
 * it in place.
 */
#include "host/platform/x11/desktop_services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace host::x11 {

// Only logs: isTrusted already answers true, so there is nothing for the user to grant.
void AlwaysTrusted::openSettings() {
    qDebug().noquote() << "ℹ️ Accessibility: nothing to grant on X11, synthetic input is always allowed";
}

// ---- login item ----

namespace {
// Desktop-entry Exec quoting: the whole argument in double quotes, with ", `, $
// and \ escaped; then the file's string escaping on top (so a backslash doubles).
QString quotedExecArgument(const QString& argument) {
    // First pass is the Exec quoting. Example: the argument C:\x gives C:\\x here (the backslash
    // escaped), then "C:\\x" once wrapped, then "C:\\\\x" after the backslashes are doubled below;
    // the file reader turns that back into "C:\\x" for the Exec parser.
    QString escaped;
    for (QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // A literal % must be doubled in Exec.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The quotes are added after escaping, so they are not escaped themselves.
    QString value = QLatin1Char('"') + escaped + QLatin1Char('"');
    // Backslashes are doubled before \n, \t and \r are written, so the backslashes of those
    // escapes are not doubled again.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Control characters become escapes so the whole Exec value stays on one line of the entry.
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return value;
}
}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString program) : _program(std::move(program)) {}

// isEnabled, enable and disable all use this one path under the writable generic config location.
QString XdgAutostartLoginItem::entryPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/quillon.desktop");
}

// A readable entry counts as enabled unless one of its lines turns it off; a missing or unreadable
// file counts as disabled. Lines are trimmed first, so surrounding spaces still match, but spaces
// around the = do not.
bool XdgAutostartLoginItem::isEnabled() {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::optional<QString> XdgAutostartLoginItem::enable() {
    const QString path = entryPath();
    // Creates the autostart directory when it is missing. Errors come back as a message;
    // std::nullopt means success.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return QStringLiteral("cannot create %1").arg(path);
    // An installed app runs behind a launcher that starts the local service
    // first; login must start it the same way.
    const QString launcher = qEnvironmentVariable("QUILLON_LAUNCHER");
    // Order of choice: the constructor's program, then the launcher variable only when it holds an
    // absolute path, then the running executable. Example: empty _program and a relative launcher
    // path give applicationFilePath.
    const QString program = !_program.isEmpty()                ? _program
                            : QFileInfo(launcher).isAbsolute() ? launcher
                                                               : QCoreApplication::applicationFilePath();
    // QSaveFile writes elsewhere and replaces the entry only on commit, so a failed write leaves
    // any earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return file.errorString();
    // The entry sets the GNOME enabled key to true, which is not one of the lines isEnabled treats
    // as disabled.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Quillon\n"
                              "Comment=Dictation anywhere\n"
                              "Exec=%1\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedExecArgument(program));
    file.write(entry.toUtf8());
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

// A missing entry already means disabled, so disabling twice reports no error.
std::optional<QString> XdgAutostartLoginItem::disable() {
    QFile file(entryPath());
    if (!file.exists()) return std::nullopt;
    if (!file.remove()) return file.errorString();
    return std::nullopt;
}

// ---- wake ----

LogindSystemEvents::LogindSystemEvents(QObject* parent) : QObject(parent) {}

void LogindSystemEvents::observeWake(std::function<void()> onWake) {
    _onWake = std::move(onWake);
    QDBusConnection bus = QDBusConnection::systemBus();
    // A missing bus or a failed subscription is only logged: the callback stays stored but is
    // never called.
    if (!bus.isConnected() ||
        !bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                     this, SLOT(prepareForSleep(bool)))) {
        qDebug().noquote()
            << "ℹ️ System wake: no logind on the system bus; wake events are not forwarded";
    }
}

// logind signals true before sleeping and false after resuming; only the resume reaches the
// callback.
void LogindSystemEvents::prepareForSleep(bool starting) {
    if (!starting && _onWake) _onWake();
}

}  // namespace host::x11
