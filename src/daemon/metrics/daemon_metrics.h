// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What vx62d tells Prometheus: each projector's line and clients, and the process's own.

#include <QByteArray>

#include <optional>

namespace vx62::daemon {

class Daemon;

namespace metrics {

// What the daemon's other faces add, where they run.
struct Extras
{
    std::optional<int> webSessions;
    std::optional<bool> mqttConnected; // where [mqtt] is configured
};

QByteArray render(const Daemon &daemon, const Extras &extras = {});

} // namespace metrics
} // namespace vx62::daemon
