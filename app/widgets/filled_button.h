#pragma once

#include <QAbstractButton>

class Spinner;

// The app's push button: filled with the system blue (primary) or a neutral
// fill (secondary). While busy it shows a spinner instead of its label and
// does not react.
class FilledButton : public QAbstractButton {
    Q_OBJECT
public:
    // destructive: the neutral fill with a red label (clear, delete, reset).
    enum class Style { primary, secondary, destructive };

    explicit FilledButton(const QString& text, Style style = Style::primary, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Style m_style;
    bool m_busy = false;
    bool m_hovered = false;
    Spinner* m_spinner;
};
