// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62d's configuration: an INI file, one section per projector (the section's name is the
// projector's name), and [web] kept for the web page.
//
// Our own small reader rather than QSettings: QSettings knows no line numbers, takes a
// comma in a value for a list (a password "a,b" would come back as two strings), reads
// quotes and escapes that an administrator does not expect, and accepts unknown and
// duplicate keys and sections silently. Here a value is the rest of the line, trimmed,
// taken as written; "#" and ";" start a comment only at the start of a line.

#include "daemon/pjlink.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vx62::daemon {

inline constexpr const char *DefaultConfigFile = "/etc/vx62/vx62d.conf";
inline constexpr quint16 PjlinkPort = 4352;

struct ListenAddress
{
    QHostAddress address{QHostAddress::AnyIPv4};
    quint16 port = PjlinkPort;

    QString toString() const;
    friend bool operator==(const ListenAddress &, const ListenAddress &) = default;
};

// "ADDRESS:PORT" with an IPv6 address in brackets; the reason when it is not one.
std::variant<ListenAddress, QString> parseListenAddress(const QString &text);

// "30s", "2min": a whole number of seconds or minutes, from ShortestWatch to LongestWatch;
// the reason when it is not one.
std::variant<Millis, QString> parseWatch(const QString &text);

// How often a projector's state is read while no page shows it: `watch = 30s`.
inline constexpr Millis DefaultWatch{30'000};
inline constexpr Millis ShortestWatch{5'000};
inline constexpr Millis LongestWatch{24 * 3600 * 1000};

struct ProjectorConfig
{
    QString name; // the section's name
    int line = 0; // of the section's header, for messages
    QString device;
    int speed = 19200;
    ListenAddress listen;
    std::optional<QByteArray> password;
    pjlink::Identity identity;
    Millis watch = DefaultWatch;

    // The building's view of it; a change to these keeps its line and clients.
    QStringList groups; // in the order given, no name twice
    // "EVENT; EVENT" as written; validated. Unset here: those of its groups.
    std::optional<QString> powerOnAt;
    std::optional<QString> powerOffAt;
    int lampHoursWarning = DefaultLampHoursWarning;
    std::chrono::seconds lineLostWarning{DefaultLineLostWarning};

    // No rated lamp life is documented for the VX62; a common one for its lamps.
    static constexpr int DefaultLampHoursWarning = 2000;
    static constexpr std::chrono::seconds DefaultLineLostWarning{5 * 60};

    // The same projector, wherever in the file its section stands.
    bool sameAs(const ProjectorConfig &other) const;
};

// Kept for the web page, which is served by later work.
struct WebConfig
{
    std::optional<QString> listen;
    std::optional<QByteArray> password;
};

// A [group:NAME] section: what applies to every projector of group NAME that does not say
// otherwise itself.
struct GroupConfig
{
    QString name;
    int line = 0;
    std::optional<QString> powerOnAt;
    std::optional<QString> powerOffAt;
};

// The [metrics] section: Prometheus's scrape listener; off without the section.
struct MetricsConfig
{
    ListenAddress listen{QHostAddress(QHostAddress::LocalHost), 9362};
    std::optional<QByteArray> token;
};

// The [mqtt] section: the broker this daemon publishes to; off without the section.
struct MqttConfig
{
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString ca; // for tls
    QString username;
    std::optional<QByteArray> password;
    QString topic = QStringLiteral("vx62");
    QString discovery = QStringLiteral("homeassistant"); // empty: off
    QString id;                                          // the host name unless given
    bool fleet = false;                                  // the other hosts' projectors too

    static constexpr const char *DefaultCa = "/etc/ssl/certs/ca-certificates.crt";
    friend bool operator==(const MqttConfig &, const MqttConfig &) = default;
};

// Why `topic` may not be a topic we publish under (a wildcard, an empty level), or nothing.
QString topicFault(const QString &topic);

struct AlertsConfig
{
    QStringList mailTo;
};

struct Config
{
    std::vector<ProjectorConfig> projectors;
    std::map<QString, GroupConfig> groups; // the [group:NAME] sections
    WebConfig web;
    AlertsConfig alerts;
    std::optional<MetricsConfig> metrics;
    std::optional<MqttConfig> mqtt;
};

// Group names the daemon gives itself, for projectors in a state; no section may use them.
bool isAutomaticGroup(const QString &name);

// The events of `key` ("power-on-at", "power-off-at") that apply to `projector`: its own,
// or else those of each of its groups, in the order of its groups.
QString effectiveEvents(const Config &config, const ProjectorConfig &projector, const QString &key);

// What --check-config prints of the schedules: each projector's next three runs after `now`.
QString describeRuns(const Config &config, const QDateTime &now, const QTimeZone &zone);

// "30s", "5min", "2 min": the duration, or why it is none.
std::variant<std::chrono::seconds, QString> parseDuration(const QString &text);

// What --check-config prints: one line per projector, without the password.
QString describe(const Config &config);

// The text of a file named `file` (for messages). A fault is one line without the program's
// name: "FILE:LINE: [SECTION]: FAULT", the parts that are known.
std::variant<Config, QString> parseConfig(const QByteArray &text, const QString &file);

// Reads and parses the file; also refuses a file that holds a password and that group or
// others may use, as sshd does for its keys.
std::variant<Config, QString> loadConfig(const QString &file);

} // namespace vx62::daemon
