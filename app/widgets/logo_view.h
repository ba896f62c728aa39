#pragma once

#include <QPixmap>
#include <QWidget>

// The app logo from the bundled assets, at a fixed size with rounded corners.
class LogoView : public QWidget {
    Q_OBJECT
public:
    explicit LogoView(int side = 88, qreal radius = 22, QWidget* parent = nullptr);

    // The bundled logo (":/assets/logo.png"); null if the resource is missing.
    static QPixmap logo();
    // A PNG from the bundled assets, read by Qt's own PNG reader. A plain QPixmap(path)
    // first loads every image-format plugin (and Qt Svg with them) to ask each one.
    static QPixmap bundledPng(const QString& resource);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};
