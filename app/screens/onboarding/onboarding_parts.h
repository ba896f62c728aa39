#pragma once

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/widgets/glyph.h"
#include "app/widgets/theme.h"

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class TextLabel;

// Pieces the onboarding pages share: their drawn symbols, the header every
// page starts with, and the hotkey as the ready and test pages show it.
namespace onboarding {

using Glyph = ui::Glyph;

// The pages' symbols: the app's shared glyph view under the name the pages use.
class GlyphView : public ui::GlyphView {
public:
    using ui::GlyphView::GlyphView;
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
