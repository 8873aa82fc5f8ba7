// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/web_config.h"

namespace vx62::daemon::web {

std::optional<std::pair<QHostAddress, quint16>> parseListen(const QString &text)
{
    // The last colon separates the port, so colons inside a bracketed IPv6 address stay in the
    // host. No colon, or one at the start as in ":8080", leaves no host and fails.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']'))
            return std::nullopt;
        host = host.mid(1, host.size() - 2);
        if (!host.contains(u':'))
            return std::nullopt;
    } else if (host.contains(u':')) {
        return std::nullopt; // an IPv6 address without brackets
    }
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt fails on empty or non-numeric text, and a leading '+' is refused by hand; port 0
    // passes.
    if (!ok || port > 65535 || portText.startsWith(u'+'))
        return std::nullopt;
    return std::pair{address, static_cast<quint16>(port)};
}

std::optional<QString> refusal(const WebConfig &config)
{
    // Only a listener with no password on a non-loopback address is refused. The message writes
    // the address back as listen would take it, bracketed when it is IPv6.
    if (config.password.isEmpty() && !config.address.isLoopback()) {
        return QStringLiteral("[web] listen = %1 is not a loopback address and no password is "
                              "set: set password = ... in [web], or listen on 127.0.0.1")
            .arg(config.address.protocol() == QAbstractSocket::IPv6Protocol
                     ? QStringLiteral("[%1]:%2").arg(config.address.toString()).arg(config.port)
                     : QStringLiteral("%1:%2").arg(config.address.toString()).arg(config.port));
    }
    return std::nullopt;
}

} // namespace vx62::daemon::web
