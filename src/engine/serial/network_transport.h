// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The seam between the serial control and the serial-server transport (network_link.h, with
// Qt Network and libtelnet behind it). A program that links the transport has it built in
// (vx62, vx62d, the tests: link the vx62network target). The panel does not: it opens the
// transport as a library of its own, vx62-network.so, once a URL is given, so that a panel on
// a local device maps none of the network's libraries.

#include "serial_control.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace vx62 {

class Link;
struct NetworkDevice;

using NetworkLinkMaker = std::unique_ptr<Link> (*)(const NetworkDevice &device);

inline constexpr char NetworkTransportFile[] = "vx62-network.so";

// Called as the program starts by the transport built into it.
void setBuiltInNetworkTransport(NetworkLinkMaker maker);

// Where the panel looks for the loadable transport, in order: beside the program (a build
// tree), then where `cmake --install` puts it relative to the program.
QStringList networkTransportPaths();

// Makes the transport ready: built in, or loaded now. The failure names the file.
SerialResult loadNetworkTransport();

// A link to the server; nullptr, with the reason in `failure`, when there is no transport.
std::unique_ptr<Link> makeNetworkLink(const NetworkDevice &device, QString &failure);

} // namespace vx62
