// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The serial-server transport built into a program: registered before main() runs.

#include "network_link.h"
#include "network_transport.h"

namespace vx62 {
namespace {

std::unique_ptr<Link> makeLink(const NetworkDevice &device)
{
    return std::make_unique<NetworkLink>(device);
}

[[maybe_unused]] const bool registered = (setBuiltInNetworkTransport(makeLink), true);

} // namespace
} // namespace vx62
