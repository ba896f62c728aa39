#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/models/post_process_mode.h"

class Card;
class QVBoxLayout;

// One row of the other-hotkeys card.
struct HotkeyLegendEntry {
    QString hotkey;  // a combination string, as the user or the mode wrote it
    QString modeName;
    QColor color;

    bool operator==(const HotkeyLegendEntry&) const = default;
};

// The modes with a hotkey of their own, in catalogue order. A mode whose
// hotkey is the main one (ignoring case) is left out: it is not a second key.
// `main` empty: no main hotkey, so every mode with a hotkey is listed.
QList<HotkeyLegendEntry> hotkeyLegendEntries(
    const QString& main, const QList<PostProcessMode>& modes,
    const std::function<QString(const PostProcessMode&)>& effectiveHotkey,
    const std::function<QColor(const QString&)>& parseColor);

// Which mode runs on the main hotkey (a menu that opens the mode picker) and
// the other hotkeys, each a row that opens the modes settings.
class HotkeyLegend : public QWidget {
    Q_OBJECT
public:
    static inline const QString rawDictationText = QStringLiteral("Raw dictation");

    explicit HotkeyLegend(QWidget* parent = nullptr);

    // `main` empty hides the default-hotkey card; no entries hide the other card.
    void setLegend(const QString& main, const std::optional<PostProcessMode>& active,
                   const QColor& activeColor, const QList<HotkeyLegendEntry>& entries);

    Card* defaultCard() const { return m_defaultCard; }
    Card* otherCard() const { return m_otherCard; }

signals:
    void defaultModeMenuClicked();
    void rowClicked();

private:
    QWidget* _buildDefaultHotkeyCard(const QString& main, const std::optional<PostProcessMode>& active,
                                     const QColor& activeColor);
    QWidget* _buildDefaultModeMenu(const std::optional<PostProcessMode>& active, const QColor& activeColor);
    QWidget* _buildOtherHotkeysCard(const QList<HotkeyLegendEntry>& entries);
    QWidget* _buildLegendRow(const HotkeyLegendEntry& entry, int index);

    QVBoxLayout* m_layout;
    // What is shown, so a redraw with nothing new keeps the cards as they are.
    std::optional<QStringList> m_shown;
    Card* m_defaultCard = nullptr;
    Card* m_otherCard = nullptr;
};
