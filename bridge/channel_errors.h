#pragma once

#include <QString>
#include <QVariant>
#include <stdexcept>

namespace bridge {

// The other side answered a call with an error reply.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details = {})
        : std::runtime_error(describe(code, message).toStdString()),
          code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)) {}

    QString code;
    QString message;
    QVariant details;

private:
    static QString describe(const QString& code, const QString& message) {
        return QStringLiteral("PlatformException(%1, %2)").arg(code, message);
    }
};

// Nobody on the other side handles this channel or method.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString& method, const QString& channel)
        : std::runtime_error(QStringLiteral("MissingPluginException(No implementation found for method %1 on "
                                            "channel %2)")
                                 .arg(method, channel)
                                 .toStdString()) {}
};

}  // namespace bridge
