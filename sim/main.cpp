// vx62-sim: the protocol model behind a pseudo-terminal, on the real clock.
//
// One poll() loop, no threads: it sleeps until a command arrives, a scheduled reply byte falls
// due, the stream owes bytes, or a signal comes. The simulator keeps its own descriptor of the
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
#include <deque>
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
    struct Chunk
    {
        Clock::time_point due;
        QByteArray bytes;
        bool endsReply;
    };

    Millis modelTime(Clock::time_point t) const
    {
        return std::chrono::duration_cast<Millis>(t - m_start);
    }
    void log(const char *direction, QByteArrayView bytes, Clock::time_point now) const;
    bool receive(Clock::time_point now);
    void handle(const QByteArray &line, Clock::time_point now);
    void release(Clock::time_point now);
    void addStream(Clock::time_point now);
    bool flush();
    bool hangupDone(Clock::time_point now);
    std::optional<Clock::time_point> nextWake(Clock::time_point now) const;
    void closePty();

    const Options m_options;
    Pty m_pty;
    State m_state;
    LineSplitter m_lines;
    Noise m_garbage;
    Noise m_streamNoise{0xc0ffeeu};
    const Clock::time_point m_start = Clock::now();
    std::deque<Chunk> m_scheduled; // in order of due time
    Clock::time_point m_nextFree = m_start;
    QByteArray m_out; // due, not yet written
    int m_repliesSent = 0;
    qint64 m_streamOwed = 0; // stream bytes counted since start
    std::optional<Clock::time_point> m_hangupSince;
};

// Holds stream bytes back once this much waits unwritten (nobody reads the far end).
constexpr qsizetype StreamBacklog = 4096;
constexpr auto StreamTick = 10ms;
constexpr auto HangupCheck = 20ms;
constexpr auto HangupSettle = 50ms;
constexpr auto HangupMaxWait = 2s;

void Simulator::log(const char *direction, QByteArrayView bytes, Clock::time_point now) const
{
    if (!m_options.log)
        return;
    const auto ms = modelTime(now).count();
    std::fprintf(stderr, "vx62-sim: %6lld.%03lld %s %s\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), direction, readable(bytes).constData());
    std::fflush(stderr);
}

bool Simulator::receive(Clock::time_point now)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_pty.master, buffer, sizeof buffer);
        if (n > 0) {
            for (const QByteArray &line : m_lines.feed(QByteArrayView(buffer, n)))
                handle(line, now);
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
    Clock::time_point due = std::max(now + m_options.delay, m_nextFree);
    if (m_options.pieces) {
        for (qsizetype i = 0; i < reply.size(); ++i) {
            m_scheduled.push_back({due, reply.sliced(i, 1), i + 1 == reply.size()});
            due += PieceGap;
        }
    } else {
        m_scheduled.push_back({due, reply, true});
    }
    m_nextFree = due;
    log("->", reply, now);
}

void Simulator::release(Clock::time_point now)
{
    while (!m_scheduled.empty() && m_scheduled.front().due <= now) {
        m_out.append(m_scheduled.front().bytes);
        if (m_scheduled.front().endsReply)
            ++m_repliesSent;
        m_scheduled.pop_front();
    }
}

void Simulator::addStream(Clock::time_point now)
{
    if (m_options.streamBytesPerSecond == 0)
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - m_start);
    const qint64 due = elapsed.count() * m_options.streamBytesPerSecond / 1'000'000;
    // Bytes that find no room are dropped, not saved up: the rate stays the rate.
    for (; m_streamOwed < due; ++m_streamOwed)
        if (m_out.size() < StreamBacklog)
            m_out.append(m_streamNoise.byte());
}

bool Simulator::flush()
{
    while (!m_out.isEmpty()) {
        const ssize_t n = ::write(m_pty.master, m_out.constData(), m_out.size());
        if (n > 0) {
            m_out.remove(0, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        return false;
    }
    return true;
}

// After the last reply: wait until the panel has read it (or a while), then hang up. Closing
// the master at once would flush the reply from the far end unread.
bool Simulator::hangupDone(Clock::time_point now)
{
    if (m_options.hangupAfter == 0 || m_repliesSent < m_options.hangupAfter || !m_out.isEmpty())
        return false;
    if (!m_hangupSince)
        m_hangupSince = now;
    int unread = 0;
    if (::ioctl(m_pty.slave, FIONREAD, &unread) != 0)
        unread = 0;
    const auto waited = now - *m_hangupSince;
    return (unread == 0 && waited >= HangupSettle) || waited >= HangupMaxWait;
}

std::optional<Clock::time_point> Simulator::nextWake(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake;
    const auto consider = [&](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (!m_scheduled.empty())
        consider(m_scheduled.front().due);
    if (m_options.streamBytesPerSecond != 0)
        consider(now + StreamTick);
    if (m_hangupSince)
        consider(now + HangupCheck);
    return wake;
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
        release(now);
        addStream(now);
        if (!flush()) {
            std::fprintf(stderr, "vx62-sim: write failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (hangupDone(now)) {
            closePty();
            if (m_options.log)
                std::fprintf(stderr, "vx62-sim: hung up after %d replies\n", m_repliesSent);
            return 0;
        }

        pollfd fd{m_pty.master, POLLIN, 0};
        if (!m_out.isEmpty())
            fd.events |= POLLOUT;
        timespec timeout{};
        timespec *wait = nullptr;
        if (const auto wake = nextWake(now)) {
            const auto ns = std::max(std::chrono::nanoseconds{0}, *wake - now);
            timeout.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
            wait = &timeout;
        }
        // The stop signals are blocked outside this wait, so none slips in between.
        const int ready = ::ppoll(&fd, 1, wait, &waitMask);
        if (stopRequested != 0)
            return 0;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "vx62-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (ready == 0)
            continue;
        now = Clock::now();
        if ((fd.revents & POLLIN) != 0 && !receive(now)) {
            std::fprintf(stderr, "vx62-sim: the pseudo-terminal failed\n");
            return 1;
        }
        // Hang-up or error without data would wake us at once forever: give up instead.
        if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fd.revents & POLLIN) == 0) {
            std::fprintf(stderr, "vx62-sim: the pseudo-terminal hung up\n");
            return 1;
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
