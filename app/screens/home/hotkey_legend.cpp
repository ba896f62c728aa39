/*
 * Builds the home screen's hotkey legend. hotkeyLegendEntries filters the modes into rows, and
 * HotkeyLegend::setLegend turns the main hotkey, the active mode and those rows into up to two
 * cards stacked in one vertical layout. setLegend compares a text fingerprint of its arguments
 * with the last one, and only when they differ does it tear down every old widget and rebuild. The
 * default card holds the main hotkey chip and a mode menu, and the other card holds one clickable
 * row per entry. Clicks reach the outside only as the argument-free signals defaultModeMenuClicked
 * and rowClicked.
 */
#include "app/screens/home/hotkey_legend.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPainter>

#include "app/utils/hotkey_display.h"
#include "app/widgets/card.h"
#include "app/widgets/chip.h"
#include "app/widgets/color_swatch.h"
#include "app/widgets/glyph.h"
#include "app/widgets/list_row.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// A small rounded square in a mode's colour.
ColorSwatch* modeColorSwatch(const QColor& color, QWidget* parent) {
    auto* swatch = new ColorSwatch(color, 10, parent);
    // The same object name is given to every swatch, the one in the mode menu and those in the
    // rows, so all of them can be found or styled by one name.
    swatch->setObjectName(QStringLiteral("modeColor"));
    return swatch;
}

// `combination` is in stored form ("Ctrl+Option+K"); the chip shows it the platform's way.
Chip* hotkeyChip(const QString& combination, QWidget* parent) {
    auto* chip = new Chip(hotkey::combinationText(combination), parent);
    chip->setMonospace(true);
    // Hotkey chips take no keyboard focus, so Tab does not stop on them.
    chip->setFocusPolicy(Qt::NoFocus);
    return chip;
}

TextLabel* caption(const QString& text, QWidget* parent) {
    return new TextLabel(text, 10, ui::ColorRole::secondaryText, QFont::DemiBold, parent);
}

}  // namespace

// Keeps catalogue order and drops a mode whose effective hotkey is blank or only whitespace, or
// equals `main` ignoring case. With main "Ctrl+K", modes with "", "  ", "ctrl+k" and "Alt+J" yield
// one entry, for "Alt+J". The kept hotkey is stored exactly as effectiveHotkey returned it,
// untrimmed, and the colour comes from parseColor on the mode's stored hex.
QList<HotkeyLegendEntry> hotkeyLegendEntries(
    const QString& main, const QList<PostProcessMode>& modes,
    const std::function<QString(const PostProcessMode&)>& effectiveHotkey,
    const std::function<QColor(const QString&)>& parseColor) {
    QList<HotkeyLegendEntry> entries;
    for (const PostProcessMode& mode : modes) {
        const QString hotkey = effectiveHotkey(mode);
        if (hotkey.trimmed().isEmpty()) continue;
        if (!main.isEmpty() && hotkey.compare(main, Qt::CaseInsensitive) == 0) continue;
        entries.append({hotkey, mode.name, parseColor(mode.colorHex)});
    }
    return entries;
}

HotkeyLegend::HotkeyLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hotkeyLegend"));
    // The layout belongs to this widget for its whole life; setLegend empties and refills it
    // rather than replacing it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
}

void HotkeyLegend::setLegend(const QString& main, const std::optional<PostProcessMode>& active,
                             const QColor& activeColor, const QList<HotkeyLegendEntry>& entries) {
    // The fingerprint holds main, then the active mode's id and name (empty when there is none),
    // then the active colour as #AARRGGBB, then one newline-joined hotkey, name and colour string
    // per entry.
    QStringList shown{main, active ? active->id + u'\n' + active->name : QString(),
                      activeColor.name(QColor::HexArgb)};
    for (const HotkeyLegendEntry& entry : entries)
        shown << entry.hotkey + u'\n' + entry.modeName + u'\n' + entry.color.name(QColor::HexArgb);
    // m_shown starts empty, so the first call never returns here and always builds. Later calls
    // with identical arguments leave the existing widgets untouched.
    if (m_shown == shown) return;
    m_shown = shown;
    // takeAt(0) returns null once the layout is empty, which ends the loop. deleteLater defers
    // each widget's destruction to the event loop, so a rebuild started from one of these rows'
    // own click signal does not destroy the row while it is still emitting. The layout item itself
    // is deleted at once.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // These are cleared before rebuilding, so defaultCard() and otherCard() return null for a card
    // not built this time instead of one that is awaiting deletion.
    m_defaultCard = nullptr;
    m_otherCard = nullptr;
    // The default card comes first, then the other card. When main and entries are both empty, the
    // layout stays empty.
    if (!main.isEmpty()) m_layout->addWidget(_buildDefaultHotkeyCard(main, active, activeColor));
    if (!entries.isEmpty()) m_layout->addWidget(_buildOtherHotkeysCard(entries));
}

