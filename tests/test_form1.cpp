// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The engine of the window: start-up, send and show, reply watch and display clear, port and
// speed selection, the settings frame, the receive path and "END".

#include "panel_fixture.h"

#include <QLineEdit>

#include <QRadioButton>
#include <QSignalSpy>

using namespace vx62;

class TestForm1 : public QObject
{
    Q_OBJECT

private:
    static bool hidden(const Panel &p, const char *name) { return p.control(name)->isHidden(); }

private Q_SLOTS:
    void stateRightAfterStartUp()
    {
        Panel p;
        const PanelState &s = p.state();
        QCOMPARE(s.PortSettings, QStringLiteral("19200,N,8,1"));
        QCOMPARE(s.CommandPrefix, QString());
        QCOMPARE(s.RepeatCode, 0);
        QCOMPARE(s.AwaitReply, 0);
        QCOMPARE(s.CursorPace, 0);
        QCOMPARE(s.RxBuffer.text(), QString());
        QCOMPARE(s.LastCommand, QString());
        QCOMPARE(s.PressureHpa, 0);
        QCOMPARE(s.DataViewOpen, 0);
        QCOMPARE(s.ManualCommand, QString());

        // Opened at step 11, closed and reopened by the COM1 selection.
        QVERIFY(p.serial.PortOpen());
        QCOMPARE(p.serial.CommPort(), 1);
        QCOMPARE(p.serial.opens, 2);
        QCOMPARE(p.serial.closes, 1);
        QCOMPARE(p.serial.lineSettings, QStringLiteral("19200,N,8,1"));

        QVERIFY(p.control<QRadioButton>("Option1")->isChecked());
        QVERIFY(p.control<QRadioButton>("Option9")->isChecked());
        QVERIFY(!p.control<QRadioButton>("Option2")->isChecked());
        QVERIFY(!p.control<QRadioButton>("Option10")->isChecked());
        QVERIFY(hidden(p, "Frame8"));
        QVERIFY(hidden(p, "Command34"));
        for (const Timer *t : {&p.form->Timer1, &p.form->Timer2, &p.form->Timer3, &p.form->Timer4})
            QVERIFY(!t->Enabled());
        QCOMPARE(p.form->Timer1.Interval(), 200);
        QCOMPARE(p.form->Timer2.Interval(), 500);
        QCOMPARE(p.form->Timer3.Interval(), 5000);
        QCOMPARE(p.form->Timer4.Interval(), 1000);
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(p.status(), QString());
        QCOMPARE(p.form->windowHeight(), CompactHeight);
        QVERIFY(p.serial.written.isEmpty());
        QVERIFY(p.boxes.texts.isEmpty());
    }

    void startUpFailureShowsABoxAndNeverTheWindow()
    {
        Panel p(false);
        p.serial.setPortAvailable(1, false);
        QVERIFY(!p.form->start());
        QCOMPARE(p.boxes.texts.size(), 1);
        QCOMPARE(p.boxes.titles.first(), WindowTitle);
        QVERIFY2(p.boxes.texts.first().contains(QStringLiteral("fake1")),
                 qPrintable(p.boxes.texts.first())); // names the device
        QVERIFY2(p.boxes.texts.first().contains(QStringLiteral("No such file or directory")),
                 qPrintable(p.boxes.texts.first())); // and the serial layer's description
        QVERIFY(!p.form->isVisible());
        QVERIFY(!p.serial.PortOpen());
    }

    // The reopening inside the COM1 selection fails: warned, port closed, window shown.
    void failedReopenAtStartUpStillShowsTheWindow()
    {
        Panel p(false);
        p.serial.opensAllowed = 1;
        QVERIFY(p.form->start());
        QVERIFY(p.form->isVisible());
        QCOMPARE(p.boxes.texts,
                 QStringList{QStringLiteral("Cannot open COM1 (fake1): Device or resource busy")});
        QVERIFY(!p.serial.PortOpen());
        QCOMPARE(p.serial.CommPort(), 2); // the fallback
        QVERIFY(p.control("Frame8")->isHidden());
    }

    void startShowsTheWindowWhenThePortOpens()
    {
        Panel p(false);
        QVERIFY(p.form->start());
        QVERIFY(p.form->isVisible());
        QVERIFY(p.boxes.texts.isEmpty());
    }

