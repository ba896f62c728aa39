#pragma once

#include <QIcon>
#include <QWidget>

#include "app/widgets/theme.h"

class QPainter;

// The app's own symbols, drawn with the painter: no font on every system has
// them all, and an emoji font turns them into boxes or colour pictures.
namespace ui {

enum class Glyph {
    shield,
    globe,
    keyboard,
    microphone,
    bubble,
    check,
    stop,
    search,
    gear,
    refresh,
    copy,
    cross,
    chevronDown,
    list,
    book,
    display,
    sparkle,
    holdDown,
    toggleArrows,
};

// Draws `glyph` in `ink`, fitted into the square centred in `box`.
void drawGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& ink);
// The glyph as an icon, e.g. for a line edit's action.
QIcon glyphIcon(Glyph glyph, const QColor& ink, int side);

// One glyph in a theme colour, optionally on a circle tinted with it.
class GlyphView : public QWidget {
    Q_OBJECT
public:
    GlyphView(Glyph glyph, int side, ColorRole role, bool circle = true, QWidget* parent = nullptr);
    void setGlyph(Glyph glyph, ColorRole role);
    Glyph glyph() const { return m_glyph; }
    ColorRole role() const { return m_role; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Glyph m_glyph;
    ColorRole m_role;
    bool m_circle;
};

}  // namespace ui
