/*
 * Finds the nearest QStackedWidget page that encloses a widget, and pushes new pages onto that
 * stack or pops a page off it.
 */
#include "app/screens/navigation.h"

#include <QStackedWidget>

namespace navigation {

namespace {

// The stack and the page of it that holds `widget`.
QStackedWidget* stackOf(QWidget* widget, QWidget** page) {
    // Walks up from widget through its parents. The first ancestor that is itself a page of a
    // stack wins, so a widget inside nested stacks resolves to the inner one.
    for (QWidget* child = widget; child; child = child->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget())) {
            if (stack->indexOf(child) >= 0) {
                *page = child;
                return stack;
            }
        }
    }
    return nullptr;
}

}  // namespace

bool push(QWidget* from, QWidget* page) {
    QWidget* current = nullptr;
    QStackedWidget* stack = stackOf(from, &current);
    if (!stack) {
        // The page's ownership passes in: with no stack, the page is deleted rather than left
        // unowned.
        delete page;
        return false;
    }
    stack->addWidget(page);
    stack->setCurrentWidget(page);
    return true;
}

void pop(QWidget* page) {
    QWidget* current = nullptr;
    QStackedWidget* stack = stackOf(page, &current);
    // Only a widget that is itself a page of its nearest stack is removed; a child of a page does
    // nothing.
    if (!stack || current != page) return;
    stack->removeWidget(page);
    page->deleteLater();
    // The last remaining page becomes current: with pages A, B, C and C popped, B at index 1
    // shows.
    if (stack->count() > 0) stack->setCurrentIndex(stack->count() - 1);
}

}  // namespace navigation
