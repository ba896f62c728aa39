#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/widgets/filled_button.h"

class Card;
class QHBoxLayout;
class QVBoxLayout;
class TextLabel;

// The one way the app shows a dialog: a sheet in the middle of the window
// over a dimmed barrier. It is modal for that window: the barrier takes every
// click, and a click on it, Escape or a "cancel" action closes the sheet with
// `rejected`. Return triggers the default action while it is enabled.
//
// The sheet lives inside the window rather than in a window of its own, so a
// click outside it reaches it (a blocked window's clicks never reach the app)
// and nothing outside the app is grabbed.
class Alert : public QWidget {
    Q_OBJECT
public:
    static constexpr int rejected = 0;
    static constexpr int accepted = 1;

    // Shown over the window that holds `anchor`; deletes itself once closed.
    Alert(QWidget* anchor, const QString& title);
    ~Alert() override;

    // The content goes between the title and the actions; the alert owns it.
    void setContent(QWidget* content);
    // Actions line up at the bottom right in the order added; a click closes
    // the sheet with `result` unless `closes` is false (then only `triggered`).
    FilledButton* addAction(const QString& text, int result,
                            FilledButton::Style style = FilledButton::Style::secondary, bool closes = true);
    void setDefaultAction(FilledButton* button);
    // What gets the keyboard focus when the sheet opens.
    void setInitialFocus(QWidget* widget);
    // With false, neither a click outside nor Escape closes the sheet: only its actions do.
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }

    void open();
    void done(int result);
    bool isFinished() const { return m_finished; }
    // Opens the sheet and completes with its result when it closes.
    QCoro::Task<int> exec();

    // A message with its actions (e.g. {"Cancel", rejected}, {"Open Settings", accepted, primary});
    // completes with the result of the action taken, `rejected` when dismissed.
    struct Action {
        QString text;
        int result = rejected;
        FilledButton::Style style = FilledButton::Style::secondary;
    };
    static QCoro::Task<int> message(QWidget* anchor, QString title, QString text, QList<Action> actions);

    // The open sheets of a window, topmost last (for tests and for screens that must close them).
    static QList<Alert*> openAlerts(QWidget* window);

signals:
    void triggered(int result);
    void finished(int result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeSheet();

    QPointer<QWidget> m_window;
    Card* m_sheet;
    QVBoxLayout* m_sheetLayout;
    QHBoxLayout* m_actions;
    QWidget* m_content = nullptr;
    QPointer<FilledButton> m_default;
    QPointer<QWidget> m_initialFocus;
    QPointer<QWidget> m_previousFocus;
    bool m_finished = false;
    bool m_dismissible = true;
};
