#pragma once

#include <QString>
#include <QWidget>

class Chip;
class TextLabel;

// The main hotkey as a chip and how it is used: "hold to talk" or "to start/stop".
class HotkeyLine : public QWidget {
    Q_OBJECT
public:
    static inline const QString holdText = QStringLiteral("hold to talk");
    static inline const QString toggleText = QStringLiteral("to start/stop");

    explicit HotkeyLine(QWidget* parent = nullptr);

    // `symbols` is the hotkey in symbol form ("⌃⌥K").
    void setHotkey(const QString& symbols, bool holdMode);
    QString hotkeyText() const;
    QString usageText() const;

private:
    Chip* m_chip;
    TextLabel* m_usage;
};
