#pragma once

#include <QAbstractButton>
#include <optional>

#include "app/widgets/glyph.h"

class QPainter;

// A square button showing one of the app's glyphs, for top bars and rows.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit IconButton(ui::Glyph glyph, int side = 28, QWidget* parent = nullptr);
    // No glyph: a subclass paints its own (paintGlyph).
    explicit IconButton(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // What sits on the hover background: the glyph, in the secondary ink.
    virtual void paintGlyph(QPainter& painter, bool dark);
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<ui::Glyph> m_glyph;
    int m_side;
    bool m_hovered = false;
};
