#pragma once

#include <QColor>
#include <QFrame>

// A rounded panel on the card background with a faint border; a highlighted
// card takes a tint and a border of its own (e.g. a selected option).
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    void setHighlight(const QColor& tint, const QColor& border, qreal borderWidth);
    void clearHighlight();
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    QColor m_border;
    qreal m_borderWidth = 1;
    qreal m_radius = 12;
};
