#pragma once

#include <QString>
#include <functional>

#include "app/widgets/card.h"
#include "app/widgets/glyph.h"

class QVariantAnimation;
class TextLabel;

// A large selectable option (e.g. hold or toggle): an icon tile, a title with
// an optional "Default" badge, a subtitle and a description, and a check
// circle at the right. The whole card is one tap target.
// The tile glyph of the hold and toggle cards, the same on every screen.
ui::Glyph modeIcon(bool hold);

class ModeCard : public Card {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString subtitle;
        QString description;
        ui::Glyph icon = ui::Glyph::keyboard;  // drawn in the tile
        bool selected = false;
        bool isDefault = false;
    };

    ModeCard(Options options, std::function<void()> onTap, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_options.selected; }
    bool isDefault() const { return m_options.isDefault; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    Options m_options;
    std::function<void()> m_onTap;
    QWidget* m_tile;
    TextLabel* m_subtitle;
    QWidget* m_check;
    QVariantAnimation* m_animation;
    // 0 = not selected, 1 = selected; animates in between.
    double m_progress;
};
