// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// GET /metrics on a listener of its own, for Prometheus. A scrape is one short request, so
// the server reads no more than it needs: the request line and headers up to MaxRequest
// bytes, within RequestTimeout, then answers and closes. At most MaxConnections are served
// at once; more are closed at once. With a token, a request must carry
// "Authorization: Bearer TOKEN" (compared in constant time) or gets 401.

#include "engine/timer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpSocket;

namespace vx62::daemon::metrics {

class MetricsServer final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxRequest = 8192;
    static constexpr int MaxConnections = 16;
    static constexpr Millis RequestTimeout{10'000};
    using Render = std::function<QByteArray()>;

    MetricsServer(QHostAddress address, quint16 port, std::optional<QByteArray> token,
                  Scheduler &scheduler, Render render);
    ~MetricsServer() override;

    // The reason when it cannot listen.
    QString start();
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return int(m_connections.size()); }

private:
    struct Connection;
    void accept();
    void received(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
                const QByteArray &extraHeaders = {});
    void close(QTcpSocket *socket);

    QHostAddress m_address;
    quint16 m_wantedPort;
    std::optional<QByteArray> m_token;
    Scheduler &m_scheduler;
    Render m_render;
    QTcpServer m_server;
    std::map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
};

} // namespace vx62::daemon::metrics
