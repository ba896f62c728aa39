#pragma once

#include <QAbstractButton>
#include <QPainter>
#include <QWidget>
#include <functional>

#include "app/widgets/filled_button.h"
#include "app/widgets/theme.h"

class QLayout;

// Pieces the settings sections share: the sidebar row, rules, the switch row
// and the wide button.
namespace settings_ui {

inline constexpr int kSidebarWidth = 180;

// A thin vertical or horizontal rule in the border colour.
class Divider : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget* parent = nullptr) : QWidget(parent) {
        if (orientation == Qt::Vertical) {
            setFixedWidth(1);
        } else {
            setFixedHeight(1);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ui::color(ui::ColorRole::border, this));
    }
};

// One sidebar entry: icon and label; the current one is tinted and bolder.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(const QString& icon, const QString& label, bool current, QWidget* parent)
        : QAbstractButton(parent), m_icon(icon), m_current(current) {
        setText(label);
        setToolTip(label);
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFont(ui::font(13, current ? QFont::DemiBold : QFont::Normal));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::isDark(this);
        const QColor accent = ui::color(ui::ColorRole::accent, dark);
        if (m_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::withAlpha(accent, dark ? 0.28 : 0.12));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 7, 7);
        }
        painter.setFont(ui::font(14));
        painter.setPen(m_current ? accent : ui::color(ui::ColorRole::secondaryText, dark));
        if (width() < kSidebarWidth / 2) {
            painter.drawText(rect(), Qt::AlignCenter, m_icon);
            return;
        }
        painter.drawText(QRect(8, 0, 24, height()), Qt::AlignCenter, m_icon);
        painter.setFont(font());
        painter.setPen(ui::color(ui::ColorRole::text, dark));
        painter.drawText(QRect(38, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString m_icon;
    bool m_current;
};

// A full-width row of a label over a detail line with a control at the right.
QWidget* switchRow(const QString& title, const QString& detail, bool checked, const QString& name,
                   std::function<void(bool)> onChange, QWidget* parent);
FilledButton* wideButton(const QString& text, const QString& name, FilledButton::Style style,
                         QWidget* parent);
// Takes every item out of `layout`; their widgets leave the tree at once and are deleted later.
void clearLayout(QLayout* layout);
// The same entries, in any order.
bool sameSet(const QStringList& a, const QStringList& b);
// An empty widget with a margin-less column, to hold a part that is rebuilt on its own.
QWidget* holder(QWidget* parent);

}  // namespace settings_ui
