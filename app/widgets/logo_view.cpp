/*
 * Shows the bundled logo scaled into a fixed square and clipped to a rounded rectangle. The pixmap
 * is decoded on the first call to logo() and then shared by every view.
 */
#include "app/widgets/logo_view.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

LogoView::LogoView(int side, qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
    setObjectName(QStringLiteral("logo"));
    setFixedSize(side, side);
}

QPixmap LogoView::logo() {
    // The function-local static is initialised once, on first use, and C++ makes that
    // initialisation thread-safe.
    static const QPixmap pixmap = bundledPng(QStringLiteral(":/assets/logo.png"));
    return pixmap;
}

QPixmap LogoView::bundledPng(const QString& resource) {
    QImageReader reader(resource, "png");
    // With auto-detection off, the reader uses the given "png" format instead of probing the data.
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

void LogoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(clip);
    // drawPixmap scales the image to the widget's square, and the clip path rounds its corners.
    painter.drawPixmap(rect(), logo());
}
