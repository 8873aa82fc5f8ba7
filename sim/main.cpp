// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62-sim: the protocol model behind a pseudo-terminal, on the real clock.
//
// One poll() loop, no threads: it sleeps until a command arrives, a scheduled reply falls due,
// the line has carried another byte, the stream owes bytes, or a signal comes. Output goes
// out at the speed the panel set on its end of the pseudo-terminal (unless --no-pacing),
// and what waits is bounded (Outbox). The simulator keeps its own descriptor of the
// terminal's far end open, so that the master never sees a hang-up while the panel closes and
// reopens the port.

#include "model.h"
#include "options.h"
#include "wire.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace vx62::sim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

struct Pty
{
    int master = -1;
    int slave = -1; // held open by us; see the top of the file
    QByteArray path;
};

std::optional<Pty> openPty()
{
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0)
        return std::nullopt;
    const char *name = nullptr;
    if (::grantpt(pty.master) == 0 && ::unlockpt(pty.master) == 0)
        name = ::ptsname(pty.master);
    if (name != nullptr) {
        pty.path = name;
        pty.slave = ::open(name, O_RDWR | O_NOCTTY);
    }
    termios tio{};
    if (pty.slave < 0 || ::tcgetattr(pty.slave, &tio) != 0) {
        ::close(pty.master);
        if (pty.slave >= 0)
            ::close(pty.slave);
        return std::nullopt;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    const int flags = ::fcntl(pty.master, F_GETFL);
    if (::tcsetattr(pty.slave, TCSANOW, &tio) != 0 ||
        ::fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(pty.master);
        ::close(pty.slave);
        return std::nullopt;
    }
    return pty;
}

class Simulator
{
public:
    Simulator(const Options &options, Pty pty)
        : m_options(options), m_pty(std::move(pty)), m_state(initialState(options.config))
    {
    }

    ~Simulator() { closePty(); }

    int run();

private:
    Millis modelTime(Clock::time_point t) const
    {
        return std::chrono::duration_cast<Millis>(t - m_start);
    }
    Outbox::Time lineTime(Clock::time_point t) const { return t - m_start; }
    void log(const char *direction, QByteArrayView bytes, Clock::time_point now) const;
    int lineRate() const;
    bool receive(Clock::time_point now, int rate);
    void handle(const QByteArray &line, Clock::time_point now);
    void addStream(Clock::time_point now, int rate);
    bool flush(Clock::time_point now, int rate);
    void reportDrops(Clock::time_point now, bool last = false);
    bool hangupDone(Clock::time_point now);
    std::optional<Clock::time_point> nextWake(Clock::time_point now, int rate) const;
    int stop(Clock::time_point now, int status);
    void closePty();

    const Options m_options;
    Pty m_pty;
    State m_state;
    LineSplitter m_lines;
    Noise m_garbage;
    Noise m_streamNoise{0xc0ffeeu};
    const Clock::time_point m_start = Clock::now();
    Outbox m_outbox;
    Outbox::Time m_nextFree{0}; // the next reply is due no earlier (after the last's pieces)
    // The far end took no more: try again a little later (rather than on POLLOUT, which a
    // pseudo-terminal may report while a write still finds no room).
    bool m_blocked = false;
    Clock::time_point m_retryAt;
    qint64 m_streamOwed = 0; // stream bytes counted since start
    qint64 m_dropsReported = 0;
    Clock::time_point m_nextDropReport = m_start;
    std::optional<Clock::time_point> m_hangupSince;
};

// Holds stream bytes back once this much waits unsent (nobody reads the far end); on a paced
// line, 20 ms of it, so that replies do not queue behind seconds of noise.
constexpr qsizetype StreamBacklog = 4096;
constexpr auto StreamTick = 10ms;
constexpr auto HangupCheck = 20ms;
constexpr auto HangupSettle = 50ms;
constexpr auto HangupMaxWait = 2s;
constexpr auto DropReportGap = 1s;
constexpr auto BlockedRetry = 20ms;
// "19200,N,8,1", for a far end whose speed cannot be read.
constexpr int DefaultBytesPerSecond = 1920;

