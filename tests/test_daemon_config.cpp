// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d's configuration file: what a good one yields, and the one line that names a bad one.

#include "daemon/config.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace vx62::daemon;

// Qt Test runs each private slot as a test function; a slot named X_data supplies rows that X then
// runs once per row, reading them with QFETCH or checking them with QTEST. Every test feeds
// parseConfig with in-memory text or loadConfig with a file path. Each returns a std::variant that
// holds either a Config or a one-line fault message.
class TestDaemonConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks a file with two projector sections and a [web] section, covering both the values
    // given and the defaults filled in for keys left out.
    void twoProjectorsAndDefaults()
    {
        const auto parsed = parseConfig("# rooms\n"
                                        "[room-12]\n"
                                        "device = /dev/ttyUSB0\n"
                                        "speed = 9600\n"
                                        "listen = 127.0.0.1:4353\n"
                                        "password = a secret, with = and #\n"
                                        "name = Room 12\n"
                                        "\n"
                                        "  ; an indented comment\n"
                                        "[room-14]\r\n"
                                        "device = rfc2217://serial-14.example.net:4001\r\n"
                                        "info = Hall B\n"
                                        "[web]\n"
                                        "listen = [::1]:8080\n",
                                        QStringLiteral("rooms.conf"));
        // get_if yields null when parsing failed; the fault text then becomes the failure message.
        const auto *config = std::get_if<Config>(&parsed);
        if (!config)
            QFAIL(qPrintable(std::get<QString>(parsed)));
        // Only [room-12] and [room-14] count; [web] is not a projector section.
        QCOMPARE(config->projectors.size(), std::size_t(2));

        const ProjectorConfig &first = config->projectors[0];
        QCOMPARE(first.name, QStringLiteral("room-12"));
        // line records where the section header stands, which is the line that fault messages cite
        // as "(line N)".
        QCOMPARE(first.line, 2);
        QCOMPARE(first.device, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(first.speed, 9600);
        QCOMPARE(first.listen.toString(), QStringLiteral("127.0.0.1:4353"));
        QCOMPARE(first.password, std::optional<QByteArray>("a secret, with = and #"));
        QCOMPARE(first.identity.name, QByteArray("Room 12"));
        QCOMPARE(first.identity.info, std::nullopt);

        const ProjectorConfig &second = config->projectors[1];
        QCOMPARE(second.speed, 19200);
        QCOMPARE(second.listen.toString(), QStringLiteral("0.0.0.0:4352"));
        QCOMPARE(second.password, std::nullopt);
        QCOMPARE(second.identity.name, QByteArray("room-14"));
        // With no key giving them, maker and model take fixed values.
        QCOMPARE(second.identity.maker, QByteArray("NAVO"));
        QCOMPARE(second.identity.model, QByteArray("VX62"));
        QCOMPARE(second.identity.info, std::optional<QByteArray>("Hall B"));

        // The web listen is kept as raw text with its brackets, unlike a projector's listen, which
        // is a parsed address.
        QCOMPARE(config->web.listen, std::optional<QString>(QStringLiteral("[::1]:8080")));
        // describe renders the configuration as readable text and must leave out the password
        // given above.
        QVERIFY(!describe(*config).contains(QStringLiteral("secret")));
    }

    // Each row pairs a file body with the start of the fault it must yield. faults() compares by
    // prefix, so a row may stop mid-message, as "bad device URL" does. Faults about one value cite
    // that key's line. Checks that need the whole section (missing device, taken address or
    // device, missing broker, ca and password rules) cite the section header's line.
    void faults_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fault");

        const QByteArray ok = "device = /dev/ttyUSB0\n";
        // With no projector section, the message carries only the file name and no line.
        QTest::newRow("empty file") << QByteArray() << "f.conf: no projector";
        QTest::newRow("only web") << QByteArray("[web]\nlisten = 0.0.0.0:80\n")
                                  << "f.conf: no projector";
        QTest::newRow("missing device") << QByteArray("[a]\n" + ok + "\n[b]\nspeed = 9600\n")
                                        << "f.conf:4: [b]: missing device";
        QTest::newRow("missing device, last")
            << QByteArray("[a]\nname = A\n") << "f.conf:1: [a]: missing device";
        QTest::newRow("unknown key")
            << QByteArray("[a]\n" + ok + "devise = x\n") << "f.conf:3: [a]: unknown key \"devise\"";
        QTest::newRow("keys are lower case") << QByteArray("[a]\nDevice = /dev/ttyUSB0\n")
                                             << "f.conf:2: [a]: unknown key \"Device\"";
        QTest::newRow("unknown key in web") << QByteArray("[a]\n" + ok + "[web]\nroot = /srv\n")
                                            << "f.conf:4: [web]: unknown key \"root\"";
        QTest::newRow("duplicate listen")
            << QByteArray("[a]\n" + ok +
                          "listen = 127.0.0.1:5000\n[b]\ndevice = /dev/ttyUSB1\n"
                          "listen = 127.0.0.1:5000\n")
            << "f.conf:4: [b]: listen address 127.0.0.1:5000 is taken by [a] (line 1)";
        QTest::newRow("both on the default listen")
            << QByteArray("[a]\n" + ok + "[b]\ndevice = /dev/ttyUSB1\n")
            << "f.conf:3: [b]: listen address 0.0.0.0:4352 is taken by [a] (line 1)";
        QTest::newRow("wildcard overlaps one address")
            << QByteArray("[a]\n" + ok + "listen = 10.0.0.1:4352\n[b]\ndevice = /dev/ttyUSB1\n")
            << "f.conf:4: [b]: listen address 0.0.0.0:4352 is taken by [a] (line 1)";
        QTest::newRow("same device twice")
            << QByteArray("[a]\n" + ok + "[b]\n" + ok + "listen = 0.0.0.0:4353\n")
            << "f.conf:3: [b]: device /dev/ttyUSB0 is taken by [a] (line 1)";
        // Port 65536 falls just above the range of 1 to 65535; port 0 in the next row falls just
        // below it.
        QTest::newRow("port out of range")
            << QByteArray("[a]\n" + ok + "listen = 0.0.0.0:65536\n")
            << "f.conf:3: [a]: listen: port 65536 out of range (1 to 65535)";
        QTest::newRow("port zero") << QByteArray("[a]\n" + ok + "listen = 0.0.0.0:0\n")
                                   << "f.conf:3: [a]: listen: port 0 out of range (1 to 65535)";
        // A leading sign is refused even though "+80" would convert to a number.
        QTest::newRow("port not a number") << QByteArray("[a]\n" + ok + "listen = 0.0.0.0:+80\n")
                                           << "f.conf:3: [a]: listen: \"+80\" is not a port number";
        QTest::newRow("no port") << QByteArray("[a]\n" + ok + "listen = 0.0.0.0\n")
                                 << "f.conf:3: [a]: listen: \"0.0.0.0\" is not ADDRESS:PORT";
        QTest::newRow("host name") << QByteArray("[a]\n" + ok + "listen = localhost:4352\n")
                                   << "f.conf:3: [a]: listen: \"localhost\" is not an IP address";
        // Short dotted forms such as 127.1 are refused; only a full address passes.
        QTest::newRow("IPv4 shorthand") << QByteArray("[a]\n" + ok + "listen = 127.1:4352\n")
                                        << "f.conf:3: [a]: listen: \"127.1\" is not an IP address";
        // Without brackets, the port's colon cannot be told from the address's own colons, so the
        // whole value is quoted.
        QTest::newRow("IPv6 without brackets")
            << QByteArray("[a]\n" + ok + "listen = ::1:4352\n")
            << "f.conf:3: [a]: listen: \"::1:4352\": an IPv6 address goes in brackets";
        // Only the start of the message is fixed; the rest is whatever the device check says about
        // this URL.
        QTest::newRow("bad device URL")
            << QByteArray("[a]\ndevice = rfc2217://host\n") << "f.conf:2: [a]: device: ";
        // Only the two speeds 9600 and 19200 are accepted.
        QTest::newRow("bad speed") << QByteArray("[a]\n" + ok + "speed = 115200\n")
                                   << "f.conf:3: [a]: speed \"115200\": 19200 or 9600";
        QTest::newRow("empty password")
            << QByteArray("[a]\n" + ok + "password =\n") << "f.conf:3: [a]: empty password";
        QTest::newRow("key twice")
            << QByteArray("[a]\n" + ok + ok) << "f.conf:3: [a]: key \"device\" given twice";
        QTest::newRow("section twice")
            << QByteArray("[a]\n" + ok + "[a]\n") << "f.conf:3: [a]: section given twice";
        QTest::newRow("key before a section")
            << QByteArray(ok + "[a]\n") << "f.conf:1: key \"device\" before any section";
        QTest::newRow("not a key") << QByteArray("[a]\n" + ok + "verbose\n")
                                   << "f.conf:3: [a]: expected KEY = VALUE or [SECTION]";
        // "[b" does not open a section, so the fault still names [a], the section in force.
        QTest::newRow("unclosed section")
            << QByteArray("[a]\n" + ok + "[b\n") << "f.conf:3: [a]: a section header ends in";
        QTest::newRow("empty section name")
            << QByteArray("[]\n" + ok) << "f.conf:1: \"[]\" is not a section name";
        QTest::newRow("watch below the shortest")
            << QByteArray("[a]\n" + ok + "watch = 4s\n")
            << "f.conf:3: [a]: watch: \"4s\" is shorter than 5s";
        QTest::newRow("watch without a unit") << QByteArray("[a]\n" + ok + "watch = 30\n")
                                              << "f.conf:3: [a]: watch: \"30\" is not a duration";
        // The value carries a control byte. The message names the key, not the value.
        QTest::newRow("control character")
            << QByteArray("[a]\n" + ok + "name = A\x1b[2J\n")
            << "f.conf:3: [a]: a control character in the value of \"name\"";
        // Each name in the comma list is checked. "Line lost" is refused as a name the daemon
        // keeps, as is "all" below for a [group:] section.
        QTest::newRow("automatic group name")
            << QByteArray("[a]\n" + ok + "group = Hall A, Line lost\n")
            << "f.conf:3: [a]: group: \"Line lost\" is a group the daemon keeps itself";
        // Two commas with nothing between them give an empty name, which is a fault rather than
        // being skipped.
        QTest::newRow("empty group name") << QByteArray("[a]\n" + ok + "group = Hall A,,B\n")
                                          << "f.conf:3: [a]: group: empty group name";
        // A [group:NAME] section must match a name in some projector's group key; [a] joins only
        // "Hall A".
        QTest::newRow("group section for no projector")
            << QByteArray("[a]\n" + ok + "group = Hall A\n[group:Hall B]\npower-on-at = 08:00\n")
            << "f.conf:4: [group:Hall B]: no projector is in group \"Hall B\"";
        QTest::newRow("reserved group section")
            << QByteArray("[a]\n" + ok + "[group:all]\n")
            << "f.conf:3: [group:all]: \"all\" is a group the daemon keeps itself";
        QTest::newRow("unknown key in a group")
            << QByteArray("[a]\n" + ok + "group = g\n[group:g]\ndevice = /dev/ttyS0\n")
            << "f.conf:5: [group:g]: unknown key \"device\"";
        // Events are split at ';'. The first event is fine, and the fault names the hour of the
        // second.
        QTest::newRow("bad event")
            << QByteArray("[a]\n" + ok + "power-off-at = Mon..Fri 22:00; Sat 25:00\n")
            << "f.conf:3: [a]: power-off-at: hour \"25\" out of range (0 to 23)";
        QTest::newRow("bad event in a group")
            << QByteArray("[a]\n" + ok + "group = g\n[group:g]\npower-on-at = Someday 08:00\n")
            << "f.conf:5: [group:g]: power-on-at: \"Someday\" is not a weekday";
        // Zero is refused for lamp-hours-warning.
        QTest::newRow("lamp hours") << QByteArray("[a]\n" + ok + "lamp-hours-warning = 0\n")
                                    << "f.conf:3: [a]: lamp-hours-warning \"0\": hours";
        QTest::newRow("line-lost duration")
            << QByteArray("[a]\n" + ok + "line-lost-warning = 5 minutes\n")
            << "f.conf:3: [a]: line-lost-warning: \"5 minutes\" is not a duration";
        // Each comma-separated address is checked on its own; the one starting with '-' is the one
        // quoted.
        QTest::newRow("mail address")
            << QByteArray("[a]\n" + ok + "[alerts]\nmail-to = a@example.org, -oQ/tmp@x\n")
            << "f.conf:4: [alerts]: mail-to: \"-oQ/tmp@x\" is not a mail address";
        QTest::newRow("mail header in an address")
            << QByteArray("[a]\n" + ok + "[alerts]\nmail-to = a@example.org>Bcc:b@c\n")
            << "f.conf:4: [alerts]: mail-to: \"a@example.org>Bcc:b@c\" is not";
        // Unlike the other rows, this fault carries no line number. A metrics listen beyond
        // loopback needs a token key.
        QTest::newRow("metrics beyond loopback without a token")
            << QByteArray("[a]\n" + ok + "[metrics]\nlisten = 0.0.0.0:9362\n")
            << "f.conf: [metrics]: listen 0.0.0.0:9362 is not loopback: a token is needed";
        QTest::newRow("unknown metrics key") << QByteArray("[a]\n" + ok + "[metrics]\npath = /m\n")
                                             << "f.conf:4: [metrics]: unknown key \"path\"";
        // An [mqtt] section without a broker is refused at its header line, 3.
        QTest::newRow("mqtt without a broker") << QByteArray("[a]\n" + ok + "[mqtt]\ntopic = x\n")
                                               << "f.conf:3: [mqtt]: missing broker";
        QTest::newRow("mqtt broker scheme")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = tcp://b:1883\n")
            << "f.conf:4: [mqtt]: broker: \"tcp://b:1883\" is not mqtt://HOST:PORT";
        QTest::newRow("mqtt broker port")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b:70000\n")
            << "f.conf:4: [mqtt]: broker: \"70000\" is not a port number";
        // A '/' after the host stays part of the host text and is refused there.
        QTest::newRow("mqtt broker with a path")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b/x\n")
            << "f.conf:4: [mqtt]: broker: \"b/x\" is not a host name or address";
        // The authority is split at its first ':', so "u:p@b" yields port text "p@b". Credentials
        // in the URL are thus refused; the row "all given" in mqtt_data gives them through
        // username and password keys instead.
        QTest::newRow("mqtt broker with credentials")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://u:p@b\n")
            << "f.conf:4: [mqtt]: broker: \"p@b\" is not a port number";
        // An opening '[' with no ']' is refused, and the whole value is quoted.
        QTest::newRow("mqtt broker IPv6 unclosed")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://[::1:1883\n")
            << "f.conf:4: [mqtt]: broker: \"mqtt://[::1:1883\": an unclosed [";
        // The topic may not hold the '#' or '+' wildcards, an empty level or a leading '$';
        // discovery goes through the wildcard check too.
        QTest::newRow("mqtt topic wildcard")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\ntopic = vx62/#\n")
            << "f.conf:5: [mqtt]: topic: \"vx62/#\": no wildcard";
        QTest::newRow("mqtt topic plus")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\ntopic = a/+/b\n")
            << "f.conf:5: [mqtt]: topic: \"a/+/b\": no wildcard";
        QTest::newRow("mqtt topic empty level")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\ntopic = a//b\n")
            << "f.conf:5: [mqtt]: topic: \"a//b\": an empty level";
        QTest::newRow("mqtt topic trailing slash")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\ntopic = vx62/\n")
            << "f.conf:5: [mqtt]: topic: \"vx62/\": an empty level";
        QTest::newRow("mqtt topic of the broker")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\ntopic = $SYS\n")
            << "f.conf:5: [mqtt]: topic: \"$SYS\": topics starting with $";
        QTest::newRow("mqtt discovery wildcard")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\ndiscovery = ha/#\n")
            << "f.conf:5: [mqtt]: discovery: \"ha/#\": no wildcard";
        // id must be a single level. '/' and '+' fail, and an empty id has its own fault.
        QTest::newRow("mqtt id with a level")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\nid = hall/a\n")
            << "f.conf:5: [mqtt]: id: \"hall/a\": letters, digits";
        QTest::newRow("mqtt id wildcard")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\nid = +\n")
            << "f.conf:5: [mqtt]: id: \"+\": letters, digits";
        QTest::newRow("mqtt empty id")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\nid =\n")
            << "f.conf:5: [mqtt]: id: empty";
        QTest::newRow("mqtt ca without tls")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\nca = /etc/ca.pem\n")
            << "f.conf:3: [mqtt]: ca is for an mqtts:// broker";
        QTest::newRow("mqtt relative ca")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtts://b\nca = ca.pem\n")
            << "f.conf:5: [mqtt]: ca: \"ca.pem\" is not an absolute path";
        QTest::newRow("mqtt password without a username")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\npassword = pw\n")
            << "f.conf:3: [mqtt]: a password needs a username";
        QTest::newRow("mqtt empty password")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\npassword =\n")
            << "f.conf:5: [mqtt]: empty password";
        // Only "yes" or "no" is accepted for fleet.
        QTest::newRow("mqtt fleet")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\nfleet = true\n")
            << "f.conf:5: [mqtt]: fleet \"true\": yes or no";
        QTest::newRow("unknown mqtt key")
            << QByteArray("[a]\n" + ok + "[mqtt]\nbroker = mqtt://b\nqos = 2\n")
            << "f.conf:5: [mqtt]: unknown key \"qos\"";
        QTest::newRow("unknown alerts key") << QByteArray("[a]\n" + ok + "[alerts]\nsmtp = x\n")
                                            << "f.conf:4: [alerts]: unknown key \"smtp\"";
    }

    // Each row is the body of an [mqtt] section placed after a minimal projector, with the values
    // the parsed MqttConfig must hold.
    void mqtt_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("discovery");
        QTest::addColumn<QString>("id");

        // The default id is the machine's host name up to its first dot; for example,
        // "lab3.example.org" gives "lab3". Reading it here keeps the rows right on any machine.
        const QString host = QSysInfo::machineHostName().section(u'.', 0, 0);
        const QString bundle = QString::fromLatin1(MqttConfig::DefaultCa);
        QTest::newRow("defaults") << QByteArray("broker = mqtt://broker.example.net\n")
                                  << "broker.example.net" << 1883 << false << ""
                                  << "vx62"
                                  << "homeassistant" << host;
        QTest::newRow("mqtts default port and bundle")
            << QByteArray("broker = mqtts://10.0.0.5\n") << "10.0.0.5" << 8883 << true << bundle
            << "vx62"
            << "homeassistant" << host;
        // The brackets around "::1" are stripped from host, and "discovery = off" leaves discovery
        // empty. The password in this row must not show up in describe.
        QTest::newRow("all given")
            << QByteArray("broker = mqtts://[::1]:18883\nca = /etc/ca.pem\nusername = u\n"
                          "password = a secret\ntopic = campus/vx62\ndiscovery = off\n"
                          "id = hall-a\nfleet = yes\n")
            << "::1" << 18883 << true << "/etc/ca.pem"
            << "campus/vx62"
            << ""
            << "hall-a";
    }

    void mqtt()
    {
        QFETCH(QByteArray, section);
        // The section comes last, so the file is [a] with its device, then [mqtt], then the row's
        // keys.
        const auto parsed =
            parseConfig("[a]\ndevice = /dev/ttyUSB0\n[mqtt]\n" + section, QStringLiteral("f"));
        const auto *config = std::get_if<Config>(&parsed);
        if (!config)
            QFAIL(qPrintable(std::get<QString>(parsed)));
        QVERIFY(config->mqtt);
        const MqttConfig &m = *config->mqtt;
        QTEST(m.host, "host");
        // port is cast to int to match the row's int column.
        QTEST(int(m.port), "port");
        QTEST(m.tls, "tls");
        QTEST(m.ca, "ca");
        QTEST(m.topic, "topic");
        QTEST(m.discovery, "discovery");
        QTEST(m.id, "id");
        // fleet has no column. It must be true only in the row that says "fleet = yes", so it
        // defaults to false.
        QCOMPARE(m.fleet, section.contains("fleet = yes"));
        QVERIFY(!describe(*config).contains(QStringLiteral("secret")));
        // Whenever [mqtt] is present, describe must mention the broker.
        QVERIFY(describe(*config).contains(QStringLiteral("MQTT broker")));
    }

    void mqttOff()
    {
        const auto parsed = parseConfig("[a]\ndevice = /dev/ttyUSB0\n", QStringLiteral("f"));
        // Without an [mqtt] section, the optional mqtt stays empty. std::get throws if parsing
        // failed, which fails the test.
        QVERIFY(!std::get<Config>(parsed).mqtt);
    }

    void faults()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, fault);
        const auto parsed = parseConfig(text, QStringLiteral("f.conf"));
        const auto *message = std::get_if<QString>(&parsed);
        // A null pointer means the text was accepted, and the check reports that as "accepted".
        QVERIFY2(message, "accepted");
        QVERIFY2(message->startsWith(fault), qPrintable(*message));
        // A fault must be one line, with no newline anywhere in it.
        QVERIFY(!message->contains(u'\n'));
    }

    void watch_data()
    {
        QTest::addColumn<QByteArray>("value"); // empty: the key left out
        QTest::addColumn<int>("ms");           // -1: refused
        // The accepted range runs from 5s to 1440min, that is 5,000 to 86,400,000 ms. Only whole
        // numbers followed by a lowercase "s" or "min" are taken, and a blank is allowed before
        // the unit.
        QTest::newRow("default") << QByteArray() << 30'000;
        QTest::newRow("30s") << QByteArray("30s") << 30'000;
        QTest::newRow("shortest") << QByteArray("5s") << 5'000;
        QTest::newRow("2min") << QByteArray("2min") << 120'000;
        QTest::newRow("a blank before the unit") << QByteArray("45 s") << 45'000;
        QTest::newRow("longest") << QByteArray("1440min") << 86'400'000;
        QTest::newRow("below the shortest") << QByteArray("4s") << -1;
        QTest::newRow("zero") << QByteArray("0min") << -1;
        QTest::newRow("past the longest") << QByteArray("1441min") << -1;
        // Twenty digits go past 2^64, so the value must end in a refusal rather than in a wrapped
        // number.
        QTest::newRow("many digits") << QByteArray("99999999999999999999s") << -1;
        QTest::newRow("no unit") << QByteArray("30") << -1;
        QTest::newRow("hours") << QByteArray("1h") << -1;
        QTest::newRow("milliseconds") << QByteArray("5000ms") << -1;
        QTest::newRow("upper case") << QByteArray("30S") << -1;
        QTest::newRow("negative") << QByteArray("-30s") << -1;
        QTest::newRow("a fraction") << QByteArray("1.5min") << -1;
        QTest::newRow("only a unit") << QByteArray("s") << -1;
        // A lone blank is not empty, so the key is written; its trimmed value is "", which is
        // refused.
        QTest::newRow("empty") << QByteArray(" ") << -1;
    }
    void watch()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, ms);
        QByteArray text = "[a]\ndevice = /dev/ttyUSB0\n";
        if (!value.isEmpty())
            text += "watch = " + value + "\n";
        const auto parsed = parseConfig(text, QStringLiteral("f.conf"));
        if (ms < 0) {
            const auto *message = std::get_if<QString>(&parsed);
            QVERIFY2(message, "accepted");
            QVERIFY2(message->startsWith(QStringLiteral("f.conf:3: [a]: watch: \"%1\" ")
                                             .arg(QString::fromLatin1(value.trimmed()))),
                     qPrintable(*message));
            return;
        }
        const auto *config = std::get_if<Config>(&parsed);
        if (!config)
            QFAIL(qPrintable(std::get<QString>(parsed)));
        // watch is compared by its count, in milliseconds, the table's unit.
        QCOMPARE(config->projectors[0].watch.count(), ms);
    }

    // A password file that others may read is refused, as sshd refuses such keys; without a
    // password the mode does not matter.
    void passwordFileMode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("accepted");
        const QByteArray plain = "[a]\ndevice = /dev/ttyUSB0\n";
        // 0644 passes only because the file holds no password or token.
        QTest::newRow("no password, 0644") << plain << 0644 << true;
        QTest::newRow("password, 0600") << plain + "password = Zq-secret\n" << 0600 << true;
        // 0640 lets the group read the file and 0604 lets others read it; both are refused once a
        // password is present.
        QTest::newRow("password, 0640") << plain + "password = Zq-secret\n" << 0640 << false;
        QTest::newRow("password, 0604") << plain + "password = Zq-secret\n" << 0604 << false;
        // A [web] password, a [metrics] token and an [mqtt] password count just like a projector
        // password.
        QTest::newRow("web password, 0644") << plain + "[web]\npassword = Zq-secret\n"
                                            << 0644 << false;
        QTest::newRow("metrics token, 0644") << plain + "[metrics]\ntoken = Zq-secret\n"
                                             << 0644 << false;
        QTest::newRow("mqtt password, 0640")
            << plain + "[mqtt]\nbroker = mqtt://b\nusername = u\npassword = Zq-secret\n"
            << 0640 << false;
        QTest::newRow("mqtt password, 0600")
            << plain + "[mqtt]\nbroker = mqtt://b\nusername = u\npassword = Zq-secret\n"
            << 0600 << true;
    }

    // loadConfig reads a real file and checks its mode, which parseConfig, working on text alone,
    // cannot do.
    void passwordFileMode()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        QFETCH(bool, accepted);
        // QTemporaryDir removes the directory and the file in it when the test function returns.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vx62d.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // The mode is set after writing, so the row's mode holds whatever umask applied when the
        // file was created.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        const auto loaded = loadConfig(path);
        QCOMPARE(std::holds_alternative<Config>(loaded), accepted);
        if (!accepted) {
            const QString message = std::get<QString>(loaded);
            QVERIFY2(message.contains(QStringLiteral("holds a password")), qPrintable(message));
            // The secret is never told (the scratch path is random: a short secret could be in it).
            QVERIFY(!message.contains(QStringLiteral("Zq-secret")));
        }
    }

    // A CA file that is not there stops start-up, rather than every try to connect failing.
    void mqttCaUnreadable()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vx62d.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The CA path names a file in the fresh directory that is never created. parseConfig alone
        // would pass it as an absolute path, so only loadConfig can refuse it.
        file.write("[a]\ndevice = /dev/ttyUSB0\n[mqtt]\nbroker = mqtts://b\nca = " +
                   dir.filePath(QStringLiteral("none.pem")).toUtf8() + "\n");
        file.close();
        const auto loaded = loadConfig(path);
        const auto *fault = std::get_if<QString>(&loaded);
        QVERIFY(fault);
        QVERIFY2(fault->contains(QStringLiteral("[mqtt]: ca: cannot read")), qPrintable(*fault));
    }

    // The example shipped in the package reads as a good configuration.
    void example()
    {
        // VX62_EXAMPLE_CONFIG is a path that the build supplies to this test.
        QFile file(QStringLiteral(VX62_EXAMPLE_CONFIG));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // file.fileName() gives the name that any fault would cite.
        const auto parsed = parseConfig(file.readAll(), file.fileName());
        const auto *config = std::get_if<Config>(&parsed);
        if (!config)
            QFAIL(qPrintable(std::get<QString>(parsed)));
        // The shipped example defines exactly one projector, named "Room 12".
        QCOMPARE(config->projectors.size(), std::size_t(1));
        QCOMPARE(config->projectors[0].identity.name, QByteArray("Room 12"));
    }

    void missingFile()
    {
        // The directory does not exist, and the message must start with the path as given.
        const auto loaded = loadConfig(QStringLiteral("/nonexistent/vx62d.conf"));
        QVERIFY(std::get<QString>(loaded).startsWith(
            QStringLiteral("/nonexistent/vx62d.conf: cannot read")));
    }

    // Groups, schedules and warnings: a projector's own schedule wins over its groups', which
    // otherwise all apply.
    void buildingKeys()
    {
        // [a] lists "Hall A" twice. [b] lists the same groups in the other order, with no blank
        // after the comma.
        const auto parsed = parseConfig("[a]\n"
                                        "device = /dev/ttyUSB0\n"
                                        "group = Hall A, Floor 2, Hall A\n"
                                        "power-off-at = 23:00\n"
                                        "lamp-hours-warning = 3000\n"
                                        "line-lost-warning = 2min\n"
                                        "[b]\n"
                                        "device = /dev/ttyUSB1\n"
                                        "listen = 0.0.0.0:4353\n"
                                        "group = Floor 2,Hall A\n"
                                        "[group:Hall A]\n"
                                        "power-on-at = Mon..Fri 07:30\n"
                                        "power-off-at = Mon..Fri 22:00\n"
                                        "[group:Floor 2]\n"
                                        "power-off-at = Sat 12:00\n"
                                        "[alerts]\n"
                                        "mail-to = tech@example.org, boss+av@example.org\n",
                                        QStringLiteral("f.conf"));
        const auto *config = std::get_if<Config>(&parsed);
        if (!config)
            QFAIL(qPrintable(std::get<QString>(parsed)));
        const ProjectorConfig &a = config->projectors[0];
        const ProjectorConfig &b = config->projectors[1];
        // The repeated "Hall A" is dropped, and the first-seen order is kept.
        QCOMPARE(a.groups, (QStringList{"Hall A", "Floor 2"}));
        QCOMPARE(a.lampHoursWarning, 3000);
        QCOMPARE(a.lineLostWarning, std::chrono::seconds(120));
        // [b] sets neither warning, so it gets DefaultLampHoursWarning and 300 s for line-lost.
        QCOMPARE(b.lampHoursWarning, ProjectorConfig::DefaultLampHoursWarning);
        QCOMPARE(b.lineLostWarning, std::chrono::seconds(300));
        const QString on = QStringLiteral("power-on-at");
        const QString off = QStringLiteral("power-off-at");
        // [a] has no power-on-at of its own, so Hall A's is used; Floor 2 sets none.
        QCOMPARE(effectiveEvents(*config, a, on), QStringLiteral("Mon..Fri 07:30"));
        // [a]'s own 23:00 replaces the power-off-at of both its groups.
        QCOMPARE(effectiveEvents(*config, a, off), QStringLiteral("23:00"));
        // [b] has no power-off-at of its own, so its groups' lists are joined with "; " in [b]'s
        // group order, Floor 2 first.
        QCOMPARE(effectiveEvents(*config, b, off), QStringLiteral("Sat 12:00; Mon..Fri 22:00"));
        QCOMPARE(config->alerts.mailTo, (QStringList{"tech@example.org", "boss+av@example.org"}));
        // A change of these keeps the line.
        const auto plain =
            std::get<Config>(parseConfig("[a]\ndevice = /dev/ttyUSB0\n", QStringLiteral("f.conf")));
        // plain has none of [a]'s group, schedule or warning keys, yet it still compares equal, so
        // sameAs leaves those keys out.
        QVERIFY(plain.projectors[0].sameAs(a));

        const QTimeZone utc(QByteArrayLiteral("UTC"));
        // A Friday at noon UTC; the expected runs begin later that same day.
        const QDateTime friday(QDate(2026, 12, 11), QTime(12, 0), utc);
        const QString runs = describeRuns(*config, friday, utc);
        // [a] powers off every day at 23:00, so Friday, Saturday and Sunday fill its three runs
        // before Hall A's Monday power-on.
        QVERIFY2(runs.contains(QStringLiteral("a: next runs: Fri 2026-12-11 23:00 UTC power-off; "
                                              "Sat 2026-12-12 23:00 UTC power-off; "
                                              "Sun 2026-12-13 23:00 UTC power-off\n")),
                 qPrintable(runs));
        // For [b], Hall A's off runs on Friday at 22:00 and Floor 2's on Saturday at 12:00. Hall
        // A's off is Mon..Fri only, so the third run is Hall A's power-on on Monday at 07:30.
        QVERIFY2(runs.contains(QStringLiteral("b: next runs: Fri 2026-12-11 22:00 UTC power-off; "
                                              "Sat 2026-12-12 12:00 UTC power-off; "
                                              "Mon 2026-12-14 07:30 UTC power-on\n")),
                 qPrintable(runs));
        QVERIFY(!config->metrics);
        const auto metrics = std::get<Config>(
            parseConfig("[a]\ndevice = /dev/ttyUSB0\n[metrics]\n", QStringLiteral("f.conf")));
        QCOMPARE(metrics.metrics->listen.toString(), QStringLiteral("127.0.0.1:9362"));
        // describe lists a projector's groups and its lamp warning.
        QVERIFY(describe(*config).contains(
            QStringLiteral("a: groups Hall A, Floor 2, lamp warning at 3000 h")));
    }

    // A reload keeps a projector whose section reads the same, wherever it stands.
    void sameSection()
    {
        // Explicit listens keep the two sections from clashing on the default address in every
        // order used below.
        const QByteArray a = "[a]\ndevice = /dev/ttyUSB0\nlisten = 127.0.0.1:5000\n";
        const QByteArray b = "[b]\ndevice = /dev/ttyUSB1\nlisten = 127.0.0.1:5001\n";
        const auto first = std::get<Config>(parseConfig(a + b, QStringLiteral("f")));
        // moved puts [b] first after a comment line, so both sections change place and line;
        // sameAs must ignore both.
        const auto moved = std::get<Config>(parseConfig("# moved\n" + b + a, QStringLiteral("f")));
        // The extra password line goes into [a] and shifts [b] down by one line.
        const auto changed =
            std::get<Config>(parseConfig(a + "password = x\n" + b, QStringLiteral("f")));
        const auto watched =
            std::get<Config>(parseConfig(a + "watch = 1min\n" + b, QStringLiteral("f")));
        // Unlike groups, schedules and warnings, a change of watch makes sameAs false.
        QVERIFY(!first.projectors[0].sameAs(watched.projectors[0]));
        QVERIFY(first.projectors[0].sameAs(moved.projectors[1]));
        QVERIFY(first.projectors[1].sameAs(moved.projectors[0]));
        QVERIFY(!first.projectors[0].sameAs(changed.projectors[0]));
        QVERIFY(first.projectors[1].sameAs(changed.projectors[1]));
    }
};

// QTEST_GUILESS_MAIN builds a main on QCoreApplication. The .moc include supplies the Q_OBJECT
// code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDaemonConfig)
#include "test_daemon_config.moc"
