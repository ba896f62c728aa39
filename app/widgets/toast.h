#pragma once

#include <QString>

class QWidget;

// A short message over a screen: a small dark rounded box, centred near the
// bottom, gone after two seconds. Toasts do not queue; a new one lies on top.
namespace toast {

inline constexpr int durationMs = 2000;

// Shows `message` over `screen`; without a screen to draw on it is printed instead.
void show(QWidget* screen, const QString& message);

}  // namespace toast
