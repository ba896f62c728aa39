/*
 * Toast::show attaches a note to the anchor's top-level window as a direct child, deletes any
 * toast already there, and schedules deletion after durationMs. Size and position are computed
 * once in the constructor from the text and the window size. The note is not placed again when the
 * window resizes.
 */
#include "app/widgets/toast.h"

#include <QPainter>
#include <QTimer>

#include "app/widgets/theme.h"

Toast* Toast::show(QWidget* anchor, const QString& text, int durationMs) {
    QWidget* window = anchor->window();
    // One at a time: a newer note replaces the one still shown.
    for (Toast* older : window->findChildren<Toast*>(Qt::FindDirectChildrenOnly)) older->deleteLater();
    auto* toast = new Toast(window, text);
    // Qualified because the static show hides QWidget::show.
    toast->QWidget::show();
    toast->raise();
    // The toast is the timer's context, so if a newer toast deletes it first the pending call is
    // dropped.
    QTimer::singleShot(durationMs, toast, &QObject::deleteLater);
    return toast;
}

Toast::Toast(QWidget* window, const QString& text) : QWidget(window), m_text(text) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(ui::font(13, QFont::Medium));
    place();
}

void Toast::place() {
    const QFontMetrics metrics(font());
    // Text width plus 36, capped at the window width minus 32; e.g. 100 px of text in a 400 px
    // window gives w 136 and x 132, with the box 24 px above the bottom.
    const int w = qMin(metrics.horizontalAdvance(m_text) + 36, parentWidget()->width() - 32);
    const int h = metrics.height() + 16;
    setGeometry((parentWidget()->width() - w) / 2, parentWidget()->height() - h - 24, w, h);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    // Dark in both appearances: a raised grey over a dark window, near-black over a light one.
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? QColor(0x48, 0x48, 0x4A, 240) : QColor(0x1C, 0x1C, 0x1E, 225));
    // A radius of half the height gives pill-shaped ends.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(QColor(Qt::white));
    // Text keeps 16 px each side and is elided when the capped width is too narrow.
    painter.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignCenter,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, width() - 32));
}
