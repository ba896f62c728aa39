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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};
