// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62-network.so: the serial-server transport as a library the panel opens on demand. Its
// base classes (Link) and helpers are the program's own; the program exports them
// (network_transport.dynlist).

#include "network_link.h"

extern "C" {

Q_DECL_EXPORT extern const char vx62_network_version[];
const char vx62_network_version[] = VX62_VERSION;

Q_DECL_EXPORT vx62::Link *vx62_network_link(const vx62::NetworkDevice &device)
{
    return new vx62::NetworkLink(device);
}

} // extern "C"
