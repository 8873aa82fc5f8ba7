// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/reply.h"

namespace vx62::daemon::web {

// Fills only status, type and body; the reply's headers start empty and close stays false, so a
// caller adds cookies or a Location afterwards.
Reply Reply::make(int status, QByteArray type, QByteArray body)
{
    Reply r;
    r.status = status;
    r.type = std::move(type);
    r.body = std::move(body);
    return r;
}

Reply Reply::page(int status, QByteArray html)
{
    return make(status, "text/html; charset=utf-8", std::move(html));
}

Reply Reply::text(int status, const QString &message)
{
    // The body is the message's UTF-8 bytes plus a newline, so "Not found" becomes a 10-byte body.
    return make(status, "text/plain; charset=utf-8", message.toUtf8() + '\n');
}

Reply Reply::json(int status, const QByteArray &json)
{
    return make(status, "application/json", json);
}

Reply Reply::redirect(const QByteArray &to)
{
    // A 303 makes a browser follow with GET even after a form's POST; the short text body is only
    // for clients that do not follow the Location header added next.
    Reply r = text(303, QStringLiteral("See ") + QString::fromLatin1(to));
    r.headers.emplace_back("Location", to);
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 421:
        return "Misdirected Request";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // A status missing from this list still goes out with its own number on the status line; only
    // its phrase falls back to "Error".
    default:
        return "Error";
    }
}

const std::vector<std::pair<QByteArray, QByteArray>> &securityHeaders()
{
    // Built once, on the first call, as a function-local static, and handed out by reference for
    // the life of the program.
    static const std::vector<std::pair<QByteArray, QByteArray>> headers{
        {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; "
                                    "img-src 'self'; connect-src 'self'; form-action 'self'; "
                                    "base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        // Not "no-referrer": with it a browser sends "Origin: null" on a form's POST, and the
        // sign-in could not tell its own page from another site's.
        {"Referrer-Policy", "same-origin"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

QByteArray closingResponse(const Reply &reply)
{
    // The response is written in this order: status line, type, length, the shared security
    // headers, "Connection: close", then the reply's own headers and the body.
    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bytes += "Content-Type: " + reply.type + "\r\n";
    // Counts the body's bytes, not its characters.
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // The same as every other answer's: a page answered late (a wrong password) still needs
    // its style sheet.
    for (const auto &[name, value] : securityHeaders())
        bytes += name + ": " + value + "\r\n";
    bytes += "Connection: close\r\n";
    for (const auto &[name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "\r\n" + reply.body;
    return bytes;
}

} // namespace vx62::daemon::web
