#pragma once

#include <QString>

// Values fixed at build time, each overridable at run time by the environment
// variable of the same name (QUILLON_BACKEND_URL, QUILLON_SPEECH_URL,
// QUILLON_DOH_URL, QUILLON_DIAGNOSTICS_PIN, QUILLON_VERSION,
// QUILLON_UPDATE_FEED_URL). URLs come back
// without a trailing slash. Read on every call, so a test can change them.
namespace AppConfig {

QString backendBaseUrl();
QString speechServiceUrl();
QString dohResolverUrl();
QString diagnosticsPin();
QString versionText();
// Whether the speech service runs on this machine (a loopback or localhost URL):
// the local service, which returns words without punctuation.
bool speechServiceIsLocal();
// The appcast feed the host's update check reads, exactly as configured.
QString updateFeedUrl();

// Adds the PEM certificates of the file named by QUILLON_CA_CERTS (if set) to
// the trusted roots of the default TLS configuration. Peer verification stays
// on; a missing or unusable file is logged and adds nothing.
void installExtraCaCertificates();

}  // namespace AppConfig
