// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/config.h"

#include "daemon/fleet/schedule.h"
#include "engine/serial/device_name.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <map>
#include <set>

#include <sys/stat.h>

namespace vx62::daemon {

QString ListenAddress::toString() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

std::variant<ListenAddress, QString> parseListenAddress(const QString &text)
{
    QString host;
    QString port;
    // The bracketed form takes the host between the brackets and needs ":" right after "]"; the
    // plain form splits at the last colon.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // Catches "[::1]" with no port and "[::1]x"; mid past the end yields an empty string.
        if (close < 0 || text.mid(close + 1, 1) != QStringLiteral(":"))
            return QStringLiteral("\"%1\" is not [IPV6-ADDRESS]:PORT").arg(text);
        host = text.mid(1, close - 1);
        // "[::1]:" leaves an empty port, refused by the digit check below.
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0)
            return QStringLiteral("\"%1\" is not ADDRESS:PORT").arg(text);
        host = text.left(colon);
        port = text.mid(colon + 1);
        // Without this, "::1:80" would split into host "::1" and port "80" and pass.
        if (host.contains(u':'))
            return QStringLiteral("\"%1\": an IPv6 address goes in brackets, as in [::1]:4352")
                .arg(text);
    }
    ListenAddress result;
    // QHostAddress also takes shorthand such as "127.1"; an administrator means what is
    // written, so an IPv4 address must read back as itself.
    if (!result.address.setAddress(host) ||
        (result.address.protocol() == QAbstractSocket::IPv4Protocol &&
         result.address.toString() != host))
        return QStringLiteral("\"%1\" is not an IP address").arg(host);
    // At most five ASCII digits; the code-point check keeps out digits of other scripts that
    // isDigit accepts. "00080" reads as 80, while "99999" passes here and fails the range check.
    bool digits = !port.isEmpty() && port.size() <= 5;
    for (QChar c : port)
        digits = digits && c.isDigit() && c.unicode() < 128;
    const int number = digits ? port.toInt() : -1;
    if (!digits)
        return QStringLiteral("\"%1\" is not a port number").arg(port);
    // Zero is refused along with anything above 65535.
    if (number < 1 || number > 65535)
        return QStringLiteral("port %1 out of range (1 to 65535)").arg(number);
    result.port = quint16(number);
    return result;
}

std::variant<Millis, QString> parseWatch(const QString &text)
{
    const auto duration = parseDuration(text);
    if (const auto *fault = std::get_if<QString>(&duration))
        return QStringLiteral("watch: %1").arg(*fault);
    // Whole seconds become milliseconds exactly, and the bounds are then compared in milliseconds.
    const Millis watch = std::get<std::chrono::seconds>(duration);
    // The message gives the bounds in seconds and minutes by dividing the millisecond counts.
    if (watch < ShortestWatch)
        return QStringLiteral("watch: \"%1\" is shorter than %2s")
            .arg(text.trimmed())
            .arg(ShortestWatch.count() / 1000);
    if (watch > LongestWatch)
        return QStringLiteral("watch: \"%1\" is longer than %2min")
            .arg(text.trimmed())
            .arg(LongestWatch.count() / 60'000);
    return watch;
}

bool ProjectorConfig::sameAs(const ProjectorConfig &other) const
{
    // Groups, power-on and power-off events, both warnings and the line number are not compared,
    // so configurations differing only there count as the same.
    return name == other.name && device == other.device && speed == other.speed &&
           listen == other.listen && password == other.password &&
           identity.name == other.identity.name && identity.maker == other.identity.maker &&
           identity.model == other.identity.model && identity.info == other.identity.info &&
           watch == other.watch;
}

QString describe(const Config &config)
{
    QString text;
    // The first pass gives one main line per projector; the second adds a line only for projectors
    // with groups or non-default warnings, so every main line comes first.
    for (const ProjectorConfig &p : config.projectors) {
        text +=
            QStringLiteral("%1: %2 at %3 baud, PJLink on %4, %5, name \"%6\"\n")
                .arg(p.name, p.device)
                .arg(p.speed)
                .arg(p.listen.toString(),
                     p.password ? QStringLiteral("password set") : QStringLiteral("no password"),
                     QString::fromUtf8(p.identity.name));
    }
    for (const ProjectorConfig &p : config.projectors) {
        QStringList facts;
        if (!p.groups.isEmpty())
            facts << QStringLiteral("groups %1").arg(p.groups.join(QStringLiteral(", ")));
        if (p.lampHoursWarning != ProjectorConfig::DefaultLampHoursWarning)
            facts << QStringLiteral("lamp warning at %1 h").arg(p.lampHoursWarning);
        if (p.lineLostWarning != ProjectorConfig::DefaultLineLostWarning)
            facts << QStringLiteral("line-lost warning after %1 s").arg(p.lineLostWarning.count());
        // Defaults go unsaid, so that a file without such keys reads as it always did.
        if (!facts.isEmpty())
            text += QStringLiteral("%1: %2\n").arg(p.name, facts.join(QStringLiteral(", ")));
    }
    if (!config.alerts.mailTo.isEmpty())
        text += QStringLiteral("alerts mailed to %1\n")
                    .arg(config.alerts.mailTo.join(QStringLiteral(", ")));
    // Tokens and passwords are described only as set or not, never by value.
    if (config.metrics)
        text += QStringLiteral("metrics on %1, %2\n")
                    .arg(config.metrics->listen.toString(), config.metrics->token
                                                                ? QStringLiteral("token set")
                                                                : QStringLiteral("no token"));
    // The topic is shown as topic/id, as %4 is used twice.
    if (const auto &m = config.mqtt)
        text += QStringLiteral("MQTT broker %1://%2:%3 as %4, topic %5/%4, discovery %6%7\n")
                    .arg(m->tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), m->host)
                    .arg(m->port)
                    .arg(m->id, m->topic,
                         m->discovery.isEmpty() ? QStringLiteral("off") : m->discovery);
    // The web listen address is kept as text; a password without a listen address is reported as
    // giving no page.
    if (config.web.listen)
        text += QStringLiteral("web page on %1, %2\n")
                    .arg(*config.web.listen, config.web.password ? QStringLiteral("password set")
                                                                 : QStringLiteral("no password"));
    else if (config.web.password)
        text += QStringLiteral("web: no listen address, no page\n");
    return text;
}

