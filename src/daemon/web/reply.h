// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What one request is answered with, and that answer as bytes for when it is written by hand
// (the request it belongs to is gone, or Qt HTTP Server must not read on).

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace vx62::daemon::web {

struct Reply
{
    int status = 200;
    QByteArray type = "text/html; charset=utf-8";
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool close = false;

    static Reply make(int status, QByteArray type, QByteArray body);
    static Reply page(int status, QByteArray html);
    static Reply text(int status, const QString &message);
    static Reply json(int status, const QByteArray &json);
    static Reply redirect(const QByteArray &to);
};

QByteArray reasonPhrase(int status);

// The headers every answer carries, each as name and value.
const std::vector<std::pair<QByteArray, QByteArray>> &securityHeaders();

// A whole response that closes the connection.
QByteArray closingResponse(const Reply &reply);

} // namespace vx62::daemon::web
