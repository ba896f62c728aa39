#pragma once

#include <QLabel>

#include "app/widgets/theme.h"

// A label in one of the theme's text colours; it picks the light or dark
// shade again whenever the palette changes.
class TextLabel : public QLabel {
    Q_OBJECT
public:
    TextLabel(const QString& text, int pixelSize, ui::ColorRole role = ui::ColorRole::text,
              QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

    void setColorRole(ui::ColorRole role);
    ui::ColorRole colorRole() const { return m_role; }
    // One line cut with an ellipsis where it does not fit (e.g. Qt::ElideMiddle
    // for a path) instead of clipped; the full text is the tooltip.
    void setElideMode(Qt::TextElideMode mode);
    void setText(const QString& text);
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    ui::ColorRole m_role;
    Qt::TextElideMode m_elide = Qt::ElideNone;
};
