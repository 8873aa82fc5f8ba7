// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What a --com1/--com2 value names: a local device path, or a serial server on the network
// ("rfc2217://HOST:PORT", "tcp://HOST:PORT"). Pure functions: no I/O, no Qt event loop.

#include <QString>

#include <optional>
#include <variant>

namespace vx62 {

struct NetworkDevice
{
    enum class Protocol {
        Rfc2217, // Telnet with the COM-PORT-OPTION: the far line follows our settings
        RawTcp,  // bytes only: the far line keeps whatever settings the server gives it
    };
    Protocol protocol = Protocol::RawTcp;
    QString host; // without the brackets of an IPv6 literal
    quint16 port = 0;

    friend bool operator==(const NetworkDevice &, const NetworkDevice &) = default;
};

struct LocalDevice
{
    QString path;
    friend bool operator==(const LocalDevice &, const LocalDevice &) = default;
};

struct MalformedDevice
{
    QString reason;
    friend bool operator==(const MalformedDevice &, const MalformedDevice &) = default;
};

using DeviceName = std::variant<LocalDevice, NetworkDevice, MalformedDevice>;

// Anything with "://" is a URL and must be a well-formed one; everything else is a path.
DeviceName parseDeviceName(const QString &deviceOrUrl);

// The reason a value cannot name a device, or nothing when it can.
std::optional<QString> deviceNameError(const QString &deviceOrUrl);

} // namespace vx62