namespace {

enum class Key {
    Device,
    Speed,
    Listen,
    Password,
    Name,
    Maker,
    Model,
    Info,
    Group,
    PowerOnAt,
    PowerOffAt,
    LampHoursWarning,
    LineLostWarning,
    Watch,
};

// Matched exactly and case-sensitively; the list in projectorKey's unknown-key message names the
// same keys.
const std::map<QString, Key> ProjectorKeys = {
    {QStringLiteral("device"), Key::Device},
    {QStringLiteral("speed"), Key::Speed},
    {QStringLiteral("listen"), Key::Listen},
    {QStringLiteral("password"), Key::Password},
    {QStringLiteral("name"), Key::Name},
    {QStringLiteral("maker"), Key::Maker},
    {QStringLiteral("model"), Key::Model},
    {QStringLiteral("info"), Key::Info},
    {QStringLiteral("group"), Key::Group},
    {QStringLiteral("power-on-at"), Key::PowerOnAt},
    {QStringLiteral("power-off-at"), Key::PowerOffAt},
    {QStringLiteral("lamp-hours-warning"), Key::LampHoursWarning},
    {QStringLiteral("line-lost-warning"), Key::LineLostWarning},
    {QStringLiteral("watch"), Key::Watch},
};

const QString WebSection = QStringLiteral("web");
const QString AlertsSection = QStringLiteral("alerts");
const QString MetricsSection = QStringLiteral("metrics");
const QString MqttSection = QStringLiteral("mqtt");
// Lengths are counted in QChar units.
constexpr qsizetype LongestTopic = 128;
constexpr qsizetype LongestId = 64;
// A section named "group:NAME" is a group; any other name not reserved is a projector.
const QString GroupPrefix = QStringLiteral("group:");
const QString PowerOnKey = QStringLiteral("power-on-at");
const QString PowerOffKey = QStringLiteral("power-off-at");
constexpr qsizetype LongestGroupName = 64;
// Checked after duplicates in a projector's list are dropped.
constexpr int MostGroups = 32; // of one projector
constexpr int MostMailRecipients = 16;

// The fault in a list of calendar events, or nothing.
QString eventsFault(const QString &value)
{
    // Only the fault is kept; the value is stored as text and handed to scheduledActions when runs
    // are worked out.
    const auto parsed = parseEvents(value, {});
    const QString *fault = std::get_if<QString>(&parsed);
    return fault ? *fault : QString();
}

// A plain address: what goes into a mail header and to sendmail as written, so nothing that
// could start another header, another address or an option.
bool isMailAddress(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1 ||
        address.startsWith(u'-') || address.size() > 254)
        return false;
    for (const QChar c : address) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || QStringView(u".@_+-").contains(c);
        if (!plain)
            return false;
    }
    return true;
}

