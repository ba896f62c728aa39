#pragma once

#include "app/widgets/icon_button.h"

// Checks for updates: a downward arrow in a circle; while an update is
// available it carries a small orange dot at its top right corner.
class UpdateButton : public IconButton {
    Q_OBJECT
public:
    explicit UpdateButton(QWidget* parent = nullptr);

    void setBadge(bool badge);
    bool hasBadge() const { return m_badge; }
    // Where the badge is drawn, in the button's coordinates.
    QRectF badgeRect() const;

protected:
    void paintGlyph(QPainter& painter, bool dark) override;

private:
    bool m_badge = false;
};
