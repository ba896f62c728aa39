#pragma once

#include <QWidget>

// A thin horizontal bar filled in green to a level from 0 to 1.
class LevelBar : public QWidget {
    Q_OBJECT
public:
    explicit LevelBar(QWidget* parent = nullptr);
    void setLevel(double level);
    double level() const { return m_level; }
    QSize sizeHint() const override { return {200, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_level = 0;
};
