/*
 * Tells whether the configured backend runs on this machine by checking its URL host for localhost
 * or a literal loopback address. It also supplies the fixed notes the screens show in that case.
 */
#include "app/global/local_service.h"

#include <QHostAddress>
#include <QUrl>

#include "app/global/app_config.h"

using namespace Qt::StringLiterals;

namespace local_service {

bool isLoopbackUrl(const QString& url) {
    // A URL without a host, or one that fails to parse, gives an empty host, which matches neither
    // test, so the result is false.
    const QString host = QUrl(url).host();
    return host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

bool inUse() {
    return isLoopbackUrl(AppConfig::backendBaseUrl());
}

QString languageNote() {
    return u"The local service on this computer understands English only. Other languages apply when "
           u"you connect to a hosted deployment."_s;
}

QString modesNote() {
    return u"Modes need the hosted service: the local service on this computer has none, so dictation "
           u"is typed as spoken."_s;
}

}  // namespace local_service