void Simulator::log(const char *direction, QByteArrayView bytes, Clock::time_point now) const
{
    if (!m_options.log)
        return;
    const auto ms = modelTime(now).count();
    std::fprintf(stderr, "vx62-sim: %6lld.%03lld %s %s\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), direction, readable(bytes).constData());
    std::fflush(stderr);
}

// The speed the panel set on its end, read anew each time, so that a change is followed.
int Simulator::lineRate() const
{
    if (!m_options.paced)
        return 0;
    termios settings{};
    if (::tcgetattr(m_pty.slave, &settings) != 0)
        return DefaultBytesPerSecond;
    const int rate = lineBytesPerSecond(settings);
    return rate > 0 ? rate : DefaultBytesPerSecond;
}

bool Simulator::receive(Clock::time_point now, int rate)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_pty.master, buffer, sizeof buffer);
        if (n > 0) {
            // Each reply goes out as far as it can before the next is made, so that only
            // what the far end cannot take yet counts against the bound.
            for (const QByteArray &line : m_lines.feed(QByteArrayView(buffer, n))) {
                handle(line, now);
                if (!flush(now, rate))
                    return false;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        // EIO or end of file: the far end is gone although we hold it open.
        return false;
    }
}

void Simulator::handle(const QByteArray &line, Clock::time_point now)
{
    const Exchange exchange = respond(m_options.config, m_state, modelTime(now), line);
    m_state = exchange.state;
    log("<-", line + Cr, now);
    if (m_options.silent) {
        log("->", "(silent)", now);
        return;
    }
    const QByteArray reply = m_options.garbage ? m_garbage.garbage() : exchange.reply;
    Outbox::Time due = std::max(lineTime(now) + m_options.delay, m_nextFree);
    if (m_options.pieces) {
        for (qsizetype i = 0; i < reply.size(); ++i) {
            m_outbox.schedule(due, reply.sliced(i, 1), i + 1 == reply.size());
            due += PieceGap;
        }
    } else {
        m_outbox.schedule(due, reply, true);
    }
    m_nextFree = due;
    log("->", reply, now);
}

void Simulator::addStream(Clock::time_point now, int rate)
{
    if (m_options.streamBytesPerSecond == 0)
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - m_start);
    const qint64 due = elapsed.count() * m_options.streamBytesPerSecond / 1'000'000;
    const qsizetype backlog = rate == 0 ? StreamBacklog : std::max(16, rate / 50);
    // Bytes that find no room are dropped, not saved up: the rate stays the rate.
    for (; m_streamOwed < due; ++m_streamOwed) {
        if (m_outbox.onLine() < backlog) {
            const char noise = m_streamNoise.byte();
            m_outbox.put(QByteArrayView(&noise, 1), lineTime(now));
        }
    }
}

