#include <QCoroProcess>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/platform/oidc/url_scheme_registration.h"

using namespace Qt::StringLiterals;

namespace url_scheme {

namespace {

constexpr auto kDesktopFileName = "quillon-url-handler.desktop";

// One Exec argument: quoted, with the characters the quoting reserves
// escaped, then escaped again as a desktop-entry string value; "%" doubled
// so it is not read as a field code.
QString quotedExecArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u"\\"_s, u"\\\\"_s);
    quoted.replace(u"%"_s, u"%%"_s);
    return u"\""_s + quoted + u"\""_s;
}

// Plain paths go unquoted: xdg-open without a desktop environment takes the
// first word of Exec as it stands, quotes included, and then finds no program.
QString execArgument(const QString& argument) {
    static const QRegularExpression plain(u"^[A-Za-z0-9/._+,@=:-]+$"_s);
    return plain.match(argument).hasMatch() ? argument : quotedExecArgument(argument);
}

bool hasControlCharacters(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) return true;
    }
    return false;
}

}  // namespace

bool isValidScheme(const QString& scheme) {
    static const QRegularExpression pattern(u"^[A-Za-z][A-Za-z0-9+.\\-]*$"_s);
    return pattern.match(scheme).hasMatch();
}

QString desktopEntry(const QString& scheme, const QString& executablePath) {
    if (!isValidScheme(scheme) || executablePath.isEmpty() || hasControlCharacters(executablePath) ||
        !QFileInfo(executablePath).isAbsolute())
        return {};
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name=Quillon\n"
           u"Comment=Completes the Quillon sign-in\n"
           u"Exec="_s +
           execArgument(executablePath) +
           u" %u\n"
           u"Terminal=false\n"
           u"NoDisplay=true\n"
           // KWin lets the program whose path is in Exec type through its fake
           // input; this entry is the one that names the app's own executable.
           u"X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"
           u"MimeType=x-scheme-handler/"_s +
           scheme.toLower() + u";\n"_s;
}

QString desktopFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + u'/' +
           QString::fromLatin1(kDesktopFileName);
}

namespace {

// Runs a desktop tool if it is installed; a missing or failing one is only logged.
QCoro::Task<> runTool(QString program, QStringList arguments) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        qWarning().noquote() << u"⚠️ URL handler: %1 is not installed"_s.arg(program);
        co_return;
    }
    QProcess process;
    auto started = co_await qCoro(process).start(path, arguments);
    if (!started) co_return;
    const bool finished = co_await qCoro(process).waitForFinished(std::chrono::seconds(10));
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << u"⚠️ URL handler: %1 failed"_s.arg(program);
        if (!finished) process.kill();
    }
}

// GIO and the desktop portal offer only handlers listed in the folder's
// mimeinfo.cache: a default alone is "No apps available" for a custom scheme.
bool listedInCache(const QString& applicationsDir, const QString& scheme) {
    QFile cache(applicationsDir + u"/mimeinfo.cache"_s);
    if (!cache.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = "x-scheme-handler/" + scheme.toLatin1() + '=';
    for (const QByteArray& line : cache.readAll().split('\n')) {
        if (line.startsWith(wanted) && line.contains(kDesktopFileName)) return true;
    }
    return false;
}

}  // namespace

QCoro::Task<bool> registerHandler(QString scheme, QString executablePath) {
    const QString entry = desktopEntry(scheme, executablePath);
    if (entry.isEmpty()) {
        qWarning().noquote() << u"⚠️ URL handler: cannot register the scheme \"%1\""_s.arg(scheme);
        co_return false;
    }
    const QString path = desktopFilePath();
    const QString applicationsDir = QFileInfo(path).absolutePath();
    const QString lowerScheme = scheme.toLower();
    bool unchanged = false;
    {
        QFile existing(path);
        unchanged = existing.open(QIODevice::ReadOnly) && existing.readAll() == entry.toUtf8();
    }
    if (unchanged && listedInCache(applicationsDir, lowerScheme)) co_return true;
    if (!unchanged) {
        QDir().mkpath(applicationsDir);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
            qWarning().noquote() << u"⚠️ URL handler: cannot write %1: %2"_s.arg(path,
                                                                                     file.errorString());
            co_return false;
        }
        qInfo().noquote() << u"🔗 URL handler installed for %1:// (%2)"_s.arg(lowerScheme, path);
    }

    // Lists built before the co_await: g++ 12 mishandles a braced list inside one.
    QStringList cacheArguments;
    cacheArguments.append(applicationsDir);
    co_await runTool(u"update-desktop-database"_s, cacheArguments);
    QStringList defaultArguments;
    defaultArguments.append(u"default"_s);
    defaultArguments.append(QString::fromLatin1(kDesktopFileName));
    defaultArguments.append(u"x-scheme-handler/"_s + lowerScheme);
    co_await runTool(u"xdg-mime"_s, defaultArguments);
    co_return true;
}

}  // namespace url_scheme
