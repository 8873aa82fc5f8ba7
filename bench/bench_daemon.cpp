// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d on vx62-sim lines, everything on 127.0.0.1:
//   1. POWR ? round trip through the daemon against CR0 straight on a simulator's line:
//      p50, p99 and the daemon's share;
//   2. 50 projectors in one daemon: RSS, and CPU and wake-ups while nobody asks anything;
//   3. 200 clients polling POWR ? at once on one projector: back to back, then once a second
//      as room controllers do; answers per second, and the exchanges per second on the line
//      and the share of its time they take;
//   4. an attack of 1000 hostile connections on four of five projectors (floods, slowloris,
//      streams of CLSS ?, queue fillers, noise) while a room controller polls an attacked
//      projector and another one polls the projector left alone: their answer times, ERR3
//      and missing answers, and the daemon's RSS and CPU;
//   5. a churn of 100,000 PJLink and 20,000 web connections: RSS growth after warm-up;
//   6. Home Assistant's update from 8 pollers on 2 projectors switched on and off: failed
//      updates, and the daemon's CPU;
//   7. the fleet view over 200 projectors: RSS, CPU idle and while the page watches, the
//      page's load to every row's state, a change to its row, "all off" to the last line,
//      and the lines' share of time spent watching.
// Prints figures; passes or fails on nothing. Run it on a release build.

#include "daemon_process.h"
#include "loopback_load.h"
#include "proc_usage.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using vx62::test::DaemonProcess;
using vx62::test::freePorts;
using vx62::test::LoggedSim;
using vx62::test::section;
using vx62::test::SimProcess;

namespace {

using bench::statusField;
using bench::Usage;
using bench::usage;

// Caps every wait in this file, from RawLine::exchange to the socket and qWaitFor loops. churn
// shadows it with a bound of its own.
constexpr int Bound = 10000; // ms; only reached when something is wrong
// The number of round trips taken on each path in roundTrip.
constexpr int Samples = 300;

// values is taken by copy, so sorting it leaves the caller's vector in its order. This is nearest
// rank with rounding: for 300 values and p = 0.99, the index is 0.99 * 299 + 0.5 = 296.51,
// truncated to 296. An empty set gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    // min keeps the index in range for p above 1.
    return values[std::min(at, values.size() - 1)];
}

// This program's own CPU time, in seconds: the clients' side of the figures.
double ownCpuSeconds()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    // Adds user and system time, seconds and microseconds separately, for this process alone.
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double percentOfOneCore(long ticks, double seconds)
{
    // Ticks become seconds through _SC_CLK_TCK and are then divided by wall seconds. For example,
    // 250 ticks at 100 a second over 10 s is 2.5 s of CPU, or 25 %.
    return 100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / seconds;
}

// One query straight on a simulator's line, as the daemon's line would carry it.
class RawLine
{
public:
    explicit RawLine(const QByteArray &device)
    {
        // Non-blocking, and with O_NOCTTY so the device never becomes this process's controlling
        // terminal. If open fails, m_fd stays negative, the write in exchange fails, and exchange
        // reports -1.
        m_fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, B19200);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~RawLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted so that each descriptor is closed exactly once.
    RawLine(const RawLine &) = delete;
    RawLine &operator=(const RawLine &) = delete;

    // Milliseconds from writing `command` to its reply's CR; negative if none came.
    double exchange(QByteArrayView command)
    {
        QElapsedTimer timer;
        timer.start();
        // A short write counts as a failed exchange.
        if (::write(m_fd, command.data(), size_t(command.size())) != command.size())
            return -1;
        while (timer.elapsed() < Bound) {
            pollfd p{m_fd, POLLIN, 0};
            // poll waits in 100 ms slices, so the Bound check runs at least that often even on a
            // silent line.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // The time is taken at the first read that contains a CR anywhere in it.
            if (n > 0 && QByteArrayView(buffer, n).contains('\r'))
                return double(timer.nsecsElapsed()) / 1e6;
        }
        return -1;
    }

private:
    int m_fd = -1;
};

// The direct path and the daemon's path each get a fresh simulator in their own scope, so the
// first is gone before the second starts.
void roundTrip()
{
    std::printf("== POWR ? round trip on loopback, %d in a row, one client\n", Samples);
    std::vector<double> direct, through;
    {
        SimProcess sim({});
        RawLine line(sim.device());
        for (int i = 0; i < Samples; ++i) {
            const double ms = line.exchange("CR0\r");
            if (ms >= 0)
                direct.push_back(ms);
        }
    }
    {
        SimProcess sim({});
        const quint16 port = freePorts(1).front();
        DaemonProcess daemon(section("bench", QString::fromLocal8Bit(sim.device()), port));
        // "bench" is the section's name, so this waits for the daemon's log to say that this one
        // line is open.
        if (!daemon.logged(QStringLiteral("bench: line open"))) {
            std::printf("the daemon did not open its line:\n%s", qPrintable(daemon.log()));
            return;
        }
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QByteArray buffer;
        // Returns one CR-terminated line from the front of buffer, reading more until a CR arrives
        // or Bound passes. On a timeout cr is -1, remove(0, 0) leaves the buffer untouched, and an
        // empty line is returned.
        const auto line = [&] {
            QElapsedTimer waited;
            waited.start();
            while (!buffer.contains('\r') && waited.elapsed() < Bound) {
                socket.waitForReadyRead(100);
                buffer += socket.readAll();
            }
            const qsizetype cr = buffer.indexOf('\r');
            const QByteArray got = cr < 0 ? QByteArray() : buffer.left(cr + 1);
            buffer.remove(0, cr + 1);
            return got;
        };
        // A plain "PJLINK 0" is the greeting that asks for no password. Anything else, a timeout
        // included, ends this part.
        if (line() != "PJLINK 0\r") {
            std::printf("no greeting\n");
            return;
        }
        int wrong = 0;
        for (int i = 0; i < Samples; ++i) {
            QElapsedTimer timer;
            timer.start();
            socket.write("%1POWR ?\r");
            // flush sends the bytes now, so the timer measures the exchange and not Qt's write
            // buffering.
            socket.flush();
            const QByteArray answer = line();
            // Only the exact expected answer adds a sample. Anything else, including the empty
            // line of a timeout, is counted as wrong.
            if (answer == "%1POWR=0\r")
                through.push_back(double(timer.nsecsElapsed()) / 1e6);
            else
                ++wrong;
        }
        if (wrong)
            std::printf("%d answers other than %%1POWR=0\n", wrong);
    }
    const double d50 = percentile(direct, 0.5), d99 = percentile(direct, 0.99);
    const double t50 = percentile(through, 0.5), t99 = percentile(through, 0.99);
    std::printf("%-34s %8s %8s %6s\n", "", "p50 ms", "p99 ms", "n");
    std::printf("%-34s %8.2f %8.2f %6zu\n", "CR0 on the simulator's line", d50, d99, direct.size());
    std::printf("%-34s %8.2f %8.2f %6zu\n", "POWR ? through vx62d", t50, t99, through.size());
    // The daemon's share is the difference of the two medians. For example, 12.0 ms direct and
    // 13.5 ms through vx62d give 1.5 ms, which is 11 % of the round trip.
    std::printf("%-34s %8.2f %8s  (%.0f %% of the p50 round trip)\n", "the daemon's share, p50",
                t50 - d50, "", t50 > 0 ? 100.0 * (t50 - d50) / t50 : 0.0);
}

