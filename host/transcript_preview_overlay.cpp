/*
 * Draws the hold-mode preview as an overlay widget: a dark rounded panel, an optional accent
 * border, and one of three contents. While processing it shows a capitalised label with cycling
 * dots over a track with a sliding shimmer bar, driven by a timer at about 30 frames a second.
 * With no text it shows a placeholder. Otherwise it shows the transcript, cut from the front
 * behind an ellipsis until it fits the padded content area. Setters store state and queue a
 * repaint, and paintEvent reads those fields.
 */
#include "host/transcript_preview_overlay.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>

#include "host/recording_overlay.h"

namespace host {

namespace {
// Integer division gives 33 ms per shimmer frame.
constexpr int kShimmerMs = 1000 / 30;
const QColor kPanelBackground = QColor::fromRgbF(0.15f, 0.15f, 0.15f, 0.95f);
const QColor kDefaultShimmer = QColor::fromRgbF(0.6f, 0.2f, 0.9f);
const QString kEllipsis = QStringLiteral("\u2026");

// Wrapped at spaces; a word longer than a line is broken where it must be.
QTextOption transcriptOption() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    // fits and paintEvent share this option, so the measured wrapping matches the drawn one.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

QFont previewFont(double size, QFont::Weight weight) {
    QFont font = QApplication::font();
    // Rounded to whole pixels and never below 1: 15.4 gives 15, and 0.3 gives 1.
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(weight);
    return font;
}
}  // namespace

TranscriptPreviewView::TranscriptPreviewView(QWidget* parent) : QWidget(parent) {
    makeOverlayWindow(this);
    resize(panelWidth, panelHeight);
    _processingTimer.setInterval(kShimmerMs);
    connect(&_processingTimer, &QTimer::timeout, this, &TranscriptPreviewView::shimmerTick);
}

void TranscriptPreviewView::scheduleRedraw() {
    // The repaint request is made through a queued call, so it comes on a later event-loop turn
    // rather than inside the setter.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void TranscriptPreviewView::setText(const QString& newText) {
    text = newText;
    scheduleRedraw();
}

void TranscriptPreviewView::setFontSize(double size) {
    fontSize = size;
    scheduleRedraw();
}

void TranscriptPreviewView::setConnecting(bool connecting) {
    isConnecting = connecting;
    scheduleRedraw();
}

void TranscriptPreviewView::setAccent(const std::optional<QColor>& color) {
    accentColor = color;
    scheduleRedraw();
}

void TranscriptPreviewView::setProcessing(bool processing, const std::optional<QString>& label) {
    isProcessing = processing;
    // An empty label counts as none, so processingText falls back to its default label.
    processingLabel = (label && !label->isEmpty()) ? label : std::nullopt;
    processingDots = 0;
    processingShimmer = 0;
    // Every call restarts the animation from zero, even when processing was already on.
    _processingTimer.stop();
    _tickCount = 0;
    if (processing) _processingTimer.start();
    scheduleRedraw();
}

void TranscriptPreviewView::shimmerTick() {
    // The shimmer advances 0.022 per 33 ms tick, so it passes 1 after 46 ticks (about 1.5 s) and
    // wraps to 0.
    processingShimmer += 0.022;
    if (processingShimmer > 1.0) processingShimmer = 0;
    // The dots change every 9th tick (about 0.3 s), cycling through 0, 1, 2 and 3.
    if (++_tickCount >= 9) {
        _tickCount = 0;
        processingDots = (processingDots + 1) % 4;
    }
    scheduleRedraw();
}

QRect TranscriptPreviewView::contentArea() const {
    // Padding is 16 px left and right and 12 px top and bottom; on the 400×120 panel the area is
    // 368×96.
    return rect().adjusted(16, 12, -16, -12);
}

bool TranscriptPreviewView::fits(const QString& candidate) const {
    const QRect area = contentArea();
    QTextLayout layout(candidate, previewFont(fontSize, QFont::Normal));
    layout.setTextOption(transcriptOption());
    layout.beginLayout();
    qreal height = 0;
    // Lays the candidate out line by line at the content width and adds up the line heights; it
    // fits when the total is no more than the area's height.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height <= area.height();
}

QString TranscriptPreviewView::visibleTranscript() const {
    // Drops text from the front one word at a time, up to and including the next space. A stretch
    // with no space loses 5 code units at a time. Example: "one two three" that does not fit tries
    // "…two three", then "…three".
    if (fits(text)) return text;
    QString current = text;
    while (!current.isEmpty()) {
        QString candidate = kEllipsis + current;
        if (fits(candidate)) return candidate;
        qsizetype space = current.indexOf(QLatin1Char(' '));
        if (space >= 0) {
            current = current.mid(space + 1);
        } else {
            // Never half a surrogate pair.
            qsizetype cut = std::min<qsizetype>(5, current.size());
            if (cut < current.size() && current[cut].isLowSurrogate()) ++cut;
            current = current.mid(cut);
        }
    }
    // When even the shortest tail does not fit, the whole text is returned.
    return text;
}

QString TranscriptPreviewView::processingText() const {
    // The label's first letter is capitalised, and the dots are padded with spaces to three
    // characters: one dot gives "Processing.  ".
    QString label = processingLabel.value_or(QStringLiteral("Processing"));
    if (!label.isEmpty()) label[0] = label[0].toUpper();
    return label + QString(processingDots, QLatin1Char('.')) + QString(3 - processingDots, QLatin1Char(' '));
}

void TranscriptPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const qreal W = bounds.width();
    const qreal H = bounds.height();

