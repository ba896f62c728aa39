#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QPalette;
class QRect;
class QWidget;

// The app's look: the system's colours for light and dark appearance and the
// fonts every screen shares. Qt 6.4 has no colour-scheme API, so the
// appearance is read from the palette: a dark window colour means dark.
namespace ui {

enum class ColorRole {
    accent,         // selection, primary actions (the system blue)
    success,        // green
    warning,        // orange
    error,          // red: errors, a running recording
    text,           // primary text
    secondaryText,  // captions, bylines
    faintText,      // hints, placeholders
    cardBackground,
    border,
    barrier,  // the dimming behind a dialog
};

bool isDark(const QPalette& palette);
bool isDark(const QWidget* widget);
QColor color(ColorRole role, bool dark);
QColor color(ColorRole role, const QWidget* widget);

// `color` at `alpha` (0..1) opacity, for tints.
QColor withAlpha(QColor color, double alpha);

// Sizes are in logical pixels, the same unit as widget geometry.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospaceFont(int pixelSize, QFont::Weight weight = QFont::Medium);

// Makes the system blue the palette's highlight, link and accent colour for
// the current appearance. Safe to call again after every palette change.
void applyPrimaryColor(QWidget* root);

// A mode's colorHex as a colour: trim, drop one leading "#", six digits are
// taken as opaque, then the number is ARGB; anything unreadable is indigo.
QColor parseColorHex(const QString& text);

// The full-screen backdrop of onboarding and settings: one vertical gradient.
void paintScreenBackground(QPainter& painter, const QRect& rect, bool dark);

}  // namespace ui