bool Simulator::flush(Clock::time_point now, int rate)
{
    if (m_blocked) {
        if (now < m_retryAt)
            return true;
        m_blocked = false;
        m_outbox.resume(lineTime(now));
    }
    for (;;) {
        const QByteArrayView bytes = m_outbox.carried(lineTime(now), rate);
        if (bytes.isEmpty())
            return true;
        const ssize_t n = ::write(m_pty.master, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        const qsizetype done = std::max<qsizetype>(n, 0);
        m_blocked = done < bytes.size();
        m_outbox.written(done, lineTime(now), rate, m_blocked);
        if (m_blocked) {
            m_retryAt = now + BlockedRetry;
            return true;
        }
    }
}

// Dropped output is told on standard error, at most once a second, and once more at the end.
void Simulator::reportDrops(Clock::time_point now, bool last)
{
    const qint64 dropped = m_outbox.dropped();
    if (dropped == m_dropsReported || (!last && now < m_nextDropReport))
        return;
    std::fprintf(stderr,
                 "vx62-sim: the far end does not read: dropped the oldest %lld bytes of output "
                 "(%lld in all)\n",
                 static_cast<long long>(dropped - m_dropsReported),
                 static_cast<long long>(dropped));
    std::fflush(stderr);
    m_dropsReported = dropped;
    m_nextDropReport = now + DropReportGap;
}

// After the last reply: wait until the panel has read it (or a while), then hang up. Closing
// the master at once would flush the reply from the far end unread.
bool Simulator::hangupDone(Clock::time_point now)
{
    if (m_options.hangupAfter == 0 || m_outbox.repliesOnLine() < m_options.hangupAfter ||
        m_outbox.onLine() != 0)
        return false;
    if (!m_hangupSince)
        m_hangupSince = now;
    int unread = 0;
    if (::ioctl(m_pty.slave, FIONREAD, &unread) != 0)
        unread = 0;
    const auto waited = now - *m_hangupSince;
    return (unread == 0 && waited >= HangupSettle) || waited >= HangupMaxWait;
}

std::optional<Clock::time_point> Simulator::nextWake(Clock::time_point now, int rate) const
{
    std::optional<Clock::time_point> wake;
    const auto consider = [&](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (const auto due = m_outbox.nextDue(lineTime(now), rate, m_blocked))
        consider(m_start + std::chrono::duration_cast<Clock::duration>(*due));
    if (m_blocked)
        consider(m_retryAt);
    if (m_options.streamBytesPerSecond != 0)
        consider(now + StreamTick);
    if (m_hangupSince)
        consider(now + HangupCheck);
    if (m_outbox.dropped() != m_dropsReported)
        consider(m_nextDropReport);
    return wake;
}

int Simulator::stop(Clock::time_point now, int status)
{
    reportDrops(now, true);
    return status;
}

void Simulator::closePty()
{
    if (m_pty.master >= 0)
        ::close(m_pty.master);
    if (m_pty.slave >= 0)
        ::close(m_pty.slave);
    m_pty.master = m_pty.slave = -1;
}

int Simulator::run()
{
    sigset_t waitMask;
    ::sigprocmask(SIG_SETMASK, nullptr, &waitMask);
    ::sigdelset(&waitMask, SIGINT);
    ::sigdelset(&waitMask, SIGTERM);
    ::sigdelset(&waitMask, SIGHUP);

    for (;;) {
        Clock::time_point now = Clock::now();
        const int rate = lineRate();
        addStream(now, rate);
        if (!flush(now, rate)) {
            std::fprintf(stderr, "vx62-sim: write failed: %s\n", std::strerror(errno));
            return stop(now, 1);
        }
        reportDrops(now);
        if (hangupDone(now)) {
            closePty();
            if (m_options.log)
                std::fprintf(stderr, "vx62-sim: hung up after %d replies\n",
                             m_outbox.repliesOnLine());
            return stop(now, 0);
        }

        pollfd fd{m_pty.master, POLLIN, 0};
        timespec timeout{};
        timespec *wait = nullptr;
        if (const auto wake = nextWake(now, rate)) {
            const auto ns = std::max(std::chrono::nanoseconds{0}, *wake - now);
            timeout.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
            wait = &timeout;
        }
        // The stop signals are blocked outside this wait, so none slips in between.
        const int ready = ::ppoll(&fd, 1, wait, &waitMask);
        if (stopRequested != 0)
            return stop(Clock::now(), 0);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "vx62-sim: poll failed: %s\n", std::strerror(errno));
            return stop(Clock::now(), 1);
        }
        if (ready == 0)
            continue;
        now = Clock::now();
        if ((fd.revents & POLLIN) != 0 && !receive(now, rate)) {
            std::fprintf(stderr, "vx62-sim: the pseudo-terminal failed\n");
            return stop(now, 1);
        }
        // Hang-up or error without data would wake us at once forever: give up instead.
        if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fd.revents & POLLIN) == 0) {
            std::fprintf(stderr, "vx62-sim: the pseudo-terminal hung up\n");
            return stop(now, 1);
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx62-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VX62_VERSION));

    const ParseResult parsed = parseOptions(QCoreApplication::arguments());
    switch (parsed.action) {
    case ParseResult::Action::Help:
    case ParseResult::Action::Version:
        std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
        return 0;
    case ParseResult::Action::Error:
        std::fprintf(stderr, "vx62-sim: %s", parsed.text.toLocal8Bit().constData());
        return 2;
    case ParseResult::Action::Run:
        break;
    }

    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGINT);
    ::sigaddset(&stopSignals, SIGTERM);
    ::sigaddset(&stopSignals, SIGHUP); // the terminal it was started from closed
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    std::optional<Pty> pty = openPty();
    if (!pty) {
        std::fprintf(stderr, "vx62-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", pty->path.constData());
    std::fflush(stdout);

    Simulator simulator(parsed.options, std::move(*pty));
    return simulator.run();
}
