// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the panel says when the window system does not start: the cause in one line, then
// every message Qt gave on the way.

#include "app/start_messages.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vx62;

// Lets QTest::addColumn and QFETCH carry a list of held messages as one column of the data table.
Q_DECLARE_METATYPE(QList<vx62::HeldMessage>)

namespace {

// Milliseconds, used both as the wait for the child process and as the cap on the polling loop
// below.
constexpr int Bound = 10'000;

// A display whose server takes each connection and closes it before the setup is done, as
// an X server does to a connection caught in its reset. Abstract socket, where libxcb looks
// first on Linux: no file is left anywhere.
struct DroppingDisplay
{
    // Ends with number set to the display that got bound, because the return happens before the
    // loop's increment; if socket() failed or every number from the start to 6999 was taken,
    // number is left at -1.
    DroppingDisplay()
    {
        // Non-blocking, so accept4 in dropWaiting returns -1 once no client is waiting instead of
        // blocking the test.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The start depends on the process id so parallel runs tend to pick different displays,
        // e.g. pid 12345 gives 6345, then 6346 and up if bind fails.
        for (number = 6000 + ::getpid() % 1000; number < 7000 && listener >= 0; ++number) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
            // sun_path[0] stays zero from the value-initialisation above, which is what makes the
            // name abstract; the path goes in after that byte.
            std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
            // The length counts the leading zero byte and the path, with no trailing terminator,
            // since abstract names are matched by exact length.
            const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
                ::listen(listener, 8) == 0)
                return;
        }
        number = -1;
    }
    ~DroppingDisplay()
    {
        if (listener >= 0)
            ::close(listener);
    }
    // Accepts and closes every connection already queued, counting each one, and returns as soon
    // as the queue is empty.
    void dropWaiting()
    {
        for (int client; (client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(client);
            ++dropped;
        }
    }
    int listener = -1;
    int number = -1;
    int dropped = 0;
};

// Passed as the fallback text; the empty-list row expects only its part before the blank line.
const QString Fatal = QStringLiteral(
    "This application failed to start because no Qt platform plugin could be initialized. "
    "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: "
    "offscreen, xcb.");
const QString NotLoaded = QStringLiteral(
    "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.");

} // namespace

class TestStartMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whyNoWindowSystem_data()
    {
        QTest::addColumn<QList<HeldMessage>>("held");
        QTest::addColumn<QString>("why");
        const HeldMessage loader{QtWarningMsg, QStringLiteral("qt.qpa.plugin"), NotLoaded};
        // The plugin's own message wins over the loader's later summary.
        QTest::newRow("the plugin's cause before the loader's summary")
            << QList<HeldMessage>{{QtWarningMsg, QStringLiteral("qt.qpa.xcb"),
                                   QStringLiteral("could not connect to display :1")},
                                  loader}
            << "could not connect to display :1";
        // The debug message is skipped, and of the critical one only the first line is kept.
        QTest::newRow("the last of the plugin's words")
            << QList<HeldMessage>{{QtWarningMsg, QStringLiteral("qt.qpa.xcb"),
                                   QStringLiteral("XKeyboard extension not present")},
                                  {QtCriticalMsg, QStringLiteral("qt.qpa.xcb"),
                                   QStringLiteral("could not connect to display :1\nmore")},
                                  {QtDebugMsg, QStringLiteral("qt.qpa.xcb"), QStringLiteral("x")},
                                  loader}
            << "could not connect to display :1";
        QTest::newRow("only the loader spoke") << QList<HeldMessage>{loader} << NotLoaded;
        // With nothing held, the answer is the fallback cut at its first blank line.
        QTest::newRow("nothing held") << QList<HeldMessage>{}
                                      << "This application failed to start because no Qt "
                                         "platform plugin could be initialized. Reinstalling "
                                         "the application may fix this problem.";
    }
    void whyNoWindowSystem()
    {
        QFETCH(QList<HeldMessage>, held);
        QFETCH(QString, why);
        QCOMPARE(vx62::whyNoWindowSystem(held, Fatal), why);
    }

    // An X display nobody serves, as on a server that refused the connection.
    void theProgramNamesTheCauseThenEveryMessage()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9876"));
        // Leaves the child only the X display named above to try.
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VX62_CONTROL_PATH),
                      {QStringLiteral("--com1"), QStringLiteral("/dev/null")});
        QVERIFY(program.waitForFinished(Bound));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        // Empty parts are dropped, so blank lines in the child's output do not count as messages.
        const QStringList lines =
            QString::fromUtf8(program.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        const QString summary =
            QStringLiteral("vx62-control: cannot start the window system: could not connect "
                           "to display :9876");
        QVERIFY2(lines.contains(summary), qPrintable(lines.join(u'\n')));
        // Everything after the one-line cause, where every held message is expected to be repeated
        // with its category as a prefix.
        const QStringList after = lines.mid(lines.indexOf(summary) + 1);
        QVERIFY2(after.contains(QStringLiteral("qt.qpa.xcb: could not connect to display :9876")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(after.contains(QStringLiteral("qt.qpa.plugin: ") + NotLoaded),
                 qPrintable(lines.join(u'\n')));
    }

    // A connection dropped while it is being set up is tried once more, and only once.
    void aDroppedConnectionIsTriedOnceMore()
    {
        DroppingDisplay display;
        // Fails here when no abstract display could be bound, rather than running the child
        // against nothing.
        QVERIFY(display.number > 0);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display.number));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VX62_CONTROL_PATH),
                      {QStringLiteral("--com1"), QStringLiteral("/dev/null")});
        QVERIFY(program.waitForStarted(Bound));
        QElapsedTimer waited;
        waited.start();
        // Polls every 10 ms, draining the listener while the child runs, so each connection is
        // closed as it arrives, and gives up after Bound.
        while (!program.waitForFinished(10) && waited.elapsed() < Bound)
            display.dropWaiting();
        // Catches a connection made just before the child exited, which the loop would otherwise
        // miss.
        display.dropWaiting();
        QCOMPARE(program.state(), QProcess::NotRunning);
        QCOMPARE(program.exitCode(), 1);
        // One first try plus exactly one retry.
        QCOMPARE(display.dropped, 2);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // The program's prefix appears once, so the cause is reported for the final failure only,
        // not once per attempt.
        QCOMPARE(err.count(QStringLiteral("vx62-control: ")), 1);
        QVERIFY2(err.startsWith(QStringLiteral("vx62-control: cannot start the window system: "
                                               "could not connect to display :%1\n")
                                    .arg(display.number)),
                 qPrintable(err));
    }
};

QTEST_MAIN(TestStartMessages)
#include "test_start_messages.moc"
