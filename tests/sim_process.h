// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62-sim started as a program: its device from the first line of its output, its log (when
// asked for with --log) from standard error. Stopped, and killed if need be, when it goes.

#include "end_process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vx62::test {

class SimProcess
{
public:
    static constexpr int Bound = 5000; // ms; generous, only reached when something is wrong

    explicit SimProcess(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(VX62_SIM_PATH), arguments);
        if (!m_process.waitForStarted(Bound))
            return;
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < Bound &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        if (m_process.canReadLine())
            m_device = m_process.readLine().trimmed();
    }

    ~SimProcess() { endProcess(m_process, Bound); }

    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Empty if the simulator never named its device.
    const QByteArray &device() const { return m_device; }
    QProcess &process() { return m_process; }

    // Standard error so far, kept across calls.
    QByteArray log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }

private:
    QProcess m_process;
    QByteArray m_device;
    QByteArray m_log;
};

// vx62-sim with --log, its device and log as text.
class LoggedSim
{
public:
    explicit LoggedSim(const QStringList &arguments)
        : m_sim(QStringList{QStringLiteral("--log")} + arguments),
          m_device(QString::fromLocal8Bit(m_sim.device()))
    {
    }

    const QString &device() const { return m_device; }
    QProcess &process() { return m_sim.process(); }

    // Everything logged so far: "<- " lines for what came in, "-> " for the replies.
    QString log() { return QString::fromLocal8Bit(m_sim.log()); }
    bool received(const QString &line) { return log().contains(QStringLiteral("<- ") + line); }

private:
    SimProcess m_sim;
    QString m_device;
};

} // namespace vx62::test
