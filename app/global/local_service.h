#pragma once

#include <QString>

// The service on this machine (scripts/run-app.sh) differs from a deployment:
// its recognition understands English only and it offers no modes. The
// screens say so where it matters.
namespace local_service {

// True when the URL's host is localhost or a loopback address.
bool isLoopbackUrl(const QString& url);
// True when the configured backend runs on this machine.
bool inUse();

// Shown on the language pages with the local service.
QString languageNote();
// Shown where modes would be listed, with the local service.
QString modesNote();

}  // namespace local_service
