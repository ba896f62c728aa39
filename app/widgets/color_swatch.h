#pragma once

#include <QColor>
#include <QWidget>

// A small rounded square in one colour (a mode's colour in lists and menus).
class ColorSwatch : public QWidget {
public:
    ColorSwatch(const QColor& color, int side, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
