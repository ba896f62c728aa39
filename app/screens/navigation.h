#pragma once

class QWidget;

// Pages pushed over the current screen: the nearest stack of pages (the
// root, or a test's own stack) holding `from` gets the new page on top.
namespace navigation {

// False when `from` is on no stack; the page is then deleted.
bool push(QWidget* from, QWidget* page);
// Takes `page` off its stack and deletes it later; the page below shows again.
void pop(QWidget* page);

}  // namespace navigation
