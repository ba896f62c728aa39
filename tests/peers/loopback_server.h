#pragma once

#include <QSslConfiguration>
#include <QString>
#include <optional>

class QObject;
class QTcpServer;

namespace peers {

// A server listening on 127.0.0.1 (port 0 picks a free one), with TLS when a
// server configuration is given. It belongs to `owner`. Null on failure, with
// the reason in `error`.
QTcpServer* listenOnLoopback(QObject* owner, const std::optional<QSslConfiguration>& tls, quint16 port,
                             QString* error);

}  // namespace peers
