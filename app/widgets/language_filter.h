#pragma once

#include <QList>
#include <QWidget>

#include "app/global/languages.h"

class QLineEdit;

// The search over the supported languages, as both language pages show it: a
// field after the search glyph, with a clear button while there is a query.
class LanguageFilter : public QWidget {
    Q_OBJECT
public:
    explicit LanguageFilter(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QWidget* clearButton() const { return m_clear; }
    QString query() const;
    void setQuery(const QString& query);

    // The table's languages whose name or code contains `query` in any case
    // (not trimmed: a leading space is part of it), in table order.
    static QList<SupportedLanguage> matching(const QString& query);

signals:
    void queryChanged(const QString& query);

private:
    QLineEdit* m_field;
    QWidget* m_clear;
};
