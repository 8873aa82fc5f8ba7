// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62-sim as a program: started with QProcess, its device opened with plain POSIX calls.
// Every wait is for a condition with a generous bound; lower bounds on elapsed time check
// that delays and pacing really happen.

#include "sim_process.h"
#include "wire.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Bound = 5000; // ms; generous, only reached when something is wrong

const QByteArray ACK = QByteArrayLiteral("\x06\r");

// Opens the device as the panel's serial layer would: read-write, raw, non-blocking, at
// `speed` (B0: as it is).
int openRaw(const QByteArray &path, speed_t speed = B0)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&tio);
    if (speed != B0)
        ::cfsetspeed(&tio, speed);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            bytes = bytes.sliced(n);
    }
    return true;
}

// Reads until `done` holds for what came, the far end goes away, or `ms` pass.
QByteArray readUntil(int fd, const std::function<bool(const QByteArray &)> &done, int ms = Bound)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (!done(got) && timer.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(ms - timer.elapsed())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

QByteArray reply(int fd, int ms = Bound)
{
    return readUntil(
        fd, [](const QByteArray &got) { return got.endsWith('\r'); }, ms);
}

QByteArray exchange(int fd, QByteArrayView command)
{
    if (!writeAll(fd, command))
        return "write failed";
    return reply(fd);
}

// True once the device reports a hang-up or reading it ends (0 or EIO).
bool seesHangup(int fd, int ms = Bound)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(ms - timer.elapsed())) <= 0)
            continue;
        if ((p.revents & POLLHUP) != 0)
            return true;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
    }
    return false;
}

// CPU time (user + system) the process has used so far, in clock ticks.
long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) start at the state, field 3.
    const QByteArrayList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLong() + fields[12].toLong(); // utime, stime: fields 14 and 15
}

// Clock ticks the process uses over half a second of wall time; -1 without /proc.
long ticksOverHalfASecond(qint64 pid)
{
    const long before = cpuTicks(pid);
    if (before < 0)
        return -1;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 500)
        ::usleep(50'000);
    return cpuTicks(pid) - before;
}

// The simulator with its device held open raw, as the panel would hold it.
class Sim : public vx62::test::SimProcess
{
public:
    explicit Sim(const QStringList &arguments, speed_t speed = B0) : SimProcess(arguments)
    {
        if (!device().isEmpty())
            m_fd = openRaw(device(), speed);
    }

    ~Sim() { closeDevice(); }

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    void closeDevice()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool reopen()
    {
        closeDevice();
        m_fd = openRaw(device());
        return m_fd >= 0;
    }

private:
    int m_fd = -1;
};

struct Finished
{
    bool finished;
    int exitCode;
    QByteArray out;
    QByteArray err;
};

Finished runToEnd(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VX62_SIM_PATH), arguments);
    const bool finished = process.waitForFinished(Bound);
    if (!finished)
        process.kill();
    process.waitForFinished(Bound);
    return {finished && process.exitStatus() == QProcess::NormalExit, process.exitCode(),
            process.readAllStandardOutput(), process.readAllStandardError()};
}

const QByteArray Identity = "VX62-SIM " VX62_VERSION "\r";

using namespace std::chrono_literals;
using vx62::sim::Outbox;

// Virtual time for the outbox, in milliseconds and fractions of them.
constexpr Outbox::Time ms(double value)
{
    return Outbox::Time(static_cast<qint64>(value * 1'000'000));
}

termios frame(speed_t speed, tcflag_t size, bool parity, bool twoStops)
{
    termios tio{};
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, speed);
    tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | size;
    if (parity)
        tio.c_cflag |= PARENB;
    if (twoStops)
        tio.c_cflag |= CSTOPB;
    return tio;
}

// The last "(N in all)" of the simulator's reports of dropped output, or -1.
qint64 droppedInAll(const QByteArray &log)
{
    const qsizetype end = log.lastIndexOf(" in all)");
    if (end < 0)
        return -1;
    const qsizetype start = log.lastIndexOf('(', end) + 1;
    return log.mid(start, end - start).toLongLong();
}

} // namespace

class TestSimProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersFromStandBy()
    {
        Sim sim({});
        QVERIFY(sim.ok());
        QVERIFY2(sim.device().startsWith("/dev/"), sim.device().constData());
        QCOMPARE(exchange(sim.fd(), "CR0\r"), QByteArray("80\r"));
        QCOMPARE(exchange(sim.fd(), "XYZ\r"), QByteArray("\x15\r"));
        // Two commands in one write, and one command over two writes.
        QVERIFY(writeAll(sim.fd(), "CR1\rCR4\r"));
        QCOMPARE(readUntil(sim.fd(), [](const QByteArray &got) { return got.count('\r') == 2; }),
                 QByteArray("1\r11\r"));
        QVERIFY(writeAll(sim.fd(), "CR"));
        QCOMPARE(exchange(sim.fd(), "3\r"), QByteArray("00000\r"));
    }

    void powerOnCountsDownOnTheRealClock()
    {
        Sim sim({QStringLiteral("--countdown"), QStringLiteral("200")});
        QVERIFY(sim.ok());
        QElapsedTimer sincePowerOn;
        sincePowerOn.start();
        QCOMPARE(exchange(sim.fd(), "C00\r"), ACK);
        QByteArray state = exchange(sim.fd(), "CR0\r");
        if (sincePowerOn.elapsed() < 200)
            QCOMPARE(state, QByteArray("40\r"));
        QTRY_COMPARE_WITH_TIMEOUT(exchange(sim.fd(), "CR0\r"), QByteArray("00\r"), Bound);
        QVERIFY2(sincePowerOn.elapsed() >= 200, "on before the count-down ended");
        QCOMPARE(exchange(sim.fd(), "C0B\r"), ACK);
        QCOMPARE(exchange(sim.fd(), "CRA\r"), QByteArray("02\r"));
    }

    void optionsReachTheModel_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArrayList>("commands");
        QTest::addColumn<QByteArrayList>("replies");
        const auto args = [](const char *text) {
            return QString::fromLatin1(text).split(QLatin1Char(' '));
        };
        QTest::newRow("--power-failure")
            << args("--power-failure") << QByteArrayList{"C00\r", "CR0\r"}
            << QByteArrayList{"\x15\r", "10\r"};
        QTest::newRow("--temperature-warning")
            << args("--temperature-warning --countdown 0") << QByteArrayList{"C00\r", "CR0\r"}
            << QByteArrayList{ACK, "08\r"};
        QTest::newRow("--lamp-failure")
            << args("--lamp-failure --countdown 0 --cooldown 0") << QByteArrayList{"C00\r", "CR0\r"}
            << QByteArrayList{ACK, "81\r"};
        QTest::newRow("--cooldown")
            << args("--countdown 0 --cooldown 100000") << QByteArrayList{"C00\r", "C02\r", "CR0\r"}
            << QByteArrayList{ACK, ACK, "20\r"};
        QTest::newRow("--failed-lamp")
            << args("--failed-lamp 1 --countdown 0") << QByteArrayList{"C00\r", "CR7\r"}
            << QByteArrayList{ACK, "02\r"};
        QTest::newRow("--lamp-mode")
            << args("--lamp-mode no2") << QByteArrayList{"CR7\r"} << QByteArrayList{"20\r"};
        QTest::newRow("--reversal")
            << args("--reversal top-bottom") << QByteArrayList{"CR4\r"} << QByteArrayList{"10\r"};
        QTest::newRow("--pressure") << args("--pressure 7000") << QByteArrayList{"CR PRESSURE\r"}
                                    << QByteArrayList{"7000\r"};
        QTest::newRow("negative --pressure")
            << args("--pressure -40") << QByteArrayList{"CR PRESSURE\r"} << QByteArrayList{"-40\r"};
        QTest::newRow("--pm-idle")
            << args("--pm-idle 0 --countdown 0") << QByteArrayList{"C00\r", "C2A\r", "CR0\r"}
            << QByteArrayList{ACK, ACK, "02\r"};
        QTest::newRow("--pm-warning")
            << args("--pm-idle 0 --pm-warning 0 --countdown 0")
            << QByteArrayList{"C00\r", "C2A\r", "CR0\r"} << QByteArrayList{ACK, ACK, "04\r"};
    }
    void optionsReachTheModel()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArrayList, commands);
        QFETCH(QByteArrayList, replies);
        Sim sim(arguments);
        QVERIFY(sim.ok());
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(exchange(sim.fd(), commands[i]), replies[i]);
    }

    // The panel closes and reopens the port at start-up; the simulator must neither lose the
    // device nor spin while nobody holds it.
    void survivesCloseAndReopenWithoutSpinning()
    {
        Sim sim({});
        QVERIFY(sim.ok());
        QCOMPARE(exchange(sim.fd(), "CR0\r"), QByteArray("80\r"));
        sim.closeDevice();

        const long used = ticksOverHalfASecond(sim.process().processId());
        if (used < 0)
            QSKIP("no /proc to read CPU time from");
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        // A spinning loop would use about the whole window (50 ticks at 100 per second).
        QVERIFY2(used * 10 <= perSecond, qPrintable(QStringLiteral("%1 ticks").arg(used)));

        QVERIFY(sim.reopen());
        QCOMPARE(exchange(sim.fd(), "CR0\r"), QByteArray("80\r"));
        QCOMPARE(sim.process().state(), QProcess::Running);
    }

    // Nothing comes back from --silent, where the same commands get answers from a normal
    // simulator. The log shows when a command has been handled.
    void silentNeverAnswers_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("normal") << false << QByteArray("80\r1\r");
        QTest::newRow("--silent") << true << QByteArray();
    }
    void silentNeverAnswers()
    {
        QFETCH(bool, silent);
        QFETCH(QByteArray, expected);
        QStringList arguments{QStringLiteral("--log")};
        if (silent)
            arguments << QStringLiteral("--silent");
        Sim sim(arguments);
        QVERIFY(sim.ok());
        QVERIFY(writeAll(sim.fd(), "CR0\r"));
        QVERIFY(writeAll(sim.fd(), "CR1\r"));
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().count("<- ") == 2, Bound);
        // Both commands are handled by now; a reply would already be on its way.
        const QByteArray got = readUntil(
            sim.fd(),
            [&](const QByteArray &bytes) {
                return !expected.isEmpty() && bytes.size() >= expected.size();
            },
            silent ? 300 : Bound);
        QCOMPARE(got, expected);
    }

    void logShowsTrafficReadably()
    {
        Sim sim({QStringLiteral("--log")});
        QVERIFY(sim.ok());
        QCOMPARE(exchange(sim.fd(), "C00\r"), ACK);
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("-> <ACK><CR>"), Bound);
        QVERIFY2(sim.log().contains("<- C00<CR>"), sim.log().constData());
    }

    void delayHoldsTheReplyBack()
    {
        Sim sim({QStringLiteral("--delay"), QStringLiteral("300")});
        QVERIFY(sim.ok());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(exchange(sim.fd(), "CR0\r"), QByteArray("80\r"));
        QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
    }

    void piecesDeliverTheWholeReply()
    {
        Sim sim({QStringLiteral("--pieces")});
        QVERIFY(sim.ok());
        QElapsedTimer timer;
        timer.start();
        const QByteArray expected = "VX62-SIM " VX62_VERSION "\r";
        QCOMPARE(exchange(sim.fd(), "CR9\r"), expected);
        // One byte every 20 ms: the last one cannot come before (n - 1) gaps have passed.
        QVERIFY2(timer.elapsed() >= (expected.size() - 1) * 20,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(exchange(sim.fd(), "CR0\r"), QByteArray("80\r"));
    }

    // ---- the line: speed, pacing and what waits, in virtual time ----------------------

    void lineSpeedFromTheFarEndsSettings_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("parity");
        QTest::addColumn<bool>("twoStops");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::newRow("19200,N,8,1") << int(B19200) << int(CS8) << false << false << 1920;
        QTest::newRow("9600,N,8,1") << int(B9600) << int(CS8) << false << false << 960;
        QTest::newRow("9600,E,7,2") << int(B9600) << int(CS7) << true << true << 872;
        QTest::newRow("115200,N,8,1") << int(B115200) << int(CS8) << false << false << 11520;
        QTest::newRow("not set") << int(B0) << int(CS8) << false << false << 0;
    }
    void lineSpeedFromTheFarEndsSettings()
    {
        QFETCH(int, speed);
        QFETCH(int, size);
        QFETCH(bool, parity);
        QFETCH(bool, twoStops);
        QFETCH(int, bytesPerSecond);
        const termios tio =
            frame(static_cast<speed_t>(speed), static_cast<tcflag_t>(size), parity, twoStops);
        QCOMPARE(vx62::sim::lineBytesPerSecond(tio), bytesPerSecond);
    }

    // An input speed of 0 means the output speed; otherwise the far end receives at its
    // input speed, and that is what our output must match.
    void lineSpeedIsTheFarEndsReceivingSpeed()
    {
        termios tio = frame(B19200, CS8, false, false);
        ::cfsetispeed(&tio, B0);
        QCOMPARE(vx62::sim::lineBytesPerSecond(tio), 1920);
        ::cfsetispeed(&tio, B9600);
        QCOMPARE(vx62::sim::lineBytesPerSecond(tio), 960);
    }

    // A byte arrives once its last bit is sent: at 1920 bytes a second, one every 0.52 ms.
    void outboxPacesTheLine()
    {
        Outbox box;
        box.schedule(ms(0), "80\r", true);
        box.schedule(ms(10), "1\r", true);
        QCOMPARE(box.carried(ms(0), 1920), QByteArrayView());
        QCOMPARE(box.nextDue(ms(0), 1920), std::optional(Outbox::Time(520834)));
        QCOMPARE(box.carried(ms(0.53), 1920), QByteArrayView("8"));
        QCOMPARE(box.carried(ms(1.6), 1920), QByteArrayView("80\r"));
        box.written(2, ms(1.6), 1920, false);
        QCOMPARE(box.carried(ms(1.6), 1920), QByteArrayView("\r"));
        box.written(1, ms(1.6), 1920, false);
        QCOMPARE(box.repliesOnLine(), 1);
        // The line is idle until the next reply falls due, and starts sending then.
        QCOMPARE(box.nextDue(ms(1.6), 1920), std::optional(ms(10)));
        QCOMPARE(box.carried(ms(10.5), 1920), QByteArrayView());
        QCOMPARE(box.carried(ms(11.1), 1920), QByteArrayView("1\r"));
        box.written(2, ms(11.1), 1920, false);
        QCOMPARE(box.repliesOnLine(), 2);
        QCOMPARE(box.pending(), 0);
        QCOMPARE(box.nextDue(ms(11.1), 1920), std::nullopt);
    }

    void outboxFollowsASpeedChangeAndNoPacing()
    {
        Outbox box;
        box.put("abcdefgh", ms(0));
        QCOMPARE(box.carried(ms(2.1), 1920), QByteArrayView("abcd"));
        box.written(4, ms(2.1), 1920, false);
        // The far end goes to 9600: the rest at 960 bytes a second, from where the line is.
        // Four bytes took 2.08 ms; the far end goes to 9600, and the rest go at 960 bytes a
        // second from there.
        QCOMPARE(box.carried(ms(2.1), 960), QByteArrayView());
        QCOMPARE(box.carried(ms(2.1 + 1.1), 960), QByteArrayView("e"));
        QCOMPARE(box.carried(ms(2.1 + 3.2), 960), QByteArrayView("efg"));
        // Without pacing everything goes at once.
        QCOMPARE(box.carried(ms(2.1), 0), QByteArrayView("efgh"));
    }

    // A far end that takes nothing saves up no time for a burst when it reads again.
    void outboxBlockedLineStartsAfresh()
    {
        Outbox box;
        box.put("abcdef", ms(0));
        QCOMPARE(box.carried(ms(2.1), 1920), QByteArrayView("abcd"));
        box.written(1, ms(2.1), 1920, true);
        QCOMPARE(box.nextDue(ms(2.1), 1920, true), std::nullopt);
        box.resume(ms(1000));
        QCOMPARE(box.carried(ms(1000), 1920), QByteArrayView());
        QCOMPARE(box.carried(ms(1001.1), 1920), QByteArrayView("bc"));
    }

    // Past the bound the oldest bytes go, first from the line, then from what is scheduled.
    void outboxDropsTheOldest()
    {
        Outbox box;
        const QByteArray old(Outbox::MaxPending - 10, 'o');
        box.put(old, ms(0));
        box.schedule(ms(50), "0123456789ABCDEF\r", true);
        QCOMPARE(box.pending(), Outbox::MaxPending);
        QCOMPARE(box.dropped(), 7);
        QCOMPARE(box.carried(ms(0), 0).size(), old.size() - 7);
        box.written(old.size() - 7, ms(0), 0, false);
        box.schedule(ms(60), QByteArray(Outbox::MaxPending, 'n'), true);
        QCOMPARE(box.dropped(), 7 + 17);
        QCOMPARE(box.pending(), Outbox::MaxPending);
        QCOMPARE(box.carried(ms(60), 0), QByteArray(Outbox::MaxPending, 'n'));
        // The reply that lost all its bytes never reached the line.
        QCOMPARE(box.repliesOnLine(), 1);
    }

    // ---- the line, as the program runs it ------------------------------------------------

    // Sends `count` identity queries at once and reads until every reply is in: the bytes
    // read, and how long they took in ms.
    static std::pair<QByteArray, qint64> askIdentity(int fd, int count)
    {
        const qsizetype expected = Identity.size() * count;
        QElapsedTimer timer;
        timer.start();
        if (!writeAll(fd, QByteArray("CR9\r").repeated(count)))
            return {};
        const QByteArray got =
            readUntil(fd, [&](const QByteArray &bytes) { return bytes.size() >= expected; });
        return {got, timer.elapsed()};
    }

    // The replies to 40 identity queries, 560 bytes, take at least 560 / 1920 s at 19200
    // and twice that at 9600: the simulator reads the speed the far end set.
    void repliesGoAtTheLineSpeed_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::newRow("19200") << int(B19200) << 1920;
        QTest::newRow("9600") << int(B9600) << 960;
    }
    void repliesGoAtTheLineSpeed()
    {
        QFETCH(int, speed);
        QFETCH(int, bytesPerSecond);
        Sim sim({}, static_cast<speed_t>(speed));
        QVERIFY(sim.ok());
        constexpr int Count = 40;
        const QByteArray expected = Identity.repeated(Count);
        const auto [got, elapsed] = askIdentity(sim.fd(), Count);
        QCOMPARE(got, expected);
        const qint64 least = qint64(expected.size()) * 1000 / bytesPerSecond;
        QVERIFY2(elapsed >= least, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    }

    // The same 300 replies (4200 bytes, over 2 s at 19200) come at once with --no-pacing.
    void noPacingAnswersAtOnce()
    {
        Sim sim({QStringLiteral("--no-pacing")});
        QVERIFY(sim.ok());
        constexpr int Count = 300;
        const auto [got, elapsed] = askIdentity(sim.fd(), Count);
        QCOMPARE(got, Identity.repeated(Count));
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    }

    // A far end that sends 3000 queries and reads nothing meanwhile: the simulator keeps the
    // newest output, drops the oldest and says how much; what arrives and what was dropped
    // add up to everything answered.
    void unreadOutputIsBounded()
    {
        Sim sim({});
        QVERIFY(sim.ok());
        constexpr int Count = 3000;
        QVERIFY(writeAll(sim.fd(), QByteArray("CR9\r").repeated(Count) + "CR0\r"));
        const QByteArray got = readUntil(
            sim.fd(), [](const QByteArray &bytes) { return bytes.endsWith("\r80\r"); }, 10000);
        QVERIFY2(got.endsWith(Identity + "80\r"), got.right(40).constData());
        QVERIFY2(got.size() < 2 * Outbox::MaxPending, qPrintable(QString::number(got.size())));

        sim.process().terminate();
        QVERIFY(sim.process().waitForFinished(Bound));
        const QByteArray log = sim.log();
        QVERIFY2(log.contains("dropped the oldest"), log.constData());
        QCOMPARE(got.size() + droppedInAll(log), Count * Identity.size() + 3);
    }

    // A far end that stops reading fills the pseudo-terminal; the simulator then waits for
    // room without spinning.
    void fullFarEndDoesNotSpin()
    {
        Sim sim({QStringLiteral("--no-pacing")});
        QVERIFY(sim.ok());
        QVERIFY(writeAll(sim.fd(), QByteArray("CR9\r").repeated(20000)));
        // Dropping begins once the device takes no more.
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("dropped the oldest"), Bound);

        const long used = ticksOverHalfASecond(sim.process().processId());
        if (used < 0)
            QSKIP("no /proc to read CPU time from");
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        QVERIFY2(used * 10 <= perSecond, qPrintable(QStringLiteral("%1 ticks").arg(used)));
        QCOMPARE(sim.process().state(), QProcess::Running);
    }

    void garbageIsTheSameNoiseEveryRun()
    {
        vx62::sim::Noise noise;
        const QByteArray expected = noise.garbage();
        for (int run = 0; run < 2; ++run) {
            Sim sim({QStringLiteral("--garbage")});
            QVERIFY(sim.ok());
            QVERIFY(writeAll(sim.fd(), "CR0\r"));
            const QByteArray got = readUntil(
                sim.fd(), [&](const QByteArray &bytes) { return bytes.size() >= expected.size(); });
            QCOMPARE(got.toHex(' '), expected.toHex(' '));
        }
    }

    void streamFlowsWithoutCommands()
    {
        Sim sim({QStringLiteral("--stream"), QStringLiteral("5000")});
        QVERIFY(sim.ok());
        const QByteArray flow =
            readUntil(sim.fd(), [](const QByteArray &got) { return got.size() >= 500; });
        QVERIFY2(flow.size() >= 500, qPrintable(QString::number(flow.size())));
        // Commands are still answered in the middle of the stream.
        QVERIFY(writeAll(sim.fd(), "CR9\r"));
        const QByteArray more = readUntil(sim.fd(), [](const QByteArray &got) {
            return got.contains("VX62-SIM " VX62_VERSION "\r");
        });
        QVERIFY(more.contains("VX62-SIM " VX62_VERSION "\r"));
    }

    void hangsUpAfterTheLastReply()
    {
        Sim sim({QStringLiteral("--hangup-after"), QStringLiteral("2")});
        QVERIFY(sim.ok());
        QCOMPARE(exchange(sim.fd(), "CR0\r"), QByteArray("80\r"));
        QCOMPARE(exchange(sim.fd(), "CR1\r"), QByteArray("1\r"));
        QVERIFY(seesHangup(sim.fd()));
        QVERIFY(sim.process().waitForFinished(Bound));
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
    }

    void badOptionsExitWithUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
        QTest::newRow("missing value") << QStringList{QStringLiteral("--delay")};
        QTest::newRow("not a number")
            << QStringList{QStringLiteral("--delay"), QStringLiteral("x")};
        QTest::newRow("negative delay")
            << QStringList{QStringLiteral("--delay"), QStringLiteral("-1")};
        // Only digits make a number: no blanks, no sign of its own.
        QTest::newRow("blank before")
            << QStringList{QStringLiteral("--delay"), QStringLiteral(" 5")};
        QTest::newRow("blank after")
            << QStringList{QStringLiteral("--delay"), QStringLiteral("5 ")};
        QTest::newRow("plus sign") << QStringList{QStringLiteral("--delay"), QStringLiteral("+5")};
        QTest::newRow("plus pressure")
            << QStringList{QStringLiteral("--pressure"), QStringLiteral("+853")};
        QTest::newRow("blank stream")
            << QStringList{QStringLiteral("--stream"), QStringLiteral("\t100")};
        QTest::newRow("zero stream")
            << QStringList{QStringLiteral("--stream"), QStringLiteral("0")};
        QTest::newRow("zero hang-up")
            << QStringList{QStringLiteral("--hangup-after"), QStringLiteral("0")};
        QTest::newRow("lamp 3") << QStringList{QStringLiteral("--failed-lamp"),
                                               QStringLiteral("3")};
        QTest::newRow("lamp mode")
            << QStringList{QStringLiteral("--lamp-mode"), QStringLiteral("three")};
        QTest::newRow("reversal") << QStringList{QStringLiteral("--reversal"),
                                                 QStringLiteral("up")};
        QTest::newRow("argument") << QStringList{QStringLiteral("/dev/ttyS0")};
    }
    void badOptionsExitWithUsage()
    {
        QFETCH(QStringList, arguments);
        const Finished result = runToEnd(arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.out, QByteArray()); // no device was opened
        QVERIFY2(result.err.contains("Usage:"), result.err.constData());
    }

    void helpAndVersion()
    {
        const Finished help = runToEnd({QStringLiteral("--help")});
        QVERIFY(help.finished);
        QCOMPARE(help.exitCode, 0);
        for (const char *option :
             {"--silent", "--delay", "--pieces", "--garbage", "--stream", "--hangup-after",
              "--countdown", "--cooldown", "--lamp-failure", "--temperature-warning",
              "--power-failure", "--no-pacing", "--log", "--version"})
            QVERIFY2(help.out.contains(option), option);

        const Finished version = runToEnd({QStringLiteral("--version")});
        QVERIFY(version.finished);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QByteArray("vx62-sim " VX62_VERSION "\n"));
    }

    void endsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void endsCleanlyOnSignal()
    {
        QFETCH(int, signal);
        Sim sim({QStringLiteral("--stream"), QStringLiteral("1000")});
        QVERIFY(sim.ok());
        QVERIFY(::kill(static_cast<pid_t>(sim.process().processId()), signal) == 0);
        QVERIFY(sim.process().waitForFinished(Bound));
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSimProgram)
#include "test_sim_program.moc"
