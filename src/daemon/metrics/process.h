// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The process metrics that Prometheus's own clients give, read from /proc.

namespace vx62::daemon::metrics {

class Exposition;

void processMetrics(Exposition &out);

} // namespace vx62::daemon::metrics
