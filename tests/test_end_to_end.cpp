// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The real panel against vx62-sim on a pseudo-terminal, in real time: Form1 in this process on
// the QSerialPort control, and the vx62-control program itself. Every wait is for a condition
// with a generous bound.
//
// The display clear empties the lines a second after a send, so the tests do not look at the
// labels at some later moment: each reception is recorded as it is handled (what the RXD and
// STATUS lines then show), and each send as it leaves (the TXD line).

#include "engine/serial/qt_serial_control.h"
#include "panel/form1.h"
#include "window/layout.h"
#include "window/message_boxes.h"

#include "control_process.h"
#include "cpu_time.h"
#include "sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using vx62::test::cpuMillis;

namespace {

constexpr int Bound = 5000; // ms; generous, only reached when something is wrong

const QString NoDevice = QStringLiteral("/nonexistent-com2");

using Sim = vx62::test::LoggedSim;

struct Reception
{
    QString rxd;
    QString status;
};

// A started Form1 on the real serial control, its COM1 the simulator's device.
struct Panel
{
    explicit Panel(const QStringList &simArguments)
        : sim(simArguments), serial(sim.device(), NoDevice)
    {
        vx62::registerFontSubstitutions();
        form = std::make_unique<vx62::Form1>(scheduler, serial, boxes);
        // Connected after the panel's own handler, so this sees what the reception left on
        // the lines (shown at once, or at the end of the display frame).
        QObject::connect(&serial, &vx62::SerialControl::OnComm, form.get(), [this] {
            if (serial.CommEvent() == vx62::comEvReceive)
                receptions.append({form->rxdLine(), form->statusLine()});
        });
        started = !sim.device().isEmpty() && form->start();
    }

    QLabel *label(const char *name) const { return form->findChild<QLabel *>(name); }
    QPushButton *button(const char *name) const { return form->findChild<QPushButton *>(name); }
    // What the line shows, or shows as soon as the window reveals it.
    QString txd() const { return form->caption(label("Label11")); }
    QString rxd() const { return form->caption(label("Label12")); }
    QString status() const { return form->caption(label("Label22")); }

    bool timersStopped() const
    {
        return !form->Timer1.Enabled() && !form->Timer2.Enabled() && !form->Timer3.Enabled() &&
               !form->Timer4.Enabled();
    }

    // Clicks `name` once the last reply watch is over (a reply that came during it would
    // otherwise be shown with this one) and records the TXD line the send left.
    bool click(const char *name)
    {
        if (!QTest::qWaitFor([this] { return !form->Timer2.Enabled(); }, Bound))
            return false;
        mark = receptions.size();
        QTest::mouseClick(button(name), Qt::LeftButton);
        sentTxd = txd();
        return true;
    }

    // The receptions since the last click, once one of them holds a whole reply (ending in
    // CR); empty if none came within the bound.
    QList<Reception> reply()
    {
        const auto complete = [this] {
            for (qsizetype i = mark; i < receptions.size(); ++i)
                if (receptions[i].rxd.endsWith(QStringLiteral("CR ")))
                    return true;
            return false;
        };
        if (!QTest::qWaitFor(complete, Bound))
            return {};
        return receptions.mid(mark);
    }

    // What the STATUS line showed when the reply to a click on `name` was complete.
    QString ask(const char *name)
    {
        if (!click(name))
            return QStringLiteral("(the last reply watch never ended)");
        const QList<Reception> got = reply();
        return got.isEmpty() ? QStringLiteral("(no reply)") : got.constLast().status;
    }

