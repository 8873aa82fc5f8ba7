// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The serial control: settings strings, one byte per character, and the real QSerialPort
// control on a pseudo-terminal that the test holds the far end of.

#include "cpu_time.h"
#include "engine/serial/qt_serial_control.h"
#include "far_end.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace vx62;
using vx62::test::cpuSeconds;
using vx62::test::FarEnd;

namespace {

// Queued calls posted to any object while it lives.
struct MetaCallCounter : QObject
{
    MetaCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::MetaCall ? 1 : 0;
        return false;
    }
    int count = 0;
};

} // namespace

class TestSerial : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::newRow("19200,N,8,1") << "19200,N,8,1" << true << 19200 << int(QSerialPort::NoParity)
                                     << 8 << int(QSerialPort::OneStop);
        QTest::newRow("9600,N,8,1") << "9600,N,8,1" << true << 9600 << int(QSerialPort::NoParity)
                                    << 8 << int(QSerialPort::OneStop);
        QTest::newRow("2400,e,7,2") << "2400,e,7,2" << true << 2400 << int(QSerialPort::EvenParity)
                                    << 7 << int(QSerialPort::TwoStop);
        QTest::newRow("1200,O,5,1.5")
            << "1200,O,5,1.5" << true << 1200 << int(QSerialPort::OddParity) << 5
            << int(QSerialPort::OneAndHalfStop);
        for (const char *bad :
             {"", "19200", "19200,N,8", "19200,N,8,1,1", "fast,N,8,1", "0,N,8,1", "-9600,N,8,1",
              "19200,X,8,1", "19200,N,9,1", "19200,N,8,3", "19200,,8,1"})
            QTest::newRow(bad) << bad << false << 0 << 0 << 0 << 0;
    }
    void parsesSettings()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = parseSettings(text);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid)
            return;
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QCOMPARE(parsed->baudRate, baud);
        QCOMPARE(int(parsed->parity), parity);
        QCOMPARE(int(parsed->dataBits), dataBits);
        QCOMPARE(int(parsed->stopBits), stopBits);
    }

    void oneBytePerCharacter()
    {
        QCOMPARE(toLineBytes(QStringLiteral("C00\r")), QByteArray("C00\r"));
        QCOMPARE(toLineBytes(QString(QChar(0xE9))), QByteArray("\xE9"));
        QCOMPARE(toLineBytes(QStringLiteral("A\u3042B")), QByteArray("A?B"));
        QByteArray all(256, 0);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QString text = fromLineBytes(all);
        QCOMPARE(text.size(), 256);
        for (int i = 0; i < 256; ++i)
            QCOMPARE(text.at(i).unicode(), char16_t(i));
        QCOMPARE(toLineBytes(text), all);
    }

    void refusesWhatItCannotDo()
    {
        QtSerialControl serial(QStringLiteral("/nonexistent/com1"),
                               QStringLiteral("/nonexistent/com2"));
        const SerialResult opened = serial.setPortOpen(true);
        QVERIFY(!opened.isOk());
        QVERIFY2(opened.failure.contains(QStringLiteral("/nonexistent/com1")),
                 qPrintable(opened.failure));
        QVERIFY(!serial.PortOpen());
        QVERIFY(!serial.setSettings(QStringLiteral("19200,N,8")).isOk());
        QCOMPARE(serial.Settings(), QStringLiteral("9600,N,8,1")); // unchanged
        QVERIFY(!serial.setCommPort(3).isOk());
        QVERIFY(!serial.setOutput(QStringLiteral("C00\r")).isOk());
        QVERIFY(serial.setPortOpen(false).isOk()); // closing a closed port is harmless
    }

    void sendsReceivesAndSetsTheLine()
    {
        FarEnd far;
        QVERIFY(!far.device.isEmpty());
        QtSerialControl serial(far.device, QStringLiteral("/nonexistent"));
        QVERIFY(serial.setCommPort(1).isOk());
        QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")).isOk());
        const SerialResult opened = serial.setPortOpen(true);
        QVERIFY2(opened.isOk(), qPrintable(opened.failure));
        QVERIFY(!serial.setCommPort(2).isOk()); // not while open

        // What the far end sees of the line.
        termios t = far.settings();
        QCOMPARE(cfgetospeed(&t), speed_t(B19200));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(t.c_cflag & PARENB, tcflag_t(0));
        QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(0));

        // Bytes out, in order, one per character.
        QVERIFY(serial.setOutput(QStringLiteral("C00\r")).isOk());
        QVERIFY(serial.setOutput(QStringLiteral("x\u20ACy\r")).isOk());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += far.read()).size() >= 8, 5000);
        QCOMPARE(out, QByteArray("C00\rx?y\r"));

        // All 256 byte values in, each as one character, through OnComm events.
        QSignalSpy events(&serial, &SerialControl::OnComm);
        QByteArray all(256, 0);
        for (int i = 0; i < 256; ++i)
            all[i] = char(255 - i);
        QCOMPARE(::write(far.master, all.constData(), all.size()), ssize_t(all.size()));
        QString in;
        connect(&serial, &SerialControl::OnComm, this, [&] {
            QCOMPARE(serial.CommEvent(), qint16(comEvReceive));
            in += serial.Input();
        });
        QTRY_VERIFY_WITH_TIMEOUT(in.size() >= 256, 5000);
        QCOMPARE(toLineBytes(in), all);
        QVERIFY(!events.isEmpty());

        // The speed selection applies to the open port at once.
        QVERIFY(serial.setSettings(QStringLiteral("9600,N,8,1")).isOk());
        t = far.settings();
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(t.c_cflag & PARENB, tcflag_t(0));
        QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(0));

        QVERIFY(serial.setPortOpen(false).isOk());
        QVERIFY(!serial.PortOpen());
    }

    // A command is on the line when the call returns, with no turn of the event loop; what
    // the driver's queue cannot take waits its turn, and later commands queue behind it.
    void writesGoStraightOutAndKeepTheirOrder()
    {
        FarEnd far;
        QtSerialControl serial(far.device, QStringLiteral("/nonexistent"));
        QVERIFY(serial.setCommPort(1).isOk());
        QVERIFY(serial.setPortOpen(true).isOk());
        QVERIFY(serial.setOutput(QStringLiteral("C00\r")).isOk());
        QCOMPARE(far.read(), QByteArray("C00\r"));

        QString big;
        for (int i = 0; i < 200000; ++i)
            big += QChar(u'a' + i % 26);
        QVERIFY(serial.setOutput(big).isOk());
        QVERIFY(serial.setOutput(QStringLiteral("C01\r")).isOk());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += far.read()).size() >= big.size() + 4, 10000);
        QCOMPARE(out, toLineBytes(big) + "C01\r");
    }

    void onCommNeverRunsInsideACallOnTheControl()
    {
        FarEnd far;
        QtSerialControl serial(far.device, QString());
        QVERIFY(serial.setPortOpen(true).isOk());
        QCOMPARE(::write(far.master, "00\r", 3), ssize_t(3));
        int events = 0;
        connect(&serial, &SerialControl::OnComm, this, [&] { ++events; });
        // Let the bytes reach the port; OnComm stays queued while we make calls.
        QTRY_VERIFY_WITH_TIMEOUT(events > 0, 5000);
        const int seen = events;
        QVERIFY(serial.setOutput(QStringLiteral("CR0\r")).isOk());
        (void)serial.Input();
        QCOMPARE(events, seen);
    }

    // Bytes the driver holds and the control has not read yet are dropped too: none of
    // them can come up after a purge and pass for the reply to what is sent next.
    void purgeReachesTheDriversQueue()
    {
        FarEnd far;
        QtSerialControl serial(far.device, QString());
        QVERIFY(serial.setPortOpen(true).isOk());
        QCOMPARE(::write(far.master, "80\r", 3), ssize_t(3));
        pollfd queued{far.slave, POLLIN, 0};
        QCOMPARE(::poll(&queued, 1, 5000), 1); // in the driver, and no event loop has run
        serial.purgeInput();
        QCOMPARE(::poll(&queued, 1, 0), 0);
        QString in;
        connect(&serial, &SerialControl::OnComm, this, [&] { in += serial.Input(); });
        QCOMPARE(::write(far.master, "00\r", 3), ssize_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(in, QStringLiteral("00\r"), 5000);
    }

    // A burst read in one call comes whole and in order, however many pieces the control
    // reads it in; a string an earlier call returned stays as it was.
    void inputTakesABurstWholeAndLeavesEarlierResultsAlone()
    {
        FarEnd far;
        QtSerialControl serial(far.device, QString());
        QVERIFY(serial.setPortOpen(true).isOk());
        QByteArray burst;
        for (int i = 0; i < 3000; ++i) // within the terminal's 4 kB input queue
            burst.append(char(i * 7 % 256));
        QCOMPARE(::write(far.master, burst.constData(), burst.size()), ssize_t(burst.size()));
        int queued = 0;
        for (int i = 0; i < 500 && queued < burst.size(); ++i) {
            (void)::poll(nullptr, 0, 10); // the terminal moves it in the background
            QCOMPARE(::ioctl(far.slave, FIONREAD, &queued), 0);
        }
        QCOMPARE(queued, int(burst.size()));
        QSignalSpy arrived(&serial, &SerialControl::OnComm); // the port has read all it held
        QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty(), 5000);
        const QString first = serial.Input();
        QCOMPARE(toLineBytes(first), burst);

        QCOMPARE(::write(far.master, "00\r", 3), ssize_t(3));
        QString second;
        QTRY_VERIFY_WITH_TIMEOUT((second += serial.Input()).size() >= 3, 5000);
        QCOMPARE(second, QStringLiteral("00\r"));
        QCOMPARE(toLineBytes(first), burst);
    }

    // An arrival reaches OnComm straight from the port's read notifier: no queued hop, which
    // would wake the event loop a second time (a second read() of its event descriptor).
    void anArrivalIsNoPostedEvent()
    {
        FarEnd far;
        QtSerialControl serial(far.device, QString());
        QVERIFY(serial.setPortOpen(true).isOk());
        MetaCallCounter posted;
        QString in;
        connect(&serial, &SerialControl::OnComm, this, [&] { in += serial.Input(); });
        QCOMPARE(::write(far.master, "0", 1), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(in, QStringLiteral("0"), 5000);
        QCOMPARE(posted.count, 0);
    }

    // An unplugged adapter: the control closes the port, says why, and never spins.
    void hangUpClosesThePortWithoutSpinning()
    {
        FarEnd far;
        QtSerialControl serial(far.device, QString());
        QVERIFY(serial.setPortOpen(true).isOk());
        QSignalSpy events(&serial, &SerialControl::OnComm);
        far.closeAll();
        QTRY_VERIFY_WITH_TIMEOUT(!serial.PortOpen(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 5000);
        QCOMPARE(serial.CommEvent(), qint16(comEventHangUp));

        const SerialResult sent = serial.setOutput(QStringLiteral("C00\r"));
        QVERIFY(!sent.isOk());
        QVERIFY2(sent.failure.startsWith(QStringLiteral("COM1 (%1) lost: hang-up").arg(far.device)),
                 qPrintable(sent.failure));
        // Named directly, a pseudo-terminal is not tried again: its number will be another's.
        QVERIFY2(sent.failure.contains(QStringLiteral("never comes back")),
                 qPrintable(sent.failure));
        QVERIFY(!serial.reattaching());

        // Half a second of idle event loop must cost only a sliver of CPU.
        const double before = cpuSeconds();
        QEventLoop idle;
        QTimer::singleShot(500, &idle, &QEventLoop::quit);
        idle.exec();
        QVERIFY2(cpuSeconds() - before < 0.25, "the event loop spins after a hang-up");
    }
};

QTEST_GUILESS_MAIN(TestSerial)
#include "test_serial.moc"
