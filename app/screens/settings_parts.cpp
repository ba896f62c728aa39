/*
 * Holds the helpers the settings sections share: a set comparison of string lists, the titled
 * switch row, the wide button, layout clearing, an empty holder widget and a wrapper that turns
 * the hotkey monitor on or off.
 */
#include "app/screens/settings_parts.h"

#include <QBoxLayout>
#include <QSet>

#include "app/services/dictation/text_injector.h"
#include "app/widgets/text_label.h"
#include "app/widgets/toggle_switch.h"

namespace settings_ui {

bool sameSet(const QStringList& a, const QStringList& b) {
    // Order and repeats are ignored. For example, ["a", "a", "b"] equals ["b", "a"].
    return QSet<QString>(a.begin(), a.end()) == QSet<QString>(b.begin(), b.end());
}

QWidget* switchRow(const QString& title, const QString& detail, bool checked, const QString& name,
                   std::function<void(bool)> onChange, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new TextLabel(title, 13, ui::ColorRole::text, QFont::Medium, row);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    auto* sub = new TextLabel(detail, 11, ui::ColorRole::secondaryText, QFont::Normal, row);
    sub->setObjectName(name + QStringLiteral("Detail"));
    sub->setWordWrap(true);
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(row);
    toggle->setObjectName(name + QStringLiteral("Switch"));
    toggle->setChecked(checked);
    // The switch shows the stored value until the setter has returned.
    QObject::connect(toggle, &QAbstractButton::clicked, row, [toggle, checked, onChange](bool value) {
        // checked is the value captured when the row was built, so every click first snaps the
        // switch back to it. The new state shows only once the row is rebuilt with the stored
        // value.
        toggle->setChecked(checked);
        onChange(value);
    });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

FilledButton* wideButton(const QString& text, const QString& name, FilledButton::Style style,
                         QWidget* parent) {
    auto* button = new FilledButton(text, style, parent);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

void clearLayout(QLayout* layout) {
    // takeAt(0) returns null once the layout is empty, which ends the loop. Each layout item is
    // deleted here, and its widget later.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Off the tree at once, so nothing finds the old widget before it goes.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

QWidget* holder(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

QCoro::Task<> switchHotkeyMonitor(bool on) {
    // Any exception from either call is swallowed, so a caller's await always completes normally.
    try {
        if (on) {
            co_await TextInjector::enableHotkeyMonitor();
        } else {
            co_await TextInjector::disableHotkeyMonitor();
        }
    } catch (...) {
    }
}

}  // namespace settings_ui
