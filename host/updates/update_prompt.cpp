/*
 * Shows a non-modal message box for a newer release handed to offer, at most once per version text
 * for each UpdatePrompt, and replaces any offer still open. The box's accept button opens the
 * item's link in the browser. makePromptingUpdater connects an AppcastUpdater's updateFound signal
 * to a prompt that the updater owns as a child.
 */
#include "host/updates/update_prompt.h"

#include <QDebug>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace host::updates {

UpdatePrompt::UpdatePrompt(QString currentVersion, QWidget* window, QObject* parent)
    : QObject(parent), _currentVersion(std::move(currentVersion)), _window(window) {}

UpdatePrompt::~UpdatePrompt() {
    // The QPointer goes null once the box has closed and deleted itself, so this delete then does
    // nothing.
    delete _dialog.data();
}

void UpdatePrompt::offer(const AppcastItem& item) {
    // The comparison is on text, so 2.0 and 2.0.0 would count as two offers.
    if (item.versionText == _offeredVersion) return;
    _offeredVersion = item.versionText;
    // A still-open box for an older offer is closed before the new one is built.
    delete _dialog.data();

    auto* box = new QMessageBox(_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Quillon %1 is available").arg(item.versionText));
    QString details = QStringLiteral("You have version %1.").arg(_currentVersion);
    if (item.link.isValid()) details += QStringLiteral(" Get the new version from its download page.");
    box->setInformativeText(details);

    QPushButton* later = box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(later);
    // Without a valid link the box has only Later, which stays the default button.
    if (item.link.isValid()) {
        QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        box->setDefaultButton(open);
        // The link is copied, so the click handler does not depend on the item outliving this
        // call.
        const QUrl link = item.link;
        connect(open, &QPushButton::clicked, this, [link] {
            qInfo().noquote() << QStringLiteral("🌐 Update: opening %1").arg(link.toDisplayString());
            if (!QDesktopServices::openUrl(link))
                qWarning().noquote()
                    << QStringLiteral("⚠️ Update: no browser could open %1").arg(link.toDisplayString());
        });
    }
    _dialog = box;
    box->show();
    box->raise();
}

std::unique_ptr<AppcastUpdater> makePromptingUpdater(AppcastUpdater::Settings settings, QWidget* window) {
    auto updater = std::make_unique<AppcastUpdater>(std::move(settings));
    // The prompt's parent is the updater, so it is deleted together with the updater.
    auto* prompt = new UpdatePrompt(updater->settings().currentVersion, window, updater.get());
    QObject::connect(updater.get(), &AppcastUpdater::updateFound, prompt, &UpdatePrompt::offer);
    return updater;
}

}  // namespace host::updates
