#pragma once

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/widgets/theme.h"

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class TextLabel;

// Pieces the onboarding pages share: their drawn symbols, the header every
// page starts with, and the hotkey as the ready and test pages show it.
namespace onboarding {

enum class Glyph { shield, globe, keyboard, microphone, bubble, check, stop, search };

// One symbol drawn with the painter (no font on this system has them all),
// optionally on a circle tinted with the symbol's colour.
class GlyphView : public QWidget {
    Q_OBJECT
public:
    GlyphView(Glyph glyph, int side, ui::ColorRole role, bool circle = true, QWidget* parent = nullptr);
    void setGlyph(Glyph glyph, ui::ColorRole role);
    Glyph glyph() const { return m_glyph; }
    ui::ColorRole role() const { return m_role; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Glyph m_glyph;
    ui::ColorRole m_role;
    bool m_circle;
};

// The page's column: margins, the header (symbol, title, line under it) and
// room below for the page's own content.
QVBoxLayout* pageColumn(QWidget* page);
TextLabel* addHeader(QVBoxLayout* column, QWidget* page, std::optional<Glyph> glyph, const QString& title,
                     const QString& line);
// A centred, wrapped line of secondary text.
TextLabel* addLine(QVBoxLayout* column, QWidget* page, const QString& text, int pixelSize = 14,
                   ui::ColorRole role = ui::ColorRole::secondaryText);

// A frameless vertical scroll area around `content` that lets the page's background show through.
QScrollArea* scrollArea(QWidget* content, QWidget* parent);

}  // namespace onboarding