bool hasControlCharacters(const QString &text)
{
    // C0 controls and DEL; a tab inside a value is refused as well, as values are trimmed only at
    // their ends.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Two listening sockets that cannot both be bound: the same port with the same address, or
// with a wildcard address on either side.
bool overlap(const ListenAddress &a, const ListenAddress &b)
{
    if (a.port != b.port)
        return false;
    const auto wildcard = [](const QHostAddress &address) {
        return address == QHostAddress(QHostAddress::AnyIPv4) ||
               address == QHostAddress(QHostAddress::AnyIPv6) ||
               address == QHostAddress(QHostAddress::Any);
    };
    return a.address == b.address || wildcard(a.address) || wildcard(b.address);
}

// Reads one configuration line by line, keeping the current section, the keys seen in it, every
// section name seen, and the projector or group being filled; a section's whole-section checks run
// when the next header or the end of file closes it, and checks across sections run last.
class Reader
{
public:
    explicit Reader(const QString &file) : m_file(file) {}

    std::variant<Config, QString> read(const QByteArray &text)
    {
        // Split on "\n" only; trimming each line later drops a trailing "\r", and a final newline
        // gives an empty last line that is skipped.
        const QList<QByteArray> lines = text.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            m_line = int(i + 1);
            if (!readLine(lines[i]))
                return m_fault;
        }
        m_line = 0;
        if (!finishSection())
            return m_fault;
        // Every group section must be named by some projector; the fault points at the group's
        // header line.
        for (const auto &[name, group] : m_config.groups) {
            const bool used =
                std::any_of(m_config.projectors.begin(), m_config.projectors.end(),
                            [&name](const ProjectorConfig &p) { return p.groups.contains(name); });
            if (!used) {
                m_line = group.line;
                m_section = GroupPrefix + name;
                fail(QStringLiteral("no projector is in group \"%1\"").arg(name));
                return m_fault;
            }
        }
        // Metrics without a token are allowed only on a loopback address.
        if (m_config.metrics && !m_config.metrics->token &&
            !m_config.metrics->listen.address.isLoopback()) {
            m_line = 0;
            m_section = MetricsSection;
            fail(QStringLiteral("listen %1 is not loopback: a token is needed (token = ...)")
                     .arg(m_config.metrics->listen.toString()));
            return m_fault;
        }
        if (m_config.mqtt && !mqttComplete())
            return m_fault;
        if (m_config.projectors.empty()) {
            m_section.clear();
            fail(QStringLiteral("no projector (one section per projector, such as [room-12] "
                                "with device = /dev/ttyUSB0)"));
            return m_fault;
        }
        return m_config;
    }

private:
    bool fail(const QString &fault)
    {
        // Builds "FILE:LINE: [SECTION]: fault", such as "vx62.conf:7: [room-12]: empty device";
        // the line is left out when 0 and the section when null, and the result is always false so
        // callers can return it.
        m_fault = m_file;
        if (m_line > 0)
            m_fault += QStringLiteral(":%1").arg(m_line);
        m_fault += QStringLiteral(": ");
        if (!m_section.isNull())
            m_fault += QStringLiteral("[%1]: ").arg(m_section);
        m_fault += fault;
        return false;
    }

    bool readLine(const QByteArray &raw)
    {
        QString line = QString::fromUtf8(raw);
        // fromUtf8 turns invalid bytes into U+FFFD, so a replacement character whose UTF-8 bytes
        // are not in the raw line means the line was not UTF-8.
        if (line.contains(QChar::ReplacementCharacter) && !raw.contains("\xef\xbf\xbd"))
            return fail(QStringLiteral("not UTF-8 text"));
        line = line.trimmed();
        // Comments start a line; a "#" later on is part of the value.
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            return true;
        if (line.startsWith(u'['))
            return startSection(line);
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("expected KEY = VALUE or [SECTION], found \"%1\"")
                            .arg(line.left(40)));
        // Split at the first "=", so a value such as a password may itself hold "=".
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (m_section.isNull())
            return fail(QStringLiteral("key \"%1\" before any section").arg(key));
        // m_keys is cleared at each header, so a key may repeat only in different sections.
        if (!m_keys.insert(key).second)
            return fail(QStringLiteral("key \"%1\" given twice").arg(key));
        if (hasControlCharacters(value))
            return fail(QStringLiteral("a control character in the value of \"%1\"").arg(key));
        // The four fixed section names first, then a group section, else the current projector.
        if (m_section == WebSection)
            return webKey(key, value);
        if (m_section == AlertsSection)
            return alertsKey(key, value);
        if (m_section == MetricsSection)
            return metricsKey(key, value);
        if (m_section == MqttSection)
            return mqttKey(key, value);
        if (m_group)
            return groupKey(key, value);
        return projectorKey(key, value);
    }

    bool startSection(const QString &line)
    {
        // The previous section is closed first, so its own faults are reported before any in this
        // header.
        if (!finishSection())
            return false;
        m_keys.clear();
        if (!line.endsWith(u']'))
            return fail(QStringLiteral("a section header ends in \"]\""));
        // "[ room-12 ]" gives "room-12".
        const QString name = line.mid(1, line.size() - 2).trimmed();
        if (name.isEmpty() || hasControlCharacters(name) || name.contains(u'[') ||
            name.contains(u']'))
            return fail(QStringLiteral("\"%1\" is not a section name").arg(line.left(40)));
        // Set before the duplicate check so that fault names the repeated section.
        m_section = name;
        if (!m_seen.insert(name).second)
            return fail(QStringLiteral("section given twice"));
        // A bare [metrics] or [mqtt] header is enough to turn the feature on; mqttComplete later
        // requires a broker.
        if (name == MetricsSection)
            m_config.metrics.emplace();
        if (name == MqttSection) {
            m_config.mqtt.emplace();
            m_mqttLine = m_line;
        }
        // These names are reserved, so none of them can become a projector.
        if (name == WebSection || name == AlertsSection || name == MetricsSection ||
            name == MqttSection)
            return true;
        if (name.startsWith(GroupPrefix)) {
            // The prefix is case-sensitive and the rest is trimmed: "[group: lobby]" gives group
            // "lobby".
            const QString group = name.mid(GroupPrefix.size()).trimmed();
            if (const QString fault = groupNameFault(group); !fault.isEmpty())
                return fail(fault);
            m_group = GroupConfig{group, m_line, {}, {}};
            return true;
        }
        ProjectorConfig projector;
        projector.name = name;
        projector.line = m_line;
        // The identity name follows the section name until a name key replaces it.
        projector.identity.name = name.toUtf8();
        m_projector = projector;
        return true;
    }

    bool webKey(const QString &key, const QString &value)
    {
        if (key == QStringLiteral("listen")) {
            const auto listen = parseListenAddress(value);
            if (const auto *fault = std::get_if<QString>(&listen))
                return fail(QStringLiteral("listen: %1").arg(*fault));
            // Validated as an address but stored as the text written, unlike the metrics and
            // projector listen keys.
            m_config.web.listen = value;
            return true;
        }
        if (key == QStringLiteral("password")) {
            if (value.isEmpty())
                return fail(QStringLiteral("empty password (leave the key out for none)"));
            m_config.web.password = value.toUtf8();
            return true;
        }
        return fail(QStringLiteral("unknown key \"%1\" (the web section takes listen and "
                                   "password)")
                        .arg(key));
    }

    bool alertsKey(const QString &key, const QString &value)
    {
        if (key != QStringLiteral("mail-to"))
            return fail(
                QStringLiteral("unknown key \"%1\" (the alerts section takes mail-to)").arg(key));
        QStringList addresses;
        for (const QString &item : value.split(u',')) {
            const QString address = item.trimmed();
            if (!isMailAddress(address))
                return fail(QStringLiteral("mail-to: \"%1\" is not a mail address such as "
                                           "technician@example.org")
                                .arg(address.left(64)));
            if (!addresses.contains(address))
                addresses << address;
        }
        if (addresses.size() > MostMailRecipients)
            return fail(QStringLiteral("mail-to: more than %1 addresses").arg(MostMailRecipients));
        m_config.alerts.mailTo = addresses;
        return true;
    }

    bool metricsKey(const QString &key, const QString &value)
    {
        if (key == QStringLiteral("listen")) {
            const auto listen = parseListenAddress(value);
            if (const auto *fault = std::get_if<QString>(&listen))
                return fail(QStringLiteral("listen: %1").arg(*fault));
            m_config.metrics->listen = std::get<ListenAddress>(listen);
            return true;
        }
        if (key == QStringLiteral("token")) {
            if (value.isEmpty())
                return fail(QStringLiteral("empty token (leave the key out for none)"));
            m_config.metrics->token = value.toUtf8();
            return true;
        }
        return fail(QStringLiteral("unknown key \"%1\" (the metrics section takes listen and "
                                   "token)")
                        .arg(key));
    }

    bool mqttKey(const QString &key, const QString &value)
    {
        MqttConfig &m = *m_config.mqtt;
        if (key == QStringLiteral("broker")) {
            const QString fault = parseBroker(value, m);
            // True on success; otherwise fail sets the fault and yields false.
            return fault.isEmpty() || fail(QStringLiteral("broker: %1").arg(fault));
        }
        if (key == QStringLiteral("ca")) {
            if (!value.startsWith(u'/'))
                return fail(QStringLiteral("ca: \"%1\" is not an absolute path").arg(value));
            m.ca = value;
            return true;
        }
        if (key == QStringLiteral("username")) {
            if (value.isEmpty())
                return fail(QStringLiteral("empty username (leave the key out for none)"));
            m.username = value;
            return true;
        }
        if (key == QStringLiteral("password")) {
            if (value.isEmpty())
                return fail(QStringLiteral("empty password (leave the key out for none)"));
            m.password = value.toUtf8();
            return true;
        }
        if (key == QStringLiteral("topic")) {
            if (const QString fault = topicFault(value); !fault.isEmpty())
                return fail(QStringLiteral("topic: %1").arg(fault));
            m.topic = value;
            return true;
        }
        if (key == QStringLiteral("discovery")) {
            // "off" clears discovery, which describe shows as "off".
            if (value == QStringLiteral("off")) {
                m.discovery.clear();
                return true;
            }
            if (const QString fault = topicFault(value); !fault.isEmpty())
                return fail(QStringLiteral("discovery: %1 (or \"off\")").arg(fault));
            m.discovery = value;
            return true;
        }
        if (key == QStringLiteral("id")) {
            if (const QString fault = idFault(value); !fault.isEmpty())
                return fail(QStringLiteral("id: %1").arg(fault));
            m.id = value;
            return true;
        }
        if (key == QStringLiteral("fleet")) {
            if (value != QStringLiteral("yes") && value != QStringLiteral("no"))
                return fail(QStringLiteral("fleet \"%1\": yes or no").arg(value));
            m.fleet = value == QStringLiteral("yes");
            return true;
        }
        return fail(QStringLiteral("unknown key \"%1\" (the mqtt section takes broker, ca, "
                                   "username, password, topic, discovery, id and fleet)")
                        .arg(key));
    }

    // "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]", an IPv6 address in brackets.
    static QString parseBroker(const QString &value, MqttConfig &m)
    {
        QString rest;
        if (value.startsWith(QStringLiteral("mqtt://"))) {
            m.tls = false;
            m.port = 1883;
            rest = value.mid(7);
        } else if (value.startsWith(QStringLiteral("mqtts://"))) {
            m.tls = true;
            m.port = 8883;
            rest = value.mid(8);
        } else {
            return QStringLiteral("\"%1\" is not mqtt://HOST:PORT or mqtts://HOST:PORT")
                .arg(value.left(64));
        }
        QString host = rest;
        QString port;
        if (rest.startsWith(u'[')) {
            const qsizetype close = rest.indexOf(u']');
            if (close < 0)
                return QStringLiteral("\"%1\": an unclosed [").arg(value.left(64));
            host = rest.mid(1, close - 1);
            const QString after = rest.mid(close + 1);
            if (!after.isEmpty() && !after.startsWith(u':'))
                return QStringLiteral("\"%1\" is not mqtt://HOST:PORT").arg(value.left(64));
            port = after.mid(1);
            if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
                return QStringLiteral("\"%1\" is not an IPv6 address").arg(host.left(64));
            if (!after.isEmpty() && port.isEmpty())
                return QStringLiteral("an empty port");
        } else {
            // Plain hosts split at the first colon, so an unbracketed IPv6 address leaves an empty
            // or odd host and is refused below.
            const qsizetype colon = rest.indexOf(u':');
            if (colon >= 0) {
                host = rest.left(colon);
                port = rest.mid(colon + 1);
                if (port.isEmpty())
                    return QStringLiteral("an empty port");
            }
            // Up to 253 characters of ASCII letters, digits, "." and "-".
            if (host.isEmpty() || host.size() > 253)
                return QStringLiteral("\"%1\" names no host").arg(value.left(64));
            for (const QChar c : host) {
                const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                   (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
                if (!plain)
                    return QStringLiteral("\"%1\" is not a host name or address")
                        .arg(host.left(64));
            }
        }
        // A port is checked only when given; five digits at most, then 1 to 65535.
        if (!port.isNull() && !port.isEmpty()) {
            bool digits = port.size() <= 5;
            for (const QChar c : port)
                digits = digits && c >= u'0' && c <= u'9';
            const int number = digits ? port.toInt() : -1;
            if (number < 1 || number > 65535)
                return QStringLiteral("\"%1\" is not a port number (1 to 65535)")
                    .arg(port.left(16));
            m.port = quint16(number);
        }
        m.host = host;
        return {};
    }

    // A single level of letters, digits, ".", "_" and "-": it names topics and Home
    // Assistant's objects, whose ids take no more.
    static QString idFault(const QString &id)
    {
        if (id.isEmpty())
            return QStringLiteral("empty");
        if (id.size() > LongestId)
            return QStringLiteral("longer than %1 characters").arg(LongestId);
        for (const QChar c : id) {
            const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                               (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
            if (!plain)
                return QStringLiteral("\"%1\": letters, digits, \".\", \"_\" and \"-\" only")
                    .arg(id.left(64));
        }
        return {};
    }

    // What the section needs as a whole.
    bool mqttComplete()
    {
        MqttConfig &m = *m_config.mqtt;
        // Faults here point at the [mqtt] header line.
        m_line = m_mqttLine;
        m_section = MqttSection;
        if (m.host.isEmpty())
            return fail(QStringLiteral("missing broker (such as broker = mqtt://127.0.0.1:1883)"));
        if (!m.ca.isEmpty() && !m.tls)
            return fail(QStringLiteral("ca is for an mqtts:// broker"));
        // An mqtts broker without ca falls back to the default CA path, whose readability
        // loadConfig checks.
        if (m.tls && m.ca.isEmpty())
            m.ca = QString::fromLatin1(MqttConfig::DefaultCa);
        if (m.password && m.username.isEmpty())
            return fail(QStringLiteral("a password needs a username"));
        if (m.id.isEmpty()) {
            // The first label of the host name: "projhost.site.lan" gives "projhost", which must
            // pass the same id rules.
            m.id = QSysInfo::machineHostName().section(u'.', 0, 0);
            if (const QString fault = idFault(m.id); !fault.isEmpty())
                return fail(QStringLiteral("the host name will not do as the id (%1): "
                                           "set id = ...")
                                .arg(fault));
        }
        return true;
    }

    bool groupKey(const QString &key, const QString &value)
    {
        if (key != PowerOnKey && key != PowerOffKey)
            return fail(QStringLiteral("unknown key \"%1\" (a group section takes power-on-at "
                                       "and power-off-at)")
                            .arg(key));
        if (const QString fault = eventsFault(value); !fault.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(key, fault));
        (key == PowerOnKey ? m_group->powerOnAt : m_group->powerOffAt) = value;
        return true;
    }

    static QString groupNameFault(const QString &name)
    {
        if (name.isEmpty())
            return QStringLiteral("empty group name");
        if (name.size() > LongestGroupName)
            return QStringLiteral("group name longer than %1 characters").arg(LongestGroupName);
        // Compared without case, so "All" is refused as well as "all".
        if (isAutomaticGroup(name))
            return QStringLiteral("\"%1\" is a group the daemon keeps itself").arg(name);
        return {};
    }

    bool projectorKey(const QString &key, const QString &value)
    {
        const auto known = ProjectorKeys.find(key);
        if (known == ProjectorKeys.end())
            return fail(QStringLiteral("unknown key \"%1\" (known: device, speed, listen, "
                                       "password, name, maker, model, info, group, "
                                       "power-on-at, power-off-at, lamp-hours-warning, "
                                       "line-lost-warning, watch)")
                            .arg(key));
        ProjectorConfig &p = *m_projector;
        switch (known->second) {
        case Key::Device:
            if (value.isEmpty())
                return fail(QStringLiteral("empty device"));
            if (const auto fault = deviceNameError(value))
                return fail(QStringLiteral("device: %1").arg(*fault));
            p.device = value;
            return true;
        case Key::Speed:
            // Exact text only: "09600" is refused.
            if (value != QStringLiteral("19200") && value != QStringLiteral("9600"))
                return fail(QStringLiteral("speed \"%1\": 19200 or 9600").arg(value));
            p.speed = value.toInt();
            return true;
        case Key::Listen: {
            const auto listen = parseListenAddress(value);
            if (const auto *fault = std::get_if<QString>(&listen))
                return fail(QStringLiteral("listen: %1").arg(*fault));
            p.listen = std::get<ListenAddress>(listen);
            return true;
        }
        case Key::Password:
            if (value.isEmpty())
                return fail(QStringLiteral("empty password (leave the key out for none)"));
            p.password = value.toUtf8();
            return true;
        case Key::Name:
            // The identity fields take any text, even empty; control characters were refused in
            // readLine.
            p.identity.name = value.toUtf8();
            return true;
        case Key::Maker:
            p.identity.maker = value.toUtf8();
            return true;
        case Key::Model:
            p.identity.model = value.toUtf8();
            return true;
        case Key::Info:
            p.identity.info = value.toUtf8();
            return true;
        case Key::Group:
            // Parsed like mail-to: trimmed, checked, duplicates dropped, limit on distinct names.
            // A group needs no section of its own; effectiveEvents skips names with none.
            for (const QString &item : value.split(u',')) {
                const QString group = item.trimmed();
                if (const QString fault = groupNameFault(group); !fault.isEmpty())
                    return fail(QStringLiteral("group: %1").arg(fault));
                if (!p.groups.contains(group))
                    p.groups << group;
            }
            if (p.groups.size() > MostGroups)
                return fail(QStringLiteral("group: more than %1 groups").arg(MostGroups));
            return true;
        case Key::PowerOnAt:
        case Key::PowerOffAt:
            if (const QString fault = eventsFault(value); !fault.isEmpty())
                return fail(QStringLiteral("%1: %2").arg(key, fault));
            (known->second == Key::PowerOnAt ? p.powerOnAt : p.powerOffAt) = value;
            return true;
        case Key::LampHoursWarning: {
            bool ok = false;
            // toInt fails on anything but an integer, then 1 to 99999 hours.
            const int hours = value.toInt(&ok);
            if (!ok || hours < 1 || hours > 99999)
                return fail(
                    QStringLiteral("lamp-hours-warning \"%1\": hours, 1 to 99999").arg(value));
            p.lampHoursWarning = hours;
            return true;
        }
        case Key::LineLostWarning: {
            // No bounds beyond parseDuration's own, so "0s" is accepted.
            const auto duration = parseDuration(value);
            if (const auto *fault = std::get_if<QString>(&duration))
                return fail(QStringLiteral("line-lost-warning: %1").arg(*fault));
            p.lineLostWarning = std::get<std::chrono::seconds>(duration);
            return true;
        }
        case Key::Watch: {
            const auto watch = parseWatch(value);
            // parseWatch's fault already starts with "watch: ".
            if (const auto *fault = std::get_if<QString>(&watch))
                return fail(*fault);
            p.watch = std::get<Millis>(watch);
            return true;
        }
        }
        return true;
    }

    // Checks that need the whole section, and those against the sections before it.
    bool finishSection()
    {
        if (m_group) {
            // The group section goes into the map under its name when it closes.
            m_config.groups[m_group->name] = *m_group;
            m_group.reset();
        }
        if (!m_projector)
            return true;
        ProjectorConfig p = *m_projector;
        m_projector.reset();
        // Faults about the projector point at its header line; on success the current line is
        // restored for later faults.
        const int here = m_line;
        m_line = p.line;
        if (p.device.isEmpty())
            return fail(QStringLiteral("missing device (the projector's serial line, such as "
                                       "device = /dev/ttyUSB0)"));
        // Checked against earlier projectors only, which is enough to catch each pair once;
        // devices are compared as written.
        for (const ProjectorConfig &other : m_config.projectors) {
            if (overlap(other.listen, p.listen))
                return fail(QStringLiteral("listen address %1 is taken by [%2] (line %3)")
                                .arg(p.listen.toString(), other.name)
                                .arg(other.line));
            if (other.device == p.device)
                return fail(QStringLiteral("device %1 is taken by [%2] (line %3)")
                                .arg(p.device, other.name)
                                .arg(other.line));
        }
        m_config.projectors.push_back(p);
        m_line = here;
        return true;
    }

    QString m_file;
    int m_line = 0;
    QString m_section; // null before the first section
    std::set<QString> m_seen;
    std::set<QString> m_keys;
    std::optional<ProjectorConfig> m_projector; // the section being read
    std::optional<GroupConfig> m_group;         // or this one
    int m_mqttLine = 0;
    Config m_config;
    QString m_fault;
};

} // namespace

