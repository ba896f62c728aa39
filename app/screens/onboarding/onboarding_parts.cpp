/*
 * Builders that lay out the parts every onboarding page shares: a column with fixed margins, a
 * header made of an optional symbol, a title and a centred line, further centred wrapped lines,
 * and a scroll area that lets the page background show. Each builder parents its widgets to the
 * page and appends them to the given column in call order, so a page calls pageColumn first, then
 * addHeader, then adds its own content.
 */
#include "app/screens/onboarding/onboarding_parts.h"

#include <QBoxLayout>
#include <QScrollArea>

#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace onboarding {

QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    // Spacing is 0, so every gap between parts comes from the caller's explicit addSpacing calls.
    column->setContentsMargins(32, 8, 32, 24);
    column->setSpacing(0);
    return column;
}

TextLabel* addHeader(QVBoxLayout* column, QWidget* page, std::optional<Glyph> glyph, const QString& title,
                     const QString& line) {
    if (glyph) {
        column->addWidget(new GlyphView(*glyph, 56, ui::ColorRole::accent, true, page), 0, Qt::AlignHCenter);
        column->addSpacing(14);
    }
    auto* heading = new TextLabel(title, 24, ui::ColorRole::text, QFont::Bold, page);
    heading->setObjectName(u"pageTitle"_s);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(6);
    // The subtitle goes through addLine, so it gets the secondary-text colour and word wrap; its
    // object name lets it be looked up later.
    addLine(column, page, line, 14)->setObjectName(u"pageLine"_s);
    return heading;
}

TextLabel* addLine(QVBoxLayout* column, QWidget* page, const QString& text, int pixelSize,
                   ui::ColorRole role) {
    auto* label = new TextLabel(text, pixelSize, role, QFont::Normal, page);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

QScrollArea* scrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the widget resizable and the horizontal bar always off, the content is stretched to the
    // viewport width and only scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // setWidget() turns the content's fill on.
    content->setAutoFillBackground(false);
    return scroll;
}

}  // namespace onboarding
