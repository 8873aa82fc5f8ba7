// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/peer_socket.h"

#include <QMetaObject>

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vx62::daemon {

namespace {

// PJLink answers are short: a small kernel buffer per client bounds what a client that reads
// nothing holds in the kernel, and lets the unsent bound notice it soon.
constexpr int SendBuffer = 16 * 1024;
// What is thrown away at once while a closing connection drains.
constexpr qsizetype DrainChunk = 4096;

} // namespace

QHostAddress PeerSocket::peerOf(int descriptor, quint16 *port)
{
    QHostAddress address;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return address;
    address.setAddress(reinterpret_cast<const sockaddr *>(&peer));
    if (port && peer.ss_family == AF_INET)
        *port = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    else if (port && peer.ss_family == AF_INET6)
        *port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address;
}

PeerSocket::PeerSocket(int descriptor, QObject *parent) : PeerSocket(descriptor, {}, 0, parent)
{
    m_address = peerOf(descriptor, &m_port);
}

// The notifiers are made off: one that is on from the start costs the event loop a
// registration and, when turned off, a search of all the others.
PeerSocket::PeerSocket(int descriptor, const QHostAddress &address, quint16 port, QObject *parent)
    : QObject(parent), m_fd(descriptor), m_address(address), m_port(port),
      m_reader(QSocketNotifier::Read), m_writer(QSocketNotifier::Write)
{
    m_reader.setSocket(descriptor);
    m_writer.setSocket(descriptor);
    // A socket just accepted has no other status flag to keep.
    ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
    connect(&m_reader, &QSocketNotifier::activated, this, [this] {
        if (m_closing)
            drain();
        else
            Q_EMIT readyRead();
    });
    connect(&m_writer, &QSocketNotifier::activated, this, &PeerSocket::flush);
}

PeerSocket::~PeerSocket()
{
    release();
}

void PeerSocket::release()
{
    m_reader.setEnabled(false);
    m_writer.setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QByteArray PeerSocket::read(qint64 max)
{
    if (m_fd < 0 || m_atEnd || m_closing || max <= 0)
        return {};
    QByteArray bytes(max, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(m_fd, bytes.data(), std::size_t(max), 0);
        if (n > 0) {
            bytes.truncate(n);
            return bytes;
        }
        if (n == 0) {
            m_atEnd = true;
            m_reader.setEnabled(false);
            return {};
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail();
        return {};
    }
}

void PeerSocket::setReading(bool on)
{
    m_reader.setEnabled(on && m_fd >= 0 && !m_atEnd && !m_closing);
}

void PeerSocket::write(const QByteArray &bytes)
{
    if (m_fd < 0 || m_failed || m_closing || bytes.isEmpty())
        return;
    if (m_outStart > 0 && m_outStart == m_out.size()) {
        m_out.clear();
        m_outStart = 0;
    }
    m_out += bytes;
    if (!m_held && !m_writer.isEnabled())
        flush();
}

void PeerSocket::hold(bool held)
{
    m_held = held;
    if (!held && !m_writer.isEnabled() && bytesToWrite() > 0)
        flush();
}

void PeerSocket::flush()
{
    while (m_fd >= 0 && bytesToWrite() > 0) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outStart, std::size_t(bytesToWrite()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outStart += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writer.setEnabled(true);
            return;
        }
        fail();
        return;
    }
    m_writer.setEnabled(false);
    m_out.clear();
    m_outStart = 0;
    if (m_closing && m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
        if (m_atEnd) {
            release();
            Q_EMIT closed();
            return;
        }
        m_reader.setEnabled(true);
    }
}

void PeerSocket::closeWhenWritten()
{
    if (m_fd < 0 || m_closing)
        return;
    m_closing = true;
    m_reader.setEnabled(false);
    if (!m_writer.isEnabled())
        flush();
}

// A close with unread bytes would reset the connection and could cost the peer the last
// answers; so the peer's rest is read to its end first.
void PeerSocket::drain()
{
    char chunk[DrainChunk];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return;
    m_atEnd = true;
    release();
    Q_EMIT closed();
}

void PeerSocket::abort()
{
    release();
}

void PeerSocket::fail()
{
    if (m_failed)
        return;
    m_failed = true;
    release();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT failed(); }, Qt::QueuedConnection);
}

void PeerServer::incomingConnection(qintptr descriptor)
{
    if (onConnection)
        onConnection(int(descriptor));
    else
        ::close(int(descriptor));
}

} // namespace vx62::daemon
