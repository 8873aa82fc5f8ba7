// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// A real mosquitto broker for a test, on free ports of 127.0.0.1: a plain listener and a TLS
// one with a certificate made for the test, both asking for a user and password; and the
// broker's own command-line clients to read and write with.

#include "end_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace vx62::test {

class Broker
{
public:
    // The same name is written to the password file and used by read() and write() to log in.
    static constexpr const char *User = "vx62d";
    static constexpr const char *Password = "broker secret";

    // Picks the ports and writes the password file, a certificate and the configuration into the
    // scratch directory; the broker itself runs only once start() is called.
    Broker()
    {
        // Both held at once, or the second could be the first again.
        QTcpServer plain, tls;
        // Port 0 lets the kernel choose; a failed listen leaves serverPort() at 0.
        plain.listen(QHostAddress::LocalHost, 0);
        tls.listen(QHostAddress::LocalHost, 0);
        m_port = plain.serverPort();
        m_tlsPort = tls.serverPort();
        // Released only after both numbers are read, so that mosquitto can bind them.
        plain.close();
        tls.close();
        // -c creates the file anew; -b takes the password from the command line instead of
        // prompting.
        run(QStringLiteral("mosquitto_passwd"),
            {QStringLiteral("-b"), QStringLiteral("-c"), path("passwd"), QLatin1String(User),
             QLatin1String(Password)});
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
             QStringLiteral("-keyout"), path("key.pem"), QStringLiteral("-out"), path("cert.pem")});
        // The arg() calls fill %1, %2 and %3 in turn; the three-string arg() fills %4, %5 and %6
        // at once.
        QFile conf(path("mosquitto.conf"));
        // With per_listener_settings false, the password rules cover both listeners; certfile and
        // keyfile follow the second listener line, so only m_tlsPort speaks TLS.
        if (conf.open(QIODevice::WriteOnly))
            // As root, mosquitto would become user mosquitto, who may not read the test's files.
            conf.write(QStringLiteral("per_listener_settings false\n"
                                      "user %6\n"
                                      "allow_anonymous false\n"
                                      "password_file %1\n"
                                      "persistence false\n"
                                      "set_tcp_nodelay true\n"
                                      "log_type all\n"
                                      "listener %2 127.0.0.1\n"
                                      "listener %3 127.0.0.1\n"
                                      "certfile %4\nkeyfile %5\n")
                           .arg(path("passwd"))
                           .arg(m_port)
                           .arg(m_tlsPort)
                           .arg(path("cert.pem"), path("key.pem"),
                                QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                           .toUtf8());
    }
    ~Broker() { stop(); }

    bool start()
    {
        // Merged, so output() returns the log (log_type all) together with any errors.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("mosquitto"),
                        {QStringLiteral("-c"), path("mosquitto.conf")});
        if (!m_process.waitForStarted(5000))
            return false;
        // Ready only once a plain connection to m_port succeeds; each probe waits 100 ms, and
        // events run between probes for up to 10 s.
        return QTest::qWaitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(100);
            },
            10'000);
    }
    // endProcess returns at once when the broker is not running, so calling stop() early leaves
    // the destructor's call with nothing to do.
    void stop() { endProcess(m_process, 5000); }
    QByteArray output() { return m_process.readAll(); }

    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    // Self-signed, so this certificate is also the authority a client verifies tlsPort against.
    QString ca() const { return path("cert.pem"); }

    // mosquitto_sub: `count` messages of `topic` (retained ones included), each as
    // "TOPIC PAYLOAD"; waits at most `seconds`.
    QStringList read(const QString &topic, int count, int seconds = 5) const
    {
        QProcess sub;
        // -v prints the topic before each payload, -C exits after count messages and -W after
        // seconds, so fewer lines come back when too few messages arrive.
        sub.start(QStringLiteral("mosquitto_sub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(m_port), QStringLiteral("-u"), QLatin1String(User),
                   QStringLiteral("-P"), QLatin1String(Password), QStringLiteral("-v"),
                   QStringLiteral("-t"), topic, QStringLiteral("-C"), QString::number(count),
                   QStringLiteral("-W"), QString::number(seconds)});
        // The extra 5 s lets mosquitto_sub end on its own -W timeout first.
        sub.waitForFinished((seconds + 5) * 1000);
        QStringList lines = QString::fromUtf8(sub.readAllStandardOutput()).split(u'\n');
        // Drops the empty element that the final newline leaves, along with any other empty line.
        lines.removeAll(QString());
        return lines;
    }
    // True only when mosquitto_pub ends within 10 s with exit code 0; with retain, a later read()
    // also sees the message.
    bool write(const QString &topic, const QByteArray &payload, bool retain = false) const
    {
        QProcess pub;
        QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-p"), QString::number(m_port),
                              QStringLiteral("-u"), QLatin1String(User),
                              QStringLiteral("-P"), QLatin1String(Password),
                              QStringLiteral("-t"), topic,
                              QStringLiteral("-m"), QString::fromUtf8(payload)};
        if (retain)
            arguments << QStringLiteral("-r");
        pub.start(QStringLiteral("mosquitto_pub"), arguments);
        return pub.waitForFinished(10'000) && pub.exitCode() == 0;
    }

private:
    // Blocks until the tool ends or 30 s pass; its merged output is dropped together with the
    // process.
    static void run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        process.waitForFinished(30'000);
    }
    // Every file lives in m_dir and is removed along with it.
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    // Declared before m_process, so it is destroyed after it, and the destructor has already
    // stopped the broker by then.
    QTemporaryDir m_dir;
    // Stays 0 if the constructor's listen failed.
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QProcess m_process;
};

} // namespace vx62::test
