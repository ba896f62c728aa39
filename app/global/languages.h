#pragma once

#include <QList>
#include <QString>

// One language the speech service can be told to expect.
struct SupportedLanguage {
    QString code;  // what is stored as a language hint and sent to the speech service
    QString name;  // English display name, only shown
};

// Every supported language in display order.
const QList<SupportedLanguage>& supportedLanguages();

// The English name of a code, or the code itself when it is not in the table.
QString languageName(const QString& code);
