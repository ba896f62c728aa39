#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class DictationService;
class QWidget;

// The History card of the settings page: how long dictations are kept, and
// the hotkey that pastes the last one again. Writes through the history and
// the controller; the page rebuilds on `changed`.
class HistorySettingsSection : public QObject {
    Q_OBJECT
public:
    // `screen` hosts the capture dialog.
    HistorySettingsSection(DictationService& dictation, QWidget* screen);

    // The card's content, built anew on every rebuild of the page.
    QWidget* build();

    // "Off", "1 day", "7 days", "30 days".
    static QString retentionLabel(int days);

    QCoro::Task<> setRetention(int days);
    QCoro::Task<> editPasteLastHotkey();
    QCoro::Task<> clearPasteLastHotkey();

signals:
    void changed();

private:
    DictationService& m_dictation;
    QPointer<QWidget> m_screen;
};
