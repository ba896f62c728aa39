#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class LinkButton;
class TextLabel;

// "History · Usage history · + Words · 3" and under it "Languages: English, German", centred.
class ShortcutLine : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutLine(QWidget* parent = nullptr);

    // "Words · {count}" with terms, else "Add word".
    static QString vocabularyText(int termCount);
    // "Languages: {names}", or "Languages: no language hint" without any.
    static QString languagesText(const QStringList& names);

    void setVocabulary(int termCount);
    void setLanguages(const QStringList& names);
    QString vocabularyLinkText() const;
    QString languagesLineText() const;

signals:
    void historyClicked();
    void usageHistoryClicked();
    void vocabularyClicked();

private:
    LinkButton* m_vocabulary;
    TextLabel* m_languages;
    int m_termCount = 0;
};
