// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A real ser2net serving one device on 127.0.0.1: an RFC 2217 (Telnet) port, a raw TCP port
// and a Telnet port without RFC 2217, all picked free, from a YAML file in a temporary directory.
// Stopped when it goes.

#include "end_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace vx62::test {

// A port nothing listens on now (the kernel's choice for port 0).
inline quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Whether something listens on 127.0.0.1:port.
inline bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

class Ser2net
{
public:
    static constexpr int Bound = 5000; // ms; generous, only reached when something is wrong

    explicit Ser2net(const QString &device)
        : m_device(device), m_rfc2217Port(freePort()), m_tcpPort(freePort()),
          m_telnetPort(freePort())
    {
        m_started = start();
    }
    ~Ser2net() { stop(); }
    // Whether the first start got both ports listening.
    bool started() const { return m_started; }
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Starts it (again) on the same ports; true once both listen.
    bool start()
    {
        QFile config(m_dir.filePath(QStringLiteral("ser2net.yaml")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("connection: &rfc2217\n"
                                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                    "  connector: serialdev,%3,19200n81,local\n"
                                    "connection: &raw\n"
                                    "  accepter: tcp,127.0.0.1,%2\n"
                                    "  connector: serialdev,%3,19200n81,local\n"
                                    "connection: &plain-telnet\n"
                                    "  accepter: telnet,tcp,127.0.0.1,%4\n"
                                    "  connector: serialdev,%3,19200n81,local\n")
                         .arg(m_rfc2217Port)
                         .arg(m_tcpPort)
                         .arg(m_device)
                         .arg(m_telnetPort)
                         .toUtf8());
        config.close();
        // -n: stay in the foreground; -u: no UUCP lock files left behind.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("ser2net"),
                        {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                         config.fileName(), QStringLiteral("-P"),
                         m_dir.filePath(QStringLiteral("ser2net.pid"))});
        if (!m_process.waitForStarted(Bound))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       return m_process.state() != QProcess::Running ||
                              (listening(m_rfc2217Port) && listening(m_tcpPort) &&
                               listening(m_telnetPort));
                   },
                   Bound) &&
               m_process.state() == QProcess::Running;
    }

    void stop() { endProcess(m_process, Bound); }

    QString url(const QString &scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(scheme)
            .arg(scheme == u"tcp" ? m_tcpPort : m_rfc2217Port);
    }
    // Telnet without the COM-PORT-OPTION, as an rfc2217:// URL.
    QString plainTelnetUrl() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_telnetPort);
    }
    QByteArray output() { return m_process.readAll(); }

private:
    QTemporaryDir m_dir;
    QString m_device;
    quint16 m_rfc2217Port;
    quint16 m_tcpPort;
    quint16 m_telnetPort;
    QProcess m_process;
    bool m_started = false;
};

} // namespace vx62::test
