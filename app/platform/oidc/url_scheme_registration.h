#pragma once

#include <QCoroTask>
#include <QString>

// Makes this executable the current user's handler for `scheme://` URLs, so
// the browser hands the sign-in redirect back to the app.
namespace url_scheme {

// RFC 3986 scheme: a letter, then letters, digits, "+", "-" or ".".
bool isValidScheme(const QString& scheme);

// The per-user desktop entry that declares the handler; empty when the
// scheme or the path cannot be written into one safely.
QString desktopEntry(const QString& scheme, const QString& executablePath);

// Where the entry is installed (the user's applications directory).
QString desktopFilePath();

// Writes the entry when it differs from the installed one and then makes it
// the default handler (xdg-mime, when present). False when the scheme or
// path is unusable or the file cannot be written; never blocks the UI.
QCoro::Task<bool> registerHandler(QString scheme, QString executablePath);

}  // namespace url_scheme