    // The exchange of the overview: "CR0", reply "00", watch at 500, clear at 1000.
    void oneExchangeFromSendToDisplayClear()
    {
        Panel p;
        p.click("Command44");
        QCOMPARE(p.takeWritten(), QByteArray("CR0\r"));
        QCOMPARE(p.txd(), QStringLiteral(" C R 0 CR "));
        QCOMPARE(p.state().AwaitReply, 1);
        QVERIFY(p.form->Timer2.Enabled());
        QVERIFY(p.form->Timer4.Enabled());

        p.advance(100);
        p.reply("00\r");
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
        QCOMPARE(p.state().AwaitReply, 0);
        QCOMPARE(p.state().RxBuffer.text(), QStringLiteral("00\r"));

        p.advance(400); // the watch ends: no marker, since a reply came
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.state().RxBuffer.text(), QString());
        QVERIFY(!p.form->Timer2.Enabled());

        p.advance(499);
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
        p.advance(1); // 1000 ms after the send
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(p.status(), QString());
        QVERIFY(!p.form->Timer4.Enabled());
    }

    void missingReplyIsMarkedAtTheEndOfTheWatch()
    {
        Panel p;
        p.click("Command17");
        p.advance(499);
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(p.state().AwaitReply, 1);
        p.advance(1);
        QCOMPARE(p.rxd(), QStringLiteral(" X X X X"));
        QCOMPARE(p.state().AwaitReply, 0);
        p.advance(500);
        QCOMPARE(p.rxd(), QString());
    }

    void lateReplyReplacesTheMarkerAndIsShownAgainAfterTheNextSend()
    {
        Panel p;
        p.click("Command44");
        p.advance(600);
        QCOMPARE(p.rxd(), QStringLiteral(" X X X X"));
        p.reply("80\r");
        QCOMPARE(p.rxd(), QStringLiteral(" 8 0 CR "));
        QCOMPARE(p.status(), QStringLiteral(" Stand by")); // decoded all the same
        p.advance(400);                                    // display clear
        QCOMPARE(p.rxd(), QString());

        // Still in RxBuffer until the next watch ends: shown ahead of the next reply.
        p.click("Command44");
        p.reply("00\r");
        QCOMPARE(p.rxd(), QStringLiteral(" 8 0 CR 0 0 CR "));
        // The stale text leads the line, so it decides the key.
        QCOMPARE(p.status(), QStringLiteral(" Stand by"));
    }

    void replyInPiecesIsShownAndDecodedAfterEachPiece()
    {
        Panel p;
        p.click("Command44");
        p.reply("0");
        QCOMPARE(p.rxd(), QStringLiteral(" 0 "));
        QCOMPARE(p.status(), QString()); // " 0 " matches no row
        p.reply("0\r");
        p.nextFrame(); // the second piece came within the first one's display frame
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
    }

    // Arrivals faster than the display frame repaint the lines once per frame, while the
    // buffer and the decoder take every arrival at once.
    void fastArrivalsShowOncePerFrame()
    {
        Panel p;
        p.form->Form_KeyDown(Qt::Key_K, Qt::AltModifier); // the lines in sight
        p.control<QLineEdit>("Text1")->setText(QStringLiteral("CR PRESSURE"));
        p.click("Command95");
        p.reply("5");
        QCOMPARE(p.rxd(), QStringLiteral(" 5 ")); // the first arrival shows at once
        QCOMPARE(p.status(), QStringLiteral("111 hPa"));

        p.reply("1");
        p.reply("2\r");
        QCOMPARE(p.state().RxBuffer.text(), QStringLiteral("512\r"));
        QCOMPARE(p.form->rxdLine(), QStringLiteral(" 5 1 2 CR "));
        QCOMPARE(p.state().PressureHpa, 650);
        QCOMPARE(p.rxd(), QStringLiteral(" 5 ")); // until the frame ends
        QCOMPARE(p.status(), QStringLiteral("111 hPa"));

        p.nextFrame();
        QCOMPARE(p.rxd(), QStringLiteral(" 5 1 2 CR "));
        QCOMPARE(p.status(), QStringLiteral("650 hPa"));

        // A frame with nothing new ends the pacing: the next arrival shows at once.
        p.nextFrame();
        p.reply("7");
        QCOMPARE(p.rxd(), QStringLiteral(" 5 1 2 CR 7 "));
    }

    // Below the window's edge the lines are not drawn and arrivals wait for no frame; the
    // buffer and the decoder still take each one at once, and opening the data view shows
    // the latest state at once.
    void linesOutOfSightShowTheLatestStateWhenRevealed()
    {
        Panel p;
        const auto drawn = [&](const char *name) { return p.control<QLabel>(name)->text(); };
        p.click("Command44");
        p.reply("0");
        p.reply("0");
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 "));
        p.reply("\r");
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
        QCOMPARE(p.txd(), QStringLiteral(" C R 0 CR "));
        for (const char *line : {"Label11", "Label12", "Label22"})
            QCOMPARE(drawn(line), QString());

        p.form->Form_KeyDown(Qt::Key_K, Qt::AltModifier);
        QCOMPARE(drawn("Label11"), QStringLiteral(" C R 0 CR "));
        QCOMPARE(drawn("Label12"), QStringLiteral(" 0 0 CR "));
        QCOMPARE(drawn("Label22"), QStringLiteral(" Power ON"));

        // Hidden again: the display clear reaches the lines when they are next revealed.
        p.click("Command34");
        QCOMPARE(p.form->windowHeight(), 5350);
        p.advance(1000);
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(drawn("Label12"), QStringLiteral(" 0 0 CR "));
        p.click("Command34"); // 6645: the lines are in sight
        for (const char *line : {"Label11", "Label12", "Label22"})
            QCOMPARE(drawn(line), QString());
    }

    // A hold with the lines out of sight draws nothing; revealed mid-hold, the TXD line shows
    // the command being repeated and the watch's marker.
    void holdOutOfSightDrawsNothing()
    {
        Panel p;
        p.press("Command48");
        p.release("Command48"); // the arrows now repeat every 5 ms, watch and clear at 5
        p.takeWritten();
        p.press("Command5");
        p.advance(102);
        QCOMPARE(p.takeWritten().count('\r'), 21);
        QCOMPARE(p.control<QLabel>("Label11")->text(), QString());
        QCOMPARE(p.control<QLabel>("Label12")->text(), QString());
        p.form->Form_KeyDown(Qt::Key_K, Qt::AltModifier);
        QCOMPARE(p.control<QLabel>("Label11")->text(), p.txd());
        QCOMPARE(p.control<QLabel>("Label12")->text(), p.rxd());
        p.advance(5);
        QCOMPARE(p.control<QLabel>("Label11")->text(), p.txd());
        QCOMPARE(p.control<QLabel>("Label12")->text(), p.rxd());
        p.release("Command5");
        QCOMPARE(p.control<QLabel>("Label11")->text(), QString());
    }

    // With the lines out of sight the reply watch and display clear of a held button wait for
    // the loop's next wake-up. Whatever happens next (an arrival, a send, the release, the
    // view opening) finds the state the ticks would have left on time.
    void deferredTicksLeaveWhatHappensNextUnchanged()
    {
        const auto run = [](bool deferring, QStringList &trace) {
            Panel p;
            p.clock.setDeferring(deferring);
            const auto record = [&] {
                trace << QString::fromLatin1(p.takeWritten()) + u'|' + p.txd() + u'|' + p.rxd() +
                             u'|' + p.status() + u'|' + QString::number(p.state().AwaitReply) +
                             u'|' + p.state().RxBuffer.text();
            };
            // Before every event, as the loop does.
            const auto event = [&](const auto &what) {
                p.clock.catchUp();
                what();
                record();
            };
            // 50 ms pace; the watch and clear run at 25 ms from the first count they begin
            // after the press (the press's own send begins them with the standing 500 and 1000).
            event([&] { p.press("Command15"); });
            p.advance(580);
            QCOMPARE(p.clock.isArmed(p.form->Timer2), deferring); // begun at 550, due at 575
            event([&] { p.reply("8"); });
            p.advance(40); // the send at 600 wakes the loop: the tick due at 575 comes first
            record();
            p.advance(450); // the first display clear, due at 1000
            record();
            event([&] { p.reply("0\r"); });
            event([&] { p.release("Command15"); });
            p.advance(2000);
            QVERIFY(!p.form->Timer4.Enabled()); // no deferred tick is left behind for good
            record();
            event([&] { p.form->Form_KeyDown(Qt::Key_K, Qt::AltModifier); });
            QVERIFY(!p.form->Timer2.deferrable()); // the lines are in sight
            event([&] { p.press("Command15"); });
            p.advance(580);
            record();
            event([&] { p.release("Command15"); });
        };
        QStringList onTime, deferred;
        run(false, onTime);
        run(true, deferred);
        QCOMPARE(deferred, onTime);
        // The arrival at 580 came after the watch due at 575 had emptied the buffer.
        QCOMPARE(onTime.at(2), QStringLiteral("C20\r| C 2 0 CR | 8 ||1|8"));
    }

    // A line written directly outdates what an arrival left waiting for the frame's end.
    void directWriteWinsOverAWaitingArrival()
    {
        Panel p;
        p.press("Command1");
        p.reply("0");
        p.reply("1"); // waits for the frame
        p.release("Command1");
        QCOMPARE(p.rxd(), QString());
        p.nextFrame();
        QCOMPARE(p.rxd(), QString());
    }

    void secondSendWithinOneWatchSharesItsTicks()
    {
        Panel p;
        p.click("Command17");
        p.advance(300);
        p.click("Command18");
        QCOMPARE(p.state().AwaitReply, 1);
        p.advance(200); // the one watch, counted from the first send
        QCOMPARE(p.rxd(), QStringLiteral(" X X X X"));
        QVERIFY(!p.form->Timer2.Enabled());
        p.advance(500);
        QCOMPARE(p.txd(), QString());
        p.advance(1000);
        QCOMPARE(p.rxd(), QString());
    }

    void replyToACommandThatIsNoQueryLeavesStatusAlone()
    {
        Panel p;
        p.click("Command44");
        p.reply("80\r");
        p.click("Command17"); // before the clear: LastCommand is now "C00"
        p.reply("00\r");
        QCOMPARE(p.status(), QStringLiteral(" Stand by"));
    }

    void receptionBeforeAnySendMatchesNoQuery()
    {
        Panel p;
        p.reply("00\r");
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.status(), QString());
        QCOMPARE(p.state().AwaitReply, 0);
    }

    void eventsOtherThanReceptionAreIgnored()
    {
        Panel p;
        p.click("Command44");
        p.serial.raiseOther(comEventFrame);
        QCoreApplication::processEvents();
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(p.state().AwaitReply, 1);
    }

    void rxBufferKeepsItsFirst32767Characters()
    {
        Panel p;
        const QByteArray noise(40000, 'A');
        p.reply(noise.left(30000));
        p.reply(noise.mid(30000));
        QCOMPARE(p.state().RxBuffer.text().size(), 32767);
        QCOMPARE(p.form->rxdLine().size(), 1 + 2 * 32767);
        QVERIFY(p.rxd().size() < p.form->rxdLine().size()); // the label shows what fits
        QVERIFY(p.form->rxdLine().startsWith(p.rxd()));
        p.form->Timer2_Timer(); // emptied: the next arrival is kept again
        p.reply("00\r");
        QCOMPARE(p.state().RxBuffer.text(), QStringLiteral("00\r"));
    }

    void receivedMarkupIsShownAsPlainText()
    {
        Panel p;
        p.reply("<b>");
        QCOMPARE(p.control<QLabel>("Label12")->textFormat(), Qt::PlainText);
        QCOMPARE(p.rxd(), QStringLiteral(" < b > "));
    }

    // A send the port refuses shows why on STATUS and starts nothing.
    void refusedSendShowsTheReasonAndStartsNoTimer()
    {
        Panel p;
        QVERIFY(p.serial.setPortOpen(false).isOk());
        p.click("Command17");
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.status(), QStringLiteral("COM1 (fake1) is not open"));
        QCOMPARE(p.state().AwaitReply, 0);
        QVERIFY(!p.form->Timer2.Enabled());
        QVERIFY(!p.form->Timer4.Enabled());
        QCOMPARE(p.state().LastCommand, QStringLiteral("C00\r"));
        QVERIFY(p.boxes.texts.isEmpty());
    }

    void failedCom2SelectionWarnsFallsBackAndLeavesThePortClosed()
    {
        Panel p;
        p.click("Command33");
        QVERIFY(!hidden(p, "Frame8"));
        p.serial.setPortAvailable(2, false);
        QTest::mouseClick(p.control<QRadioButton>("Option2"), Qt::LeftButton);

        QCOMPARE(p.boxes.texts, QStringList{QStringLiteral(
                                    "Cannot open COM2 (fake2): No such file or directory")});
        QCOMPARE(p.boxes.titles.first(), WindowTitle);
        QCOMPARE(p.serial.CommPort(), 1);
        QVERIFY(!p.serial.PortOpen());
        QVERIFY(p.control<QRadioButton>("Option2")->isChecked());
        QVERIFY(!hidden(p, "Frame8"));

        // COM1 after that: the port was closed when the selection began, so it stays closed.
        QTest::mouseClick(p.control<QRadioButton>("Option1"), Qt::LeftButton);
        QCOMPARE(p.boxes.texts.size(), 1);
        QCOMPARE(p.serial.CommPort(), 1);
        QVERIFY(!p.serial.PortOpen());
        QVERIFY(hidden(p, "Frame8"));

        // "END" still ends the program with the port already closed.
        QSignalSpy ended(p.form.get(), &Form1::programEnd);
        p.click("Command16");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
    }

    void successfulCom2SelectionReopensOnCom2()
    {
        Panel p;
        p.click("Command33");
        QTest::mouseClick(p.control<QRadioButton>("Option2"), Qt::LeftButton);
        QVERIFY(p.boxes.texts.isEmpty());
        QCOMPARE(p.serial.CommPort(), 2);
        QVERIFY(p.serial.PortOpen());
        QCOMPARE(p.serial.opens, 3);
        QVERIFY(hidden(p, "Frame8"));
        QVERIFY(p.form->Timer3.Enabled()); // a selection hides the frame, leaves the timer
    }

    void speedSelection_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("settings");
        QTest::newRow("9600") << "Option10"
                              << "9600,N,8,1";
        QTest::newRow("19200") << "Option9"
                               << "19200,N,8,1";
    }
    void speedSelection()
    {
        QFETCH(QString, option);
        QFETCH(QString, settings);
        Panel p;
        p.click("Command33");
        QTest::mouseClick(p.control<QRadioButton>("Option10"), Qt::LeftButton);
        QTest::mouseClick(p.control<QRadioButton>(qPrintable(option)), Qt::LeftButton);
        QCOMPARE(p.state().PortSettings, settings);
        QCOMPARE(p.serial.lineSettings, settings); // applied to the open port at once
        QVERIFY(p.serial.PortOpen());
        QCOMPARE(p.serial.CommPort(), 1);
        QVERIFY(hidden(p, "Frame8"));
    }

    void settingsFrameHidesItself5000msAfterCom()
    {
        Panel p;
        p.click("Command33");
        QVERIFY(!hidden(p, "Frame8"));
        p.advance(4999);
        QVERIFY(!hidden(p, "Frame8"));
        p.advance(1);
        QVERIFY(hidden(p, "Frame8"));
        QVERIFY(!p.form->Timer3.Enabled());

        // A second "COM" while the timer runs keeps the first count.
        p.click("Command33");
        p.advance(3000);
        p.click("Command33");
        p.advance(2000);
        QVERIFY(hidden(p, "Frame8"));
    }

    void endClosesThePortAndEndsWithStatusZero()
    {
        Panel p(false);
        QVERIFY(p.form->start());
        p.click("Command17"); // timers running
        QSignalSpy ended(p.form.get(), &Form1::programEnd);
        p.click("Command16");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        QVERIFY(!p.serial.PortOpen());
        QVERIFY(!p.form->isVisible());
        p.advance(10000); // no tick is handled after the end
        QCOMPARE(p.txd(), QStringLiteral(" C 0 0 CR "));
    }
};

QTEST_MAIN(TestForm1)
#include "test_form1.moc"
