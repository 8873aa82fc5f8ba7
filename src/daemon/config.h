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

#include <QHostAddress>
#include <QString>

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

struct ProjectorConfig
{
    QString name; // the section's name
    int line = 0; // of the section's header, for messages
    QString device;
    int speed = 19200;
    ListenAddress listen;
    std::optional<QByteArray> password;
    pjlink::Identity identity;

    // The same projector, wherever in the file its section stands.
    bool sameAs(const ProjectorConfig &other) const;
};

// Kept for the web page, which is served by later work.
struct WebConfig
{
    std::optional<QString> listen;
    std::optional<QByteArray> password;
};

struct Config
{
    std::vector<ProjectorConfig> projectors;
    WebConfig web;
};

// What --check-config prints: one line per projector, without the password.
QString describe(const Config &config);

// The text of a file named `file` (for messages). A fault is one line without the program's
// name: "FILE:LINE: [SECTION]: FAULT", the parts that are known.
std::variant<Config, QString> parseConfig(const QByteArray &text, const QString &file);

// Reads and parses the file; also refuses a file that holds a password and that group or
// others may use, as sshd does for its keys.
std::variant<Config, QString> loadConfig(const QString &file);

} // namespace vx62::daemon
