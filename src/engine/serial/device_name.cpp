// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "device_name.h"

namespace vx62 {

namespace {

bool isHostCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'-' || c == u'_';
}

bool isIpv6Character(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
           c == u':' || c == u'.';
}

MalformedDevice malformed(const QString &url, const QString &why)
{
    return {QStringLiteral("\"%1\": %2").arg(url, why)};
}

} // namespace

DeviceName parseDeviceName(const QString &deviceOrUrl)
{
    // Only the first "://" counts. Input without it becomes a LocalDevice unchanged, and an empty
    // string counts as such input.
    const qsizetype schemeEnd = deviceOrUrl.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return LocalDevice{deviceOrUrl};

    const QString &url = deviceOrUrl;
    const QStringView scheme = QStringView(url).left(schemeEnd);
    NetworkDevice device;
    if (scheme.compare(u"rfc2217", Qt::CaseInsensitive) == 0)
        device.protocol = NetworkDevice::Protocol::Rfc2217;
    else if (scheme.compare(u"tcp", Qt::CaseInsensitive) == 0)
        device.protocol = NetworkDevice::Protocol::RawTcp;
    else
        return malformed(url, QStringLiteral("unknown scheme (use rfc2217:// or tcp://)"));

    const QStringView rest = QStringView(url).mid(schemeEnd + 3);
    QStringView host;
    QStringView afterHost;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return malformed(url, QStringLiteral("unclosed \"[\" in the host"));
        // This leaves out both brackets. For example, "[::1]:23" gives close = 4, host "::1" and
        // afterHost ":23".
        host = rest.mid(1, close - 1);
        afterHost = rest.mid(close + 1);
        if (host.isEmpty())
            return malformed(url, QStringLiteral("empty host"));
        for (QChar c : host)
            if (!isIpv6Character(c))
                return malformed(url, QStringLiteral("bad IPv6 address"));
    } else {
        // The first colon ends the host. An IPv6 address without brackets therefore leaves colons
        // in afterHost, which then fails the port check.
        const qsizetype colon = rest.indexOf(u':');
        host = colon < 0 ? rest : rest.left(colon);
        // afterHost keeps its colon, so both branches reach the same check below.
        afterHost = colon < 0 ? QStringView() : rest.mid(colon);
        if (host.isEmpty())
            return malformed(url, QStringLiteral("empty host"));
        for (QChar c : host)
            if (!isHostCharacter(c))
                return malformed(url, QStringLiteral("bad character in the host"));
    }

    // This also rejects anything after "]" that does not start with a colon, such as "[::1]x".
    if (!afterHost.startsWith(u':'))
        return malformed(url, QStringLiteral("no port (write HOST:PORT)"));
    const QStringView digits = afterHost.mid(1);
    if (digits.isEmpty())
        return malformed(url, QStringLiteral("no port (write HOST:PORT)"));
    quint32 port = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return malformed(url, QStringLiteral("the port must be a number from 1 to 65535"));
        // The limit is checked after every digit, so the value never goes above 65535 * 10 + 9 and
        // cannot overflow. Leading zeros are accepted: "0080" gives 80.
        port = port * 10 + (c.unicode() - u'0');
        if (port > 65535)
            return malformed(url, QStringLiteral("the port must be a number from 1 to 65535"));
    }
    // This catches a port written only as zeros, such as "0" or "000".
    if (port == 0)
        return malformed(url, QStringLiteral("the port must be a number from 1 to 65535"));

    device.host = host.toString();
    device.port = quint16(port);
    return device;
}

std::optional<QString> deviceNameError(const QString &deviceOrUrl)
{
    const DeviceName parsed = parseDeviceName(deviceOrUrl);
    // Only a MalformedDevice gives a reason; a local path and a network device both count as
    // valid.
    if (const auto *bad = std::get_if<MalformedDevice>(&parsed))
        return bad->reason;
    return std::nullopt;
}

} // namespace vx62
