// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The [web] section: where the page listens, its password, and the bounds that keep a
// flood or a slow client from costing more than its share.

#include "engine/timer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <memory>
#include <optional>

namespace vx62::daemon::web {

class Sessions;

struct WebLimits
{
    int maxConnections = 128;              // HTTP and WebSocket together
    int maxPerAddress = 16;                // of those, from one address (IPv6: one /64)
    int reserveForNewAddresses = 16;       // of those, kept for addresses that hold none yet
    int maxPagesPerSession = 8;            // pages' WebSockets of one signed-in session
    qsizetype maxRequestBytes = 16 * 1024; // request line, headers and body
    int maxHeaders = 64;
    Millis requestTimeout{10000}; // to deliver a whole request, from connect or the last one
    Millis loginDelay{1000};      // before a wrong password is answered, and per address
    Millis loginSpacing{250};     // after a wrong password, before any other is checked
    Millis sessionLifetime{12 * 3600 * 1000};
    int maxSessions = 256;
    qsizetype maxMessageBytes = 4096; // one WebSocket message from a page
    int maxPendingPerPage = 8;        // a page's commands not yet answered
    Millis pageKeepAlive{15000};      // ping a silent page; close it at the second silence
};

struct WebConfig
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;
    QByteArray password; // empty: none
    WebLimits limits;
    // Who is signed in, kept by the daemon across reloads; empty: the server keeps its own.
    std::shared_ptr<Sessions> sessions;
};

// "ADDRESS:PORT", IPv6 in brackets; nothing when malformed or the port is out of range.
std::optional<std::pair<QHostAddress, quint16>> parseListen(const QString &text);

// Why the daemon must not serve this configuration, or nothing when it may.
std::optional<QString> refusal(const WebConfig &config);

} // namespace vx62::daemon::web