bool isAutomaticGroup(const QString &name)
{
    // The names of groups the daemon forms itself, matched without case.
    static const QStringList automatic = {
        QStringLiteral("all"),       QStringLiteral("on"),
        QStringLiteral("off"),       QStringLiteral("warming or cooling"),
        QStringLiteral("line lost"), QStringLiteral("warning"),
        QStringLiteral("lamp due"),
    };
    return automatic.contains(name, Qt::CaseInsensitive);
}

QString effectiveEvents(const Config &config, const ProjectorConfig &projector, const QString &key)
{
    const bool on = key == PowerOnKey;
    // A projector's own key wins outright over its groups.
    if (const std::optional<QString> &own = on ? projector.powerOnAt : projector.powerOffAt)
        return *own;
    QStringList events;
    // Otherwise the groups' events in the projector's group order, joined by "; ": groups with
    // events E1 and E2 give "E1; E2"; none gives an empty string.
    for (const QString &name : projector.groups) {
        const auto group = config.groups.find(name);
        if (group == config.groups.end())
            continue;
        if (const std::optional<QString> &theirs =
                on ? group->second.powerOnAt : group->second.powerOffAt)
            events << *theirs;
    }
    return events.join(QStringLiteral("; "));
}

QString describeRuns(const Config &config, const QDateTime &now, const QTimeZone &zone)
{
    QString text;
    for (const ProjectorConfig &p : config.projectors) {
        const auto actions = scheduledActions(effectiveEvents(config, p, PowerOnKey),
                                              effectiveEvents(config, p, PowerOffKey));
        // Projectors with nothing scheduled get no line.
        if (actions.empty())
            continue;
        QStringList runs;
        // At most three upcoming runs, shown in the given zone with its abbreviation.
        for (const ScheduledRun &run : upcomingRuns(actions, now, zone, 3))
            runs << QStringLiteral("%1 %2").arg(
                run.at.toTimeZone(zone).toString(QStringLiteral("ddd yyyy-MM-dd HH:mm t")),
                run.action);
        text +=
            QStringLiteral("%1: next runs: %2\n")
                .arg(p.name, runs.isEmpty() ? QStringLiteral("none, its events never fall again")
                                            : runs.join(QStringLiteral("; ")));
    }
    return text;
}

