// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A virtual X server of the test's own on a free display: Xvfb picks the display and writes
// its number to our pipe once it takes clients. No reset when the last client leaves: a
// reset drops whoever is connecting just then.

#include "end_process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class XvfbProcess
{
public:
    static constexpr int WaitMs = 10'000;

    ~XvfbProcess() { stop(); }

    // Empty once the server takes clients; otherwise why it does not.
    QString start(const QStringList &extra = {})
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("1280x1024x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                           QStringLiteral("-noreset")} +
                               extra);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(WaitMs))
            return m_process.errorString();
        QElapsedTimer since;
        since.start();
        while (!m_process.canReadLine() && since.elapsed() < WaitMs &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        const QByteArray display = m_process.readLine().trimmed();
        if (display.isEmpty())
            return QString::fromLocal8Bit(m_process.readAllStandardError());
        m_display = QLatin1Char(':') + QString::fromLatin1(display);
        return QString();
    }

    // `env` with this display, for a program on the xcb platform.
    QProcessEnvironment environment(QProcessEnvironment env) const
    {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    void stop() { endProcess(m_process, WaitMs); }

private:
    QProcess m_process;
    QString m_display;
};
