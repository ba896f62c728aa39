#pragma once

#include <QString>
#include <optional>

class QWidget;

// A check for updates the user asked for (the home screen's button, or Check
// for Updates in settings): the page that asked says that it is checking and
// then what the host answered, whatever it is. The host's answers to its own
// checks after a wake stay silent.
namespace update_request {

void start(QWidget* askedFrom);
// The host's answer: a newer version (its number when known), or none, which
// is also the answer when the feed could not be read (offline).
void answered(bool updateAvailable, const std::optional<QString>& version);

}  // namespace update_request