std::variant<std::chrono::seconds, QString> parseDuration(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype digits = 0;
    // Leading ASCII digits, optional spaces, then exactly "s" or "min": "30s", "30 s" and "5min"
    // pass; "1h", "s", "-5s" and "1234567s" fail.
    while (digits < trimmed.size() && trimmed[digits] >= u'0' && trimmed[digits] <= u'9')
        ++digits;
    const QString unit = trimmed.mid(digits).trimmed();
    // Six digits at most keep count * 60 small: 999999min is 59999940 seconds.
    bool ok = digits > 0 && digits <= 6;
    const qint64 count = ok ? trimmed.left(digits).toLongLong(&ok) : 0;
    if (ok && unit == QStringLiteral("s"))
        return std::chrono::seconds(count);
    if (ok && unit == QStringLiteral("min"))
        return std::chrono::seconds(count * 60);
    return QStringLiteral("\"%1\" is not a duration such as 30s or 5min").arg(text.left(40));
}

QString topicFault(const QString &topic)
{
    if (topic.isEmpty())
        return QStringLiteral("empty");
    if (topic.size() > LongestTopic)
        return QStringLiteral("longer than %1 characters").arg(LongestTopic);
    if (topic.contains(u'+') || topic.contains(u'#'))
        return QStringLiteral("\"%1\": no wildcard (+ or #) in a topic").arg(topic.left(64));
    if (topic.startsWith(u'$'))
        return QStringLiteral("\"%1\": topics starting with $ are the broker's")
            .arg(topic.left(64));
    // An empty level catches "a//b", "/a" and "a/".
    if (topic.split(u'/').contains(QString()))
        return QStringLiteral("\"%1\": an empty level").arg(topic.left(64));
    return {};
}

