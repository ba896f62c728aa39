#pragma once

#include <QString>
#include <functional>

// Writes one line straight to standard output. It bypasses Qt's message hook,
// so the line shows on the console but never in the application log.
void consolePrint(const QString& line);

// Tests read the console lines through this; a null sink restores stdout.
void setConsoleSinkForTesting(std::function<void(const QString&)> sink);
