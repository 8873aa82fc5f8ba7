// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62-sim as the panel meets it: how long 40 identity replies take at each line speed and
// without pacing, and the simulator's memory before and after 500,000 commands whose
// replies nobody reads. Prints figures; passes or fails on nothing.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Milliseconds allowed for the simulator to start, to print its device and to exit; read() also
// stops after this long.
constexpr int Bound = 10000; // ms

struct Sim
{
    QProcess process;
    int fd = -1;

    // The simulator's first line on standard output is taken as the path of its terminal, and the
    // side opened here is set raw at the given speed. If the start or that first line takes longer
    // than Bound, fd stays -1.
    Sim(const QStringList &arguments, speed_t speed)
    {
        process.start(QStringLiteral(VX62_SIM_PATH), arguments);
        if (!process.waitForStarted(Bound) || !process.waitForReadyRead(Bound))
            return;
        const QByteArray device = process.readLine().trimmed();
        fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, speed);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    // terminate() is tried first; kill() is used only when the process has not ended within Bound.
    ~Sim()
    {
        if (fd >= 0)
            ::close(fd);
        process.terminate();
        if (!process.waitForFinished(Bound))
            process.kill();
        process.waitForFinished(Bound);
    }

    // Because fd is non-blocking, a full buffer gives EAGAIN and the loop tries again at once.
    // Partial writes advance through the remaining bytes. Any other error ends the write, leaving
    // the rest unsent.
    void write(QByteArrayView bytes) const
    {
        while (!bytes.isEmpty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n > 0)
                bytes = bytes.sliced(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    // Returns how many bytes were read and discards their content. It can return fewer than want
    // when Bound runs out.
    qsizetype read(qsizetype want) const
    {
        qsizetype got = 0;
        QElapsedTimer timer;
        timer.start();
        while (got < want && timer.elapsed() < Bound) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got += n;
        }
        return got;
    }
    long rssKiB()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // For a line such as "VmRSS:   5120 kB", the text after the six-character label is
            // trimmed and cut at the first space, giving 5120.
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').constFirst().toLong();
        }
        // Also reached when the process has no such line; the caller prints -1 as it stands.
        return -1;
    }
};

// The timer covers both the write of all 40 queries and the reads, so the rate is the one a client
// sees when it sends everything at once: got bytes over the elapsed time.
void replies(const char *name, const QStringList &arguments, speed_t speed)
{
    constexpr int Count = 40;
    const QByteArray reply = "VX62-SIM " VX62_VERSION "\r";
    Sim sim(arguments, speed);
    QElapsedTimer timer;
    timer.start();
    sim.write(QByteArray("CR9\r").repeated(Count));
    const qsizetype got = sim.read(Count * reply.size());
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%-12s %4lld bytes in %7.1f ms: %8.0f bytes/s\n", name, static_cast<long long>(got),
                seconds * 1000, double(got) / seconds);
}

} // namespace

int main()
{
    replies("19200", {}, B19200);
    replies("9600", {}, B9600);
    replies("no pacing", {QStringLiteral("--no-pacing")}, B19200);

    Sim sim({}, B19200);
    const long before = sim.rssKiB();
    // 500 writes of 1000 queries each make the 500 000 commands of the printed line; no reply is
    // ever read.
    const QByteArray batch = QByteArray("CR9\r").repeated(1000);
    for (int i = 0; i < 500; ++i)
        sim.write(batch);
    // Let it handle what it was sent before looking again.
    QElapsedTimer settle;
    settle.start();
    // waitForReadyRead only paces this one-second loop; nothing is read from the process here, and
    // its stderr is printed at the end.
    while (settle.elapsed() < 1000)
        sim.process.waitForReadyRead(100);
    std::printf("memory: %ld KiB at start, %ld KiB after 500000 unread commands\n", before,
                sim.rssKiB());
    std::printf("%s", sim.process.readAllStandardError().constData());
    return 0;
}
