// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/metrics/metrics_server.h"

#include "daemon/pjlink.h"

#include <QTcpSocket>

namespace vx62::daemon::metrics {

struct MetricsServer::Connection
{
    QByteArray request;
    std::unique_ptr<Timer> deadline;
    bool answered = false;
};

MetricsServer::MetricsServer(QHostAddress address, quint16 port, std::optional<QByteArray> token,
                             Scheduler &scheduler, Render render)
    : m_address(std::move(address)), m_wantedPort(port), m_token(std::move(token)),
      m_scheduler(scheduler), m_render(std::move(render))
{
    // Each pending connection is taken in accept(); a single signal may stand for several sockets.
    connect(&m_server, &QTcpServer::newConnection, this, &MetricsServer::accept);
}

// Closing the listener first stops new sockets from arriving. Each open socket is then cut off and
// its slots unhooked. The Connection records, with their deadline timers, go with the map.
MetricsServer::~MetricsServer()
{
    m_server.close();
    for (auto &[socket, connection] : m_connections) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QString MetricsServer::start()
{
    if (!m_server.listen(m_address, m_wantedPort))
        return m_server.errorString();
    return {};
}

void MetricsServer::accept()
{
    // Drains every pending socket. Once MaxConnections are open, any more are aborted at once
    // rather than queued.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (int(m_connections.size()) >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->deadline =
            std::make_unique<Timer>(m_scheduler, RequestTimeout, [this, socket] { close(socket); });
        connection->deadline->setEnabled(true);
        m_connections[socket] = std::move(connection);
        socket->setReadBufferSize(MaxRequest);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
        // Bytes may already be buffered when the socket is taken, and readyRead would not fire
        // again for them.
        received(socket);
    }
}

void MetricsServer::received(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    // Once answered, further bytes are ignored; the socket only waits for its close.
    if (found == m_connections.end() || found->second->answered)
        return;
    Connection &connection = *found->second;
    // The read asks only for what keeps the buffer at MaxRequest+1 bytes at most. That is one byte
    // past the limit, which is how an oversized request is told apart from one that is exactly
    // full.
    connection.request += socket->read(MaxRequest + 1 - connection.request.size());
    const qsizetype end = connection.request.indexOf("\r\n\r\n");
    if (end < 0) {
        // For example, 8193 bytes with no blank line get 431. Fewer bytes with no blank line just
        // wait for more input or the deadline.
        if (connection.request.size() > MaxRequest)
            answer(socket, "431 Request Header Fields Too Large", "too large\n");
        return;
    }
    // Lines are split on '\n' only. Each keeps its '\r', which the trimming below removes.
    const QList<QByteArray> lines = connection.request.left(end).split('\n');
    const QList<QByteArray> words = lines.first().trimmed().split(' ');
    // The checks run in order: request-line shape, then path, then method, then token. A POST to
    // /other therefore gets 404, not 405.
    if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) {
        answer(socket, "400 Bad Request", "bad request\n");
        return;
    }
    if (words[1] != "/metrics") {
        answer(socket, "404 Not Found", "only /metrics here\n");
        return;
    }
    if (words[0] != "GET") {
        answer(socket, "405 Method Not Allowed", "GET only\n", "Allow: GET\r\n");
        return;
    }
    if (m_token) {
        QByteArray offered;
        for (const QByteArray &line : lines.sliced(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names are matched without regard to case and surrounding blanks. If
            // Authorization appears more than once, the last one wins.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization")
                offered = line.mid(colon + 1).trimmed();
        }
        // The whole header value is compared against "Bearer " plus the token, so the scheme word
        // must match exactly as well.
        if (!pjlink::digestMatches(offered, "Bearer " + *m_token)) {
            answer(socket, "401 Unauthorized", "a bearer token is needed\n",
                   "WWW-Authenticate: Bearer realm=\"vx62d\"\r\n");
            return;
        }
    }
    answer(socket, "200 OK", m_render(),
           "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n");
}

void MetricsServer::answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
                           const QByteArray &extraHeaders)
{
    Connection &connection = *m_connections.at(socket);
    // answered and the cleared buffer keep later readyRead signals from producing a second answer.
    connection.answered = true;
    connection.request.clear();
    QByteArray reply = "HTTP/1.1 " + status + "\r\n";
    // A caller's own Content-Type replaces the plain-text default rather than being added beside
    // it.
    if (!extraHeaders.contains("Content-Type"))
        reply += "Content-Type: text/plain; charset=utf-8\r\n";
    reply += extraHeaders;
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(reply + body);
    // disconnectFromHost lets the written reply go out before the socket closes. The record itself
    // is removed in close(), when the disconnected signal or the deadline arrives.
    socket->disconnectFromHost();
}

void MetricsServer::close(QTcpSocket *socket)
{
    // close() can be reached twice, from disconnected and from the deadline; the lookup makes the
    // second call do nothing.
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // The deadline may be what calls this; a Timer may end in its own tick.
    m_connections.erase(found);
}

} // namespace vx62::daemon::metrics