void manyProjectors()
{
    constexpr int Count = 50;
    constexpr double Idle = 10.0; // s
    std::printf("\n== %d projectors (%d vx62-sim) in one vx62d\n", Count, Count);
    std::vector<std::unique_ptr<SimProcess>> sims;
    const std::vector<quint16> ports = freePorts(Count);
    QByteArray config;
    for (int i = 0; i < Count; ++i) {
        sims.push_back(std::make_unique<SimProcess>(QStringList{}));
        // Each simulator gets its own section, p0 to p49, and its own listening port from
        // freePorts.
        config += section("p" + QByteArray::number(i),
                          QString::fromLocal8Bit(sims.back()->device()), ports[std::size_t(i)]);
    }
    DaemonProcess daemon(config);
    // Waits up to 30 s for Count "line open" lines in the daemon's log, one per projector.
    if (!daemon.logged(QStringLiteral("line open"), Count, 30000)) {
        std::printf("not every line opened:\n%s", qPrintable(daemon.log()));
        return;
    }
    const qint64 pid = daemon.process().processId();
    QTest::qWait(2000); // past start-up
    // started and idle bracket a window in which no client is connected, so the ticks and wake-ups
    // are the daemon's idling alone.
    const Usage started = usage(pid);
    QElapsedTimer window;
    window.start();
    QTest::qWait(int(Idle * 1000));
    const Usage idle = usage(pid);
    // The rate divides by the window actually measured and not by Idle, since qWait may run over.
    const double seconds = double(window.nsecsElapsed()) / 1e9;
    std::printf("RSS after start                    %8ld KiB\n", started.rssKiB);
    std::printf("CPU while idle for %.0f s            %8.2f %% of one core (%ld ticks)\n", seconds,
                percentOfOneCore(idle.ticks - started.ticks, seconds), idle.ticks - started.ticks);
    std::printf("wake-ups while idle                %8.1f per second\n",
                double(idle.wakeUps - started.wakeUps) / seconds);

    // Every projector answers one client, so each has a client and a finished exchange.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (quint16 port : ports) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    for (auto &client : clients)
        client->write("%1POWR ?\r");
    int answered = 0;
    // How many answered is printed below.
    (void)QTest::qWaitFor(
        [&] {
            // The count starts again from zero on each try. peek leaves the bytes in the socket,
            // so nothing is consumed between tries. The first 64 bytes hold the 9-byte greeting
            // and the answer.
            answered = 0;
            for (auto &client : clients)
                answered += client->peek(64).contains("%1POWR=") ? 1 : 0;
            // qWaitFor returns when all have answered or after Bound. Its result is dropped, and
            // answered keeps the last count.
            return answered == Count;
        },
        Bound);
    std::printf("RSS with a client on each, after   %8ld KiB (%d of %d answered)\n",
                usage(pid).rssKiB, answered, Count);
}