    painter.setPen(Qt::NoPen);
    painter.setBrush(kPanelBackground);
    painter.drawRoundedRect(bounds, 12, 12);

    if (accentColor) {
        QColor border = *accentColor;
        border.setAlphaF(0.85f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, 2));
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 11, 11);
        painter.setPen(Qt::NoPen);
    }

    if (isProcessing) {
        const QFont font = previewFont(fontSize, QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const QString label = processingText();
        const qreal w = metrics.horizontalAdvance(label);
        const qreal h = metrics.height();
        // Text, a gap of 14 and a 6-high bar, centred as one group.
        const qreal textTop = (H - (h + 14 + 6)) / 2;
        QColor color = accentColor.value_or(QColor(Qt::white));
        color.setAlphaF(0.95f);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRectF((W - w) / 2, textTop, w + 1, h), Qt::AlignLeft | Qt::AlignTop, label);

        // The track is 60% of the panel width, capped at 320: 240 on a 400-wide panel.
        const qreal b = std::min(W * 0.6, 320.0);
        const QRectF track((W - b) / 2, textTop + h + 14, b, 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
        painter.drawRoundedRect(track, 3, 3);

        QPainterPath clip;
        clip.addRoundedRect(track, 3, 3);
        painter.setClipPath(clip);
        QColor shimmer = accentColor.value_or(kDefaultShimmer);
        shimmer.setAlphaF(0.95f);
        painter.setBrush(shimmer);
        // The bar is 40% of the track and slides from wholly left of it (shimmer 0) to wholly
        // right (shimmer 1); the clip hides what lies outside. On a 240 track the bar is 96 wide
        // and its x runs from left−96 to left+240.
        const qreal sw = b * 0.4;
        painter.drawRect(QRectF(track.left() - sw + (b + sw) * processingShimmer, track.top(), sw, 6));
        return;
    }

    // An empty transcript shows a placeholder: "Start talking..." while connecting, then
    // "Listening...".
    if (text.isEmpty()) {
        const QFont font = previewFont(fontSize, QFont::Normal);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.4f));
        painter.drawText(bounds, Qt::AlignCenter,
                         isConnecting ? QStringLiteral("Start talking...") : QStringLiteral("Listening..."));
        return;
    }

    painter.setFont(previewFont(fontSize, QFont::Normal));
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
    // Draws the trimmed tail, wrapped the same way fits measured it.
    painter.drawText(QRectF(contentArea()), visibleTranscript(), transcriptOption());
}

}  // namespace host
