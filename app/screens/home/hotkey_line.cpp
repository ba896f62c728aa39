/*
 * Shows the main hotkey centred on one line: a monospace chip with the hotkey, followed by a label
 * saying whether the key is held or toggled. The two outer stretches keep the pair centred.
 * setHotkey writes both widgets, and the getters read back what they show.
 */
#include "app/screens/home/hotkey_line.h"

#include <QBoxLayout>

#include "app/widgets/chip.h"
#include "app/widgets/text_label.h"

HotkeyLine::HotkeyLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hotkeyLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    m_chip = new Chip(QString(), this);
    m_chip->setObjectName(QStringLiteral("hotkeyChip"));
    m_chip->setMonospace(true);
    // Shows the hotkey; it is not a control.
    m_chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chip->setFocusPolicy(Qt::NoFocus);
    m_chip->setCursor(Qt::ArrowCursor);
    row->addWidget(m_chip);
    m_usage = new TextLabel(QString(), 13, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_usage->setObjectName(QStringLiteral("hotkeyUsage"));
    row->addWidget(m_usage);
    row->addStretch(1);
}

void HotkeyLine::setHotkey(const QString& symbols, bool holdMode) {
    m_chip->setText(symbols);
    // The chip's size hint depends on its text, so the layout is asked to recompute and the pair
    // stays centred when the hotkey gets longer or shorter.
    m_chip->updateGeometry();
    m_usage->setText(holdMode ? holdText : toggleText);
}

QString HotkeyLine::hotkeyText() const {
    return m_chip->text();
}

QString HotkeyLine::usageText() const {
    return m_usage->text();
}
