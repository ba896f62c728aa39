#pragma once

#include <QAbstractButton>
#include <QColor>

// A rounded pill with a short text: a hotkey (monospaced), a language, a
// vocabulary word. Selected chips are accent blue; removable ones end in a
// small cross. Clicking anywhere on it is one click.
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setRemovable(bool removable);
    bool isRemovable() const { return m_removable; }
    // Monospaced text, for hotkeys ("⌃⌥K").
    void setMonospace(bool monospace);
    // A colour of its own instead of the accent (e.g. a mode's colour).
    void setTint(const QColor& tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int crossWidth() const;
    bool m_selected = false;
    bool m_removable = false;
    bool m_hovered = false;
    QColor m_tint;
};
