/*
 * Shows whether a dictation is recording as a centred row: a red dot and a status label, with a
 * warning-coloured notice under it. setRecording switches the dot's visibility, the label's text
 * and its colour role together. setNotice hides the notice line whenever its text is empty. The
 * constructor calls both, so the widget starts as "Ready" with no dot and no notice.
 */
#include "app/screens/home/status_line.h"

#include <QBoxLayout>
#include <QPainter>

#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// The small red dot in front of "Listening...".
class RecordingDot : public QWidget {
public:
    // The fixed 8 by 8 size keeps the row's layout from stretching the dot, and paintEvent fills
    // that whole square with the circle.
    explicit RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is looked up through this widget on every paint, so it follows the current
        // theme.
        painter.setBrush(ui::color(ui::ColorRole::error, this));
        painter.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusLine"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    m_dot = new RecordingDot(this);
    m_dot->setObjectName(QStringLiteral("recordingDot"));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_label = new TextLabel(readyText, 14, ui::ColorRole::secondaryText, QFont::Medium, this);
    m_label->setObjectName(QStringLiteral("statusText"));
    row->addWidget(m_label);
    row->addStretch(1);
    column->addLayout(row);
    m_notice = new TextLabel(QString(), 11, ui::ColorRole::warning, QFont::Normal, this);
    m_notice->setObjectName(QStringLiteral("statusNotice"));
    m_notice->setAlignment(Qt::AlignHCenter);
    m_notice->setWordWrap(true);
    column->addWidget(m_notice);
    setRecording(false);
    setNotice(QString());
}

void StatusLine::setRecording(bool recording) {
    m_recording = recording;
    m_dot->setVisible(recording);
    m_label->setText(recording ? listeningText : readyText);
    // While recording, the label also uses the error role, so the text and the dot share one
    // colour.
    m_label->setColorRole(recording ? ui::ColorRole::error : ui::ColorRole::secondaryText);
}

QString StatusLine::text() const {
    return m_label->text();
}

void StatusLine::setNotice(const QString& notice) {
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

QString StatusLine::notice() const {
    return m_notice->text();
}
