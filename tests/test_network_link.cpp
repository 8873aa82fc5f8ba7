// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The serial-server link against servers of the test's own on 127.0.0.1, each of which does
// one thing a real server may do: close at a bad moment, hold back its agreement to the
// COM-PORT-OPTION, or send Telnet bytes crafted to hurt.

#include "engine/serial/network_link.h"
#include "engine/serial/qt_serial_control.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vx62;

namespace {

constexpr int Bound = 5000; // ms; generous, only reached when something is wrong
const QString NoDevice = QStringLiteral("/nonexistent-com2");

// Accepts connections on 127.0.0.1 and keeps every byte each one sent; `onConnection` plays
// the server's part.
class Server : public QObject
{
public:
    explicit Server(std::function<void(QTcpSocket *)> onConnection = {})
        : m_onConnection(std::move(onConnection))
    {
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = m_server.nextPendingConnection()) {
                peers.append(peer);
                received.append(QByteArray());
                connect(peer, &QTcpSocket::readyRead, this,
                        [this, peer, at = peers.size() - 1] { received[at] += peer->readAll(); });
                connect(peer, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
                if (m_onConnection)
                    m_onConnection(peer);
            }
        });
    }
    bool listening() const { return m_listening; }
    QString url(const char *scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(QLatin1String(scheme))
            .arg(m_server.serverPort());
    }

    QList<QTcpSocket *> peers;
    QList<QByteArray> received;
    int disconnects = 0;

private:
    QTcpServer m_server;
    std::function<void(QTcpSocket *)> m_onConnection;
    bool m_listening = false;
};

const QByteArray WillComPort("\xFF\xFB\x2C", 3);
const QByteArray DoComPort("\xFF\xFD\x2C", 3);

// COM-PORT-OPTION subnegotiations, framed, as they go out for "19200,N,8,1" with no flow
// control.
QByteArray settingsFor19200()
{
    const auto sb = [](const QByteArray &payload) {
        return QByteArray("\xFF\xFA\x2C", 3) + payload + QByteArray("\xFF\xF0", 2);
    };
    return sb(QByteArray("\x01\x00\x00\x4B\x00", 5)) + sb(QByteArray("\x02\x08", 2)) +
           sb(QByteArray("\x03\x01", 2)) + sb(QByteArray("\x04\x01", 2)) +
           sb(QByteArray("\x05\x01", 2));
}

} // namespace

class TestNetworkLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A port closed from a receive notification stays closed and says nothing more, however
    // the server ends the connection after its reply.
    void closedOnPurposeStaysQuiet_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("end"); // how the server ends: close, reset or stay
        for (const char *scheme : {"tcp", "rfc2217"})
            for (const char *end : {"close", "reset", "stay"})
                QTest::addRow("%s, %s", scheme, end) << scheme << end;
    }
    void closedOnPurposeStaysQuiet()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, end);
        Server server([end](QTcpSocket *peer) {
            peer->write("00\r");
            if (end == u"close") {
                peer->disconnectFromHost();
            } else if (end == u"reset") {
                peer->flush();
                peer->abort();
            }
        });
        QVERIFY(server.listening());
        QtSerialControl serial(server.url(scheme.toLatin1().constData()), NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        int receives = 0;
        connect(&serial, &SerialControl::OnComm, this, [&] {
            if (serial.CommEvent() == comEvReceive && serial.PortOpen()) {
                ++receives;
                QCOMPARE(serial.setPortOpen(false).isOk(), true);
            }
        });
        QVERIFY(serial.setPortOpen(true).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(receives == 1 || !statuses.isEmpty(), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(server.disconnects == 1, Bound);
        QVERIFY(!serial.PortOpen());
        QVERIFY(!serial.reattaching());
        QVERIFY2(statuses.isEmpty(), qPrintable(statuses.join(u'|')));
        QCOMPARE(server.peers.size(), 1);
    }

    // The server's last bytes and its close come while the receive handler is still busy
    // (a box shown from it, say): the socket reports the close with those bytes unread,
    // the link hands them over first, and the handler closes the port on them.
    void closedOnPurposeWhileTheServerCloses()
    {
        Server server([](QTcpSocket *peer) { peer->write("0"); });
        QVERIFY(server.listening());
        QtSerialControl serial(server.url("tcp"), NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        int receives = 0;
        connect(&serial, &SerialControl::OnComm, this, [&] {
            if (serial.CommEvent() != comEvReceive || !serial.PortOpen())
                return;
            if (++receives == 1) {
                server.peers[0]->write("0\r");
                server.peers[0]->disconnectFromHost();
                QEventLoop busy;
                QTimer::singleShot(Bound, &busy, &QEventLoop::quit);
                connect(&serial, &SerialControl::OnComm, &busy, &QEventLoop::quit);
                connect(&serial, &SerialControl::lineStatus, &busy, &QEventLoop::quit);
                busy.exec();
            } else {
                QVERIFY(serial.setPortOpen(false).isOk());
            }
        });
        QVERIFY(serial.setPortOpen(true).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(receives == 2 || !statuses.isEmpty(), Bound);
        QCOMPARE(receives, 2);
        QVERIFY(!serial.PortOpen());
        QVERIFY(!serial.reattaching());
        QVERIFY2(statuses.isEmpty(), qPrintable(statuses.join(u'|')));
    }

    // A server that starts COMPRESS2 and sends a small deflate stream of megabytes: the link
    // refuses it at once, as a loss with its reason, and passes on none of the inflated bytes.
    void compressionIsRefused()
    {
        const QByteArray start("\xFF\xFA\x56\xFF\xF0", 5); // IAC SB COMPRESS2 IAC SE
        const QByteArray bomb = qCompress(QByteArray(4 << 20, 'A'), 9).mid(4);
        Server server([&](QTcpSocket *peer) { peer->write(start + bomb); });
        QVERIFY(server.listening());
        QtSerialControl serial(server.url("rfc2217"), NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        QString input;
        connect(&serial, &SerialControl::OnComm, this, [&] {
            if (serial.CommEvent() == comEvReceive)
                input += serial.Input();
        });
        QVERIFY(serial.setPortOpen(true).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty(), Bound);
        QCOMPARE(statuses.constFirst(),
                 QStringLiteral("COM1 (%1) lost: the server sent compressed data, which is "
                                "refused, trying again")
                     .arg(server.url("rfc2217")));
        QVERIFY(!serial.PortOpen());
        QCOMPARE(input, QString());
    }

    // Input nobody takes is kept up to the cap: the newest stays, the oldest is dropped and
    // counted.
    void inputIsCapped_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("rfc2217") << "rfc2217";
    }
    void inputIsCapped()
    {
        QFETCH(QString, scheme);
        constexpr qsizetype Over = 1000;
        QByteArray stream;
        for (qsizetype i = 0; i < NetworkLink::InputCap + Over; ++i)
            stream.append(char('a' + i % 23)); // no 0xFF: the same bytes either way
        Server server([&](QTcpSocket *peer) { peer->write(stream); });
        QVERIFY(server.listening());
        NetworkLink link(
            {scheme == u"tcp" ? NetworkDevice::Protocol::RawTcp : NetworkDevice::Protocol::Rfc2217,
             QStringLiteral("127.0.0.1"), quint16(server.url("tcp").section(u':', -1).toUInt())});
        QVERIFY(link.open(*parseSettings(QStringLiteral("19200,N,8,1"))).isOk());
        QTRY_COMPARE_WITH_TIMEOUT(link.droppedInput(), qint64(Over), Bound);
        const QByteArray kept = stream.mid(Over);
        char oldest[10];
        QCOMPARE(link.read(oldest, sizeof oldest), qsizetype(sizeof oldest));
        QCOMPARE(QByteArray(oldest, sizeof oldest), kept.first(sizeof oldest));
        QCOMPARE(link.readAll(), kept.mid(sizeof oldest));
        QVERIFY(!link.hasInput());
        QCOMPARE(link.read(oldest, sizeof oldest), 0);
    }

    // Over RFC 2217 nothing reaches the far line before its settings: writes made before the
    // server agrees wait, up to a cap, and follow the settings in order once it does.
    void writesWaitForTheLineSettings()
    {
        Server server;
        QVERIFY(server.listening());
        QtSerialControl serial(server.url("rfc2217"), NoDevice);
        QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")).isOk());
        QVERIFY(serial.setPortOpen(true).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(
            !server.received.isEmpty() && server.received[0].contains(WillComPort), Bound);

        QByteArray sent;
        for (int i = 0; sent.size() + 4 <= NetworkLink::HoldCap; ++i) {
            const QByteArray command = QByteArray::number(i % 10) + "R0\r";
            const SerialResult written = serial.setOutput(QString::fromLatin1(command));
            QVERIFY2(written.isOk(), qPrintable(written.failure));
            sent += command;
        }
        const SerialResult over = serial.setOutput(QStringLiteral("CR0\r"));
        QCOMPARE(over.failure,
                 QStringLiteral("Cannot write to COM1 (%1): the server has not yet taken the "
                                "line settings, and %2 bytes already wait for it")
                     .arg(server.url("rfc2217"))
                     .arg(sent.size()));

        server.peers[0]->write(DoComPort);
        QTRY_VERIFY_WITH_TIMEOUT(server.received[0].endsWith(sent), Bound);
        const QByteArray &stream = server.received[0];
        QCOMPARE(stream.indexOf(sent.left(4)),
                 stream.indexOf(settingsFor19200()) + settingsFor19200().size());
        // From now on a write goes out at once.
        QVERIFY(serial.setOutput(QStringLiteral("CR1\r")).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(server.received[0].endsWith(sent + "CR1\r"), Bound);
    }

    // A Telnet server that never takes the COM-PORT-OPTION gets the held writes once its
    // time to agree has run out.
    void writesGoOutWhenTheServerNeverAgrees()
    {
        Server server;
        QVERIFY(server.listening());
        QtSerialControl serial(server.url("rfc2217"), NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        QVERIFY(serial.setPortOpen(true).isOk());
        QVERIFY(serial.setOutput(QStringLiteral("CR0\r")).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty(), int(NetworkLink::AgreeWait.count()) + Bound);
        QVERIFY2(statuses.constFirst().contains(QStringLiteral("no RFC 2217")),
                 qPrintable(statuses.constFirst()));
        QTRY_VERIFY_WITH_TIMEOUT(server.received[0].endsWith("CR0\r"), Bound);
        QCOMPARE(server.received[0].count("CR0\r"), 1);
    }

    // The line settings follow a re-attach too, before the first write after it.
    void writesAfterAReattachWaitForTheSettings()
    {
        Server server;
        QVERIFY(server.listening());
        QtSerialControl serial(server.url("rfc2217"), NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")).isOk());
        QVERIFY(serial.setPortOpen(true).isOk());
        QTRY_COMPARE_WITH_TIMEOUT(server.peers.size(), 1, Bound);
        server.peers[0]->abort();
        QTRY_VERIFY_WITH_TIMEOUT(serial.reattaching(), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(serial.PortOpen(), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(
            server.received.size() == 2 && server.received[1].contains(WillComPort), Bound);
        QVERIFY(serial.setOutput(QStringLiteral("CR0\r")).isOk());
        server.peers[1]->write(DoComPort);
        QTRY_VERIFY_WITH_TIMEOUT(server.received[1].endsWith("CR0\r"), Bound);
        QVERIFY(server.received[1].endsWith(settingsFor19200() + "CR0\r"));
        QVERIFY2(statuses.size() == 2 && statuses[1].endsWith(QStringLiteral(" is back")),
                 qPrintable(statuses.join(u'|')));
    }

    // Dropping stale input: ours always, and over RFC 2217 the server's (PURGE-DATA, purge
    // the access server's receive buffer) once it has taken the option.
    void purgesInput_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("rfc2217") << "rfc2217";
    }
    void purgesInput()
    {
        QFETCH(QString, scheme);
        const bool telnet = scheme == u"rfc2217";
        Server server([&](QTcpSocket *peer) {
            peer->write(telnet ? DoComPort + "stale" : QByteArray("stale"));
        });
        QVERIFY(server.listening());
        NetworkLink link(
            {telnet ? NetworkDevice::Protocol::Rfc2217 : NetworkDevice::Protocol::RawTcp,
             QStringLiteral("127.0.0.1"), quint16(server.url("tcp").section(u':', -1).toUInt())});
        QVERIFY(link.open(*parseSettings(QStringLiteral("19200,N,8,1"))).isOk());
        QTRY_VERIFY_WITH_TIMEOUT(link.hasInput(), Bound);
        link.purgeInput();
        QVERIFY(!link.hasInput());
        QVERIFY(link.write("CR0\r").isOk());
        QTRY_VERIFY_WITH_TIMEOUT(!server.received.isEmpty() && server.received[0].endsWith("CR0\r"),
                                 Bound);
        const QByteArray purge("\xFF\xFA\x2C\x0C\x01\xFF\xF0", 7);
        QCOMPARE(server.received[0].contains(purge), telnet);
        server.peers[0]->write("00\r");
        QTRY_VERIFY_WITH_TIMEOUT(link.hasInput(), Bound);
        QCOMPARE(link.readAll(), QByteArray("00\r"));
    }

    // A server that never answers: its accept queue is full, so no connection is ever made.
    // openPort() returns at once, the loop runs on (a timer keeps ticking) while it waits,
    // and the outcome is the bound. Ten at once wait side by side, not one after another.
    void openingWaitsWithoutBlocking()
    {
        const quint16 port = silentPort();
        QVERIFY(port != 0);
        const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
        std::vector<std::unique_ptr<QtSerialControl>> serials;
        QStringList outcomes;
        for (int i = 0; i < 10; ++i) {
            serials.push_back(std::make_unique<QtSerialControl>(url, NoDevice));
            connect(serials.back().get(), &SerialControl::opened, this,
                    [&](const QString &failure) { outcomes.append(failure); });
            serials.back()->openPort();
        }
        QVERIFY(outcomes.isEmpty()); // nothing came from inside the calls
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(100);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 10,
                                  int(NetworkLink::ConnectWait.count()) + Bound);
        qInfo("ticks of a 100 ms timer while ten servers were tried: %d", ticks);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(outcomes, QStringList(10, QStringLiteral("Cannot open COM1 (%1): no answer "
                                                          "within 3 s")
                                               .arg(url)));
        for (const auto &serial : serials)
            QVERIFY(!serial->PortOpen());
        ::close(m_silent);
        m_silent = -1;
    }

    // The outcome of openPort(): a refusal with its reason, an open port, and the host name
    // looked up without blocking, each of its addresses tried in turn (localhost may list ::1
    // first, where nothing listens).
    void openPortReportsItsOutcome_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused") << "127.0.0.1" << false << "Connection refused";
        QTest::newRow("open") << "127.0.0.1" << true << "";
        QTest::newRow("by name") << "localhost" << true << "";
        QTest::newRow("unknown name") << "no-such-host.invalid" << true << "Host not found";
    }
    void openPortReportsItsOutcome()
    {
        QFETCH(QString, host);
        QFETCH(bool, listening);
        QFETCH(QString, failure);
        auto server = std::make_unique<Server>();
        QVERIFY(server->listening());
        const QString port = server->url("tcp").section(u':', -1);
        if (!listening)
            server.reset();
        const QString url = QStringLiteral("tcp://%1:%2").arg(host, port);
        QtSerialControl serial(url, NoDevice);
        QSignalSpy opened(&serial, &SerialControl::opened);
        serial.openPort();
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, Bound);
        const QString outcome = opened.constFirst().constFirst().toString();
        if (failure.isEmpty()) {
            QCOMPARE(outcome, QString());
            QVERIFY(serial.PortOpen());
            QVERIFY(serial.setOutput(QStringLiteral("CR0\r")).isOk());
            QTRY_VERIFY_WITH_TIMEOUT(!server->received.isEmpty() && server->received[0] == "CR0\r",
                                     Bound);
        } else {
            QVERIFY2(outcome.startsWith(QStringLiteral("Cannot open COM1 (%1): ").arg(url)),
                     qPrintable(outcome));
            QVERIFY2(outcome.contains(failure), qPrintable(outcome));
            QVERIFY(!serial.PortOpen());
            QVERIFY(!serial.reattaching());
        }
    }

    // setPortOpen(true) on a server (a port selection) does not wait: the port is open at
    // once, and a server that cannot be reached is a lost line, tried again.
    void setPortOpenOnAServerDoesNotWait()
    {
        const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort());
        QtSerialControl serial(url, NoDevice);
        QStringList statuses;
        connect(&serial, &SerialControl::lineStatus, this,
                [&](const QString &text) { statuses.append(text); });
        QVERIFY(serial.setPortOpen(true).isOk());
        QVERIFY(serial.PortOpen());
        QVERIFY(statuses.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty(), Bound);
        QCOMPARE(statuses.constFirst(),
                 QStringLiteral("COM1 (%1) lost: Connection refused, trying again").arg(url));
        QVERIFY(serial.reattaching());
        QVERIFY(serial.setPortOpen(false).isOk());
        QVERIFY(!serial.reattaching());
    }

private:
    // A port on 127.0.0.1 nothing listens on.
    static quint16 closedPort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }
    // A port on 127.0.0.1 whose listener's queue is taken, so that connects go unanswered.
    quint16 silentPort()
    {
        m_silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_silent, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_silent, 0) != 0 ||
            ::getsockname(m_silent, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return 0;
        const quint16 port = ntohs(address.sin_port);
        m_filler.connectToHost(QHostAddress::LocalHost, port);
        return m_filler.waitForConnected(Bound) ? port : 0;
    }
    int m_silent = -1;
    QTcpSocket m_filler;
};

QTEST_GUILESS_MAIN(TestNetworkLink)
#include "test_network_link.moc"
