// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A PJLink client's connection on its own descriptor.
//
// QTcpSocket closes the whole connection when the peer ends its sending side, and with it
// the answers still due. Shell scripts talk PJLink just so (`printf '%1POWR ?\r' | nc -N`),
// so here the end of the peer's input is only noted: answers go out until the connection is
// closed. Bytes are read only when asked for; what waits stays in the kernel, and TCP holds
// back a peer that sends faster than it is served.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>

#include <functional>

namespace vx62::daemon {

class PeerSocket final : public QObject
{
    Q_OBJECT

public:
    // Takes `descriptor`, a connected TCP socket.
    explicit PeerSocket(int descriptor, QObject *parent = nullptr);
    // The same, when its peer is known already (from peerOf()).
    PeerSocket(int descriptor, const QHostAddress &address, quint16 port,
               QObject *parent = nullptr);
    ~PeerSocket() override;

    // The peer of a connected TCP socket, and its port.
    static QHostAddress peerOf(int descriptor, quint16 *port = nullptr);

    // An IPv4 peer seen through an IPv6 socket is given as IPv4.
    QHostAddress peerAddress() const { return m_address; }
    quint16 peerPort() const { return m_port; }

    // At most `max` bytes the peer sent; empty when none waits (or at the end).
    QByteArray read(qint64 max);
    // The peer has ended its sending side and every byte of it was read.
    bool atEnd() const { return m_atEnd; }
    // readyRead() when bytes or the end wait, while on.
    void setReading(bool on);

    void write(const QByteArray &bytes);
    // While held, what is written waits, and goes to the kernel in one send on release.
    void hold(bool held);
    // Not yet handed to the kernel.
    qint64 bytesToWrite() const { return m_out.size() - m_outStart; }
    // Sends what waits, ends the sending side, and closes once the peer has ended its own
    // (what it still sends is read and thrown away); closed() follows.
    void closeWhenWritten();
    // Closes at once.
    void abort();

Q_SIGNALS:
    void readyRead();
    // Reset or unreachable: nothing more is read or sent. Through the event loop.
    void failed();
    void closed();

private:
    void flush();
    void fail();
    void drain();
    void release();

    int m_fd;
    QHostAddress m_address;
    quint16 m_port = 0;
    QSocketNotifier m_reader;
    QSocketNotifier m_writer;
    QByteArray m_out;
    qsizetype m_outStart = 0;
    bool m_atEnd = false;
    bool m_closing = false; // closeWhenWritten(): draining what the peer still sends
    bool m_failed = false;
    bool m_held = false;
};

// A TCP server that hands over each accepted descriptor as it is, with no QTcpSocket.
class PeerServer final : public QTcpServer
{
public:
    std::function<void(int descriptor)> onConnection;

protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace vx62::daemon