std::variant<Config, QString> parseConfig(const QByteArray &text, const QString &file)
{
    return Reader(file).read(text);
}

std::variant<Config, QString> loadConfig(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot read: %2").arg(file, input.errorString());
    // Bounded: a configuration is a few hundred bytes a projector.
    constexpr qint64 Largest = 1 << 20;
    // Reading one byte past the limit tells a file of exactly 1 MiB from a larger one.
    const QByteArray text = input.read(Largest + 1);
    if (text.size() > Largest)
        return QStringLiteral("%1: larger than 1 MiB, not a configuration").arg(file);
    auto result = parseConfig(text, file);
    auto *config = std::get_if<Config>(&result);
    if (!config)
        return result;
    // Any web password, metrics token, MQTT password or projector password makes the file's mode
    // matter.
    bool password = config->web.password.has_value() ||
                    (config->metrics && config->metrics->token.has_value()) ||
                    (config->mqtt && config->mqtt->password.has_value());
    for (const ProjectorConfig &p : config->projectors)
        password = password || p.password.has_value();
    // Checked here rather than in parsing, so parseConfig reads no other file; mqttComplete has
    // already filled in the default CA for mqtts.
    if (config->mqtt && config->mqtt->tls && !QFileInfo(config->mqtt->ca).isReadable())
        return QStringLiteral("%1: [mqtt]: ca: cannot read %2").arg(file, config->mqtt->ca);
    struct stat status = {};
    // fstat on the open handle checks the file that was read; with any group or other bit set,
    // such as 0644, loading fails, while 0600 passes, and if fstat fails the check is skipped.
    if (password && ::fstat(input.handle(), &status) == 0 && (status.st_mode & 077) != 0)
        return QStringLiteral("%1: holds a password but group or others may use it (mode %2); "
                              "make it readable by the daemon's user alone (chmod 600)")
            .arg(file)
            .arg(status.st_mode & 0777, 4, 8, QChar(u'0'));
    return result;
}

} // namespace vx62::daemon
