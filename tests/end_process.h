// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// Ending a helper process the way its owner would: SIGTERM, and SIGKILL only if that fails.
// A panel or daemon killed while it opens a device can leave the serial layer's lock file
// empty, which keeps that device (and so a later test's pseudo-terminal of the same number)
// locked for 30 s.

#include <QProcess>

inline void endProcess(QProcess &process, int boundMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished(boundMs);
    }
}
