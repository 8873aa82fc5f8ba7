// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The --com1/--com2 value: a path or a serial server's URL. A server read from any text,
// written out again, reads back as itself; a refusal always gives its reason.
//
// Input: the value (UTF-8).

#include "check.h"

#include "engine/serial/device_name.h"

using namespace vx62;
using vx62::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const DeviceName name = parseDeviceName(text);
    const std::optional<QString> error = deviceNameError(text);
    if (const auto *bad = std::get_if<MalformedDevice>(&name)) {
        expect(!bad->reason.isEmpty(), "a refusal gives its reason", text);
        expect(error.has_value(), "a refused value has an error", text);
        return 0;
    }
    expect(!error.has_value(), "an accepted value has no error", text);
    if (const auto *local = std::get_if<LocalDevice>(&name)) {
        expect(!text.contains(QStringLiteral("://")), "a URL is never a path", text);
        expect(local->path == text, "a path is taken as it is", text);
        return 0;
    }
    const auto &server = std::get<NetworkDevice>(name);
    expect(server.port != 0, "a server has a port", text);
    expect(!server.host.isEmpty(), "a server has a host", text);
    const QString scheme = server.protocol == NetworkDevice::Protocol::Rfc2217
                               ? QStringLiteral("rfc2217://")
                               : QStringLiteral("tcp://");
    const QString host = server.host.contains(u':') ? u'[' + server.host + u']' : server.host;
    const QString written = scheme + host + u':' + QString::number(server.port);
    const DeviceName again = parseDeviceName(written);
    expect(again == name, "a server written out reads back as itself", text + u' ' + written);
    return 0;
}
