// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Many TCP peers on loopback without Qt: one epoll loop drives agents, each holding at most
// one non-blocking connection at a time. Sources spread over 127.0.0.2-251, so that a churn
// of connections never runs out of ephemeral ports however many wait in TIME_WAIT.

#include <QByteArray>
#include <QElapsedTimer>

#include <cerrno>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vx62::bench {

class Net;

// One peer. `now` is milliseconds since the loop began.
class Agent
{
public:
    virtual ~Agent() = default;
    virtual void start(Net &net, qint64 now) = 0;
    // Something happened on this agent's connection: readable, writable, or closed.
    virtual void event(Net &net, std::uint32_t events, qint64 now) = 0;
    // Called every few milliseconds whether or not anything happened.
    virtual void tick(Net &net, qint64 now) = 0;
    // Closes the connection for good.
    virtual void stop(Net &net) = 0;
};

class Net
{
public:
    Net() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) { m_clock.start(); }
    ~Net()
    {
        for (auto &[fd, agent] : m_owners)
            ::close(fd);
        ::close(m_epoll);
    }
    Net(const Net &) = delete;
    Net &operator=(const Net &) = delete;

    qint64 now() const { return m_clock.elapsed(); }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

    // A non-blocking connection to 127.0.0.1:port for `agent`, watched for `events`; -1 if
    // no socket could be made (out of descriptors). From `source` (127.0.0.252 and up, a
    // host of its own) when given, else from the next address of the pool.
    int connect(Agent *agent, quint16 port, std::uint32_t events = EPOLLIN | EPOLLOUT,
                quint32 source = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (source != 0) {
            from.sin_addr.s_addr = htonl(source);
        } else {
            from.sin_addr.s_addr = htonl(0x7f000002u + m_nextSource);
            m_nextSource = (m_nextSource + 1) % 250;
        }
        // The port is chosen by connect(), which may reuse one that another address holds.
        const int late = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
        (void)::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        epoll_event e{};
        e.events = events | EPOLLRDHUP;
        e.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
        m_owners[fd] = agent;
        ++connects;
        return fd;
    }

    void watch(int fd, std::uint32_t events)
    {
        epoll_event e{};
        e.events = events | EPOLLRDHUP;
        e.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &e);
    }

    // Closes `fd`: with a reset (no FIN, no TIME_WAIT) when `reset`.
    void close(int &fd, bool reset = false)
    {
        if (fd < 0)
            return;
        if (reset) {
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_owners.erase(fd);
        ::close(fd);
        fd = -1;
    }

    // Writes what the socket takes now; the count written.
    static qint64 send(int fd, QByteArrayView bytes)
    {
        const ssize_t n = ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        return n < 0 ? 0 : n;
    }

    // Appends what can be read now to `into`; false once the peer closed or failed.
    static bool receive(int fd, QByteArray &into)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                into.append(buffer, n);
                continue;
            }
            if (n == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }

    // Reads and throws away what can be read now; false once the peer closed or failed.
    static bool drain(int fd)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }

    // Runs `agents` until `until` (ms) or until `done` says so.
    template <typename Done> void run(const std::vector<Agent *> &agents, qint64 until, Done done)
    {
        for (Agent *agent : agents)
            agent->start(*this, now());
        epoll_event events[256];
        qint64 lastTick = -1;
        while (now() < until && !done()) {
            const int n = ::epoll_wait(m_epoll, events, 256, 2);
            const qint64 t = now();
            for (int i = 0; i < n; ++i) {
                const auto it = m_owners.find(events[i].data.fd);
                if (it != m_owners.end())
                    it->second->event(*this, events[i].events, t);
            }
            if (t != lastTick) {
                lastTick = t;
                for (Agent *agent : agents)
                    agent->tick(*this, t);
            }
            if (onTurn)
                onTurn(t);
        }
    }

    // Called once per turn of the loop, for sampling.
    std::function<void(qint64)> onTurn;
    long connects = 0;

private:
    int m_epoll;
    QElapsedTimer m_clock;
    std::unordered_map<int, Agent *> m_owners;
    std::uint32_t m_nextSource = 0;
};

} // namespace vx62::bench
