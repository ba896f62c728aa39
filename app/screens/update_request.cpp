/*
 * Remembers which page asked for an update check, so that the host's next answer appears there as
 * a toast. start records the page, and answered shows one toast and then forgets the page.
 */
#include "app/screens/update_request.h"

#include <QPointer>
#include <QWidget>

#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/widgets/toast.h"

using namespace Qt::StringLiterals;

namespace update_request {

namespace {
// Only the latest asker is kept. The pointer becomes null if that page is destroyed.
QPointer<QWidget> s_askedFrom;
}  // namespace

void start(QWidget* askedFrom) {
    s_askedFrom = askedFrom;
    Toast::show(askedFrom, u"Checking for updates…"_s);
    runDetached(TextInjector::checkForUpdates(), u"update check"_s);
}

void answered(bool updateAvailable, const std::optional<QString>& version) {
    QWidget* page = s_askedFrom;
    // Cleared before the check, so later answers, including ones no page asked for, show nothing.
    s_askedFrom = nullptr;
    if (!page) return;
    if (updateAvailable) {
        Toast::show(page, version ? u"Quillon %1 is available"_s.arg(*version) : u"An update is available"_s);
    } else {
        Toast::show(page, u"No update found. Offline? Try again once connected."_s, 4000);
    }
}

}  // namespace update_request
