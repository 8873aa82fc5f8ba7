// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d on vx62-sim lines, everything on 127.0.0.1:
//   1. POWR ? round trip through the daemon against CR0 straight on a simulator's line:
//      p50, p99 and the daemon's share;
//   2. 50 projectors in one daemon: RSS, and CPU and wake-ups while nobody asks anything;
//   3. 200 clients polling POWR ? at once on one projector: back to back, then once a second
//      as room controllers do; answers per second, and the exchanges per second on the line
//      and the share of its time they take.
// Prints figures; passes or fails on nothing. Run it on a release build.

#include "daemon_process.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using vx62::test::DaemonProcess;
using vx62::test::LoggedSim;
using vx62::test::section;
using vx62::test::SimProcess;

namespace {

constexpr int Bound = 10000; // ms; only reached when something is wrong
constexpr int Samples = 300;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Distinct free ports: a port just released may be handed out again.
std::vector<quint16> freePorts(int count)
{
    QSet<quint16> seen;
    std::vector<quint16> ports;
    while (int(ports.size()) < count) {
        const quint16 port = vx62::test::freePort();
        if (port != 0 && !seen.contains(port)) {
            seen.insert(port);
            ports.push_back(port);
        }
    }
    return ports;
}

// What /proc says about a process.
struct Usage
{
    long rssKiB = -1;
    long ticks = 0;   // user and system, in clock ticks
    long wakeUps = 0; // voluntary context switches, of all its threads
};

// The value of `key` in a /proc status file, or -1.
long statusField(const QString &file, QByteArrayView key)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == key)
            return words[1].toLong();
    }
    return -1;
}

Usage usage(qint64 pid)
{
    Usage u;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    u.rssKiB = statusField(proc + QStringLiteral("/status"), "VmRSS:");
    const QStringList threads =
        QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads)
        u.wakeUps += std::max(
            0L, statusField(proc + QStringLiteral("/task/") + thread + QStringLiteral("/status"),
                            "voluntary_ctxt_switches:"));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray all = stat.readAll();
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            u.ticks = fields[11].toLong() + fields[12].toLong();
    }
    return u;
}

// This program's own CPU time, in seconds: the clients' side of the figures.
double ownCpuSeconds()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double percentOfOneCore(long ticks, double seconds)
{
    return 100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / seconds;
}

// One query straight on a simulator's line, as the daemon's line would carry it.
class RawLine
{
public:
    explicit RawLine(const QByteArray &device)
    {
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
    RawLine(const RawLine &) = delete;
    RawLine &operator=(const RawLine &) = delete;

    // Milliseconds from writing `command` to its reply's CR; negative if none came.
    double exchange(QByteArrayView command)
    {
        QElapsedTimer timer;
        timer.start();
        if (::write(m_fd, command.data(), size_t(command.size())) != command.size())
            return -1;
        while (timer.elapsed() < Bound) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0 && QByteArrayView(buffer, n).contains('\r'))
                return double(timer.nsecsElapsed()) / 1e6;
        }
        return -1;
    }

private:
    int m_fd = -1;
};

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
        if (!daemon.logged(QStringLiteral("bench: line open"))) {
            std::printf("the daemon did not open its line:\n%s", qPrintable(daemon.log()));
            return;
        }
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QByteArray buffer;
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
        if (line() != "PJLINK 0\r") {
            std::printf("no greeting\n");
            return;
        }
        int wrong = 0;
        for (int i = 0; i < Samples; ++i) {
            QElapsedTimer timer;
            timer.start();
            socket.write("%1POWR ?\r");
            socket.flush();
            const QByteArray answer = line();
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
        config += section("p" + QByteArray::number(i),
                          QString::fromLocal8Bit(sims.back()->device()), ports[std::size_t(i)]);
    }
    DaemonProcess daemon(config);
    if (!daemon.logged(QStringLiteral("line open"), Count, 30000)) {
        std::printf("not every line opened:\n%s", qPrintable(daemon.log()));
        return;
    }
    const qint64 pid = daemon.process().processId();
    QTest::qWait(2000); // past start-up
    const Usage started = usage(pid);
    QElapsedTimer window;
    window.start();
    QTest::qWait(int(Idle * 1000));
    const Usage idle = usage(pid);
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
            answered = 0;
            for (auto &client : clients)
                answered += client->peek(64).contains("%1POWR=") ? 1 : 0;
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
    for (auto &sim : sims)
        before.push_back(sim->log().count(QStringLiteral("<- ")));
    const Usage start = usage(pid);
    const double ownStart = ownCpuSeconds();
    std::vector<double> latencies;
    long answers = 0, wrong = 0;
    clock.restart();
    const qint64 end = qint64(seconds * 1000);
    while (clock.elapsed() < end) {
        const qint64 now = clock.elapsed();
        for (Poller &p : pollers) {
            if (!p.greeted)
                continue;
            if (!p.waiting && now >= p.nextAt) {
                p.socket->write("%1POWR ?\r");
                p.waiting = true;
                p.sentAt = clock.nsecsElapsed();
                p.nextAt = every ? p.nextAt + every : now;
            }
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        for (Poller &p : pollers) {
            p.buffer += p.socket->readAll();
            qsizetype cr;
            while ((cr = p.buffer.indexOf('\r')) >= 0) {
                const QByteArray answer = p.buffer.left(cr + 1);
                p.buffer.remove(0, cr + 1);
                if (answer == "%1POWR=0\r") {
                    ++answers;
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
    poll(sims, ports, pid, PerProjector, 0, 5.0, exchangeMs);
    poll(sims, ports, pid, PerProjector, 1000, 5.0, exchangeMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("vx62d on vx62-sim lines at 19200 baud, on 127.0.0.1\n\n");
    roundTrip();
    manyProjectors();
    manyClients();
    return 0;
}
