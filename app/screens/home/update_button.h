#pragma once

#include <QAbstractButton>

// Checks for updates: a downward arrow in a circle; while an update is
// available it carries a small orange dot at its top right corner.
class UpdateButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit UpdateButton(QWidget* parent = nullptr);

    void setBadge(bool badge);
    bool hasBadge() const { return m_badge; }
    // Where the badge is drawn, in the button's coordinates.
    QRectF badgeRect() const;
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_badge = false;
    bool m_hovered = false;
};
