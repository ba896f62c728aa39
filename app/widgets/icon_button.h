#pragma once

#include <QAbstractButton>

class QPainter;

// A square button showing one symbol (e.g. "⚙", "←", "✕"), for top bars and rows.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit IconButton(const QString& symbol, int side = 28, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // What sits on the hover background: the symbol, in the secondary ink.
    virtual void paintGlyph(QPainter& painter, bool dark);
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_side;
    bool m_hovered = false;
};
