#pragma once

// Log lines of the dictation controller and its collaborators.

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace dictation_detail {

// Prints one line through the debug print hook (and so into the log).
void log(const QString& line);
// "true" / "false".
QString boolText(bool value);
// "[a, b]".
QString listText(const QStringList& list);
// The text, or "null" when absent.
QString optionalText(const std::optional<QString>& text);
// Decimal text with at least one digit after the point: 15.0, 17.5 (as stored, too).
QString decimalText(double value);
QString failureDetail(const std::exception& e);

}  // namespace dictation_detail
