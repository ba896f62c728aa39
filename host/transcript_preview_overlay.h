#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace host {

// The hold-mode panel above the capsule: the live transcript (its end stays
// visible), placeholders while connecting or listening, and a processing state.
class TranscriptPreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 400;
    static constexpr int panelHeight = 120;

    explicit TranscriptPreviewView(QWidget* parent = nullptr);

    void setText(const QString& text);
    void setFontSize(double size);
    void setConnecting(bool connecting);
    void setAccent(const std::optional<QColor>& color);
    void setProcessing(bool processing, const std::optional<QString>& label);
    void shimmerTick();

    // The text drawn for the transcript: all of it when it fits the content area,
    // else "…" followed by its end.
    QString visibleTranscript() const;
    QString processingText() const;

    QString text;
    double fontSize = 15.0;
    bool isConnecting = true;
    std::optional<QColor> accentColor;
    bool isProcessing = false;
    std::optional<QString> processingLabel;
    int processingDots = 0;
    double processingShimmer = 0;
    bool isShimmering() const { return _processingTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRedraw();
    QRect contentArea() const;
    bool fits(const QString& candidate) const;

    QTimer _processingTimer;
    int _tickCount = 0;
};

}  // namespace host
