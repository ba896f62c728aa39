#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A small activity indicator: an arc that turns while the widget is shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 20, QWidget* parent = nullptr);

    // Draws in this colour instead of the theme's secondary text colour.
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QColor m_color;
    QTimer* m_timer;
};
