#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/models/post_process_mode.h"
#include "app/screens/hotkey_capture.h"
#include "app/widgets/alert.h"

class FilledButton;
class QLineEdit;
class QVBoxLayout;
class TextLabel;

struct _HotkeyEditResult {
    std::optional<QString> combo;
    bool resetRequested = false;
};

struct _HotkeyFirstResult {
    QString combo;
    QString chosenModeId;
};

// The box that shows the keys; clicking it gives the keyboard back to the capture.
class CaptureBox : public QWidget {
    Q_OBJECT
public:
    explicit CaptureBox(QWidget* focusTarget, QWidget* parent = nullptr);
    void setText(const QString& text, bool captured);
    QString text() const { return m_text; }
    bool isCaptured() const { return m_captured; }
    QSize sizeHint() const override { return {300, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_focusTarget;
    QString m_text;
    bool m_captured = false;
};

// Shared by both dialogs: every key event reaching it is captured and
// reported as handled, so no key press leaves the dialog; Escape cancels.
class HotkeyCaptureBase : public QWidget {
    Q_OBJECT
public:
    explicit HotkeyCaptureBase(QWidget* parent = nullptr);
    void attach(Alert* alert, FilledButton* save);
    const HotkeyCapture& capture() const { return m_capture; }
    FilledButton* saveButton() const { return m_save; }
    Alert* alert() const { return m_alert; }

    static inline const QString unsupportedKeyText = QStringLiteral(
        "That key can't be part of a hotkey. Use letters, digits, F1–F12, arrows, Space, Return, "
        "Tab or punctuation.");

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    virtual void refresh() = 0;

    HotkeyCapture m_capture;
    QPointer<Alert> m_alert;
    FilledButton* m_save = nullptr;
};

// Changes or resets the hotkey of one mode.
class _HotkeyCaptureDialog : public HotkeyCaptureBase {
    Q_OBJECT
public:
    struct Options {
        QString modeName;
        QString currentHotkey;
        QString catalogDefault;
        bool canReset = false;
        QString dictationHotkey;
        std::function<std::optional<QString>(const QString& combo)> conflictFor;
    };

    // Completes when the dialog closes; no result when cancelled or dismissed.
    static QCoro::Task<std::optional<_HotkeyEditResult>> show(QWidget* context, Options options);

    explicit _HotkeyCaptureDialog(Options options, QWidget* parent = nullptr);

    CaptureBox* box() const { return m_box; }
    QString hint() const;
    // The orange line, or "" when there is none.
    QString warning() const;

protected:
    void refresh() override;

private:
    Options m_options;
    CaptureBox* m_box;
    TextLabel* m_hint;
    TextLabel* m_warning;
};

// "Add hotkey": a combination first, then the template it triggers.
class _HotkeyFirstDialog : public HotkeyCaptureBase {
    Q_OBJECT
public:
    using ConflictFor =
        std::function<std::optional<QString>(const QString& combo, const std::optional<QString>& modeId)>;

    static QCoro::Task<std::optional<_HotkeyFirstResult>> show(QWidget* context,
                                                               QList<PostProcessMode> templates,
                                                               QString dictationHotkey,
                                                               ConflictFor conflictFor);

    _HotkeyFirstDialog(QList<PostProcessMode> templates, QString dictationHotkey, ConflictFor conflictFor,
                       QWidget* parent = nullptr);

    CaptureBox* box() const { return m_box; }
    QString warning() const;
    QLineEdit* searchField() const { return m_search; }
    std::optional<QString> selectedModeId() const { return _selectedModeId; }
    void selectMode(const QString& id);
    // The templates the search shows.
    QList<PostProcessMode> filteredTemplates() const;

protected:
    void refresh() override;

private:
    void rebuildRows();

    QList<PostProcessMode> m_templates;
    QString m_dictationHotkey;
    ConflictFor m_conflictFor;
    std::optional<QString> _selectedModeId;
    QString _templateQuery;
    CaptureBox* m_box;
    TextLabel* m_warning;
    QLineEdit* m_search;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
};