QWidget* HotkeyLegend::_buildDefaultHotkeyCard(const QString& main,
                                               const std::optional<PostProcessMode>& active,
                                               const QColor& activeColor) {
    // The pointer is set before the card's children are made, because _buildDefaultModeMenu
    // parents the menu to m_defaultCard.
    m_defaultCard = new Card(this);
    m_defaultCard->setObjectName(QStringLiteral("defaultHotkeyCard"));
    auto* column = new QVBoxLayout(m_defaultCard);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    column->addWidget(caption(QStringLiteral("DEFAULT HOTKEY"), m_defaultCard));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* chip = hotkeyChip(main, m_defaultCard);
    chip->setObjectName(QStringLiteral("defaultHotkeyChip"));
    // The chip ignores the mouse, so a press on it goes to the widget underneath it.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chip);
    // The stretch pushes the menu to the right edge, and the menu's fixed size policy keeps it
    // from taking that space.
    row->addStretch(1);
    row->addWidget(_buildDefaultModeMenu(active, activeColor));
    column->addLayout(row);
    return m_defaultCard;
}

QWidget* HotkeyLegend::_buildDefaultModeMenu(const std::optional<PostProcessMode>& active,
                                             const QColor& activeColor) {
    // The menu is connected through QAbstractButton::clicked below, so ListRow must derive from
    // it. Its empty text leaves the visible content to the parts added next.
    auto* menu = new ListRow(QString(), m_defaultCard);
    menu->setObjectName(QStringLiteral("defaultModeMenu"));
    menu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without an active mode, no swatch is added, activeColor goes unused and the label falls back
    // to rawDictationText.
    if (active) menu->addPart(modeColorSwatch(activeColor, menu));
    auto* name =
        new TextLabel(active ? active->name : rawDictationText, 13, ui::ColorRole::text, QFont::Medium, menu);
    name->setObjectName(QStringLiteral("defaultModeName"));
    menu->addPart(name);
    menu->addPart(new ui::GlyphView(ui::Glyph::chevronDown, 14, ui::ColorRole::secondaryText, false, menu));
    connect(menu, &QAbstractButton::clicked, this, &HotkeyLegend::defaultModeMenuClicked);
    return menu;
}

QWidget* HotkeyLegend::_buildOtherHotkeysCard(const QList<HotkeyLegendEntry>& entries) {
    m_otherCard = new Card(this);
    m_otherCard->setObjectName(QStringLiteral("otherHotkeysCard"));
    auto* column = new QVBoxLayout(m_otherCard);
    column->setContentsMargins(8, 10, 8, 8);
    column->setSpacing(2);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 0, 6, 4);
    header->addWidget(caption(QStringLiteral("OTHER HOTKEYS"), m_otherCard));
    header->addStretch(1);
    header->addWidget(new TextLabel(QStringLiteral("Tap a row to edit"), 11, ui::ColorRole::faintText,
                                    QFont::Normal, m_otherCard));
    column->addLayout(header);
    // Rows are numbered by their position in entries, giving the object names legendRow_0,
    // legendRow_1 and so on.
    for (int i = 0; i < entries.size(); ++i) column->addWidget(_buildLegendRow(entries.at(i), i));
    return m_otherCard;
}

QWidget* HotkeyLegend::_buildLegendRow(const HotkeyLegendEntry& entry, int index) {
    auto* row = new ListRow(QString(), m_otherCard);
    row->setObjectName(QStringLiteral("legendRow_%1").arg(index));
    // rowClicked carries no arguments. These dynamic properties are what tell a receiver holding
    // the row which hotkey and mode it stands for.
    row->setProperty("hotkey", entry.hotkey);
    row->setProperty("modeName", entry.modeName);
    row->addPart(hotkeyChip(entry.hotkey, row));
    row->addPart(modeColorSwatch(entry.color, row));
    // The name gives way with an ellipsis when the row is narrow.
    auto* name = new TextLabel(entry.modeName, 13, ui::ColorRole::text, QFont::Normal, row);
    name->setElideMode(Qt::ElideRight);
    // The Ignored horizontal policy plus stretch 1 lets the label take whatever width the chip,
    // swatch and arrow leave, and shrink below its text width, which is what lets the elide mode
    // take effect.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addPart(name, 1);
    row->addPart(new TextLabel(QStringLiteral("›"), 15, ui::ColorRole::faintText, QFont::Normal, row));
    connect(row, &QAbstractButton::clicked, this, &HotkeyLegend::rowClicked);
    return row;
}
