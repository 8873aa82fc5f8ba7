// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "start_advice.h"

#include "engine/serial/port_list.h"

#include <QStringList>

#include <algorithm>

namespace vx62 {

namespace {

// The four leading spaces indent the command under the sentence that introduces it.
QString rememberCommand(const QString &device)
{
    return QStringLiteral("    vx62-control --com1 %1 --remember").arg(device);
}

} // namespace

QString startFailureAdvice(const PortList &list, const StartPorts &chosen,
                           const QString &memoryPath)
{
    // Only COM1's source matters here; COM2 is never mentioned.
    if (chosen.com1Source == PortSource::Option)
        return {};

    QStringList text;
    if (chosen.com1Source == PortSource::Remembered)
        text << QStringLiteral("COM1 is %1 as remembered in %2 (vx62-control --forget forgets "
                               "it).\n")
                    .arg(chosen.com1, memoryPath);

    // Taken as a copy, because the single-adapter branch reorders it.
    QList<SerialPortEntry> ports = list.ports();
    if (ports.isEmpty()) {
        text << QStringLiteral("This machine has no serial port. Plug in the USB serial "
                               "adapter, find its name with vx62-control --list-ports, then "
                               "start on it and remember it for the next start:")
             << rememberCommand(QStringLiteral("DEVICE"));
        return text.join(u'\n');
    }

    // The adapter section is shown only with exactly one adapter. With zero or with two or more,
    // no single guess is made and the plain list follows.
    const auto adapters = std::count_if(ports.cbegin(), ports.cend(),
                                        [](const SerialPortEntry &p) { return p.usbAdapter; });
    if (adapters == 1) {
        // The one adapter is the likely projector line: named first, with its command.
        std::stable_partition(ports.begin(), ports.end(),
                              [](const SerialPortEntry &p) { return p.usbAdapter; });
        const QString adapter = ports.constFirst().stableName();
        text << QStringLiteral("A USB serial adapter is plugged in: %1").arg(adapter)
             << QStringLiteral("To start on it and remember it for the next start:")
             << rememberCommand(adapter) << QString();
        text << QStringLiteral("The serial ports of this machine:");
        for (const SerialPortEntry &port : std::as_const(ports))
            text << portLine(port);
        return text.join(u'\n');
    }

    text << QStringLiteral("The serial ports of this machine:");
    for (const SerialPortEntry &port : std::as_const(ports))
        text << portLine(port);
    text << QString()
         << QStringLiteral("To start on one of them and remember it for the next start, with "
                           "DEVICE its by-id name (or its first name where it has none):")
         << rememberCommand(QStringLiteral("DEVICE"));
    return text.join(u'\n');
}

} // namespace vx62
