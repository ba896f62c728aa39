#pragma once

#include <QWidget>

// A short note at the bottom of the window that goes away by itself
// ("Copied", "Saved"). It takes no clicks.
class Toast : public QWidget {
    Q_OBJECT
public:
    static Toast* show(QWidget* anchor, const QString& text, int durationMs = 2500);

    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Toast(QWidget* window, const QString& text);
    void place();

    QString m_text;
};
