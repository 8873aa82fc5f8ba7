// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/request_checks.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QUrlQuery>

#include <algorithm>

namespace vx62::daemon::web {

namespace {

// A name a browser may send as Host: letters, digits, dots, dashes, an IPv6 literal in
// brackets, a port.
bool plausibleHost(QByteArrayView host)
{
    // An empty Host or one longer than 255 bytes fails before any character is looked at.
    if (host.isEmpty() || host.size() > 255)
        return false;
    // Any other byte fails the whole name, for example a space, '/', '@', '_' or a non-ASCII byte.
    return std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

QByteArray hostName(QByteArrayView host)
{
    // "[::1]:8080" gives "::1", which is not lowercased; with no closing bracket the name is
    // empty, and an empty name is neither a localhost name nor an address.
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        return end < 0 ? QByteArray() : host.sliced(1, end - 1).toByteArray();
    }
    const qsizetype colon = host.indexOf(':');
    // Cuts at the first colon and lowercases, so "LocalHost:8080" gives "localhost".
    return (colon < 0 ? host : host.first(colon)).toByteArray().toLower();
}

} // namespace

bool sameOrigin(const QHttpServerRequest &request)
{
    const QByteArray fetchSite = request.value("sec-fetch-site");
    // A missing Sec-Fetch-Site passes, and so do "same-origin" and "none"; "same-site" and
    // "cross-site" are refused.
    if (!fetchSite.isEmpty() && fetchSite != "same-origin" && fetchSite != "none")
        return false;
    const QByteArray origin = request.value("origin");
    if (origin.isEmpty())
        return true; // not a browser's cross-site request: browsers send Origin on POST
    const QByteArray host = request.value("host");
    // Must equal the scheme plus the Host header byte for byte; a different port or a different
    // letter case fails.
    return origin == "http://" + host || origin == "https://" + host;
}

bool originIsHost(const QHttpServerRequest &request)
{
    const QByteArray origin = request.value("origin");
    const QByteArray host = request.value("host");
    return origin == "http://" + host || origin == "https://" + host;
}

bool hostAllowed(const QHttpServerRequest &request, bool open)
{
    const QByteArray host = request.value("host");
    if (!plausibleHost(host))
        return false;
    // With a password set, any plausible Host is accepted.
    if (!open)
        return true;
    const QByteArray name = hostName(host);
    if (name == "localhost" || name.endsWith(".localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(name)) && address.isLoopback();
}

bool behindTls(const QHttpServerRequest &request)
{
    // The header's value is trimmed and compared without regard to case, so " HTTPS " counts; from
    // any peer that is not loopback, the header is ignored.
    return request.remoteAddress().isLoopback() &&
           request.value("x-forwarded-proto").trimmed().compare("https", Qt::CaseInsensitive) == 0;
}

bool localPath(const QString &path)
{
    // "//host" is refused here, and so is any path longer than 512 characters.
    if (!path.startsWith(u'/') || path.startsWith(u"//") || path.size() > 512)
        return false;
    return std::ranges::none_of(
        path, [](QChar c) { return c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString formValue(const QByteArray &body, const QString &key)
{
    QByteArray form = body;
    // QUrlQuery does not read '+' as a space, so the form's spaces are restored first; a typed
    // plus arrives as "%2B" and still decodes to '+'.
    form.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(form));
    // Gives an empty string when the key is missing, and the first value when the key appears more
    // than once.
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace vx62::daemon::web
