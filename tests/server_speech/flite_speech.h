#pragma once

// Speech a recogniser must understand, made on the spot, and how far what it
// heard is from what was said; shared by the speech tests and benchmarks.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace speechtest {

// `text` spoken by flite's `voice` as 16 kHz mono s16le PCM (files `name`.wav and
// `name`.raw in `dir`); empty when flite or sox failed.
inline QByteArray flitePcm(const QTemporaryDir& dir, const QString& text, const QString& voice,
                           const QString& name) {
    const QString wav = dir.filePath(name + QStringLiteral(".wav"));
    const QString raw = dir.filePath(name + QStringLiteral(".raw"));
    if (QProcess::execute(QStringLiteral("flite"), {QStringLiteral("-voice"), voice, QStringLiteral("-t"),
                                                    text, QStringLiteral("-o"), wav}) != 0 ||
        QProcess::execute(
            QStringLiteral("sox"),
            {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
             QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed"),
             QStringLiteral("-t"), QStringLiteral("raw"), raw}) != 0)
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Words to insert, delete or replace to turn `heard` into `said`.
inline int wordErrors(const QStringList& heard, const QStringList& said) {
    std::vector<int> row(size_t(said.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= heard.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= said.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] =
                std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (heard[i - 1] != said[j - 1])});
            diagonal = above;
        }
    }
    return row.back();
}

}  // namespace speechtest
