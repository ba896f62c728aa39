#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

class QScreen;

namespace host {

// "#rgb", "rrggbb" or "#rrggbb" (surrounding spaces and tabs allowed) → opaque colour.
std::optional<QColor> colorFromHex(const std::optional<QString>& text);

// Turns a top-level widget into an overlay: above everything, never focused, clicks
// pass through, shown without activating anything.
void makeOverlayWindow(QWidget* widget);

// The recording capsule: level bars, status text, remaining time, no-time notice.
class RecordingIndicatorView : public QWidget {
    Q_OBJECT
public:
    static constexpr int baseWidth = 180;
    static constexpr int capsuleHeight = 36;
    static constexpr int bottomMargin = 40;

    explicit RecordingIndicatorView(QWidget* parent = nullptr);
    ~RecordingIndicatorView() override;

    void setConnecting(bool connecting);
    void setAccent(const std::optional<QColor>& color, const std::optional<QString>& label);
    void setProcessing(bool processing, const std::optional<QString>& label);
    void setRemainingTime(const std::optional<QString>& text);
    void showNoTime();
    void updateAmplitude(double amplitude);
    void startAnimation();
    void stopAnimation();
    void tick();

    QString primaryText() const;
    int desiredWidth() const;
    void resizeToFit();

    // Read by tests and by the delegate.
    double opacity = 0.8;
    bool increasing = false;
    bool isConnecting = true;
    std::optional<QString> remainingTimeText;
    bool isNoTime = false;
    std::optional<QColor> accentColor;
    std::optional<QString> accentLabel;
    bool isProcessing = false;
    std::optional<QString> processingLabel;
    double processingPhase = 0;
    int processingDots = 0;
    int processingTickCount = 0;
    std::array<double, 5> waveformSamples{};
    std::array<double, 5> targetSamples{};
    bool isAnimating() const { return _pulseTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRedraw(bool resize);
    QString statusTextForWidth() const;

    QTimer _pulseTimer;
};

}  // namespace host
