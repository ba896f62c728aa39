#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QStringList>
#include <QWidget>

// Geometry checks for screens shown in a small window.
namespace window_fit {

inline bool isControl(const QWidget* widget) {
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
        qobject_cast<const QLineEdit*>(widget))
        return true;
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label && !label->text().isEmpty();
}

inline QString describe(const QWidget* widget, const QRect& box, const QRect& area) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            name = '"' + label->text().left(30) + '"';
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            name = '"' + button->text().left(30) + '"';
    }
    return QStringLiteral("%1 %2 at %3,%4 %5x%6 leaves %7,%8 %9x%10")
        .arg(QString::fromLatin1(widget->metaObject()->className()), name)
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height())
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
}

// Every visible control of `window` (buttons, switches, sliders, fields and
// labels with text) that is cut by the window or by any widget it sits in.
// Inside a vertically scrolling area a control may lie above or below the
// viewport (it is reached by scrolling), but never beside it.
inline QStringList controlsOutside(QWidget* window) {
    QStringList faults;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !isControl(widget)) continue;
        QRect box(widget->mapTo(window, QPoint(0, 0)), widget->size());
        for (QWidget* area = widget->parentWidget(); area; area = area->parentWidget()) {
            const QRect bounds(area->mapTo(window, QPoint(0, 0)), area->size());
            const auto* scroll = qobject_cast<const QAbstractScrollArea*>(area->parentWidget());
            const bool scrolls = scroll && scroll->viewport() == area &&
                                 scroll->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            const bool besides = box.left() < bounds.left() || box.right() > bounds.right();
            const bool aboveOrBelow = box.top() < bounds.top() || box.bottom() > bounds.bottom();
            if (besides || (!scrolls && aboveOrBelow)) {
                faults << describe(widget, box, bounds);
                break;
            }
            if (scrolls) {
                box.setTop(qMax(box.top(), bounds.top()));
                box.setBottom(qMin(box.bottom(), bounds.bottom()));
                if (box.isEmpty()) break;  // scrolled out of view, not cut
            }
            if (area == window) break;
        }
    }
    return faults;
}

// Text shown by `window` that only a symbol or emoji font can draw: "other
// symbol" characters (⚙, ✓, ⌄, ✕ ...) and anything outside the basic plane
// (🔍). Where no such font is installed they come out as boxes; the app draws
// its symbols itself. Labels, buttons, fields (text and placeholder) and their
// actions are read, visible or not.
inline QStringList symbolFontText(QWidget* window) {
    const auto needsSymbolFont = [](const QString& text) {
        for (const QChar c : text) {
            if (c.isSurrogate() || c.category() == QChar::Symbol_Other) return true;
        }
        return false;
    };
    QStringList found;
    const auto note = [&](const QObject* owner, const QString& text) {
        if (needsSymbolFont(text))
            found << QStringLiteral("%1 %2: \"%3\"")
                         .arg(QString::fromLatin1(owner->metaObject()->className()), owner->objectName(),
                              text);
    };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (const QWidget* widget : widgets) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) note(label, label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) note(button, button->text());
        if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
            note(field, field->text());
            note(field, field->placeholderText());
        }
        for (const QAction* action : widget->actions()) note(action, action->text());
    }
    return found;
}

}  // namespace window_fit
