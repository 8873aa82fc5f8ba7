// What the panel says when the window system does not start: the cause in one line, then
// every message Qt gave on the way.

#include "app/start_messages.h"

#include <QProcess>
#include <QTest>

using namespace vx62;

Q_DECLARE_METATYPE(QList<vx62::HeldMessage>)

namespace {

constexpr int Bound = 10'000;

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
        QTest::newRow("the plugin's cause before the loader's summary")
            << QList<HeldMessage>{{QtWarningMsg, QStringLiteral("qt.qpa.xcb"),
                                   QStringLiteral("could not connect to display :1")},
                                  loader}
            << "could not connect to display :1";
        QTest::newRow("the last of the plugin's words")
            << QList<HeldMessage>{{QtWarningMsg, QStringLiteral("qt.qpa.xcb"),
                                   QStringLiteral("XKeyboard extension not present")},
                                  {QtCriticalMsg, QStringLiteral("qt.qpa.xcb"),
                                   QStringLiteral("could not connect to display :1\nmore")},
                                  {QtDebugMsg, QStringLiteral("qt.qpa.xcb"), QStringLiteral("x")},
                                  loader}
            << "could not connect to display :1";
        QTest::newRow("only the loader spoke") << QList<HeldMessage>{loader} << NotLoaded;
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
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VX62_CONTROL_PATH),
                      {QStringLiteral("--com1"), QStringLiteral("/dev/null")});
        QVERIFY(program.waitForFinished(Bound));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QStringList lines =
            QString::fromUtf8(program.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        const QString summary =
            QStringLiteral("vx62-control: cannot start the window system: could not connect "
                           "to display :9876");
        QVERIFY2(lines.contains(summary), qPrintable(lines.join(u'\n')));
        const QStringList after = lines.mid(lines.indexOf(summary) + 1);
        QVERIFY2(after.contains(QStringLiteral("qt.qpa.xcb: could not connect to display :9876")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(after.contains(QStringLiteral("qt.qpa.plugin: ") + NotLoaded),
                 qPrintable(lines.join(u'\n')));
    }
};

QTEST_MAIN(TestStartMessages)
#include "test_start_messages.moc"
