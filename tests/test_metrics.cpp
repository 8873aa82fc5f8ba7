// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Prometheus metrics: the text as promtool reads it, and the scrape listener's answers,
// token and bounds.

#include "daemon/core/projector_state.h"
#include "daemon/daemon.h"
#include "daemon/metrics/daemon_metrics.h"
#include "daemon/metrics/exposition.h"
#include "daemon/metrics/metrics_server.h"
#include "engine/serial/fake_serial_control.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

using namespace vx62;
using namespace vx62::daemon;
using namespace vx62::daemon::metrics;

namespace {

// promtool's verdict on `text`: empty when it passes.
QString promtool(const QByteArray &text)
{
    // Returns a message rather than failing, so the caller's QVERIFY2 reports a missing tool, a
    // hang or promtool's own complaints the same way.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (tool.isEmpty())
        return QStringLiteral("promtool is missing (scripts/setup installs prometheus)");
    QProcess process;
    // Merged so that promtool's diagnostics end up in the returned text, whichever stream it
    // writes them to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {QStringLiteral("check"), QStringLiteral("metrics")});
    process.write(text);
    // Closing stdin gives promtool the end of its input; without this it keeps waiting for more,
    // and the 30 s bound expires instead.
    process.closeWriteChannel();
    if (!process.waitForFinished(30'000))
        return QStringLiteral("promtool hung");
    const QString said = QString::fromUtf8(process.readAll());
    // An empty string means success, which is what callers test with isEmpty(); any nonzero exit
    // returns everything promtool printed.
    return process.exitCode() == 0 ? QString() : said;
}

// One request on a fresh connection; the whole reply.
QByteArray ask(quint16 port, const QByteArray &request)
{
    // Each call opens its own socket, so a server that closes after one reply is exercised one
    // request at a time.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // This text fails every startsWith("HTTP/1.1 ...") check, so a refused connection shows up as
    // a wrong status.
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            // Collects data as it arrives until the server closes. The qWaitFor result is ignored,
            // so a server that never closes still returns whatever came within 5 s.
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    // A last read picks up bytes that arrived together with the close.
    return reply + socket.readAll();
}

} // namespace

// Each private slot is one QtTest case; scrapes_data() feeds scrapes() one row at a time.
class TestMetrics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textPassesPromtool()
    {
        Exposition out;
        out.family("vx62_test_info", "gauge", "A label with every character to escape.");
        // The label value holds a quote, a backslash, a newline and a non-ASCII letter. The check
        // below shows that quote and backslash each gain a backslash, the newline becomes \n, and
        // the UTF-8 letter passes through unchanged.
        out.sample("vx62_test_info", {{"projector", QStringLiteral("a \"b\"\\c\nd é")}}, 1);
        out.family("vx62_test_seconds", "histogram", "A histogram.");
        const double bounds[] = {0.05, 0.1, 0.5};
        // counts has one entry more than bounds; the last entry is observations above 0.5. The
        // counts are per interval here and cumulative in the text: le 0.05 is 3, le 0.1 is 3+0=3,
        // le 0.5 is 3+2=5, and +Inf is 5+1=6, which is also _count.
        const quint64 counts[] = {3, 0, 2, 1};
        out.histogram("vx62_test_seconds", {{"projector", QStringLiteral("a")}}, bounds, counts,
                      1.25);
        const QByteArray text = out.text();
        QVERIFY2(text.contains("vx62_test_info{projector=\"a \\\"b\\\"\\\\c\\nd é\"} 1\n"), text);
        QVERIFY(text.contains("vx62_test_seconds_bucket{projector=\"a\",le=\"0.1\"} 3\n"));
        QVERIFY(text.contains("vx62_test_seconds_bucket{projector=\"a\",le=\"+Inf\"} 6\n"));
        QVERIFY(text.contains("vx62_test_seconds_count{projector=\"a\"} 6\n"));
        // The sum is passed in; it is not derived from the buckets.
        QVERIFY(text.contains("vx62_test_seconds_sum{projector=\"a\"} 1.25\n"));
        const QString verdict = promtool(text);
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
    }

    // The daemon's own metrics, from running projectors, as promtool reads them.
    void daemonMetrics()
    {
        ManualClock clock;
        std::vector<FakeSerialControl *> lines;
        Limits limits;
        // With one client allowed and none reserved, the second connection below is turned away
        // and counted under reason "connection limit".
        limits.clientsPerProjector = 1;
        limits.reservedPerProjector = 0;
        Daemon daemon(
            clock, limits,
            [&](const QString &) {
                auto line = std::make_unique<FakeSerialControl>();
                // Only the first line opens, and each later line has a port made unavailable. Room
                // "2" therefore reports vx62_line_up 0, yet apply() still succeeds.
                if (!lines.empty())
                    line->setPortAvailable(1, false); // the second cannot be opened
                lines.push_back(line.get());
                return line;
            },
            [](const QString &) {});
        Config config;
        for (const char *name : {"room-1", "room \"2\""}) {
            ProjectorConfig p;
            p.name = QString::fromUtf8(name);
            p.device = QStringLiteral("/dev/") + p.name;
            // Port 0 lets the system pick a port; serverPort() reads back the one that was bound.
            p.listen = {QHostAddress(QHostAddress::LocalHost), 0};
            config.projectors.push_back(p);
        }
        QVERIFY(daemon.apply(config).isEmpty());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, daemon.projectors()[0]->serverPort());
        QVERIFY(client.waitForConnected(5000));
        // Waiting until the daemon counts this client keeps the refused connection below from
        // racing with it.
        QVERIFY(QTest::qWaitFor([&] { return daemon.projectors()[0]->clients() == 1; }, 5000));
        // One exchange on the line, answered after 30 ms of virtual time.
        client.write("%1POWR ?\r");
        // The PJLink power query goes out on the line as CR0. The reply is fed only after 30 ms of
        // ManualClock time, which fixes the exchange at 0.03 s.
        QVERIFY(QTest::qWaitFor([&] { return lines[0]->written.contains("CR0\r"); }, 5000));
        clock.advance(Millis(30));
        lines[0]->receive("00\r");
        QVERIFY(QTest::qWaitFor([&] { return client.readAll().contains("%1POWR=1"); }, 5000));
        // A second connection beyond the projector's limit of one.
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, daemon.projectors()[0]->serverPort());
        // The daemon closes the refused socket, so it ends unconnected.
        QVERIFY(QTest::qWaitFor(
            [&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 5000));

        // Feeding results straight into the projector state sets power, temperature and lamp
        // without more line traffic. exchanges_total ok stays at 1 below, so take() is not counted
        // as an exchange.
        ExchangeResult power{"CR0\r", "00\r", "00", ReplyKind::Answer, {}};
        daemon.projectors()[0]->state().take(QStringLiteral("CR0"), power);
        ExchangeResult heat{"CR6\r", "35.5 41\r", "35.5 41", ReplyKind::Answer, {}};
        daemon.projectors()[0]->state().take(QStringLiteral("CR6"), heat);
        ExchangeResult lamp{"CR3\r", "01204\r", "01204", ReplyKind::Answer, {}};
        daemon.projectors()[0]->state().take(QStringLiteral("CR3"), lamp);
        const QByteArray text = render(daemon);
        QVERIFY2(text.contains("vx62_power_state{projector=\"room-1\",state=\"on\"} 1\n"), text);
        QVERIFY(text.contains("vx62_power_state{projector=\"room-1\",state=\"off\"} 0\n"));
        // "35.5 41" holds two readings; the second, 41, is sensor "2".
        QVERIFY(text.contains("vx62_temperature_celsius{projector=\"room-1\",sensor=\"2\"} 41\n"));
        // The lamp reply 01204 is 1204 hours: 1204 × 3600 = 4334400 seconds.
        QVERIFY(text.contains("vx62_lamp_use_seconds{projector=\"room-1\",lamp=\"1\"} 4334400\n"));
        QVERIFY(text.contains("vx62_error{projector=\"room-1\",kind=\"temperature\"} 0\n"));
        QVERIFY(text.contains("vx62_exchanges_total{projector=\"room-1\",result=\"ok\"} 1\n"));
        QVERIFY(
            text.contains("vx62_exchanges_total{projector=\"room-1\",result=\"no reply\"} 0\n"));
        // 30 ms lies above 0.025 and within 0.05, so the first bucket holds 0 and the next holds
        // 1.
        QVERIFY(
            text.contains("vx62_exchange_seconds_bucket{projector=\"room-1\",le=\"0.025\"} 0\n"));
        QVERIFY(
            text.contains("vx62_exchange_seconds_bucket{projector=\"room-1\",le=\"0.05\"} 1\n"));
        QVERIFY(text.contains("vx62_exchange_seconds_sum{projector=\"room-1\"} 0.03\n"));
        QVERIFY(text.contains(
            "vx62_pjlink_refused_total{projector=\"room-1\",reason=\"connection limit\"} 1\n"));
        QVERIFY2(text.contains("vx62_line_up{projector=\"room-1\"} 1\n"), text);
        // The second name's quotes are escaped in its label, as in textPassesPromtool.
        QVERIFY(text.contains("vx62_line_up{projector=\"room \\\"2\\\"\"} 0\n"));
        QVERIFY(text.contains("vx62_pjlink_connections{projector=\"room-1\"} 1\n"));
        // 7200000 s is 2000 hours.
        QVERIFY(text.contains("vx62_lamp_warning_seconds{projector=\"room-1\"} 7200000\n"));
        for (const char *name : {"process_resident_memory_bytes ", "process_cpu_seconds_total ",
                                 "process_open_fds ", "process_start_time_seconds "})
            QVERIFY2(text.contains(QByteArray("\n") + name), name);
        // The resident memory must be read for real, not left at zero.
        QVERIFY(!text.contains("process_resident_memory_bytes 0\n"));
        // Without a second argument to render(), no MQTT gauge is written.
        QVERIFY(!text.contains("vx62_mqtt_connected"));
        const QString verdict = promtool(text);
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

        // With [mqtt], and both faces' extras.
        const QByteArray extra = render(daemon, {3, false});
        QVERIFY2(extra.contains("\nvx62_mqtt_connected 0\n"), extra);
        QVERIFY(extra.contains("\nvx62_web_sessions 3\n"));
        QVERIFY(render(daemon, {{}, true}).contains("\nvx62_mqtt_connected 1\n"));
        const QString extraVerdict = promtool(extra);
        QVERIFY2(extraVerdict.isEmpty(), qPrintable(extraVerdict));
    }