    Sim sim;
    vx62::QtScheduler scheduler;
    vx62::QtSerialControl serial;
    vx62::RecordingMessageBoxes boxes;
    std::unique_ptr<vx62::Form1> form;
    QList<Reception> receptions;
    qsizetype mark = 0;
    QString sentTxd;
    bool started = false;
};

QProcessEnvironment environment(const QString &platform, const QString &display = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

// The vx62-control program.
class Program
{
public:
    Program(const QStringList &arguments, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VX62_CONTROL_PATH), arguments);
        m_process.waitForStarted(Bound);
    }
    ~Program() { endProcess(m_process, Bound); }
    QProcess &process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // For a failure message: whether it still runs, and what it said.
    QByteArray report()
    {
        m_output += m_process.readAll();
        return (running()
                    ? QByteArray("running; output: ")
                    : "ended with " + QByteArray::number(m_process.exitCode()) + "; output: ") +
               m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A virtual X server on a free display, for what the offscreen platform cannot do: a modal
// box that someone must close, and mouse and keyboard input from outside the program.
class VirtualX
{
public:
    VirtualX()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return;
        // Xvfb picks a free display and writes its number once it accepts clients. No reset
        // when the last client leaves: a reset refuses whoever connects just then.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QElapsedTimer timer;
        timer.start();
        while (!m_server.canReadLine() && timer.elapsed() < Bound &&
               m_server.state() != QProcess::NotRunning)
            m_server.waitForReadyRead(100);
        if (m_server.canReadLine())
            m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
    }
    ~VirtualX() { stop(); }
    bool available() const { return !m_display.isEmpty(); }
    const QString &display() const { return m_display; }

    // Runs xdotool to its end; whether it succeeded, and its output.
    bool xdotool(const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment(QStringLiteral("xcb"), m_display));
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(Bound) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
        return true;
    }

    // The shown windows titled like the panel.
    QStringList panelWindows() const
    {
        QString found; // xdotool fails when it finds none
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^NAVO ")},
                &found);
        return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QRect geometry(const QString &window) const
    {
        QRect r;
        QString shell;
        if (!xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window},
                     &shell))
            return r;
        for (const QString &line : shell.split(QLatin1Char('\n'))) {
            const int value = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QLatin1String("X=")))
                r.moveLeft(value);
            else if (line.startsWith(QLatin1String("Y=")))
                r.moveTop(value);
            else if (line.startsWith(QLatin1String("WIDTH=")))
                r.setWidth(value);
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                r.setHeight(value);
        }
        return r;
    }

    // Clicks the middle of a control given in twips from the window's client origin.
    bool click(const QRect &window, int left, int top, int width, int height) const
    {
        const int x = window.x() + vx62::toPixels(left + width / 2);
        const int y = window.y() + vx62::toPixels(top + height / 2);
        return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                        QStringLiteral("click"), QStringLiteral("1")});
    }

