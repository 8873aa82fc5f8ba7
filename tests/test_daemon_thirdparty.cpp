// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62d as others read PJLink: the npm package "pjlink" (tests/pjlink-node, installed by
// scripts/setup) drives a projector on a vx62-sim line through tests/pjlink-node/drive.js.
// The script checks what the library reads back; this side checks that its commands reached
// the projector.

#include "daemon_process.h"
#include "sim_process.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using vx62::test::DaemonProcess;
using vx62::test::freePort;
using vx62::test::LoggedSim;
using vx62::test::section;

namespace {

const QString NodeDir = QStringLiteral(VX62_PJLINK_NODE_DIR);

struct Driven
{
    int status = -1;
    QString out;
};

// drive.js with `arguments`, to its end: what it printed and its exit status.
Driven drive(const QString &node, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(node, QStringList{NodeDir + QStringLiteral("/drive.js")} + arguments);
    Driven driven;
    // drive.js gives up by itself after 60 s.
    if (process.waitForFinished(90000) && process.exitStatus() == QProcess::NormalExit)
        driven.status = process.exitCode();
    else
        process.kill();
    driven.out = QString::fromLocal8Bit(process.readAll());
    return driven;
}

} // namespace

class TestDaemonThirdParty : public QObject
{
    Q_OBJECT

private:
    QString m_node;

private Q_SLOTS:
    void initTestCase()
    {
        m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (m_node.isEmpty())
            QSKIP("SKIP: node is missing (scripts/setup installs nodejs)");
        if (!QFileInfo::exists(NodeDir + QStringLiteral("/node_modules/pjlink/package.json")))
            QSKIP("SKIP: the npm package pjlink is missing (scripts/setup installs it)");
    }

    void plain()
    {
        LoggedSim sim({QStringLiteral("--countdown"), QStringLiteral("1500")});
        QVERIFY(!sim.device().isEmpty());
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port, "name = Room 12\n"));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));

        const Driven driven = drive(m_node, {QStringLiteral("plain"), QString::number(port)});
        QVERIFY2(driven.status == 0, qPrintable(driven.out));
        QVERIFY2(driven.out.contains(QStringLiteral("\n21 passed, 0 failed\n")),
                 qPrintable(driven.out));

        // The library's calls became the projector's codes: power on, both inputs, the mutes,
        // power off. The simulator's log is read as the event loop runs.
        for (const char *code :
             {"C00", "C07", "C33", "C05", "C50", "C0D", "C0B", "C0E", "C0C", "C02"}) {
            const QString line = QLatin1String(code) + QStringLiteral("<CR>");
            QVERIFY2(QTest::qWaitFor([&] { return sim.received(line); }, 5000), code);
        }
    }

    // One lamp of two failed: a warning, as the library reads ERST, and that lamp out.
    void failedLamp()
    {
        LoggedSim sim({QStringLiteral("--countdown"), QStringLiteral("300"),
                       QStringLiteral("--failed-lamp"), QStringLiteral("1")});
        QVERIFY(!sim.device().isEmpty());
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));

        const Driven driven = drive(m_node, {QStringLiteral("failed-lamp"), QString::number(port)});
        QVERIFY2(driven.status == 0, qPrintable(driven.out));
        QVERIFY2(driven.out.contains(QStringLiteral("\n3 passed, 0 failed\n")),
                 qPrintable(driven.out));
    }

    void password()
    {
        LoggedSim sim({});
        QVERIFY(!sim.device().isEmpty());
        const quint16 port = freePort();
        DaemonProcess daemon(section("room-12", sim.device(), port, "password = a secret\n"));
        QVERIFY(daemon.logged(QStringLiteral("room-12: line open")));

        const Driven driven = drive(m_node, {QStringLiteral("password"), QString::number(port),
                                             QStringLiteral("a secret")});
        QVERIFY2(driven.status == 0, qPrintable(driven.out));
        QVERIFY2(driven.out.contains(QStringLiteral("\n2 passed, 0 failed\n")),
                 qPrintable(driven.out));
        QVERIFY(daemon.logged(QStringLiteral("authentication failure")));
        // Only the authenticated client's query reached the line.
        QVERIFY(QTest::qWaitFor([&] { return sim.received(QStringLiteral("CR0<CR>")); }, 5000));
        QCOMPARE(sim.log().count(QStringLiteral("<- ")), 1);
    }
};

QTEST_GUILESS_MAIN(TestDaemonThirdParty)
#include "test_daemon_thirdparty.moc"
