#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/models/post_process_mode.h"

class QLineEdit;
class QVBoxLayout;
class TextLabel;

// What the user picked: a mode's id, or none for "Raw dictation".
struct ModePickerResult {
    std::optional<QString> pickedModeId;
};

// Chooses the mode that runs on the main dictation hotkey, or none. It
// changes nothing itself: callers compare the pick with the current id.
class ModePickerDialog : public QWidget {
    Q_OBJECT
public:
    // Shows the picker over `context`'s window; no result when cancelled or
    // dismissed (Cancel, Escape or a click outside).
    static QCoro::Task<std::optional<ModePickerResult>> show(QWidget* context,
                                                             std::optional<QString> currentModeId,
                                                             bool isDark, QList<PostProcessMode> modes);

    ModePickerDialog(std::optional<QString> currentModeId, bool isDark, QList<PostProcessMode> modes,
                     QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    // The modes shown for the current query, in catalogue order.
    QList<PostProcessMode> filteredModes() const;
    QSize sizeHint() const override { return {320, 420}; }

signals:
    void picked(std::optional<QString> modeId);

private:
    void rebuildRows();
    QWidget* _row(const QColor& color, const QString& name, bool selected, std::optional<QString> modeId);

    std::optional<QString> m_currentModeId;
    bool m_isDark;
    QList<PostProcessMode> m_modes;
    QString _modeQuery;
    QLineEdit* m_search;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    TextLabel* m_noMatch;
};
