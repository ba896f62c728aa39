#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

#include "app/widgets/glyph.h"

class QHBoxLayout;

// One row of a list or sidebar that is a single tap target: a leading glyph or
// colour swatch, the text cut with an ellipsis, and a mark of the current
// choice; or, with parts added, a row of other widgets. The current row is
// tinted, another one under the pointer or with the focus.
class ListRow : public QAbstractButton {
    Q_OBJECT
public:
    enum class Mark {
        none,
        check,        // a check-mark on the current row
        checkCircle,  // a filled circle with a check on the current row, an empty circle on the others
    };

    explicit ListRow(const QString& text = QString(), QWidget* parent = nullptr);

    void setGlyph(ui::Glyph glyph);
    // An invalid colour keeps the swatch's room empty (rows stay aligned).
    void setSwatch(const QColor& color, int side);
    void setMark(Mark mark);
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    // The row shows `part` and takes its clicks.
    void addPart(QWidget* part, int stretch = 0);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<ui::Glyph> m_glyph;
    std::optional<QColor> m_swatch;
    int m_swatchSide = 0;
    Mark m_mark = Mark::none;
    bool m_current = false;
    QHBoxLayout* m_parts = nullptr;
};
