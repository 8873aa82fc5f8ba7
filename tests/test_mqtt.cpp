// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The MQTT connection against a real mosquitto: user and password, TLS with a certificate
// made for the test, the retained last will, reconnection at a bounded pace, and messages
// both ways. Retries run in virtual time; the broker's own clients read and write.

#include "daemon/mqtt/mqtt_client.h"
#include "mosquitto_broker.h"

#include <QSignalSpy>
#include <QTest>

using namespace vx62;
using namespace vx62::daemon::mqtt;
using vx62::test::Broker;

namespace {

Settings settings(const Broker &broker, bool tls = false)
{
    Settings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = tls ? broker.tlsPort() : broker.port();
    s.tls = tls;
    s.ca = broker.ca();
    s.username = QLatin1String(Broker::User);
    s.password = QByteArray(Broker::Password);
    s.clientId = QStringLiteral("vx62d-test");
    s.willTopic = QStringLiteral("vx62/test/status");
    s.willPayload = "offline";
    return s;
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Retained state out, a command in; over the plain listener and the TLS one.
    void bothWays_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void bothWays()
    {
        QFETCH(bool, tls);
        Broker broker;
        QVERIFY(broker.start());
        ManualClock clock;
        QStringList log;
        Client client(settings(broker, tls), clock, [&](const QString &line) { log << line; });
        QSignalSpy messages(&client, &Client::message);
        QSignalSpy subscribed(&client, &Client::subscribed);
        client.subscribe(QStringLiteral("vx62/test/+/set"));
        client.start();
        QVERIFY2(QTest::qWaitFor([&] { return subscribed.size() == 1; }, 10'000),
                 qPrintable(log.join(u'\n')));
        QVERIFY(client.isConnected());
        client.publish(QStringLiteral("vx62/test/status"), "online", true);
        QCOMPARE(broker.read(QStringLiteral("vx62/test/status"), 1),
                 QStringList{"vx62/test/status online"});
        QVERIFY(broker.write(QStringLiteral("vx62/test/room-12/set"), "power-on"));
        QVERIFY(QTest::qWaitFor([&] { return messages.size() == 1; }, 10'000));
        QCOMPARE(messages[0][0].toString(), QStringLiteral("vx62/test/room-12/set"));
        QCOMPARE(messages[0][1].toByteArray(), QByteArray("power-on"));
    }

    // The connection ending without a word from us: the broker publishes the will. A clean
    // stop says its own last word.
    void lastWill()
    {
        Broker broker;
        QVERIFY(broker.start());
        ManualClock clock;
        {
            Client client(settings(broker), clock, [](const QString &) {});
            client.start();
            QVERIFY(QTest::qWaitFor([&] { return client.isConnected(); }, 10'000));
            client.publish(QStringLiteral("vx62/test/status"), "online", true);
            QCOMPARE(broker.read(QStringLiteral("vx62/test/status"), 1),
                     QStringList{"vx62/test/status online"});
        } // destroyed without a DISCONNECT, as a killed process is
        QVERIFY(QTest::qWaitFor(
            [&] {
                return broker.read(QStringLiteral("vx62/test/status"), 1, 1) ==
                       QStringList{"vx62/test/status offline"};
            },
            10'000));

        Client again(settings(broker), clock, [](const QString &) {});
        again.start();
        QVERIFY(QTest::qWaitFor([&] { return again.isConnected(); }, 10'000));
        again.publish(QStringLiteral("vx62/test/status"), "online", true);
        QCOMPARE(broker.read(QStringLiteral("vx62/test/status"), 1),
                 QStringList{"vx62/test/status online"});
        again.stop(QStringLiteral("vx62/test/status"), "stopped");
        QCOMPARE(broker.read(QStringLiteral("vx62/test/status"), 1),
                 QStringList{"vx62/test/status stopped"});
    }

    // Refused credentials: logged once, tried again after 1, 2, 4 ... s up to 60 s, and
    // nothing in between, however long the wait.
    void badCredentialsBackOff()
    {
        Broker broker;
        QVERIFY(broker.start());
        ManualClock clock;
        QStringList log;
        Settings wrong = settings(broker);
        wrong.password = QByteArray("guess");
        Client client(wrong, clock, [&](const QString &line) { log << line; });
        client.start();
        QVERIFY(QTest::qWaitFor([&] { return client.waitingToRetry(); }, 10'000));
        QCOMPARE(client.tries(), 1);
        QTest::qWait(300); // the loop turns; nothing is tried without the clock
        QCOMPARE(client.tries(), 1);
        int expected = 1;
        for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
            clock.advance(Millis(seconds * 1000 - 1));
            QCOMPARE(client.tries(), expected);
            clock.advance(Millis(1));
            ++expected;
            QCOMPARE(client.tries(), expected);
            QVERIFY(QTest::qWaitFor([&] { return client.waitingToRetry(); }, 10'000));
            QCOMPARE(client.retryWait(), std::min(Millis(seconds * 4000), Client::LastRetry));
        }
        QVERIFY(!client.isConnected());
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QStringLiteral("cannot connect to 127.0.0.1:")),
                 qPrintable(log[0]));
        QVERIFY2(log[0].contains(QStringLiteral("not authorised"), Qt::CaseInsensitive) ||
                     log[0].contains(QStringLiteral("password"), Qt::CaseInsensitive),
                 qPrintable(log[0]));
    }

    // The broker goes and comes back: the client notices, retries at its pace, subscribes
    // again, and tells its owner so that retained state is published anew.
    void brokerRestart()
    {
        Broker broker;
        QVERIFY(broker.start());
        ManualClock clock;
        QStringList log;
        Client client(settings(broker), clock, [&](const QString &line) { log << line; });
        QSignalSpy changes(&client, &Client::connectedChanged);
        QSignalSpy messages(&client, &Client::message);
        QSignalSpy subscribed(&client, &Client::subscribed);
        client.subscribe(QStringLiteral("vx62/test/+/set"));
        client.start();
        QVERIFY(QTest::qWaitFor([&] { return subscribed.size() == 1; }, 10'000));
        broker.stop();
        QVERIFY(QTest::qWaitFor([&] { return !client.isConnected(); }, 10'000));
        QVERIFY(QTest::qWaitFor([&] { return client.waitingToRetry(); }, 10'000));
        clock.advance(Millis(1'000)); // a try while the broker is away
        QVERIFY(QTest::qWaitFor([&] { return client.waitingToRetry(); }, 10'000));
        QCOMPARE(client.retryWait(), Millis(4'000));
        QVERIFY(broker.start());
        clock.advance(Millis(2'000));
        QVERIFY2(QTest::qWaitFor([&] { return client.isConnected(); }, 10'000),
                 qPrintable(log.join(u'\n')));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(client.retryWait(), Client::FirstRetry);
        QVERIFY2(QTest::qWaitFor([&] { return subscribed.size() == 2; }, 10'000),
                 broker.output().constData());
        QVERIFY(broker.write(QStringLiteral("vx62/test/room-12/set"), "power-off"));
        QVERIFY(QTest::qWaitFor([&] { return messages.size() == 1; }, 10'000));
        QVERIFY(log.filter(QStringLiteral("lost")).size() == 1);
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "test_mqtt.moc"