    void scrapes_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // The request line and Host header, without the closing blank line; each row adds its own
        // headers and the terminator.
        const QByteArray get = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("no token needed") << QByteArray() << get + "\r\n" << QByteArray("200 OK");
        QTest::newRow("token given")
            << QByteArray("s3cret") << get + "Authorization: Bearer s3cret\r\n\r\n"
            << QByteArray("200 OK");
        // A lower-case header name with extra spaces after the colon must still match.
        QTest::newRow("header name in any case")
            << QByteArray("s3cret") << get + "authorization:   Bearer s3cret\r\n\r\n"
            << QByteArray("200 OK");
        QTest::newRow("token missing") << QByteArray("s3cret") << get + "\r\n"
                                       << QByteArray("401 Unauthorized");
        // A token one character short is refused just like a missing one.
        QTest::newRow("token wrong")
            << QByteArray("s3cret") << get + "Authorization: Bearer s3cre\r\n\r\n"
            << QByteArray("401 Unauthorized");
        QTest::newRow("another path")
            << QByteArray() << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("404 Not Found");
        // The path is compared as a whole, query string included.
        QTest::newRow("a query string is another path")
            << QByteArray() << QByteArray("GET /metrics?x HTTP/1.1\r\n\r\n")
            << QByteArray("404 Not Found");
        QTest::newRow("POST") << QByteArray() << QByteArray("POST /metrics HTTP/1.1\r\n\r\n")
                              << QByteArray("405 Method Not Allowed");
        QTest::newRow("not HTTP") << QByteArray() << QByteArray("hello\r\n\r\n")
                                  << QByteArray("400 Bad Request");
        // The header alone is MaxRequest bytes and has no blank line after it. The request can
        // never complete within the bound, so the server must answer 431 on size.
        QTest::newRow("too large")
            << QByteArray() << get + "X: " + QByteArray(MetricsServer::MaxRequest, 'a')
            << QByteArray("431 Request Header Fields Too Large");
    }
    void scrapes()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        ManualClock clock;
        // An empty token in a row means no token is configured at all (nullopt), rather than an
        // empty one.
        MetricsServer server(QHostAddress(QHostAddress::LocalHost), 0,
                             token.isEmpty() ? std::nullopt : std::optional(token), clock,
                             [] { return QByteArray("vx62_up 1\n"); });
        QVERIFY(server.start().isEmpty());
        const QByteArray reply = ask(server.port(), request);
        QVERIFY2(reply.startsWith("HTTP/1.1 " + status + "\r\n"), reply.left(200));
        // Only a 200 carries the body; every other status must end without it.
        QCOMPARE(reply.endsWith("\r\n\r\nvx62_up 1\n"), status == "200 OK");
        if (status == "200 OK")
            QVERIFY(reply.contains("Content-Type: text/plain; version=0.0.4"));
        // The configured token must never be echoed in a reply, 401s included.
        QVERIFY(!reply.contains(token.isEmpty() ? QByteArray("\x01") : token));
        // The server closes each connection after replying, so the count returns to zero.
        QVERIFY(QTest::qWaitFor([&] { return server.connections() == 0; }, 5000));
    }

    // Slow or idle clients hold a place only until the request bound, and no more than
    // MaxConnections at once; a scrape still gets through once they are gone.
    void boundedConnections()
    {
        ManualClock clock;
        MetricsServer server(QHostAddress(QHostAddress::LocalHost), 0, std::nullopt, clock,
                             [] { return QByteArray("vx62_up 1\n"); });
        QVERIFY(server.start().isEmpty());
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // Four clients more than the limit, each sending a partial request line that never ends.
        for (int i = 0; i < MetricsServer::MaxConnections + 4; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(idle.back()->waitForConnected(5000));
            idle.back()->write("GET /met");
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The four over the limit are closed at once; waitForDisconnected(0) lets a socket
                // notice a close that is already pending.
                return std::count_if(idle.begin(), idle.end(), [](const auto &s) {
                           return s->state() == QAbstractSocket::UnconnectedState ||
                                  s->waitForDisconnected(0);
                       }) == 4;
            },
            5000));
        // The held connections fill the limit exactly.
        QCOMPARE(server.connections(), MetricsServer::MaxConnections);
        // The timeout runs on ManualClock, and the count is compared straight afterwards:
        // advancing the clock drops every held connection before the next line runs.
        clock.advance(MetricsServer::RequestTimeout);
        QCOMPARE(server.connections(), 0);
        // Once places are free, an HTTP/1.0 request is still answered with an HTTP/1.1 status
        // line.
        QVERIFY(ask(server.port(), "GET /metrics HTTP/1.0\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    }
};

QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
