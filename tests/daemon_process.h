// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62d started as a program on a configuration written to a scratch directory, its log from
// standard error; killed when it goes. Tests give it free ports on 127.0.0.1.

#include "end_process.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace vx62::test {

inline quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return server.serverPort();
}

// Two ports free at once: both are held while the second is chosen, so they differ.
// Distinct free ports: a port just released may be handed out again.
inline std::vector<quint16> freePorts(int count)
{
    QSet<quint16> seen;
    std::vector<quint16> ports;
    while (int(ports.size()) < count) {
        const quint16 port = freePort();
        if (port != 0 && !seen.contains(port)) {
            seen.insert(port);
            ports.push_back(port);
        }
    }
    return ports;
}

inline std::pair<quint16, quint16> freePorts()
{
    QTcpServer first, second;
    if (!first.listen(QHostAddress(QHostAddress::LocalHost), 0) ||
        !second.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return {0, 0};
    return {first.serverPort(), second.serverPort()};
}

// vx62d on a configuration written to a scratch directory.
class DaemonProcess
{
public:
    explicit DaemonProcess(const QByteArray &config, int mode = 0600)
    {
        write(config, mode);
        m_process.start(QStringLiteral(VX62D_PATH), {QStringLiteral("--config"), file()});
    }

    // With more options, and `inChild` run in the child before the program starts (to lower
    // a resource limit, say).
    DaemonProcess(const QByteArray &config, const QStringList &options,
                  std::function<void()> inChild = {})
    {
        write(config);
        if (inChild)
            m_process.setChildProcessModifier(std::move(inChild));
        m_process.start(QStringLiteral(VX62D_PATH),
                        QStringList{QStringLiteral("--config"), file()} + options);
    }

    ~DaemonProcess() { endProcess(m_process, 5000); }

    QString file() const { return m_dir.filePath(QStringLiteral("vx62d.conf")); }

    void write(const QByteArray &config, int mode = 0600)
    {
        QFile out(file());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(config);
        out.close();
        QVERIFY(::chmod(QFile::encodeName(file()).constData(), mode_t(mode)) == 0);
    }

    QProcess &process() { return m_process; }

    QString log()
    {
        m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_log;
    }

    // Waits until the log holds `count` lines with `text`; shows the log when it never does.
    bool logged(const QString &text, int count = 1, int bound = 10000)
    {
        if (QTest::qWaitFor([&] { return log().count(text) >= count; }, bound))
            return true;
        qWarning().noquote() << "vx62d's log so far:\n" + log();
        if (m_process.state() == QProcess::NotRunning)
            qWarning().noquote() << "vx62d is not running:" << m_process.errorString()
                                 << "exit status" << m_process.exitCode()
                                 << (m_process.exitStatus() == QProcess::CrashExit ? "(crashed)"
                                                                                   : "");
        return false;
    }

    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
};

// One projector's section: its device, and PJLink on 127.0.0.1:PORT.
inline QByteArray section(const QByteArray &name, const QString &device, quint16 port,
                          const QByteArray &extra = {})
{
    return "[" + name + "]\ndevice = " + device.toUtf8() +
           "\nlisten = 127.0.0.1:" + QByteArray::number(port) + "\n" + extra;
}

} // namespace vx62::test
