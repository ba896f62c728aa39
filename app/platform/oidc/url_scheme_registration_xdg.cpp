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
           u"MimeType=x-scheme-handler/"_s +
           scheme.toLower() + u";\n"_s;
}

QString desktopFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + u'/' +
           QString::fromLatin1(kDesktopFileName);
}

QCoro::Task<bool> registerHandler(QString scheme, QString executablePath) {
    const QString entry = desktopEntry(scheme, executablePath);
    if (entry.isEmpty()) {
        qWarning().noquote() << u"⚠️ URL handler: cannot register the scheme \"%1\""_s.arg(scheme);
        co_return false;
    }
    const QString path = desktopFilePath();
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == entry.toUtf8()) co_return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        qWarning().noquote() << u"⚠️ URL handler: cannot write %1: %2"_s.arg(path, file.errorString());
        co_return false;
    }
    qInfo().noquote() << u"🔗 URL handler installed for %1:// (%2)"_s.arg(scheme.toLower(), path);

    const QString xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
    if (xdgMime.isEmpty()) co_return true;
    QProcess process;
    QStringList arguments;
    arguments.append(u"default"_s);
    arguments.append(QString::fromLatin1(kDesktopFileName));
    arguments.append(u"x-scheme-handler/"_s + scheme.toLower());
    auto started = co_await qCoro(process).start(xdgMime, arguments);
    if (!started) co_return true;
    const bool finished = co_await qCoro(process).waitForFinished(std::chrono::seconds(10));
    if (!finished || process.exitCode() != 0) {
        qWarning().noquote() << "⚠️ URL handler: xdg-mime could not set the default handler";
        if (!finished) process.kill();
    }
    co_return true;
}

}  // namespace url_scheme
