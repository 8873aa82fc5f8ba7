// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A plain PJLink client for tests: a socket on 127.0.0.1, lines in and out.

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace vx62::test {

class PjlinkClient
{
public:
    static constexpr int Bound = 5000; // ms; generous, only reached when something is wrong

    // From `from`, another loopback address such as 127.0.0.2, when given: a peer of its own.
    explicit PjlinkClient(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull())
            m_socket.bind(from);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    QTcpSocket &socket() { return m_socket; }

    // The next line from the daemon, CR included; empty if none came within `bound` ms.
    QByteArray line(int bound = Bound)
    {
        (void)QTest::qWaitFor([this] { return hasCr(); }, bound);
        const qsizetype cr = m_buffer.indexOf('\r');
        if (cr < 0)
            return {};
        const QByteArray line = m_buffer.left(cr + 1);
        m_buffer.remove(0, cr + 1);
        return line;
    }

    // Sends `command` with its CR and returns the answer line.
    QByteArray ask(const QByteArray &command, int bound = Bound)
    {
        send(command + '\r');
        return line(bound);
    }

    void send(const QByteArray &bytes) { m_socket.write(bytes); }

    // Whether the daemon closed the connection within `bound` ms.
    bool closed(int bound = Bound)
    {
        return QTest::qWaitFor(
            [this] {
                hasCr();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            bound);
    }

    // The digest to put before a command: MD5 of the greeting's random number and the
    // password, in lower-case hexadecimal.
    static QByteArray digest(const QByteArray &greeting, const QByteArray &password)
    {
        const QByteArray random = greeting.trimmed().mid(int(sizeof "PJLINK 1 ") - 1);
        return QCryptographicHash::hash(random + password, QCryptographicHash::Md5).toHex();
    }

private:
    bool hasCr()
    {
        m_buffer += m_socket.readAll();
        return m_buffer.contains('\r');
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

} // namespace vx62::test