// `perProjector` clients on each of `sims`, polling POWR ? for `seconds`: back to back when
// `every` is 0, else every `every` ms.
void poll(std::vector<std::unique_ptr<LoggedSim>> &sims, const std::vector<quint16> &ports,
          qint64 pid, int perProjector, int every, double seconds, double exchangeMs)
{
    // The state of one client: greeted once its first line was the greeting, and waiting from a
    // send until its answer. sentAt is in nanoseconds of clock, for latency, and nextAt is in
    // milliseconds, for scheduling.
    struct Poller
    {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray buffer;
        bool greeted = false;
        bool waiting = false;
        qint64 sentAt = 0;
        qint64 nextAt = 0;
    };
    std::vector<Poller> pollers;
    QElapsedTimer clock;
    clock.start();
    for (quint16 port : ports) {
        for (int i = 0; i < perProjector; ++i) {
            Poller p;
            p.socket = std::make_unique<QTcpSocket>();
            // From ten loopback addresses, as from a building's hosts: one address may hold
            // only its share of a projector's connections.
            p.socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + pollers.size() % 10)));
            // The first poll time spreads the clients evenly over one period. With 200 clients and
            // every = 1000, client k first sends at 5k ms, so the last one sends at 995 ms.
            p.socket->connectToHost(QStringLiteral("127.0.0.1"), port);
            // Spread the first polls over one period, as independent clients would be.
            p.nextAt =
                every ? qint64(pollers.size()) * every / qint64(ports.size() * perProjector) : 0;
            pollers.push_back(std::move(p));
        }
    }
    // Everyone greeted before the clock starts.
    (void)QTest::qWaitFor(
        [&] {
            bool all = true;
            for (Poller &p : pollers) {
                p.buffer += p.socket->readAll();
                // Only the first CR-terminated line decides. A client whose first line is not the
                // greeting stays ungreeted and is skipped for the rest of the run.
                if (!p.greeted && p.buffer.contains('\r')) {
                    p.greeted = p.buffer.startsWith("PJLINK 0\r");
                    p.buffer.remove(0, p.buffer.indexOf('\r') + 1);
                }
                all = all && p.greeted;
            }
            return all;
        },
        Bound);
    std::vector<qsizetype> before;
    // Counts the "<- " lines already in each simulator's log. The difference after the run gives
    // the exchanges that reached each line during it.
    for (auto &sim : sims)
        before.push_back(sim->log().count(QStringLiteral("<- ")));
    const Usage start = usage(pid);
    const double ownStart = ownCpuSeconds();
    std::vector<double> latencies;
    long answers = 0, wrong = 0;
    // Restarted here, so the nextAt values computed above count from the start of polling and not
    // from the connects.
    clock.restart();
    const qint64 end = qint64(seconds * 1000);
    while (clock.elapsed() < end) {
        const qint64 now = clock.elapsed();
        for (Poller &p : pollers) {
            if (!p.greeted)
                continue;
            // One request at a time per client. Back to back, nextAt is now, so a client sends
            // again on the first pass after its answer is read.
            if (!p.waiting && now >= p.nextAt) {
                p.socket->write("%1POWR ?\r");
                p.waiting = true;
                p.sentAt = clock.nsecsElapsed();
                // In periodic mode nextAt moves one period along the client's own schedule, not
                // from now. A late answer therefore does not shift later polls, and a client that
                // fell behind sends again as soon as it is answered.
                p.nextAt = every ? p.nextAt + every : now;
            }
        }
        // Waits at most 5 ms for socket events. This bounds how late a send goes out and how late
        // an answer's time is taken.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        for (Poller &p : pollers) {
            p.buffer += p.socket->readAll();
            qsizetype cr;
            while ((cr = p.buffer.indexOf('\r')) >= 0) {
                const QByteArray answer = p.buffer.left(cr + 1);
                p.buffer.remove(0, cr + 1);
                // An answer other than the expected one still ends the wait. Each request is
                // matched with exactly one line.
                if (answer == "%1POWR=0\r") {
                    ++answers;
                    // The time is taken when this loop reads the answer, so it can include up to
                    // the 5 ms event wait.
                    latencies.push_back(double(clock.nsecsElapsed() - p.sentAt) / 1e6);
                } else {
                    ++wrong;
                }
                p.waiting = false;
            }
        }
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const Usage stop = usage(pid);
    const double own = ownCpuSeconds() - ownStart;
    int greetedCount = 0;
    for (Poller &p : pollers) {
        greetedCount += p.greeted ? 1 : 0;
        p.socket->disconnectFromHost();
    }
    // Gone from the daemon's count before the next round connects, and the simulators' last
    // log lines in.
    (void)QTest::qWaitFor(
        [&] {
            return std::all_of(pollers.begin(), pollers.end(), [](const Poller &p) {
                return p.socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        Bound);
    QTest::qWait(500);
    std::printf("%s: %zu clients (%d greeted) on %zu line(s), %.0f s\n",
                every ? qPrintable(QStringLiteral("each every %1 ms").arg(every)) : "back to back",
                pollers.size(), greetedCount, ports.size(), elapsed);
    std::printf("  answers                          %8.0f per second (%ld other answers)\n",
                double(answers) / elapsed, wrong);
    std::printf("  answer time                      p50 %.1f ms, p99 %.1f ms\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99));
    double exchanges = 0;
    for (std::size_t i = 0; i < sims.size(); ++i)
        exchanges += double(sims[i]->log().count(QStringLiteral("<- ")) - before[i]);
    // Exchanges per line per second, taken from the simulators' logs and not from the clients'
    // answers.
    const double perLine = exchanges / double(sims.size()) / elapsed;
    std::printf("  exchanges on the line           %8.1f per second (%.1f answers each)\n", perLine,
                exchanges > 0 ? double(answers) / exchanges : 0.0);
    std::printf("  the line busy                   %8.0f %% of the time (at %.2f ms an exchange)\n",
                perLine * exchangeMs / 10.0, exchangeMs);
    std::printf("  vx62d CPU                        %8.1f %% of one core\n",
                percentOfOneCore(stop.ticks - start.ticks, elapsed));
    std::printf("  the clients' CPU (this program)  %8.1f %% of one core\n", 100.0 * own / elapsed);
}

void manyClients()
{
    constexpr int Lines = 1, PerProjector = 200;
    std::printf("\n== %d clients polling POWR ? at once\n", Lines * PerProjector);
    // The line's time for one exchange, to turn exchanges into the line's load.
    double exchangeMs = 0;
    {
        SimProcess sim({});
        RawLine line(sim.device());
        std::vector<double> times;
        for (int i = 0; i < 50; ++i)
            times.push_back(line.exchange("CR0\r"));
        // The median of 50 direct CR0 exchanges on a simulator of its own is the line's cost of
        // one exchange.
        exchangeMs = percentile(times, 0.5);
    }
    std::vector<std::unique_ptr<LoggedSim>> sims;
    const std::vector<quint16> ports = freePorts(Lines);
    QByteArray config;
    for (int i = 0; i < Lines; ++i) {
        sims.push_back(std::make_unique<LoggedSim>(QStringList{}));
        config +=
            section("p" + QByteArray::number(i), sims.back()->device(), ports[std::size_t(i)]);
    }
    DaemonProcess daemon(config);
    if (!daemon.logged(QStringLiteral("line open"), Lines, 30000)) {
        std::printf("not every line opened:\n%s", qPrintable(daemon.log()));
        return;
    }
    const qint64 pid = daemon.process().processId();
    // Both rounds use the same daemon and simulators. poll waits until its sockets are closed, so
    // the once-a-second round starts with no clients left over.
    poll(sims, ports, pid, PerProjector, 0, 5.0, exchangeMs);
    poll(sims, ports, pid, PerProjector, 1000, 5.0, exchangeMs);
}

// --- under attack, in a churn, and Home Assistant's poll ---------------------------------

using vx62::bench::Agent;
using vx62::bench::Net;

// Used by every agent below, both for a greeting and for an answer.
constexpr qint64 AnswerBound = 5000; // ms: a PJLink client gives up after this

// Lines ending in CR, taken from the front of `buffer`.
std::vector<QByteArray> takeLines(QByteArray &buffer)
{
    // The CR is dropped from each line. A partial line stays in buffer for the next call.
    std::vector<QByteArray> lines;
    qsizetype cr;
    while ((cr = buffer.indexOf('\r')) >= 0) {
        lines.push_back(buffer.left(cr));
        buffer.remove(0, cr + 1);
    }
    return lines;
}

bool isError(const QByteArray &answer)
{
    // Any PJLink error answer, whatever its number, since it matches "=ERR" anywhere in the line.
    return answer.contains("=ERR");
}

// The daemon's RSS and CPU, sampled while a scenario runs.
struct Sampler
{
    // sample reads the usage at most once every `every` ms, however often it is called. Peak RSS
    // is taken over those samples, and CPU over spans of at least one second.
    explicit Sampler(qint64 process) : pid(process) {}

    qint64 pid;
    qint64 every = 250; // ms
    qint64 next = 0;
    long peakRssKiB = 0;
    // CPU per second of wall time, the busiest second's.
    double peakCpu = 0;
    Usage second;
    qint64 secondAt = 0;

    // Must run before sample, so that second and secondAt hold a real baseline for the first CPU
    // span.
    void reset(qint64 now)
    {
        next = now;
        peakRssKiB = 0;
        peakCpu = 0;
        second = usage(pid);
        secondAt = now;
    }
    void sample(qint64 now)
    {
        if (now < next)
            return;
        next = now + every;
        const Usage u = usage(pid);
        peakRssKiB = std::max(peakRssKiB, u.rssKiB);
        // The span can run past 1000 ms when a sample comes late, and the rate divides by the real
        // span. For example, 30 ticks over 1.25 s at 100 ticks a second gives 24 %.
        if (now - secondAt >= 1000) {
            peakCpu = std::max(
                peakCpu, percentOfOneCore(u.ticks - second.ticks, double(now - secondAt) / 1000.0));
            second = u;
            secondAt = now;
        }
    }
};

// A room controller: POWR ? every `every` ms on one connection, the answer time of each.
class Steady final : public Agent
{
public:
    // A room controller: a host of its own (127.0.0.252 and up), not one of the crowd's.
    Steady(quint16 port, qint64 every, quint32 host)
        : m_port(port), m_every(every), m_source(0x7f0000fcu + host)
    {
    }

    std::vector<double> latencies;
    // err3 counts ERR3 answers to a POWR ? request. otherErrors counts any other line that ends a
    // wait. missing counts greetings or answers not come within AnswerBound, or a connection lost
    // during a wait. refused counts connections lost before their greeting.
    long err3 = 0, otherErrors = 0, missing = 0, refused = 0;

    // Clears the figures but keeps the connection and the schedule, so the next phase goes on
    // polling without a gap.
    void clear()
    {
        latencies.clear();
        err3 = otherErrors = missing = refused = 0;
    }

    // Opens a connection only when none is held, so a Steady started again for a later phase keeps
    // the connection it has.
    void start(Net &net, qint64 now) override
    {
        if (m_fd < 0)
            open(net, now);
    }
    void event(Net &net, std::uint32_t events, qint64 now) override
    {
        // Lines already received are handled before a close or error is, so an answer that arrives
        // with the hang-up still counts.
        const bool open = Net::receive(m_fd, m_buffer) && !(events & (EPOLLERR | EPOLLHUP));
        for (const QByteArray &line : takeLines(m_buffer)) {
            if (!m_greeted) {
                m_greeted = line == "PJLINK 0";
                // Polling begins on the next tick after the greeting.
                m_nextAt = now;
                continue;
            }
            // Lines that come while no request is outstanding are ignored.
            if (!m_waiting)
                continue;
            m_waiting = false;
            if (line.startsWith("%1POWR=") && !isError(line))
                latencies.push_back(double(net.nowNs() - m_sentNs) / 1e6);
            else if (line == "%1POWR=ERR3")
                ++err3;
            else
                ++otherErrors;
        }
        if (!open)
            lost(net, now);
    }
    // Runs the retry, the two timeouts and the sending, in that order of precedence. A connection
    // always carries at most one request at a time.
    void tick(Net &net, qint64 now) override
    {
        if (m_fd < 0) {
            if (now >= m_retryAt)
                open(net, now);
            return;
        }
        if (!m_greeted) {
            // A greeting that does not come within AnswerBound counts as missing. The connection
            // is closed and reopened on the next tick.
            if (now - m_openedAt > AnswerBound) {
                ++missing;
                net.close(m_fd);
                m_retryAt = now;
            }
            return;
        }
        if (m_waiting) {
            if (now - m_sentAt > AnswerBound) {
                ++missing;
                m_waiting = false;
                net.close(m_fd);
                m_retryAt = now;
            }
            return;
        }
        if (now >= m_nextAt) {
            Net::send(m_fd, "%1POWR ?\r");
            m_waiting = true;
            m_sentAt = now;
            m_sentNs = net.nowNs();
            // Keeps the schedule, but never lets it fall behind now. With every = 200, nextAt 1200
            // and an answer late enough that the send happens at 1350, the next send is due at
            // max(1400, 1350) = 1400.
            m_nextAt = std::max(m_nextAt + m_every, now);
        }
    }
    void stop(Net &net) override { net.close(m_fd); }

private:
    void open(Net &net, qint64 now)
    {
        // Connects from this controller's own source address. If the connect fails, m_fd stays
        // negative and tick tries again once m_retryAt passes.
        m_fd = net.connect(this, m_port, EPOLLIN, m_source);
        m_buffer.clear();
        m_greeted = m_waiting = false;
        m_openedAt = now;
        m_retryAt = now + 100;
    }
    void lost(Net &net, qint64 now)
    {
        if (m_waiting)
            ++missing;
        else if (!m_greeted)
            ++refused;
        m_waiting = false;
        net.close(m_fd);
        m_retryAt = now + 100;
    }

    quint16 m_port;
    qint64 m_every;
    quint32 m_source;
    int m_fd = -1;
    QByteArray m_buffer;
    bool m_greeted = false, m_waiting = false;
    qint64 m_openedAt = 0, m_sentAt = 0, m_nextAt = 0, m_retryAt = 0;
    qint64 m_sentNs = 0;
};

// The hostile kinds, each reconnecting whenever the daemon drops it.
enum class Hostile { Flood, Slowloris, Stream, Filler, Noise };

// A hostile connection whose behaviour depends on its kind. Its index splits each kind into halves
// and also seeds its random bytes.
class Attacker final : public Agent
{
public:
    Attacker(Hostile kind, quint16 port, int index)
        : m_kind(kind), m_port(port), m_index(index), m_random(quint32(index) * 2654435761u + 1)
    {
    }

    void start(Net &, qint64 now) override
    {
        // For example, index 742 makes its first connection 242 ms in.
        m_retryAt = now + m_index % 500; // spread over the first half second
    }
    void event(Net &net, std::uint32_t events, qint64 now) override
    {
        // An error or hang-up counts as one connection ended by the daemon.
        if (events & (EPOLLERR | EPOLLHUP)) {
            lost(net, now);
            return;
        }
        if (m_kind == Hostile::Flood) {
            // Connected (writable) or greeted: gone at once, half of them with a reset.
            net.close(m_fd, m_index % 4 < 2);
            m_retryAt = now + 100;
            return;
        }
        if (m_kind == Hostile::Filler) {
            if (!Net::receive(m_fd, m_buffer)) {
                lost(net, now);
                return;
            }
            // Counts every answered line, so tick knows when the whole batch has come back.
            m_answers += long(takeLines(m_buffer).size());
            return;
        }
        // The other kinds read and throw away whatever arrives. drain reports false once the peer
        // has closed.
        if (!Net::drain(m_fd))
            lost(net, now);
    }
    void tick(Net &net, qint64 now) override
    {
        if (m_fd < 0) {
            if (now >= m_retryAt)
                open(net, now);
            return;
        }
        if (now < m_nextAt)
            return;
        switch (m_kind) {
        case Hostile::Flood:
            break;
        case Hostile::Slowloris: {
            // Half never end a line; half end one, a byte a second.
            static const QByteArray endless = "%1POWR ?";
            static const QByteArray slow = "%1POWR ?\r";
            const QByteArray &text = m_index % 2 ? endless : slow;
            // m_sent steps through the text one byte per second, wrapping around. The endless text
            // has no CR, so it never completes a line. The slow one completes a line every nine
            // seconds.
            Net::send(m_fd, text.mid(m_sent % text.size(), 1));
            ++m_sent;
            m_nextAt = now + 1000;
            break;
        }
        case Hostile::Stream: {
            static const QByteArray lines = QByteArray("%1CLSS ?\r").repeated(64);
            Net::send(m_fd, lines);
            // 64 CLSS ? requests every 10 ms, up to 6400 a second on one connection.
            m_nextAt = now + 10;
            break;
        }
        case Hostile::Filler: {
            // Distinct requests for the line, all at once; the next batch once these are
            // answered or given up on.
            static const QByteArray batch = "%1INPT ?\r%1AVMT ?\r%1ERST ?\r%1LAMP ?\r%1INFO ?\r"
                                            "%1POWR ?\r%1INPT 11\r%1INPT 12\r%1INPT 21\r"
                                            "%1AVMT 30\r%1AVMT 10\r%1INST ?\r";
            // The batch holds twelve requests. The next one goes out when twelve more answers have
            // come, or when AnswerBound has passed since the last batch.
            if (m_answers >= m_expected || now - m_batchAt > AnswerBound) {
                Net::send(m_fd, batch);
                m_expected = m_answers + 12;
                m_batchAt = now;
            }
            m_nextAt = now + 5;
            break;
        }
        case Hostile::Noise: {
            // 200 random bytes, which may include CRs and so form short garbage lines.
            QByteArray junk(200, Qt::Uninitialized);
            for (char &c : junk)
                c = char(m_random.bounded(256));
            Net::send(m_fd, junk);
            m_nextAt = now + 100;
            break;
        }
        }
    }
    void stop(Net &net) override
    {
        net.close(m_fd);
        // With m_retryAt at its maximum, tick never reopens the connection.
        m_retryAt = std::numeric_limits<qint64>::max();
    }

private:
    void open(Net &net, qint64 now)
    {
        std::uint32_t events = EPOLLIN;
        if (m_kind == Hostile::Flood && m_index % 2 == 0)
            events = EPOLLOUT; // gone once connected; the others once greeted
        else if (m_kind == Hostile::Stream && m_index % 2)
            events = 0; // never reads: its answers pile up in the daemon
        // Events of 0 mean the connection is never woken for incoming data. m_retryAt applies only
        // if the connect failed and m_fd is negative.
        m_fd = net.connect(this, m_port, events);
        m_buffer.clear();
        m_answers = m_expected = 0;
        m_batchAt = now;
        m_nextAt = now;
        m_retryAt = now + 200;
    }
    void lost(Net &net, qint64 now)
    {
        ++dropped;
        net.close(m_fd);
        // Floods come back after 100 ms and the other kinds after 200 ms.
        m_retryAt = now + (m_kind == Hostile::Flood ? 100 : 200);
    }

public:
    // Counts only closes seen by event, from an error, a hang-up or a failed read. A flood closing
    // its own connection is not counted.
    long dropped = 0;

private:
    Hostile m_kind;
    quint16 m_port;
    int m_index;
    QRandomGenerator m_random;
    int m_fd = -1;
    QByteArray m_buffer;
    long m_answers = 0, m_expected = 0;
    qint64 m_sent = 0;
    qint64 m_batchAt = 0, m_nextAt = 0, m_retryAt = 0;
};

void printSteady(const char *what, const Steady &s)
{
    // The columns follow the header printed in attack, so the two must change together.
    std::printf("  %-40s %7.1f %7.1f %7zu %5ld %5ld %7ld %7ld\n", what,
                percentile(s.latencies, 0.5), percentile(s.latencies, 0.99), s.latencies.size(),
                s.err3, s.otherErrors, s.missing, s.refused);
}

void attack()
{
    constexpr int Attacked = 4, Hostiles = 1000;
    // The phases in order: two controllers alone for Calm, then with the hostiles for Attack, then
    // alone for After and Later.
    constexpr qint64 Calm = 5000, Attack = 30000, After = 5000, Later = 10000, Poll = 200; // ms
    std::printf("\n== an attack: %d hostile connections on %d of %d projectors, %lld s\n", Hostiles,
                Attacked, Attacked + 1, Attack / 1000);
    double exchangeMs = 0, exchangeP99 = 0;
    {
        SimProcess sim({});
        RawLine line(sim.device());
        std::vector<double> times;
        for (int i = 0; i < 50; ++i)
            times.push_back(line.exchange("CR0\r"));
        exchangeMs = percentile(times, 0.5);
        exchangeP99 = percentile(times, 0.99);
    }
    std::vector<std::unique_ptr<SimProcess>> sims;
    const std::vector<quint16> ports = freePorts(Attacked + 1);
    QByteArray config;
    for (int i = 0; i <= Attacked; ++i) {
        sims.push_back(std::make_unique<SimProcess>(QStringList{}));
        config += section("p" + QByteArray::number(i),
                          QString::fromLocal8Bit(sims.back()->device()), ports[std::size_t(i)]);
    }
    DaemonProcess daemon(config);
    if (!daemon.logged(QStringLiteral("line open"), Attacked + 1, 30000)) {
        std::printf("not every line opened:\n%s", qPrintable(daemon.log()));
        return;
    }
    const qint64 pid = daemon.process().processId();
    // The log is read as it comes, so that the daemon never waits on a full pipe.
    QObject::connect(&daemon.process(), &QProcess::readyReadStandardError, &daemon.process(),
                     [&] { daemon.process().readAllStandardError(); });
    Net net;
    Steady calm(ports[Attacked], Poll, 0), attacked(ports[0], Poll, 1);
    std::vector<Agent *> steady{&calm, &attacked};
    // The stop predicate never holds, so only the end time ends the phase.
    net.run(steady, net.now() + Calm, [] { return false; });
    std::printf("  the line's own exchange (CR0): p50 %.1f ms, p99 %.1f ms\n", exchangeMs,
                exchangeP99);
    std::printf("  %-40s %7s %7s %7s %5s %5s %7s %7s\n", "POWR ? every 200 ms", "p50 ms", "p99 ms",
                "answers", "ERR3", "ERRn", "missing", "refused");
    printSteady("before, the projector left alone", calm);
    printSteady("before, a projector to be attacked", attacked);
    // Cleared after the "before" rows are printed, so the figures for the attack phase start
    // empty.
    calm.clear();
    attacked.clear();

    // 1000 over the four: per projector 60 floods, 60 slowloris, 40 streams of CLSS ? (half
    // never read), 60 queue fillers, 30 of noise.
    std::vector<std::unique_ptr<Attacker>> hostiles;
    const std::pair<Hostile, int> mix[] = {{Hostile::Flood, 60},
                                           {Hostile::Slowloris, 60},
                                           {Hostile::Stream, 40},
                                           {Hostile::Filler, 60},
                                           {Hostile::Noise, 30}};
    // The index is the count built so far, 0 to 999, and unique across projectors. Per projector
    // the mix adds up to 250.
    for (int p = 0; p < Attacked; ++p)
        for (const auto &[kind, count] : mix)
            for (int i = 0; i < count; ++i)
                hostiles.push_back(
                    std::make_unique<Attacker>(kind, ports[std::size_t(p)], int(hostiles.size())));
    std::vector<Agent *> everyone = steady;
    for (auto &h : hostiles)
        everyone.push_back(h.get());
    Sampler sampler(pid);
    const Usage before = usage(pid);
    sampler.reset(net.now());
    qint64 eventsAt = 0;
    // Called on every turn of net.run. The sampler keeps its own 250 ms pace, and Qt events run at
    // most every 10 ms so the daemon's stderr handler keeps draining while net.run drives the
    // sockets.
    net.onTurn = [&](qint64 now) {
        sampler.sample(now);
        if (now >= eventsAt) {
            eventsAt = now + 10;
            QCoreApplication::processEvents();
        }
    };
    // hostileConnects is the increase of net.connects over the attack phase alone.
    const long connectsBefore = net.connects;
    const qint64 attackStart = net.now();
    net.run(everyone, attackStart + Attack, [] { return false; });
    const double attackSeconds = double(net.now() - attackStart) / 1000.0;
    const Usage during = usage(pid);
    // Stopped before the After phase, with their retry time at the maximum, so they stay closed
    // while the controllers run on.
    for (auto &h : hostiles)
        h->stop(net);
    const long hostileConnects = net.connects - connectsBefore;
    long dropped = 0;
    for (auto &h : hostiles)
        dropped += h->dropped;
    // The figures for the attack phase are copied out before clearing. The copies are only
    // printed.
    Steady calmDuring = calm, attackedDuring = attacked;
    calm.clear();
    attacked.clear();
    // calm and attacked are not cleared between After and Later, so the rows for the 15 s after
    // the attack cover both phases.
    net.run(steady, net.now() + After, [] { return false; });
    const Usage afterwards = usage(pid);
    // The daemon hands freed memory back every 10 s.
    net.run(steady, net.now() + Later, [] { return false; });
    net.onTurn = nullptr;
    const Usage later = usage(pid);
    printSteady("during, the projector left alone", calmDuring);
    printSteady("during, an attacked projector", attackedDuring);
    printSteady("the 15 s after it, left alone", calm);
    printSteady("the 15 s after it, attacked", attacked);
    std::printf("  hostile connections made           %8ld (%ld ended by the daemon)\n",
                hostileConnects, dropped);
    std::printf("  vx62d RSS                          %8ld KiB before, %ld KiB at the peak, "
                "%ld KiB 5 s after (%+ld KiB), %ld KiB %lld s after (%+ld KiB)\n",
                before.rssKiB, std::max(sampler.peakRssKiB, during.rssKiB), afterwards.rssKiB,
                afterwards.rssKiB - before.rssKiB, later.rssKiB, (After + Later) / 1000,
                later.rssKiB - before.rssKiB);
    std::printf("  vx62d CPU during the attack        %8.1f %% of one core, %.1f %% in its "
                "busiest second\n",
                percentOfOneCore(during.ticks - before.ticks, attackSeconds), sampler.peakCpu);
    for (auto &s : steady)
        s->stop(net);
}

// Opens, uses and closes connections one after another: PJLink (greeting, CLSS ?, close;
// every tenth with a reset) or the web page (GET /, the whole page, close).
class Churner final : public Agent
{
public:
    // left, done and failed are shared by every churner of one kind. Each finished connection
    // opens the next one from the shared left count.
    Churner(quint16 port, bool web, long &left, long &done, long &failed)
        : m_port(port), m_web(web), m_left(left), m_done(done), m_failed(failed)
    {
    }

    void start(Net &net, qint64 now) override { next(net, now); }
    void event(Net &net, std::uint32_t events, qint64 now) override
    {
        // A web churner connects watching for writability. Once writable, it sends its request and
        // switches to watching for input.
        if (m_web && !m_asked && (events & EPOLLOUT)) {
            Net::send(m_fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            m_asked = true;
            net.watch(m_fd, EPOLLIN);
        }
        const bool open = Net::receive(m_fd, m_buffer) && !(events & EPOLLERR);
        if (m_web) {
            // The server keeps the connection: the page is whole once Content-Length says so.
            const qsizetype body = m_buffer.indexOf("\r\n\r\n");
            // After the blank line ends the headers, the page is whole once the buffer holds the
            // headers, the 4-byte separator and Content-Length bytes. For example, with headers
            // ending at 120 and a length of 5000, it needs 5124 bytes. The match is
            // case-sensitive. Without the header, the length counts as 0.
            if (body >= 0) {
                const qsizetype at = m_buffer.indexOf("Content-Length: ");
                const qsizetype length =
                    at < 0 ? 0
                           : m_buffer.mid(at + 16, m_buffer.indexOf('\r', at) - at - 16).toLong();
                if (m_buffer.size() >= body + 4 + length) {
                    // Only a 200 status counts as done.
                    finish(net, now, m_buffer.startsWith("HTTP/1.1 200"));
                    return;
                }
            }
            if (!open || (events & EPOLLHUP))
                finish(net, now, false);
            return;
        }
        for (const QByteArray &line : takeLines(m_buffer)) {
            // The first line must be the greeting. Then CLSS ? is sent, and the next line decides:
            // only "%1CLSS=1" is good.
            if (!m_asked) {
                if (line != "PJLINK 0") {
                    finish(net, now, false);
                    return;
                }
                Net::send(m_fd, "%1CLSS ?\r");
                m_asked = true;
            } else {
                finish(net, now, line == "%1CLSS=1");
                return;
            }
        }
        if (!open)
            finish(net, now, false);
    }
    void tick(Net &net, qint64 now) override
    {
        // A connection that has been open longer than AnswerBound fails, whatever its stage.
        if (m_fd >= 0 && now - m_openedAt > AnswerBound)
            finish(net, now, false);
    }
    void stop(Net &net) override { net.close(m_fd); }

private:
    void next(Net &net, qint64 now)
    {
        // Once the shared count is used up, the churner stays without a connection. A failed
        // connect counts as a failure and leaves it without one as well.
        if (m_left <= 0)
            return;
        --m_left;
        m_fd = net.connect(this, m_port, m_web ? EPOLLOUT : EPOLLIN);
        m_buffer.clear();
        m_asked = false;
        m_openedAt = now;
        if (m_fd < 0)
            ++m_failed;
    }
    void finish(Net &net, qint64 now, bool good)
    {
        ++(good ? m_done : m_failed);
        // done and failed are shared, so every tenth PJLink connection finished by any churner is
        // closed with a reset. Web connections never are.
        net.close(m_fd, !m_web && (m_done + m_failed) % 10 == 0);
        // The next connection opens at once, so each churner holds at most one at a time.
        next(net, now);
    }

    quint16 m_port;
    bool m_web;
    long &m_left, &m_done, &m_failed;
    int m_fd = -1;
    QByteArray m_buffer;
    bool m_asked = false;
    qint64 m_openedAt = 0;
};

void churn()
{
    constexpr long PjLink = 100000, Web = 20000;
    constexpr qint64 Bound = 150000; // ms
    std::printf("\n== a churn: %ld PJLink connections and %ld of the web page, opened and "
                "closed\n",
                PjLink, Web);
    SimProcess sim({});
    const std::vector<quint16> ports = freePorts(2);
    DaemonProcess daemon(section("churn", QString::fromLocal8Bit(sim.device()), ports[0]) +
                         "\n[web]\nlisten = 127.0.0.1:" + QByteArray::number(ports[1]) + "\n");
    if (!daemon.logged(QStringLiteral("web page on"), 1, 30000)) {
        std::printf("the daemon did not start:\n%s", qPrintable(daemon.log()));
        return;
    }
    QObject::connect(&daemon.process(), &QProcess::readyReadStandardError, &daemon.process(),
                     [&] { daemon.process().readAllStandardError(); });
    const qint64 pid = daemon.process().processId();
    long pjLeft = PjLink, webLeft = Web, pjDone = 0, webDone = 0, pjFailed = 0, webFailed = 0;
    // 48 at once for PJLink and 8 for the page: about the ratio of the counts.
    std::vector<std::unique_ptr<Churner>> churners;
    for (int i = 0; i < 48; ++i)
        churners.push_back(std::make_unique<Churner>(ports[0], false, pjLeft, pjDone, pjFailed));
    for (int i = 0; i < 8; ++i)
        churners.push_back(std::make_unique<Churner>(ports[1], true, webLeft, webDone, webFailed));
    std::vector<Agent *> agents;
    for (auto &c : churners)
        agents.push_back(c.get());
    Net net;
    const Usage start = usage(pid);
    Usage warm{};
    qint64 warmAt = -1;
    Sampler sampler(pid);
    sampler.reset(net.now());
    qint64 eventsAt = 0;
    net.onTurn = [&](qint64 now) {
        sampler.sample(now);
        if (now >= eventsAt) {
            eventsAt = now + 10;
            QCoreApplication::processEvents();
        }
        // Warm-up is over once a tenth of both kinds have ended: 10,000 PJLink and 2,000 web
        // connections.
        if (warmAt < 0 && pjDone + pjFailed >= PjLink / 10 && webDone + webFailed >= Web / 10) {
            warm = usage(pid);
            warmAt = now;
        }
    };
    const auto over = [&] { return pjDone + pjFailed >= PjLink && webDone + webFailed >= Web; };
    net.run(agents, Bound, over);
    const double seconds = double(net.now()) / 1000.0;
    const Usage end = usage(pid);
    for (Agent *a : agents)
        a->stop(net);
    QTest::qWait(2000);
    const Usage later = usage(pid);
    std::printf("  done in %.0f s: %ld PJLink (%ld failed), %ld web (%ld failed)%s\n", seconds,
                pjDone, pjFailed, webDone, webFailed, over() ? "" : " -- stopped at the bound");
    std::printf("  connections a second               %8.0f\n",
                double(pjDone + pjFailed + webDone + webFailed) / seconds);
    std::printf("  vx62d CPU                          %8.1f %% of one core\n",
                percentOfOneCore(end.ticks - start.ticks, seconds));
    std::printf("  vx62d RSS                          %8ld KiB at the start, %ld after the "
                "first tenth (warm), %ld at the peak, %ld at the end, %ld 2 s later\n",
                start.rssKiB, warm.rssKiB, sampler.peakRssKiB, end.rssKiB, later.rssKiB);
    std::printf("  RSS growth after warm-up           %+8ld KiB (%.2f bytes a connection)\n",
                end.rssKiB - warm.rssKiB,
                1024.0 * double(end.rssKiB - warm.rssKiB) /
                    double(std::max(1L, (pjDone + webDone) * 9 / 10)));
}

// Home Assistant's PJLink update on a connection of its own: POWR ?; AVMT ? and INPT ? while
// on or warming up; then NAME, INF1, INF2, INST, LAMP, ERST and INFO ?. An update fails on
// any ERRn or missing answer.
class HomeAssistant final : public Agent
{
public:
    // offset is relative to the start. start adds the time of the run to it.
    HomeAssistant(quint16 port, qint64 every, qint64 offset, std::map<QByteArray, long> &faults)
        : m_port(port), m_every(every), m_nextAt(offset), m_faults(faults)
    {
    }

    // updates counts every update that ends, good or failed, so failed / updates is the failure
    // share.
    long updates = 0, failed = 0;

    void start(Net &, qint64 now) override { m_nextAt += now; }
    void event(Net &net, std::uint32_t events, qint64 now) override
    {
        const bool open = Net::receive(m_fd, m_buffer) && !(events & (EPOLLERR | EPOLLHUP));
        for (const QByteArray &line : takeLines(m_buffer)) {
            if (!m_greeted) {
                m_greeted = line == "PJLINK 0";
                if (!m_greeted) {
                    fail(net, now, "no greeting");
                    return;
                }
                // Each update starts with POWR ? as soon as the greeting has come.
                ask("POWR", now);
                continue;
            }
            // An answer must echo the command just asked. The fault key keeps up to 8 bytes after
            // "%1XXXX=", so "%1LAMP=ERR3" is counted as "LAMP ERR3".
            if (isError(line) || !line.startsWith("%1" + m_asked + '=')) {
                fail(net, now, m_asked + ' ' + line.mid(7, 8));
                return;
            }
            if (m_asked == "POWR") {
                const QByteArray state = line.mid(7);
                // States 1 and 3 add AVMT and INPT at the front. For example, POWR=0 leads to 7
                // more questions and POWR=1 to 9.
                m_queue = state == "1" || state == "3" ? QList<QByteArray>{"AVMT", "INPT"}
                                                       : QList<QByteArray>{};
                m_queue += {"NAME", "INF1", "INF2", "INST", "LAMP", "ERST", "INFO"};
            }
            // After the last answer, the update counts as good and its connection is closed.
            if (m_queue.isEmpty()) {
                ++updates;
                net.close(m_fd);
                return;
            }
            ask(m_queue.takeFirst(), now);
        }
        if (!open)
            fail(net, now, m_asked + " connection lost");
    }
    void tick(Net &net, qint64 now) override
    {
        // The time counts from the last question, or from the connect while waiting for the
        // greeting.
        if (m_fd >= 0 && now - m_askedAt > AnswerBound) {
            fail(net, now, m_greeted ? m_asked + " missing" : QByteArray("greeting missing"));
            return;
        }
        if (m_fd < 0 && now >= m_nextAt) {
            // nextAt moves one period along, however long the last update took. An overdue update
            // therefore starts as soon as the connection before it closes.
            m_nextAt += m_every;
            m_fd = net.connect(this, m_port, EPOLLIN);
            m_greeted = false;
            m_buffer.clear();
            m_asked.clear();
            m_askedAt = now;
        }
    }
    void stop(Net &net) override { net.close(m_fd); }

private:
    void ask(const QByteArray &command, qint64 now)
    {
        m_asked = command;
        m_askedAt = now;
        Net::send(m_fd, "%1" + command + " ?\r");
    }
    void fail(Net &net, qint64, const QByteArray &why)
    {
        ++updates;
        ++failed;
        ++m_faults[why];
        net.close(m_fd);
    }

    quint16 m_port;
    qint64 m_every, m_nextAt;
    std::map<QByteArray, long> &m_faults;
    int m_fd = -1;
    QByteArray m_buffer, m_asked;
    QList<QByteArray> m_queue;
    bool m_greeted = false;
    qint64 m_askedAt = 0;
};

// Switches a projector on and off through PJLink, every `every` ms, on one connection.
class PowerCycler final : public Agent
{
public:
    PowerCycler(quint16 port, qint64 every) : m_port(port), m_every(every) {}

    long sent = 0, accepted = 0, refused = 0;

    void start(Net &net, qint64 now) override
    {
        m_fd = net.connect(this, m_port, EPOLLIN);
        m_nextAt = now + 500;
    }
    void event(Net &net, std::uint32_t events, qint64 now) override
    {
        const bool open = Net::receive(m_fd, m_buffer) && !(events & (EPOLLERR | EPOLLHUP));
        for (const QByteArray &line : takeLines(m_buffer)) {
            // "%1POWR=OK" counts as accepted. Any other POWR answer, errors included, counts as
            // refused.
            if (line == "%1POWR=OK")
                ++accepted;
            else if (line.startsWith("%1POWR="))
                ++refused;
        }
        if (!open) {
            net.close(m_fd);
            start(net, now);
        }
    }
    void tick(Net &, qint64 now) override
    {
        if (m_fd < 0 || now < m_nextAt)
            return;
        // m_on starts false, so the first command sent is POWR 1.
        Net::send(m_fd, m_on ? "%1POWR 0\r" : "%1POWR 1\r");
        m_on = !m_on;
        ++sent;
        m_nextAt += m_every;
    }
    void stop(Net &net) override { net.close(m_fd); }

private:
    quint16 m_port;
    qint64 m_every;
    int m_fd = -1;
    QByteArray m_buffer;
    bool m_on = false;
    qint64 m_nextAt = 0;
};

void homeAssistant()
{
    constexpr int Projectors = 2, PerProjector = 4;
    constexpr qint64 Every = 1000, Cycle = 3000, Length = 40000; // ms
    std::printf("\n== Home Assistant's update, %d pollers each every %lld ms, on %d projectors "
                "switched on and off every %lld ms, %lld s\n",
                Projectors * PerProjector, Every, Projectors, Cycle, Length / 1000);
    // Short count-downs, so that warming up and cooling down happen often.
    const QStringList quick{QStringLiteral("--countdown"), QStringLiteral("1200"),
                            QStringLiteral("--cooldown"), QStringLiteral("1200")};
    std::vector<std::unique_ptr<SimProcess>> sims;
    const std::vector<quint16> ports = freePorts(Projectors);
    QByteArray config;
    for (int i = 0; i < Projectors; ++i) {
        sims.push_back(std::make_unique<SimProcess>(quick));
        config += section("ha" + QByteArray::number(i),
                          QString::fromLocal8Bit(sims.back()->device()), ports[std::size_t(i)]);
    }
    DaemonProcess daemon(config);
    if (!daemon.logged(QStringLiteral("line open"), Projectors, 30000)) {
        std::printf("not every line opened:\n%s", qPrintable(daemon.log()));
        return;
    }
    QObject::connect(&daemon.process(), &QProcess::readyReadStandardError, &daemon.process(),
                     [&] { daemon.process().readAllStandardError(); });
    const qint64 pid = daemon.process().processId();
    std::map<QByteArray, long> faults;
    std::vector<std::unique_ptr<HomeAssistant>> pollers;
    std::vector<std::unique_ptr<PowerCycler>> cyclers;
    std::vector<Agent *> agents;
    for (int p = 0; p < Projectors; ++p) {
        cyclers.push_back(std::make_unique<PowerCycler>(ports[std::size_t(p)], Cycle));
        agents.push_back(cyclers.back().get());
        for (int i = 0; i < PerProjector; ++i) {
            // The eight pollers' first updates are spread over one period: 0, 125, ..., 875 ms.
            const qint64 offset =
                Every * qint64(p * PerProjector + i) / (Projectors * PerProjector);
            pollers.push_back(
                std::make_unique<HomeAssistant>(ports[std::size_t(p)], Every, offset, faults));
            agents.push_back(pollers.back().get());
        }
    }
    Net net;
    const Usage start = usage(pid);
    qint64 eventsAt = 0;
    // Here the turn only drains Qt events, so the daemon's stderr pipe keeps flowing.
    net.onTurn = [&](qint64 now) {
        if (now >= eventsAt) {
            eventsAt = now + 10;
            QCoreApplication::processEvents();
        }
    };
    net.run(agents, Length, [] { return false; });
    const double seconds = double(net.now()) / 1000.0;
    const Usage end = usage(pid);
    for (Agent *a : agents)
        a->stop(net);
    long updates = 0, failed = 0, sent = 0, accepted = 0, refused = 0;
    for (auto &p : pollers) {
        updates += p->updates;
        failed += p->failed;
    }
    for (auto &c : cyclers) {
        sent += c->sent;
        accepted += c->accepted;
        refused += c->refused;
    }
    std::printf("  updates                            %8ld, %ld failed (%.1f %%)\n", updates,
                failed, updates ? 100.0 * double(failed) / double(updates) : 0.0);
    for (const auto &[why, count] : faults)
        std::printf("    %-32s %8ld\n", why.constData(), count);
    std::printf("  POWR 1 / POWR 0 sent               %8ld (%ld OK, %ld refused)\n", sent, accepted,
                refused);
    std::printf("  vx62d CPU                          %8.1f %% of one core\n",
                percentOfOneCore(end.ticks - start.ticks, seconds));
}

// --- the fleet view -----------------------------------------------------------------------

// One HTTP request on its own connection; the body of the answer, empty when none came.
QByteArray http(quint16 port, const QByteArray &method, const QByteArray &path,
                const QByteArray &headers = {})
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(Bound))
        return {};
    // "Connection: close" lets the server end the exchange. A POST gets an explicit Content-Length
    // of 0.
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n" + headers +
                 (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n");
    QByteArray data;
    QElapsedTimer waited;
    waited.start();
    static const QRegularExpression length(QStringLiteral("(?i)content-length: *(\\d+)"));
    // Stops when the socket has closed and nothing is left to read, when the headers and
    // Content-Length bytes of body are in, or after 30 s.
    while (waited.elapsed() < 30000) {
        if (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable())
            break;
        socket.waitForReadyRead(5);
        data += socket.readAll();
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        const auto match = length.match(QString::fromLatin1(data.left(end)));
        if (match.hasMatch() && data.size() >= end + 4 + match.captured(1).toLongLong())
            break;
    }
    return data.mid(data.indexOf("\r\n\r\n") + 4);
}

// The sum of one metric's samples, each labelled by projector, from a /metrics scrape.
std::map<QString, double> perProjector(const QByteArray &metrics, const QByteArray &name)
{
    std::map<QString, double> values;
    static const QRegularExpression label(QStringLiteral("projector=\"([^\"]*)\""));
    // Only samples named exactly `name` followed by '{' count. Each value is the line's last
    // space-separated field, so `vx62_exchange_seconds_sum{projector="p3"} 0.42` adds 0.42 to p3.
    for (const QByteArray &line : metrics.split('\n')) {
        if (!line.startsWith(name + '{'))
            continue;
        const QString text = QString::fromUtf8(line);
        values[label.match(text).captured(1)] += text.section(u' ', -1).toDouble();
    }
    return values;
}

// The lines' busy share between two scrapes, as the mean and the busiest, in per cent.
std::pair<double, double> lineShare(const QByteArray &before, const QByteArray &after,
                                    double seconds)
{
    const auto a = perProjector(before, "vx62_exchange_seconds_sum");
    const auto b = perProjector(after, "vx62_exchange_seconds_sum");
    double sum = 0, most = 0;
    for (const auto &[name, value] : b) {
        // A projector missing from the first scrape counts from 0. For example, 0.15 s of
        // exchanges over a 10 s window is 1.5 %.
        const double share = 100.0 * (value - (a.contains(name) ? a.at(name) : 0.0)) / seconds;
        sum += share;
        most = std::max(most, share);
    }
    return {b.empty() ? 0.0 : sum / double(b.size()), most};
}

class FleetPage
{
public:
    FleetPage(quint16 port, std::function<void(const QJsonObject &)> onState)
        : m_onState(std::move(onState))
    {
        // Every message is counted. Only "states" messages add rows, each of which is handed to
        // onState.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &m) {
            const QJsonObject message = QJsonDocument::fromJson(m.toUtf8()).object();
            const QJsonArray each = message.value(u"projectors").toArray();
            ++messages;
            if (message.value(u"type").toString() == u"states") {
                rows += int(each.size());
                for (const QJsonValue &v : each)
                    m_onState(v.toObject());
            }
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        // The Origin header names the page's own host and port, as a browser on the page would
        // send it.
        request.setRawHeader("Origin", "http://127.0.0.1:" + QByteArray::number(port));
        m_socket.open(request);
    }
    int messages = 0;
    int rows = 0;

private:
    std::function<void(const QJsonObject &)> m_onState;
    QWebSocket m_socket;
};

void fleetView()
{
    // VX62_BENCH_FLEET: another count, for a quick look.
    const int Count = qEnvironmentVariableIntValue("VX62_BENCH_FLEET") > 0
                          ? qEnvironmentVariableIntValue("VX62_BENCH_FLEET")
                          : 200;
    constexpr double Window = 10.0; // s
    std::printf("\n== the fleet view: %d projectors (%d vx62-sim) in one vx62d\n", Count, Count);
    std::vector<std::unique_ptr<LoggedSim>> sims;
    // Count + 2 ports: one for each projector, then the web page, then the metrics.
    const std::vector<quint16> ports = freePorts(Count + 2);
    const quint16 web = ports[Count], metricsPort = ports[Count + 1];
    QByteArray config;
    for (int i = 0; i < Count; ++i) {
        sims.push_back(std::make_unique<LoggedSim>(
            QStringList{QStringLiteral("--countdown"), QStringLiteral("500"),
                        QStringLiteral("--cooldown"), QStringLiteral("500")}));
        // Alternate projectors go into the groups "odd" and "even".
        config += section("p" + QByteArray::number(i), sims.back()->device(), ports[std::size_t(i)],
                          i % 2 ? "group = odd\n" : "group = even\n");
    }
    config += "[web]\nlisten = 127.0.0.1:" + QByteArray::number(web) +
              "\n[metrics]\nlisten = 127.0.0.1:" + QByteArray::number(metricsPort) + "\n";
    DaemonProcess daemon(config);
    // The log's pace lets only the first hundred lines of a start through: the page's own
    // line comes once the lines are open.
    if (!daemon.logged(QStringLiteral("web page on"), 1, 60000)) {
        std::printf("the daemon did not start:\n%s", qPrintable(daemon.log()));
        return;
    }
    const qint64 pid = daemon.process().processId();
    const auto scrape = [&] { return http(metricsPort, "GET", "/metrics"); };
    QTest::qWait(3000); // past start-up and the first round of reads
    // Brackets one window with usage readings and /metrics scrapes, so CPU, RSS and the lines'
    // share cover the same span.
    const auto measureWindow = [&](const char *what) {
        const Usage before = usage(pid);
        const QByteArray metricsBefore = scrape();
        QElapsedTimer window;
        window.start();
        QTest::qWait(int(Window * 1000));
        const double seconds = double(window.nsecsElapsed()) / 1e9;
        const Usage after = usage(pid);
        const auto [mean, most] = lineShare(metricsBefore, scrape(), seconds);
        std::printf("%-34s RSS %6ld KiB, CPU %5.2f %% of one core, lines busy %.2f %% "
                    "(busiest %.2f %%)\n",
                    what, after.rssKiB, percentOfOneCore(after.ticks - before.ticks, seconds), mean,
                    most);
    };
    measureWindow("no page open (watch = 30s)");

    // A Prometheus scrape: the whole answer, over a fresh connection each time.
    std::vector<double> scrapes;
    qsizetype scrapeBytes = 0;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        // Only the last scrape's size is kept and printed.
        scrapeBytes = scrape().size();
        scrapes.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("a /metrics scrape                  p50 %.2f ms, p99 %.2f ms, %lld bytes "
                "(%zu scrapes)\n",
                percentile(scrapes, 0.5), percentile(scrapes, 0.99),
                static_cast<long long>(scrapeBytes), scrapes.size());

    // The page's load: its HTML, then its WebSocket's first message, which holds every row.
    std::vector<double> loads;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray html = http(web, "GET", "/");
        // The start page must hold a row for every projector, or this part ends.
        if (html.count("<li data-projector=") != Count) {
            std::printf("the start page has not every row\n");
            return;
        }
        // A new page each time. The time includes its WebSocket connect and the rows of its first
        // states message.
        FleetPage page(web, [](const QJsonObject &) {});
        if (!QTest::qWaitFor([&] { return page.rows >= Count; }, Bound)) {
            std::printf("the page's rows did not all come\n");
            return;
        }
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
        QTest::qWait(100);
    }
    std::printf("page load to every row's state     p50 %.1f ms, p99 %.1f ms (HTML of %d rows, "
                "then the WebSocket's first message; %zu loads)\n",
                percentile(loads, 0.5), percentile(loads, 0.99), Count, loads.size());

    // One page open: every projector read once a second.
    QString awaited;
    QString awaitedMutes;
    bool seen = false;
    // seen is set when a states row for the awaited projector shows the awaited mute text.
    FleetPage page(web, [&](const QJsonObject &state) {
        if (state.value(u"projector").toString() == awaited &&
            state.value(u"mutes").toString() == awaitedMutes)
            seen = true;
    });
    if (!QTest::qWaitFor([&] { return page.rows >= Count; }, Bound)) {
        std::printf("the open page's rows did not all come\n");
        return;
    }
    QTest::qWait(3000);
    measureWindow("one fleet page open (1 s reads)");

    // Every projector on (a mute is refused in standby), by the page's group action.
    const QByteArray html = http(web, "GET", "/group/all");
    // The CSRF token is taken from the group page's meta tag and sent with both group actions.
    const QByteArray csrf = QRegularExpression(QStringLiteral("csrf-token\" content=\"([0-9a-f]+)"))
                                .match(QString::fromLatin1(html))
                                .captured(1)
                                .toLatin1();
    http(web, "POST", "/group/all/action/power-on", "X-CSRF-Token: " + csrf + "\r\n");
    QTest::qWait(2000); // past the count-down
    // A change by a PJLink client to its row on the page.
    std::vector<double> changes;
    int lost = 0;
    std::vector<bool> muted(Count, false);
    for (int i = 0; i < 100; ++i) {
        // The projector is picked at random. muted tracks each projector's mute, so every change
        // flips the state the page last showed.
        const int n = int(QRandomGenerator::global()->bounded(Count));
        const bool on = !muted[std::size_t(n)];
        awaited = QStringLiteral("p%1").arg(n);
        awaitedMutes =
            on ? QStringLiteral("Video & Audio mute ON") : QStringLiteral("Video & Audio mute OFF");
        seen = false;
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), ports[std::size_t(n)]);
        // Without a connection or a greeting the change is skipped and does not count as lost.
        if (!client.waitForConnected(Bound) || !client.waitForReadyRead(Bound))
            continue;
        client.readAll(); // the greeting
        QElapsedTimer t;
        t.start();
        client.write(on ? "%1AVMT 31\r" : "%1AVMT 30\r");
        // Timed from the write to the page showing the new state, within 5 s.
        if (QTest::qWaitFor([&] { return seen; }, 5000)) {
            changes.push_back(double(t.nsecsElapsed()) / 1e6);
            muted[std::size_t(n)] = on;
        } else if (++lost >= 5) {
            break; // something is wrong: say so below rather than wait on
        }
    }
    std::printf("a PJLink change to its row         p50 %.1f ms, p99 %.1f ms (%zu changes, %d "
                "not seen; the line's exchange and the 150 ms batch included)\n",
                percentile(changes, 0.5), percentile(changes, 0.99), changes.size(), lost);

    // "All off" from the page's group action to the last projector's C02 on its line.
    // Read from here on straight from the pipes: the logs so far are long.
    std::vector<QByteArray> heard(sims.size());
    for (auto &sim : sims)
        sim->log();
    QElapsedTimer t;
    t.start();
    QTcpSocket post;
    post.connectToHost(QStringLiteral("127.0.0.1"), web);
    post.waitForConnected(Bound);
    post.write(
        "POST /group/all/action/power-off HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(web) +
        "\r\nX-CSRF-Token: " + csrf + "\r\nContent-Length: 0\r\n\r\n");
    std::vector<double> reached(sims.size(), -1);
    std::size_t left = sims.size();
    double answered = -1;
    QByteArray answer;
    // Runs until every line has seen C02 and the answer has come, or until 30 s have passed.
    while (t.elapsed() < 30000 && (left > 0 || answered < 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        for (std::size_t i = 0; i < sims.size(); ++i) {
            if (reached[i] >= 0)
                continue;
            // A line that has been reached is no longer read.
            heard[i] += sims[i]->process().readAllStandardError();
            if (heard[i].contains("<- C02")) {
                reached[i] = double(t.nsecsElapsed()) / 1e6;
                --left;
            }
        }
        answer += post.readAll();
        // The answer's time is taken at the first "group-result" in the bytes received.
        if (answered < 0 && answer.contains("group-result"))
            answered = double(t.nsecsElapsed()) / 1e6;
    }
    // Lines never reached hold -1, so they count only if no line was reached at all.
    const double last = *std::ranges::max_element(reached);
    const int done = int(answer.count("\"outcome\":\"done\""));
    std::printf("\"all off\" to the last C02 on a line %.1f ms (%zu of %d lines reached; the "
                "answer with every result after %.1f ms, %d done)\n",
                last, sims.size() - left, Count, answered, done);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The attack and the churn hold over a thousand sockets at once; the daemon inherits the
    // limit.
    rlimit files{};
    // Raises the soft limit on open files to the hard limit.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Each figure as it comes, also into a file: the whole run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("vx62d on vx62-sim lines at 19200 baud, on 127.0.0.1\n\n");
    // The arguments name the sections to run, in any order, for example "churn fleet". With none,
    // every section runs. The order of the runs is always fixed below.
    const QStringList only = app.arguments().mid(1);
    const auto wanted = [&](const char *name) {
        return only.isEmpty() || only.contains(QLatin1StringView(name));
    };
    if (wanted("round-trip"))
        roundTrip();
    if (wanted("projectors"))
        manyProjectors();
    if (wanted("clients"))
        manyClients();
    if (wanted("attack"))
        attack();
    if (wanted("churn"))
        churn();
    if (wanted("home-assistant"))
        homeAssistant();
    if (wanted("fleet"))
        fleetView();
    return 0;
}
