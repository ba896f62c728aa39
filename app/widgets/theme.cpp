/*
 * Maps each colour role to a fixed light and dark colour and judges the appearance from the
 * palette's window lightness. It also provides font helpers, the accent palette setup, hex colour
 * parsing and the screen backdrop gradient. Every function works only on its arguments; the one
 * static is parseColorHex's fallback colour.
 */
#include "app/widgets/theme.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <cctype>

namespace ui {

bool isDark(const QPalette& palette) {
    // Lightness runs 0 to 255; under 128 is dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

bool isDark(const QWidget* widget) {
    // A null widget counts as light.
    return widget && isDark(widget->palette());
}

QColor color(ColorRole role, bool dark) {
    switch (role) {
        case ColorRole::accent:
            return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
        case ColorRole::success:
            return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
        case ColorRole::warning:
            return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
        case ColorRole::error:
            return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
        case ColorRole::text:
            return dark ? QColor(0xF2, 0xF2, 0xF7) : QColor(0x1C, 0x1C, 0x1E);
        case ColorRole::secondaryText:
            return dark ? QColor(0xAE, 0xAE, 0xB2) : QColor(0x63, 0x63, 0x66);
        case ColorRole::faintText:
            return dark ? QColor(0x8E, 0x8E, 0x93) : QColor(0x8E, 0x8E, 0x93);
        case ColorRole::cardBackground:
            return dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xFF, 0xFF, 0xFF);
        case ColorRole::border:
            return dark ? QColor(0x48, 0x48, 0x4A) : QColor(0xD1, 0xD1, 0xD6);
        case ColorRole::barrier:
            return dark ? QColor(0, 0, 0, 140) : QColor(0, 0, 0, 90);
    }
    // Reached only for a value outside the enum; gives an invalid QColor.
    return {};
}

QColor color(ColorRole role, const QWidget* widget) {
    return color(role, isDark(widget));
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospaceFont(int pixelSize, QFont::Weight weight) {
    // Starts from the system fixed-width font so the family follows the platform; only size and
    // weight are overridden.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

void applyPrimaryColor(QWidget* root) {
    QPalette palette = root->palette();
    const QColor accent = color(ColorRole::accent, isDark(palette));
    // Returning early when both entries already match avoids setPalette, which would send yet
    // another palette change.
    if (palette.color(QPalette::Highlight) == accent && palette.color(QPalette::Link) == accent) return;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::Link, accent);
        // Only the Active and Inactive groups change; the Disabled group keeps the system colours.
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    root->setPalette(palette);
}

QColor parseColorHex(const QString& text) {
    static const QColor fallback(0x3F, 0x51, 0xB5);
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
    // Six digits get an opaque alpha: "#336699" becomes "FF336699", read as 0xFF336699. Other
    // lengths up to eight are read as they are, so "FFF" is 0x00000FFF, fully transparent.
    if (hex.size() == 6) hex.prepend(QStringLiteral("FF"));
    // Only hex digits: toUInt would also take a "0x" prefix or a sign.
    if (hex.isEmpty() || hex.size() > 8) return fallback;
    for (const QChar c : hex) {
        // Non-ASCII characters are refused even when their Latin-1 byte would pass isxdigit.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7f) return fallback;
    }
    bool ok = false;
    // At most eight hex digits, so the value fits in an unsigned int.
    const uint argb = hex.toUInt(&ok, 16);
    if (!ok) return fallback;
    return QColor::fromRgba(argb);
}

void paintScreenBackground(QPainter& painter, const QRect& rect, bool dark) {
    QLinearGradient gradient(0, rect.top(), 0, rect.bottom());
    gradient.setColorAt(0, dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(Qt::white));
    gradient.setColorAt(1, dark ? QColor(0x1A, 0x1A, 0x1A) : QColor(0xEC, 0xEC, 0xEC));
    painter.fillRect(rect, gradient);
}

}  // namespace ui
