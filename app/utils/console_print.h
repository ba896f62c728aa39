#pragma once

#include <QString>

// Writes one line straight to standard output. It bypasses Qt's message hook,
// so the line shows on the console but never in the application log.
void consolePrint(const QString& line);
