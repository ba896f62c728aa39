#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "host/updates/appcast.h"
#include "host/updates/appcast_updater.h"

class QWidget;

namespace host::updates {

// Tells the user about a newer release and, when they ask, opens its page in
// the browser. Each version is offered once per run, so checks after every
// wake do not nag; a newer one replaces an open offer.
class UpdatePrompt : public QObject {
    Q_OBJECT
public:
    UpdatePrompt(QString currentVersion, QWidget* window, QObject* parent = nullptr);
    ~UpdatePrompt() override;

    void offer(const host::updates::AppcastItem& item);

    // The open offer, if any (tests press its buttons).
    QMessageBox* dialog() const { return _dialog; }

private:
    QString _currentVersion;
    QPointer<QWidget> _window;
    QPointer<QMessageBox> _dialog;
    QString _offeredVersion;
};

// An updater whose findings are offered to the user over `window`.
std::unique_ptr<AppcastUpdater> makePromptingUpdater(AppcastUpdater::Settings settings, QWidget* window);

}  // namespace host::updates
