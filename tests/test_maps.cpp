// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the panel maps once its window is up: on a local device none of the network's libraries
// (Qt Network, libtelnet and the Kerberos behind them) and no Qt SVG; with a serial server
// named, the network transport and its libraries. The real program on Xvfb, its memory map
// read from /proc/PID/maps as soon as the window is mapped. Counts no time.

#include "far_end.h"
#include "xvfb_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace vx62::test;

namespace {

// One bound in ms for starting the panel, finding its window, each xdotool run and the panel's
// exit.
constexpr int WaitMs = 20000;
const QString Title = QStringLiteral("VX62");
// Substrings of mapped paths that mark the network transport; in each row every one must be mapped
// exactly when a server is named.
const QStringList NetworkPieces = {QStringLiteral("libQt6Network"), QStringLiteral("libtelnet"),
                                   QStringLiteral("libgssapi"), QStringLiteral("vx62-network.so")};

// The shared objects in a memory map, by path.
QSet<QString> sharedObjects(const QByteArray &maps)
{
    QSet<QString> found;
    for (const QByteArray &line : maps.split('\n')) {
        // Where a file is mapped, its path is the rest of the line from the first slash; lines
        // with no slash, such as anonymous mappings, are skipped.
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        // Matches both plain .so and versioned .so.N names; the set folds a library's several
        // mappings into one entry.
        if (path.endsWith(QLatin1String(".so")) || path.contains(QLatin1String(".so.")))
            found.insert(path);
    }
    return found;
}

} // namespace

class TestMaps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void mapsAfterStart_data();
    void mapsAfterStart();
    void missingTransportIsAStartUpError();

private:
    QString windowOf(QProcess &panel);

    // Holds the skip message when a tool is missing; Xvfb is then not started.
    QString m_noX;
    XvfbProcess m_xvfb;
    // Replaced in initTestCase by an environment that points at the Xvfb display.
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};

void TestMaps::initTestCase()
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_noX = QStringLiteral("%1 is not installed (scripts/setup installs it)")
                        .arg(QLatin1String(tool));
            return;
        }
    }
    // start returns an error text, empty on success.
    const QString noServer = m_xvfb.start();
    QVERIFY2(noServer.isEmpty(), qPrintable(noServer));
    m_env = m_xvfb.environment(m_env);
}

void TestMaps::cleanupTestCase()
{
    m_xvfb.stop();
}

QString TestMaps::windowOf(QProcess &panel)
{
    QElapsedTimer since;
    since.start();
    // Stops when the bound passes or the panel exits, so a panel that dies gives an empty result
    // without waiting out the bound.
    while (since.elapsed() < WaitMs && panel.state() == QProcess::Running) {
        QProcess search;
        search.setProcessEnvironment(m_env);
        // Only visible windows of this process whose name matches the title.
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(panel.processId()),
                      QStringLiteral("--name"), Title});
        search.waitForFinished(WaitMs);
        const QString window =
            QString::fromLatin1(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
        if (!window.isEmpty())
            return window;
        QTest::qWait(50);
    }
    return {};
}

void TestMaps::mapsAfterStart_data()
{
    QTest::addColumn<QString>("com1"); // "pty" for a pseudo-terminal, "server" for tcp://
    QTest::addColumn<QString>("com2");
    QTest::addColumn<bool>("network");
    // The local row uses FarEnd's pseudo-terminal and a fixed device path; either port naming the
    // server should bring in the network.
    QTest::newRow("local device") << "pty"
                                  << "/dev/ttyS1" << false;
    QTest::newRow("server on COM1") << "server"
                                    << "/dev/ttyS1" << true;
    QTest::newRow("server on COM2") << "pty"
                                    << "server" << true;
}

void TestMaps::mapsAfterStart()
{
    if (!m_noX.isEmpty())
        QSKIP(qPrintable(m_noX));
    QFETCH(QString, com1);
    QFETCH(QString, com2);
    QFETCH(bool, network);

    FarEnd line;
    QVERIFY(!line.device.isEmpty());
    QTcpServer server; // raw TCP: the kernel takes the connection, nothing need answer
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
    const auto device = [&](const QString &kind) {
        // Any other kind is passed on as a literal device path.
        return kind == u"pty" ? line.device : kind == u"server" ? url : kind;
    };

    QProcess panel;
    panel.setProcessEnvironment(m_env);
    panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    panel.start(QStringLiteral(VX62_CONTROL_PATH),
                {QStringLiteral("--com1"), device(com1), QStringLiteral("--com2"), device(com2)});
    QVERIFY2(panel.waitForStarted(WaitMs), qPrintable(panel.errorString()));
    const QString window = windowOf(panel);
    // The map is read while the panel still runs, right after its window appears.
    QFile mapsFile(QStringLiteral("/proc/%1/maps").arg(panel.processId()));
    const bool read = mapsFile.open(QIODevice::ReadOnly);
    const QByteArray maps = read ? mapsFile.readAll() : QByteArray();
    // The panel is stopped before the checks, so a failing check leaves no process behind.
    panel.terminate();
    if (!panel.waitForFinished(WaitMs))
        panel.kill();
    QVERIFY2(!window.isEmpty(), "the panel's window never showed");
    QVERIFY(read);

    const QSet<QString> objects = sharedObjects(maps);
    qInfo("%lld shared objects mapped", qlonglong(objects.size()));
    const auto mapped = [&](const QString &piece) {
        return std::any_of(objects.begin(), objects.end(),
                           [&](const QString &path) { return path.contains(piece); });
    };
    // Qt SVG must not be mapped in any row.
    QVERIFY2(!mapped(QStringLiteral("libQt6Svg")), "Qt SVG is mapped");
    for (const QString &piece : NetworkPieces)
        QVERIFY2(mapped(piece) == network,
                 qPrintable(QStringLiteral("%1 is %2mapped").arg(piece, network ? "not " : "")));
}

// The panel copied where the transport is not: a server named is an error at start, in words
// that name the file, and no crash.
void TestMaps::missingTransportIsAStartUpError()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Copying only the executable leaves it in a directory without the transport library beside
    // it.
    const QString program = dir.filePath(QStringLiteral("vx62-control"));
    QVERIFY(QFile::copy(QStringLiteral(VX62_CONTROL_PATH), program));
    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen, so no display is needed; the run should end at start-up.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    panel.setProcessEnvironment(env);
    panel.start(program, {QStringLiteral("--com1"), QStringLiteral("tcp://127.0.0.1:9"),
                          QStringLiteral("--com2"), QStringLiteral("/dev/null")});
    QVERIFY(panel.waitForFinished(WaitMs));
    // A normal exit with code 1 rather than a crash, and the message names the library path in the
    // copy's directory.
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(panel.readAllStandardError());
    QVERIFY2(said.contains(QDir(dir.path()).filePath(QStringLiteral("vx62-network.so"))),
             qPrintable(said));
}

QTEST_GUILESS_MAIN(TestMaps)
#include "test_maps.moc"
