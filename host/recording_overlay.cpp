/*
 * Draws a frameless, click-through, always-on-top capsule that shows the recording state: five
 * bars driven by microphone amplitude, or by a travelling sine wave while processing, then a
 * status line and an optional remaining time. Each setter stores its state and queues a repaint,
 * plus a resize when the text width can change. A 30 ms timer pulses the bar opacity, advances the
 * processing wave and dots, and eases the bars toward their targets. Width is measured from the
 * text, and the capsule stays horizontally centred on its screen. colorFromHex turns user hex
 * strings into accent colours.
 */
#include "host/recording_overlay.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace host {

namespace {
// One animation tick; with an opacity step of 0.015, a swing between 0.7 and 1.0 takes 20 ticks,
// about 600 ms each way.
constexpr int kTickMs = 30;
const QColor kCapsuleBackground = QColor::fromRgbF(0.15f, 0.15f, 0.15f, 0.95f);
const QColor kDefaultBars = QColor::fromRgbF(0.6f, 0.2f, 0.9f);

QFont systemFont(qreal pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

// Pads to three characters so the text keeps its length: 1 gives a dot and two spaces; dots is
// expected in 0..3.
QString dotsText(int dots) {
    return QString(dots, QLatin1Char('.')) + QString(3 - dots, QLatin1Char(' '));
}

const QString kSeparator = QStringLiteral(" \u00B7 ");
}  // namespace

// Returns nullopt for absent, blank or malformed input; only spaces and tabs are trimmed, and the
// leading '#' is optional.
std::optional<QColor> colorFromHex(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString hex = *text;
    while (!hex.isEmpty() && (hex.front() == QLatin1Char(' ') || hex.front() == QLatin1Char('\t')))
        hex.remove(0, 1);
    while (!hex.isEmpty() && (hex.back() == QLatin1Char(' ') || hex.back() == QLatin1Char('\t'))) hex.chop(1);
    if (hex.isEmpty()) return std::nullopt;
    if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
    // Shorthand doubles each digit, e.g. "f0a" becomes "ff00aa".
    if (hex.size() == 3) {
        QString doubled;
        for (QChar c : hex) doubled += QString(2, c);
        hex = doubled;
    }
    if (hex.size() != 6) return std::nullopt;
    for (QChar c : hex) {
        // toLatin1 yields 0 for characters outside Latin-1, which isxdigit rejects.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1()))) return std::nullopt;
    }
    bool ok = false;
    uint value = hex.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    // Six digits RRGGBB: the top byte is red, then green, then blue.
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

// Tool window with no frame that never takes focus or mouse input; QuitOnClose is off so closing
// it does not end the application.
void makeOverlayWindow(QWidget* widget) {
    widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    widget->setAttribute(Qt::WA_TranslucentBackground);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setAttribute(Qt::WA_QuitOnClose, false);
    widget->setFocusPolicy(Qt::NoFocus);
}

RecordingIndicatorView::RecordingIndicatorView(QWidget* parent) : QWidget(parent) {
    makeOverlayWindow(this);
    resize(baseWidth, capsuleHeight);
    _pulseTimer.setInterval(kTickMs);
    connect(&_pulseTimer, &QTimer::timeout, this, &RecordingIndicatorView::tick);
}

RecordingIndicatorView::~RecordingIndicatorView() = default;

// Queued, so the repaint and resize run later in the widget's event loop rather than inside the
// setter; resize is requested only when the text may have changed.
void RecordingIndicatorView::scheduleRedraw(bool resize) {
    QMetaObject::invokeMethod(
        this,
        [this, resize] {
            update();
            if (resize) resizeToFit();
        },
        Qt::QueuedConnection);
}

void RecordingIndicatorView::setConnecting(bool connecting) {
    isConnecting = connecting;
    scheduleRedraw(true);
}

void RecordingIndicatorView::setAccent(const std::optional<QColor>& color,
                                       const std::optional<QString>& label) {
    accentColor = color;
    // An empty label counts as none, so primaryText falls back to its default words.
    accentLabel = (label && !label->isEmpty()) ? label : std::nullopt;
    scheduleRedraw(true);
}

void RecordingIndicatorView::setProcessing(bool processing, const std::optional<QString>& label) {
    isProcessing = processing;
    processingLabel = (label && !label->isEmpty()) ? label : std::nullopt;
    // Each processing phase starts its wave at phase 0 with no dots.
    processingPhase = 0;
    processingDots = 0;
    processingTickCount = 0;
    scheduleRedraw(true);
}

void RecordingIndicatorView::setRemainingTime(const std::optional<QString>& text) {
    remainingTimeText = text;
    scheduleRedraw(true);
}

void RecordingIndicatorView::showNoTime() {
    isNoTime = true;
    scheduleRedraw(false);
}

void RecordingIndicatorView::updateAmplitude(double amplitude) {
    // Shifts the targets left by one and puts the newest amplitude last; each bar then moves 30%
    // of the way to its target, e.g. 0 toward 1 gives 0.3, then 0.51.
    std::rotate(targetSamples.begin(), targetSamples.begin() + 1, targetSamples.end());
    targetSamples.back() = amplitude;
    for (size_t i = 0; i < waveformSamples.size(); ++i) {
        waveformSamples[i] += (targetSamples[i] - waveformSamples[i]) * 0.3;
    }
    scheduleRedraw(false);
}

void RecordingIndicatorView::startAnimation() {
    _pulseTimer.start();
}

void RecordingIndicatorView::stopAnimation() {
    _pulseTimer.stop();
    // Zeroed so the next start begins with flat bars.
    waveformSamples.fill(0);
    targetSamples.fill(0);
}

void RecordingIndicatorView::tick() {
    // Opacity bounces between 0.7 and 1.0, clamped at each end before turning.
    if (increasing) {
        opacity += 0.015;
        if (opacity >= 1.0) {
            opacity = 1.0;
            increasing = false;
        }
    } else {
        opacity -= 0.015;
        if (opacity <= 0.7) {
            opacity = 0.7;
            increasing = true;
        }
    }
    if (isProcessing) {
        processingPhase += 0.18;
        if (processingPhase > 2 * M_PI) processingPhase -= 2 * M_PI;
        for (size_t i = 0; i < targetSamples.size(); ++i) {
            // (sin+1)/2 lies in [0,1], so targets span 0.25..0.8; the 0.7 rad offset per bar makes
            // the wave travel across the five bars.
            targetSamples[i] = (std::sin(processingPhase + 0.7 * double(i)) + 1) / 2 * 0.55 + 0.25;
        }
        // Every 10 ticks (300 ms) one more dot appears, cycling 0,1,2,3,0.
        if (++processingTickCount >= 10) {
            processingTickCount = 0;
            processingDots = (processingDots + 1) % 4;
        }
    }
    // Easing also runs on each tick, so the bars keep settling when no amplitude arrives.
    for (size_t i = 0; i < waveformSamples.size(); ++i) {
        waveformSamples[i] += (targetSamples[i] - waveformSamples[i]) * 0.3;
    }
    scheduleRedraw(false);
}

QString RecordingIndicatorView::primaryText() const {
    if (isProcessing) {
        return QStringLiteral("Quillon ") +
               processingLabel.value_or(accentLabel.value_or(QStringLiteral("typing"))) +
               dotsText(processingDots);
    }
    // Processing outranks connecting; while connecting, the accent label is not shown.
    if (isConnecting) return QStringLiteral("Start talking");
    // While the user speaks nothing is being typed yet.
    return QStringLiteral("Quillon ") + accentLabel.value_or(QStringLiteral("listening..."));
}

QString RecordingIndicatorView::statusTextForWidth() const {
    if (!isProcessing) return primaryText();
    // Measured with all three dots so the capsule does not breathe with them.
    return QStringLiteral("Quillon ") +
           processingLabel.value_or(accentLabel.value_or(QStringLiteral("typing"))) + QStringLiteral("...");
}

int RecordingIndicatorView::desiredWidth() const {
    // The capsule width is the text advance plus 50 px on the left for the bars, matching the text
    // area's x, and 20 px on the right, never below baseWidth; e.g. 150 px of text gives 220.
    qreal width = QFontMetricsF(systemFont(13, QFont::Medium)).horizontalAdvance(statusTextForWidth());
    if (remainingTimeText && !isConnecting) {
        width += QFontMetricsF(systemFont(13, QFont::Normal)).horizontalAdvance(kSeparator);
        width += QFontMetricsF(systemFont(13, QFont::Medium)).horizontalAdvance(*remainingTimeText);
    }
    return std::max(baseWidth, int(std::ceil(width + 50 + 20)));
}

void RecordingIndicatorView::resizeToFit() {
    QScreen* screen = this->screen();
    if (!screen) return;
    int w = desiredWidth();
    // Widths are whole pixels, so this skips the geometry change when nothing changed.
    if (std::abs(w - width()) < 1) return;
    QRect frame = screen->geometry();
    // Recentred horizontally on its current screen, keeping its y and height.
    setGeometry(frame.x() + (frame.width() - w) / 2, y(), w, height());
}

void RecordingIndicatorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const qreal midY = bounds.center().y();

    painter.setPen(Qt::NoPen);
    painter.setBrush(kCapsuleBackground);
    // A radius of half the height gives fully rounded ends.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);

    const QFont medium = systemFont(13, QFont::Medium);
    const QFont regular = systemFont(13, QFont::Normal);

    // Out of time, a red dot and a notice replace the bars and the status.
    if (isNoTime) {
        QColor red(Qt::red);
        red.setAlphaF(0.9f);
        painter.setBrush(red);
        painter.drawEllipse(QPointF(bounds.left() + 22, midY), 4, 4);
        painter.setFont(medium);
        painter.setPen(QColor::fromRgbF(1.0f, 0.5f, 0.5f, 0.9f));
        painter.drawText(QRectF(40, 0, bounds.width() - 40, bounds.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No time remaining"));
        return;
    }

    QColor bar = accentColor.value_or(kDefaultBars);
    bar.setAlphaF(float(opacity));
    painter.setBrush(bar);
    for (int i = 0; i < 5; ++i) {
        // A sample in 0..1 maps to 4..16 px; 3 px bars at a 6 px pitch from x 14 end at 41, left
        // of the text at 50.
        qreal h = waveformSamples[size_t(i)] * 12 + 4;
        painter.drawRoundedRect(QRectF(bounds.left() + 14 + 6 * i, midY - h / 2, 3, h), 1.5, 1.5);
    }

    const QString status = primaryText();
    const QRectF textArea(50, 0, bounds.width() - 50, bounds.height());
    painter.setFont(medium);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, status);

    if (remainingTimeText && !isConnecting) {
        // The separator and time follow the drawn status, whose padded dots keep the same
        // character count as they change.
        qreal x = 50 + QFontMetricsF(medium).horizontalAdvance(status);
        painter.setFont(regular);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.4f));
        painter.drawText(QRectF(x, 0, bounds.width(), bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         kSeparator);
        x += QFontMetricsF(regular).horizontalAdvance(kSeparator);
        painter.setFont(medium);
        painter.setPen(QColor::fromRgbF(1.0f, 0.8f, 0.3f, 0.9f));
        painter.drawText(QRectF(x, 0, bounds.width(), bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         *remainingTimeText);
    }
}

}  // namespace host
