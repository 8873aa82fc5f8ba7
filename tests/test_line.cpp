// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The line that survives and reaches further: device names and URLs, re-attach after a loss,
// serial servers on the network (a real ser2net on 127.0.0.1), and how the vx62-control
// program ends and fails. Real processes, real time: every wait is for a condition with a
// bound; the only fixed spans are the CPU-use windows, which measure.

#include "engine/serial/device_name.h"
#include "engine/serial/network_link.h"
#include "engine/serial/qt_serial_control.h"
#include "panel/form1.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include "control_process.h"
#include "cpu_time.h"
#include "far_end.h"
#include "ser2net_process.h"
#include "sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

using namespace vx62;
using vx62::test::cpuMillis;
using vx62::test::FarEnd;
using vx62::test::Ser2net;

namespace {

constexpr int Bound = 5000; // ms; generous, only reached when something is wrong
const QString NoDevice = QStringLiteral("/nonexistent-com2");

// vx62-sim with --log, powered on at once unless told otherwise.
class Sim : public vx62::test::LoggedSim
{
public:
    explicit Sim(const QStringList &arguments = {QStringLiteral("--countdown"),
                                                 QStringLiteral("0")})
        : LoggedSim(arguments)
    {
    }
    void stop()
    {
        process().terminate();
        process().waitForFinished(Bound);
    }
};

// Form1 in this process on the real serial control, with every STATUS text the control
// reported recorded as it came.
struct LivePanel
{
    explicit LivePanel(const QString &com1) : serial(com1, NoDevice)
    {
        registerFontSubstitutions();
        form = std::make_unique<Form1>(scheduler, serial, boxes);
        QObject::connect(&serial, &SerialControl::lineStatus, form.get(),
                         [this](const QString &text) { lineStatus.append(text); });
        started = form->start();
    }

    template <typename T = QPushButton> T *control(const char *name) const
    {
        return form->findChild<T *>(QLatin1String(name));
    }
    // What the line shows, or shows as soon as the window reveals it.
    QString label(const char *name) const { return form->caption(control<QLabel>(name)); }
    void click(const char *name) { QTest::mouseClick(control(name), Qt::LeftButton); }
    void select(const char *option)
    {
        QTest::mouseClick(control<QRadioButton>(option), Qt::LeftButton);
    }
    qsizetype count(const QString &text) const { return lineStatus.count(text); }

    QtScheduler scheduler;
    QtSerialControl serial;
    RecordingMessageBoxes boxes;
    std::unique_ptr<Form1> form;
    QStringList lineStatus;
    bool started = false;
};

// Points `link` at `target`, replacing whatever it pointed at in one step.
bool repoint(const QString &link, const QString &target)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

speed_t farSpeed(const FarEnd &far)
{
    const termios t = far.settings();
    return cfgetospeed(&t);
}

// The speed set on a pseudo-terminal that someone else holds, read through a descriptor of
// our own that reads and writes nothing.
speed_t lineSpeed(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0)
        ::close(fd);
    return read ? cfgetospeed(&t) : speed_t(B0);
}

// CPU this process uses over `ms` of its own event loop, in per cent of one core.
double cpuPercentWhileIdle(int ms)
{
    const qint64 before = cpuMillis();
    QElapsedTimer span;
    span.start();
    QEventLoop idle; // QTest::qWait polls, which would count against the panel
    QTimer::singleShot(ms, &idle, &QEventLoop::quit);
    idle.exec();
    return 100.0 * double(cpuMillis() - before) / double(span.elapsed());
}

// The vx62-control program, its standard error kept apart.
struct Program : ControlProgram
{
    Program(const QStringList &arguments, const QString &platform,
            const QString &display = QString())
        : ControlProgram(arguments, environment(platform, display))
    {
    }
    bool finished(int ms) { return process.waitForFinished(ms); }
};

// The program's own lines on standard error; Qt may add warnings of its own.
QList<QByteArray> ownLines(const QByteArray &err)
{
    QList<QByteArray> own;
    for (const QByteArray &line : err.split('\n'))
        if (line.startsWith("vx62-control: "))
            own.append(line);
    return own;
}

} // namespace

class TestLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty(),
                 "ser2net is not installed (scripts/setup installs it)");
    }

    // ---- names ------------------------------------------------------------------------

    void parsesDeviceNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind"); // local, rfc2217, tcp or bad
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("path") << "/dev/ttyUSB0"
                              << "local"
                              << "" << 0;
        QTest::newRow("by-id path with colons") << "/dev/serial/by-id/usb-FTDI_FT232R-if00:1.0"
                                                << "local"
                                                << "" << 0;
        QTest::newRow("empty: no device") << ""
                                          << "local"
                                          << "" << 0;
        QTest::newRow("rfc2217") << "rfc2217://127.0.0.1:4000"
                                 << "rfc2217"
                                 << "127.0.0.1" << 4000;
        QTest::newRow("tcp, highest port") << "tcp://server.example:65535"
                                           << "tcp"
                                           << "server.example" << 65535;
        QTest::newRow("scheme in capitals") << "TCP://h:1"
                                            << "tcp"
                                            << "h" << 1;
        QTest::newRow("IPv6") << "rfc2217://[::1]:2217"
                              << "rfc2217"
                              << "::1" << 2217;
        for (const char *bad :
             {"tcp://127.0.0.1", "tcp://127.0.0.1:", "tcp://127.0.0.1:0", "tcp://h:65536",
              "tcp://h:99999999999999999999", "telnet://h:23", "://h:1", "rfc2217://:4000",
              "tcp://h:-1", "tcp://h:+80", "tcp://h:80/path", "tcp://a b:1", "tcp://[::1:80",
              "tcp://[]:80", "tcp://user@h:80"})
            QTest::newRow(bad) << bad << "bad"
                               << "" << 0;
    }
    void parsesDeviceNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        const DeviceName name = parseDeviceName(text);
        QCOMPARE(deviceNameError(text).has_value(), kind == u"bad");
        if (kind == u"bad") {
            QVERIFY(std::holds_alternative<MalformedDevice>(name));
            QVERIFY2(deviceNameError(text)->contains(text), qPrintable(*deviceNameError(text)));
        } else if (kind == u"local") {
            QCOMPARE(std::get<LocalDevice>(name).path, text);
        } else {
            const auto &network = std::get<NetworkDevice>(name);
            QCOMPARE(network.protocol, kind == u"tcp" ? NetworkDevice::Protocol::RawTcp
                                                      : NetworkDevice::Protocol::Rfc2217);
            QCOMPARE(network.host, host);
            QCOMPARE(int(network.port), port);
        }
    }

    void composesComPortSettings_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QByteArray>("baud");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("19200,N,8,1") << "19200,N,8,1" << QByteArray("\x01\x00\x00\x4B\x00", 5)
                                     << QByteArray("\x02\x08\x03\x01\x04\x01", 6);
        QTest::newRow("9600,N,8,1") << "9600,N,8,1" << QByteArray("\x01\x00\x00\x25\x80", 5)
                                    << QByteArray("\x02\x08\x03\x01\x04\x01", 6);
        QTest::newRow("2400,E,7,2") << "2400,E,7,2" << QByteArray("\x01\x00\x00\x09\x60", 5)
                                    << QByteArray("\x02\x07\x03\x03\x04\x02", 6);
    }
    void composesComPortSettings()
    {
        QFETCH(QString, settings);
        QFETCH(QByteArray, baud);
        QFETCH(QByteArray, rest);
        const QList<QByteArray> payloads = comPortSettings(*parseSettings(settings));
        QCOMPARE(payloads.size(), 4);
        QCOMPARE(payloads[0], baud);
        QCOMPARE(payloads[1] + payloads[2] + payloads[3], rest);
    }

    // ---- re-attach --------------------------------------------------------------------

    // A replug as /dev/serial/by-id names behave: the far end hangs up, the name later
    // points at another device.
    void reattachesWhenTheLinkIsRepointed()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("by-id-adapter"));
        Sim first;
        QVERIFY(!first.device().isEmpty());
        QVERIFY(repoint(link, first.device()));
        LivePanel p(link);
        QVERIFY(p.started);
        p.click("Command17");
        QTRY_VERIFY_WITH_TIMEOUT(first.received(QStringLiteral("C00")), Bound);

        // The open line is unaffected by the name; a dangling name until the replug keeps a
        // freed pseudo-terminal number from being tried.
        QVERIFY(repoint(link, dir.filePath(QStringLiteral("unplugged"))));
        first.stop();
        const QString lost = QStringLiteral("COM1 (%1) lost: hang-up").arg(link);
        QTRY_VERIFY_WITH_TIMEOUT(!p.lineStatus.isEmpty(), Bound);
        QVERIFY2(p.lineStatus.constFirst().startsWith(lost), qPrintable(p.lineStatus.join(u'|')));
        QVERIFY(p.lineStatus.constFirst().endsWith(QStringLiteral(", trying again")));
        QCOMPARE(p.label("Label22"), p.lineStatus.constFirst());
        QVERIFY(p.serial.reattaching());

        // Waiting is nearly free, says nothing more, and a send is refused as on a closed port.
        const double cpu = cpuPercentWhileIdle(2000);
        qInfo("CPU while waiting for a local device: %.2f %%", cpu);
        QVERIFY2(cpu <= 1.0, qPrintable(QString::number(cpu)));
        QCOMPARE(p.lineStatus.size(), 1);
        p.click("Command17");
        QCOMPARE(p.label("Label11"), QString());
        QCOMPARE(p.label("Label22"), p.lineStatus.constFirst());
        QVERIFY(!p.form->Timer2.Enabled());

        Sim second;
        QVERIFY(!second.device().isEmpty());
        QElapsedTimer replug;
        replug.start();
        QVERIFY(repoint(link, second.device()));
        const QString back = QStringLiteral("COM1 (%1) is back").arg(link);
        QTRY_VERIFY_WITH_TIMEOUT(p.lineStatus.contains(back), 1000);
        p.click("Command17");
        QTRY_VERIFY_WITH_TIMEOUT(second.received(QStringLiteral("C00")), 1000);
        qInfo("replug to command at the new device: %lld ms", replug.elapsed());
        QCOMPARE(p.lineStatus, (QStringList{p.lineStatus.constFirst(), back}));
        QVERIFY(p.boxes.texts.isEmpty());
    }

    // Selecting the other port while waiting ends the wait, as the closed port it is.
    void selectingTheOtherPortEndsTheWait()
    {
        FarEnd far;
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("adapter"));
        QVERIFY(repoint(link, far.device));
        LivePanel p(link);
        QVERIFY(p.started);
        QVERIFY(repoint(link, dir.filePath(QStringLiteral("unplugged"))));
        far.closeAll();
        QTRY_VERIFY_WITH_TIMEOUT(p.serial.reattaching(), Bound);
        p.click("Command33");
        p.select("Option2");
        QVERIFY(!p.serial.reattaching());
        QVERIFY(!p.serial.PortOpen());
        QCOMPARE(p.serial.CommPort(), qint16(2));
        QVERIFY(p.boxes.texts.isEmpty()); // closed port: nothing to open, nothing to fail
        QVERIFY(p.control<QWidget>("Frame8")->isHidden());
        // A send now is refused as on any closed port, not with the old port's loss.
        p.click("Command17");
        QCOMPARE(p.label("Label22"), QStringLiteral("COM2 (%1) is not open").arg(NoDevice));
    }

    // A speed chosen while the line is away is the one in force when it comes back.
    void speedChosenWhileAwayHoldsOnReturn()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("adapter"));
        auto first = std::make_unique<FarEnd>();
        QVERIFY(repoint(link, first->device));
        LivePanel p(link);
        QVERIFY(p.started);
        QVERIFY(repoint(link, dir.filePath(QStringLiteral("unplugged"))));
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(p.serial.reattaching(), Bound);

        p.click("Command33");
        p.select("Option10");
        QVERIFY(p.control<QWidget>("Frame8")->isHidden());
        QVERIFY(p.boxes.texts.isEmpty());
        QVERIFY(p.serial.reattaching());

        FarEnd second;
        QVERIFY(repoint(link, second.device));
        QTRY_VERIFY_WITH_TIMEOUT(p.serial.PortOpen(), Bound);
        QCOMPARE(farSpeed(second), speed_t(B9600));
        QCOMPARE(p.form->state().PortSettings, QStringLiteral("9600,N,8,1"));
    }

    // ---- serial servers -----------------------------------------------------------------

    void throughSer2net_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("rfc2217") << "rfc2217";
        QTest::newRow("tcp") << "tcp";
    }
    void throughSer2net()
    {
        QFETCH(QString, scheme);
        Sim sim;
        QVERIFY(!sim.device().isEmpty());
        Ser2net server(sim.device());
        QVERIFY2(server.started(), server.output().constData());
        LivePanel p(server.url(scheme));
        QVERIFY2(p.started, qPrintable(p.boxes.texts.join(u'|')));

        p.click("Command17");
        QTRY_VERIFY_WITH_TIMEOUT(sim.received(QStringLiteral("C00")), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(!p.form->Timer2.Enabled(), Bound);
        p.click("Command44");
        QTRY_COMPARE_WITH_TIMEOUT(p.label("Label22"), QStringLiteral(" Power ON"), Bound);
        QCOMPARE(p.label("Label11"), QStringLiteral(" C R 0 CR "));

        // The simulator's line follows the speed selection over RFC 2217 only.
        QCOMPARE(lineSpeed(sim.device()), speed_t(B19200));
        p.click("Command33");
        p.select("Option10");
        const speed_t slow = scheme == u"rfc2217" ? B9600 : B19200;
        QTRY_COMPARE_WITH_TIMEOUT(lineSpeed(sim.device()), slow, Bound);
        p.select("Option9");
        QTRY_COMPARE_WITH_TIMEOUT(lineSpeed(sim.device()), speed_t(B19200), Bound);
    }

    // A pseudo-terminal of the test's own behind ser2net: its settings and every byte show.
    void farLineThroughSer2net_data() { throughSer2net_data(); }
    void farLineThroughSer2net()
    {
        QFETCH(QString, scheme);
        FarEnd far;
        Ser2net server(far.device);
        QVERIFY2(server.started(), server.output().constData());
        LivePanel p(server.url(scheme));
        QVERIFY2(p.started, qPrintable(p.boxes.texts.join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(farSpeed(far), speed_t(B19200), Bound);

        // 0xFF both ways, one byte each on the far line, one character at RxBuffer.
        QVERIFY(p.serial.setOutput(QStringLiteral("\u00FFC\u00FF\u00FF\r")).isOk());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += far.read()).size() >= 5, Bound);
        QCOMPARE(out, QByteArray("\xFF"
                                 "C\xFF\xFF\r"));
        QCOMPARE(::write(far.master,
                         "\xFF"
                         "0\xFF\r",
                         4),
                 ssize_t(4));
        QTRY_COMPARE_WITH_TIMEOUT(p.form->state().RxBuffer.text(),
                                  QStringLiteral("\u00FF0\u00FF\r"), Bound);

        const QString note =
            QStringLiteral("COM1 (%1): a speed selection changes nothing on the far line")
                .arg(server.url(scheme));
        p.click("Command33");
        p.select("Option10");
        if (scheme == u"rfc2217") {
            QTRY_COMPARE_WITH_TIMEOUT(farSpeed(far), speed_t(B9600), Bound);
            p.select("Option9");
            QTRY_COMPARE_WITH_TIMEOUT(farSpeed(far), speed_t(B19200), Bound);
            QCOMPARE(p.count(note), 0);
            QCOMPARE(p.serial.Settings(), QStringLiteral("19200,N,8,1"));
        } else {
            QCOMPARE(p.label("Label22"), note);
            p.select("Option9");
            p.select("Option10");
            QCOMPARE(p.count(note), 1);
            QCOMPARE(farSpeed(far), speed_t(B19200));
            QCOMPARE(p.serial.Settings(), QStringLiteral("9600,N,8,1"));
        }
        QVERIFY(p.boxes.texts.isEmpty());
    }

    // Start-up as the program does it: COM1 tried in the background, closed, then opened by
    // Form_Load and closed and opened again by its COM1 selection. The server takes the
    // quick succession of connections, and nothing is lost on the way.
    void startUpSequenceThroughSer2net_data() { throughSer2net_data(); }
    void startUpSequenceThroughSer2net()
    {
        QFETCH(QString, scheme);
        Sim sim;
        Ser2net server(sim.device());
        QVERIFY2(server.started(), server.output().constData());
        QtSerialControl serial(server.url(scheme), NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        QStringList outcomes;
        connect(&serial, &SerialControl::opened, this, [&](const QString &failure) {
            outcomes.append(failure);
            for (bool open : {false, true, false, true})
                QVERIFY(serial.setPortOpen(open).isOk());
            QVERIFY(serial.setOutput(QStringLiteral("CR0\r")).isOk());
        });
        QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")).isOk());
        serial.openPort();
        QTRY_COMPARE_WITH_TIMEOUT(outcomes, QStringList{QString()}, Bound);
        QTRY_VERIFY_WITH_TIMEOUT(sim.received(QStringLiteral("CR0")) || !statuses.isEmpty(), Bound);
        QVERIFY2(statuses.isEmpty(), qPrintable(statuses.join(u'|')));
        QVERIFY(sim.received(QStringLiteral("CR0")));
        QVERIFY(serial.PortOpen());
    }

    // rfc2217:// to a Telnet server that will not take line settings: the panel works and
    // says, once, that the far line keeps its own speed.
    void telnetWithoutComPortOptionSaysSo()
    {
        FarEnd far;
        Ser2net server(far.device);
        QVERIFY2(server.started(), server.output().constData());
        LivePanel p(server.plainTelnetUrl());
        QVERIFY2(p.started, qPrintable(p.boxes.texts.join(u'|')));
        const QString refused = QStringLiteral("COM1 (%1): the server takes no line settings (no "
                                               "RFC 2217); the far line keeps its own speed")
                                    .arg(server.plainTelnetUrl());
        QTRY_VERIFY_WITH_TIMEOUT(p.lineStatus.contains(refused), Bound);
        QVERIFY(p.serial.setOutput(QStringLiteral("C00\r")).isOk());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += far.read()).size() >= 4, Bound);
        QCOMPARE(out, QByteArray("C00\r"));
        QCOMPARE(p.count(refused), 1);
    }

    void survivesAServerRestart_data() { throughSer2net_data(); }
    void survivesAServerRestart()
    {
        QFETCH(QString, scheme);
        Sim sim;
        Ser2net server(sim.device());
        QVERIFY2(server.started(), server.output().constData());
        LivePanel p(server.url(scheme));
        QVERIFY(p.started);

        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(p.serial.reattaching(), Bound);
        QVERIFY2(p.lineStatus.constFirst().startsWith(
                     QStringLiteral("COM1 (%1) lost: ").arg(server.url(scheme))),
                 qPrintable(p.lineStatus.constFirst()));
        const double cpu = cpuPercentWhileIdle(2000);
        qInfo("CPU while waiting for a server: %.2f %%", cpu);
        QVERIFY2(cpu <= 1.0, qPrintable(QString::number(cpu)));

        QVERIFY(server.start());
        QElapsedTimer restart;
        restart.start();
        QTRY_VERIFY_WITH_TIMEOUT(p.serial.PortOpen(), 6000);
        qInfo("server listening again to line back: %lld ms", restart.elapsed());
        QCOMPARE(p.lineStatus.constLast(),
                 QStringLiteral("COM1 (%1) is back").arg(server.url(scheme)));
        p.click("Command17");
        QTRY_VERIFY_WITH_TIMEOUT(sim.received(QStringLiteral("C00")), Bound);
    }

    // A server that dies without a word is noticed: the kernel runs a keepalive timer on
    // the idle connection (timer kind 2 in /proc/net/tcp).
    void networkLineKeepsAlive()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QtSerialControl serial(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()),
                               NoDevice);
        serial.openPort();
        QTRY_VERIFY_WITH_TIMEOUT(serial.PortOpen(), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Bound);
        const quint16 ours = server.nextPendingConnection()->peerPort();
        QFile table(QStringLiteral("/proc/net/tcp"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QByteArray local =
            "0100007F:" + QByteArray::number(ours, 16).toUpper().rightJustified(4, '0');
        QByteArray timer;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 5 && fields[1] == local)
                timer = fields[5].left(2);
        }
        QCOMPARE(timer, QByteArray("02"));
    }

    // A server that takes each connection and drops it at once (ser2net whose device is
    // missing): the tries keep spacing out, 0.5, 1 and 2 s apart, not every 0.5 s.
    void aServerThatDropsAtOnceIsTriedLessAndLess()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<qint64> accepted;
        QElapsedTimer clock;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                accepted.append(clock.elapsed());
                peer->write("Device open failure\r\n");
                peer->disconnectFromHost();
                connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        QtSerialControl serial(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()),
                               NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        clock.start();
        QVERIFY(serial.setPortOpen(true).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(accepted.size() >= 4, 10'000);
        qInfo("connections at %s ms", qPrintable([&] {
                  QStringList at;
                  for (qint64 ms : accepted)
                      at.append(QString::number(ms));
                  return at.join(u' ');
              }()));
        // Gaps of 0.5, 1 and 2 s: the fourth connection comes 3.5 s after the first.
        QVERIFY2(accepted[3] - accepted[0] >= 3000, qPrintable(QString::number(accepted[3])));
        QVERIFY(serial.reattaching() || serial.PortOpen());
        QVERIFY2(statuses.size() >= 5 && statuses[0].contains(QStringLiteral(" lost: ")) &&
                     statuses[1].endsWith(QStringLiteral(" is back")),
                 qPrintable(statuses.join(u'|')));
    }

    // ---- the program --------------------------------------------------------------------

    void startUpAgainstAClosedPort_data() { throughSer2net_data(); }
    void startUpAgainstAClosedPort()
    {
        QFETCH(QString, scheme);
        const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(test::freePort());
        QElapsedTimer clock;
        clock.start();
        Program program({QStringLiteral("--com1"), url}, QStringLiteral("offscreen"));
        QVERIFY(program.finished(4000));
        QVERIFY(clock.elapsed() <= 4000);
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 1);
        QCOMPARE(ownLines(program.process.readAllStandardError()),
                 QList<QByteArray>{QStringLiteral("vx62-control: cannot open COM1 (%1): "
                                                  "Connection refused")
                                       .arg(url)
                                       .toUtf8()});
    }

    // A server that never answers (its accept queue full, so the connection is never made):
    // start-up gives up after 3 s.
    void startUpAgainstASilentServer()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        QTcpSocket filler; // takes the one place in the queue
        filler.connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        QVERIFY(filler.waitForConnected(Bound));

        const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(address.sin_port));
        QElapsedTimer clock;
        clock.start();
        Program program({QStringLiteral("--com1"), url}, QStringLiteral("offscreen"));
        QVERIFY(program.finished(Bound));
        qInfo("start-up against a silent server ended after %lld ms", clock.elapsed());
        QVERIFY(clock.elapsed() <= 4000);
        QCOMPARE(program.process.exitCode(), 1);
        QCOMPARE(ownLines(program.process.readAllStandardError()),
                 QList<QByteArray>{
                     QStringLiteral("vx62-control: cannot open COM1 (%1): no answer within 3 s")
                         .arg(url)
                         .toUtf8()});
        ::close(listener);
    }

    void badUrlIsAUsageError_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("url");
        QTest::newRow("no port") << "--com1"
                                 << "tcp://127.0.0.1";
        QTest::newRow("port 0") << "--com1"
                                << "rfc2217://127.0.0.1:0";
        QTest::newRow("port over 65535") << "--com2"
                                         << "tcp://127.0.0.1:65536";
        QTest::newRow("unknown scheme") << "--com1"
                                        << "ssh://127.0.0.1:22";
        QTest::newRow("empty host") << "--com2"
                                    << "rfc2217://:2217";
    }
    void badUrlIsAUsageError()
    {
        QFETCH(QString, option);
        QFETCH(QString, url);
        // No display and no platform: the error comes before any window system is touched.
        Program program({option, url}, QString());
        QVERIFY(program.finished(Bound));
        QCOMPARE(program.process.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("vx62-control: %1: \"%2\"").arg(option, url)),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Usage:")), qPrintable(err));
    }

    void signalsEndLikeEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalsEndLikeEnd()
    {
        QFETCH(int, signal);
        Sim sim;
        Program program({QStringLiteral("--com1"), sim.device()}, QStringLiteral("offscreen"));
        const qint64 pid = program.process.processId();
        // A panel starting on a loaded machine: the same generous bound as its start.
        QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(pid, sim.device()) ||
                                     program.process.state() != QProcess::Running,
                                 ControlProgram::StartBound);
        QVERIFY2(holdsOpen(pid, sim.device()), program.process.readAllStandardError().constData());
        const QString lockFile =
            QStringLiteral("/var/lock/LCK..%1").arg(sim.device().mid(5).replace(u'/', u'_'));
        ::kill(pid_t(pid), signal);
        QVERIFY(program.finished(Bound));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile));

        // No exclusive flag left, which would keep out every user but root.
        const int fd =
            ::open(QFile::encodeName(sim.device()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        int exclusive = -1;
        QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        ::close(fd);
        QCOMPARE(exclusive, 0);

        // The same line opens again at once: no lock file or flock left either.
        QtSerialControl again(sim.device(), NoDevice);
        const SerialResult opened = again.setPortOpen(true);
        QVERIFY2(opened.isOk(), qPrintable(opened.failure));
    }

    // Two names for one line (as root the exclusive flag does not stop the second open).
    void aHeldLineReadsAsInUse()
    {
        FarEnd far;
        QTemporaryDir dir;
        const QString alias = dir.filePath(QStringLiteral("alias"));
        QVERIFY(QFile::link(far.device, alias));
        QtSerialControl first(far.device, NoDevice);
        QVERIFY(first.setPortOpen(true).isOk());
        for (const QString &name : {far.device, alias}) {
            QtSerialControl second(name, NoDevice);
            const SerialResult opened = second.setPortOpen(true);
            QVERIFY(!opened.isOk());
            QVERIFY2(opened.failure.startsWith(
                         QStringLiteral("Cannot open COM1 (%1): Port in use").arg(name)),
                     qPrintable(opened.failure));
        }
        QVERIFY(first.setPortOpen(false).isOk());
        QtSerialControl third(alias, NoDevice);
        QVERIFY(third.setPortOpen(true).isOk());
    }

    void noDisplayIsOneLineAndExitOne_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("none at all") << ""
                                     << "" << QByteArray("vx62-control: no display");
        // An X display nobody serves: Qt's own fatal error, caught before it aborts.
        QTest::newRow("X server not there")
            << "xcb"
            << ":9876" << QByteArray("vx62-control: cannot start the window system: ");
    }
    void noDisplayIsOneLineAndExitOne()
    {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QByteArray, says);
        Program program({QStringLiteral("--com1"), QStringLiteral("/dev/null")}, platform, display);
        QVERIFY(program.finished(Bound));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 1);
        const QByteArray err = program.process.readAllStandardError();
        const QList<QByteArray> lines = ownLines(err);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().startsWith(says), err.constData());
        QVERIFY2(!err.contains("Aborted") && !err.contains("core dumped"), err.constData());
    }

    void listsPortsWithoutADisplay()
    {
        Program program({QStringLiteral("--list-ports")}, QString());
        QVERIFY(program.finished(Bound));
        QCOMPARE(program.process.exitCode(), 0);
        const QList<QByteArray> lines = program.process.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines)
            QVERIFY2(line.isEmpty() || (line.startsWith('/') && line.contains("\tby-id: ") &&
                                        line.contains("\tserial: ")),
                     line.constData());
    }
};

QTEST_MAIN(TestLine)
#include "test_line.moc"
