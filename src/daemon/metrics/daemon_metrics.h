// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// What vx62d tells Prometheus: each projector's line and clients, and the process's own.

#include <QByteArray>

namespace vx62::daemon {

class Daemon;

namespace metrics {

QByteArray render(const Daemon &daemon);

} // namespace metrics
} // namespace vx62::daemon