private:
    void stop()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(Bound))
                m_server.kill();
            m_server.waitForFinished(Bound);
        }
    }

    QProcess m_server;
    QString m_display;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void powerOnCountsDownThenIsOn()
    {
        Panel p({QStringLiteral("--countdown"), QStringLiteral("1500")});
        QVERIFY(p.started);

        QVERIFY(p.click("Command17"));
        QCOMPARE(p.sentTxd, QStringLiteral(" C 0 0 CR "));
        const QList<Reception> ack = p.reply();
        QVERIFY(!ack.isEmpty());
        QCOMPARE(ack.constLast().rxd, QStringLiteral(" ACK CR "));

        QCOMPARE(p.ask("Command44"), QStringLiteral(" Count down"));
        QCOMPARE(p.sentTxd, QStringLiteral(" C R 0 CR "));

        QElapsedTimer timer;
        timer.start();
        QString status;
        while (status != QLatin1String(" Power ON") && timer.elapsed() < Bound) {
            status = p.ask("Command44");
            QVERIFY2(status == QLatin1String(" Count down") || status == QLatin1String(" Power ON"),
                     qPrintable(status));
        }
        QCOMPARE(status, QStringLiteral(" Power ON"));
        QVERIFY(p.boxes.texts.isEmpty());
    }

    void queryButtonsDecode_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("txd");
        QTest::addColumn<QString>("status");

        const QStringList on{QStringLiteral("--countdown"), QStringLiteral("0")};
        QTest::newRow("MODE") << on << "Command45"
                              << " C R 1 CR "
                              << " Computer ";
        QTest::newRow("L-TIME") << on << "Command46"
                                << " C R 3 CR "
                                << " 0 0 0 0 0 CR  Hour Use";
        QTest::newRow("SETTING") << on << "Command47"
                                 << " C R 4 CR "
                                 << " Normally";
        QTest::newRow("SETTING reversed")
            << on + QStringList{QStringLiteral("--reversal"), QStringLiteral("both")} << "Command47"
            << " C R 4 CR "
            << " Top/Bottom , Left/Right reversal";
        QTest::newRow("TEMP") << on << "Command54"
                              << " C R 6 CR "
                              << "  S1=   3 5 . 5 C  ,   S2=  4 1 . 0 C";
        QTest::newRow("TEMP overheated")
            << on + QStringList{QStringLiteral("--temperature-warning")} << "Command54"
            << " C R 6 CR "
            << "  S1=   6 8 . 5 C  ,   S2=  7 4 . 0 C";
        QTest::newRow("STATUS overheated")
            << on + QStringList{QStringLiteral("--temperature-warning")} << "Command44"
            << " C R 0 CR "
            << " Temperature Warning";
    }
    void queryButtonsDecode()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, button);
        QFETCH(QString, txd);
        QFETCH(QString, status);

        Panel p(simArguments);
        QVERIFY(p.started);
        QVERIFY(p.click("Command17"));
        QVERIFY(!p.reply().isEmpty());
        QVERIFY(p.sim.received(QStringLiteral("C00<CR>")));

        QCOMPARE(p.ask(qPrintable(button)), status);
        QCOMPARE(p.sentTxd, txd);
    }

    void manualCommandLine_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("txd");
        QTest::addColumn<QString>("rxd");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint16>("pressure");

        QTest::newRow("CR PRESSURE") << QStringList{} << "CR PRESSURE"
                                     << " C R   P R E S S U R E CR "
                                     << " 8 5 3 CR "
                                     << "1013 hPa" << qint16(1013);
        QTest::newRow("CR PRESSURE, reading 512")
            << QStringList{QStringLiteral("--pressure"), QStringLiteral("512")} << "CR PRESSURE"
            << " C R   P R E S S U R E CR "
            << " 5 1 2 CR "
            << "650 hPa" << qint16(650);
        QTest::newRow("CR9") << QStringList{} << "CR9"
                             << " C R 9 CR "
                             << " V X 6 2 - S I M   1 . 4 0 CR "
                             << " V X 6 2 - S I M   1 . 4 0 CR " << qint16(0);
        QTest::newRow("CRA in stand-by") << QStringList{} << "CRA"
                                         << " C R A CR "
                                         << " F F CR "
                                         << " Stand by" << qint16(0);
        QTest::newRow("CR7") << QStringList{} << "CR7"
                             << " C R 7 CR "
                             << " 0 0 CR "
                             << " All OFF : 2 Lamp mode" << qint16(0);
        // Not a query as typed: the projector refuses it and the STATUS line stays empty.
        QTest::newRow("cr0") << QStringList{} << "cr0"
                             << " c r 0 CR "
                             << " ? CR "
                             << "" << qint16(0);
    }
    void manualCommandLine()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, typed);
        QFETCH(QString, txd);
        QFETCH(QString, rxd);
        QFETCH(QString, status);
        QFETCH(qint16, pressure);

        Panel p(simArguments);
        QVERIFY(p.started);
        QTest::keyClick(p.form.get(), Qt::Key_K, Qt::AltModifier);
        QCOMPARE(p.form->windowHeight(), vx62::DataViewHeight);
        QTest::mouseDClick(p.form->findChild<QWidget *>(QStringLiteral("Image1")), Qt::LeftButton);
        QCOMPARE(p.form->windowHeight(), vx62::CommandLineHeight);
        auto *text1 = p.form->findChild<QLineEdit *>(QStringLiteral("Text1"));
        QTest::keyClicks(text1, typed);

        QVERIFY(p.click("Command95"));
        QCOMPARE(p.sentTxd, txd);
        const QList<Reception> got = p.reply();
        QVERIFY(!got.isEmpty());
        QCOMPARE(got.constLast().rxd, rxd);
        QCOMPARE(got.constLast().status, status);
        QCOMPARE(p.form->state().PressureHpa, pressure);
        QCOMPARE(text1->text(), typed);
        QVERIFY(p.sim.received(typed + QStringLiteral("<CR>")));
    }

    void missingReplyIsMarked_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("lateStatus");

        QTest::newRow("silent") << QStringList{QStringLiteral("--silent")} << QString();
        // Later than the 500 ms reply watch, sooner than the display clear at 1000 ms.
        QTest::newRow("late") << QStringList{QStringLiteral("--delay"), QStringLiteral("700")}
                              << QStringLiteral(" Stand by");
    }
    void missingReplyIsMarked()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, lateStatus);

        Panel p(simArguments);
        QVERIFY(p.started);
        QVERIFY(p.click("Command44"));
        QCOMPARE(p.sentTxd, QStringLiteral(" C R 0 CR "));
        // Shown from the end of the reply watch until the display clear or the late reply;
        // looked for often.
        QVERIFY(QTest::qWaitFor([&p] { return p.rxd() == QLatin1String(" X X X X"); }, Bound));
        QCOMPARE(p.status(), QString());
        QVERIFY(p.receptions.isEmpty());

        if (lateStatus.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(p.timersStopped(), Bound);
            QVERIFY(p.receptions.isEmpty());
            QCOMPARE(p.txd(), QString());
            QCOMPARE(p.rxd(), QString());
            QCOMPARE(p.status(), QString());
        } else {
            // The reply still comes, after the watch: shown and decoded on its own.
            const QList<Reception> got = p.reply();
            QVERIFY(!got.isEmpty());
            QCOMPARE(got.constLast().rxd, QStringLiteral(" 8 0 CR "));
            QCOMPARE(got.constLast().status, lateStatus);
            QTRY_VERIFY_WITH_TIMEOUT(p.timersStopped(), Bound);
        }
    }

    void replyInPieces_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("rxd");
        QTest::addColumn<QString>("status");

        QTest::newRow("STATUS") << "Command44"
                                << " 8 0 CR "
                                << " Stand by";
        QTest::newRow("L-TIME") << "Command46"
                                << " 0 0 0 0 0 CR "
                                << " 0 0 0 0 0 CR  Hour Use";
    }
    void replyInPieces()
    {
        QFETCH(QString, button);
        QFETCH(QString, rxd);
        QFETCH(QString, status);

        Panel p({QStringLiteral("--pieces")});
        QVERIFY(p.started);
        // Under a sanitizer the first exchange after start-up can be slow enough to read the
        // pieces as one reception; the second one shows them apart.
        QVERIFY(p.click(qPrintable(button)));
        QVERIFY(!p.reply().isEmpty());
        QVERIFY(p.click(qPrintable(button)));
        const QList<Reception> got = p.reply();
        QVERIFY(!got.isEmpty());
        // The pieces come 20 ms apart: each one is a reception of its own, and each shows the
        // whole reply so far.
        QVERIFY2(got.size() >= 2, qPrintable(QString::number(got.size())));
        for (const Reception &r : got)
            QVERIFY2(rxd.startsWith(r.rxd), qPrintable(r.rxd));
        QCOMPARE(got.constLast().rxd, rxd);
        QCOMPARE(got.constLast().status, status);
    }

    void hangUpLeavesPanelRunning()
    {
        Panel p({QStringLiteral("--hangup-after"), QStringLiteral("1")});
        QVERIFY(p.started);
        QCOMPARE(p.ask("Command44"), QStringLiteral(" Stand by"));

        QTRY_COMPARE_WITH_TIMEOUT(p.sim.process().state(), QProcess::NotRunning, Bound);
        QCOMPARE(p.sim.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!p.serial.PortOpen(), Bound);
        QTRY_COMPARE_WITH_TIMEOUT(p.serial.CommEvent(), qint16(vx62::comEventHangUp), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(p.timersStopped(), Bound);
        QCOMPARE(p.status(), QString());

        // A send on the closed port: the reason on the STATUS line, nothing sent, no watch.
        QVERIFY(p.click("Command45"));
        QCOMPARE(p.txd(), QString());
        QVERIFY2(p.status().contains(p.sim.device()), qPrintable(p.status()));
        QVERIFY(p.timersStopped());
        QCOMPARE(p.form->state().AwaitReply, quint8(0));
        QVERIFY(p.boxes.texts.isEmpty());
        QVERIFY(p.form->isVisible());

        // Nothing keeps polling the vanished device.
        const qint64 before = cpuMillis();
        QElapsedTimer window;
        window.start();
        QTest::qWait(1000);
        const qint64 used = cpuMillis() - before;
        QVERIFY2(used * 4 < window.elapsed(),
                 qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(used).arg(window.elapsed())));
        QVERIFY(p.timersStopped());
        QCOMPARE(p.txd(), QString());
        QVERIFY(p.form->isVisible());
    }

    void programOpensPortAndWaits()
    {
        Sim sim({});
        QVERIFY(!sim.device().isEmpty());
        Program panel({QStringLiteral("--com1"), sim.device(), QStringLiteral("--com2"), NoDevice},
                      environment(QStringLiteral("offscreen")));
        QVERIFY(panel.running());
        QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(panel.process().processId(), sim.device()), Bound);
        // Start-up sends nothing, and the panel then waits for the operator: it neither ends
        // nor writes while we watch for a while.
        QTest::qWait(500);
        QVERIFY(panel.running());
        QVERIFY(holdsOpen(panel.process().processId(), sim.device()));
        QVERIFY2(!sim.received(QString()), qPrintable(sim.log()));
    }

    void programWithoutPortEndsAfterBox()
    {
        VirtualX x;
        if (!x.available())
            QSKIP("needs Xvfb and xdotool: the start-up box is modal and must be closed");
        Program panel({QStringLiteral("--com1"), QStringLiteral("/nonexistent-com1"),
                       QStringLiteral("--com2"), NoDevice},
                      environment(QStringLiteral("xcb"), x.display()));
        QStringList windows;
        QTRY_VERIFY2_WITH_TIMEOUT(!(windows = x.panelWindows()).isEmpty(), panel.report(), Bound);
        // One window with the panel's title, and it is the box, not the panel.
        QCOMPARE(windows.size(), 1);
        QVERIFY(x.geometry(windows.constFirst()).width() != vx62::toPixels(vx62::ClientWidth));
        QVERIFY(panel.running());

        QVERIFY(x.xdotool(
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.constFirst()}));
        QVERIFY(x.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), Bound);
        QCOMPARE(panel.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.process().exitCode(), 1);
    }

    void programTakesClicksAndKeys()
    {
        VirtualX x;
        if (!x.available())
            QSKIP("needs Xvfb and xdotool");
        Sim sim({});
        QVERIFY(!sim.device().isEmpty());
        Program panel({QStringLiteral("--com1"), sim.device(), QStringLiteral("--com2"), NoDevice},
                      environment(QStringLiteral("xcb"), x.display()));
        QStringList windows;
        QTRY_VERIFY2_WITH_TIMEOUT(!(windows = x.panelWindows()).isEmpty(), panel.report(), Bound);
        const QString window = windows.constFirst();
        const QRect compact = x.geometry(window);
        QCOMPARE(compact.width(), vx62::toPixels(vx62::ClientWidth));
        QCOMPARE(compact.height(),
                 vx62::toPixels(vx62::CompactHeight - vx62::TitleAndBorderHeight));

        // POWER "ON": Frame1 at 120,360, the button inside it at 120,600, 615 x 300.
        QVERIFY(x.click(compact, 120 + 120, 360 + 600, 615, 300));
        QTRY_VERIFY_WITH_TIMEOUT(sim.received(QStringLiteral("C00<CR>")), Bound);

        QVERIFY(x.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        QVERIFY(x.xdotool({QStringLiteral("key"), QStringLiteral("alt+k")}));
        QTRY_COMPARE_WITH_TIMEOUT(x.geometry(window).height(),
                                  vx62::toPixels(vx62::DataViewHeight - vx62::TitleAndBorderHeight),
                                  Bound);

        // "STATUS", in sight now.
        QVERIFY(x.click(x.geometry(window), 6480, 5640, 975, 255));
        QTRY_VERIFY_WITH_TIMEOUT(sim.received(QStringLiteral("CR0<CR>")), Bound);
        QVERIFY(panel.running());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
