#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QWidget>

// Screens under test in light and dark: Qt 6.4 reads the appearance from the
// palette, so dark is a dark application palette. Every picture goes to
// build/screenshots/ for a person to look at; tests assert single pixels only.
namespace screenshots {

inline QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::WindowText, QColor(0x1C, 0x1C, 0x1E));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::Text, QColor(0x1C, 0x1C, 0x1E));
    p.setColor(QPalette::Button, QColor(0xE5, 0xE5, 0xEA));
    p.setColor(QPalette::ButtonText, QColor(0x1C, 0x1C, 0x1E));
    p.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    return p;
}

inline QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1C, 0x1C, 0x1E));
    p.setColor(QPalette::WindowText, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::Base, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::AlternateBase, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::Text, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ButtonText, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    return p;
}

inline void setDark(bool dark) {
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
}

// Grabs the whole window of `widget` into build/screenshots/NAME.png and returns the image.
inline QImage save(QWidget* widget, const QString& name) {
    QWidget* window = widget->window();
    const QImage image = window->grab().toImage();
    const QString dir = QStringLiteral(QUILLON_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// The colour at the centre of `child`, read from a grab of its window (device pixels).
inline QColor centreColor(QWidget* child, const QImage& windowImage, QPoint offset = {}) {
    const QPoint at = child->mapTo(child->window(), child->rect().center() + offset);
    const qreal ratio = windowImage.devicePixelRatio();
    return windowImage.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
}

// Whether any pixel inside `child`'s area is close to `wanted` (text strokes are thin).
inline bool containsColor(QWidget* child, const QImage& windowImage, const QColor& wanted,
                          int tolerance = 40) {
    const QRect area(child->mapTo(child->window(), QPoint(0, 0)), child->size());
    const qreal ratio = windowImage.devicePixelRatio();
    for (int y = int(area.top() * ratio); y < int(area.bottom() * ratio); ++y) {
        for (int x = int(area.left() * ratio); x < int(area.right() * ratio); ++x) {
            const QColor c = windowImage.pixelColor(x, y);
            if (qAbs(c.red() - wanted.red()) + qAbs(c.green() - wanted.green()) +
                    qAbs(c.blue() - wanted.blue()) <=
                tolerance)
                return true;
        }
    }
    return false;
}

}  // namespace screenshots
