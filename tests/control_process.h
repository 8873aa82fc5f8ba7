// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The vx62-control program in a process of the test's own, its standard error kept apart,
// killed if a test leaves it running. Needs VX62_CONTROL_PATH.

#include "end_process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ControlProgram
{
    static constexpr int StartBound = 10'000;

    // The system's environment on `platform` and `display`, with no Wayland.
    static QProcessEnvironment environment(const QString &platform,
                                           const QString &display = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    ControlProgram(const QStringList &arguments, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VX62_CONTROL_PATH), arguments);
        process.waitForStarted(StartBound);
    }
    ~ControlProgram() { endProcess(process, StartBound); }

    QProcess process;
};

// Whether process `pid` has `device` open.
inline bool holdsOpen(qint64 pid, const QString &device)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget() == device)
            return true;
    return false;
}
