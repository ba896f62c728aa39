#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QPainter>
#include <QWidget>
#include <functional>

#include "app/widgets/filled_button.h"
#include "app/widgets/theme.h"

class QLayout;

// Pieces the settings sections share: rules, the switch row and the wide button.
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
// Turns the hotkey monitor off while a capture dialog is open, and on again after;
// a failure of either call changes nothing.
QCoro::Task<> switchHotkeyMonitor(bool on);

}  // namespace settings_ui
