// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The operating buttons: the 43 click buttons and the 13 press-and-hold buttons, pressed
// through the real window on virtual time, with a fake line behind it.

#include "panel_fixture.h"

#include "engine/buttons.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWindow>

#include <algorithm>
#include <set>
#include <string_view>

using namespace vx62;

namespace {

// The text the RXD line shows once the reply watch (Timer2) runs out with no reply. Tests step
// virtual time until it appears to find the exact moment the watch fired. It is spaced like txdOf
// output: a leading space and a space after each character.
const QString NoReply = QStringLiteral(" X X X X");

// Long enough for every exchange to end: the longest display clear is 5500 ms.
constexpr int Settle = 6000;

// Compares the given name with each click table entry through toQString. run() treats any name not
// found here as a hold button, so a name in neither table is pressed and released rather than
// clicked.
bool isClick(const QString &name)
{
    return std::ranges::any_of(clickButtons(),
                               [&](const ClickButton &b) { return toQString(b.name) == name; });
}

// How the TXD line shows a framed command of printable characters.
QString txdOf(const QByteArray &sent)
{
    // For example "C1E\r" becomes " C 1 E CR ", which is exactly what the tests compare against
    // the TXD line after a send.
    QString line = QStringLiteral(" ");
    // Each byte goes through QLatin1Char, so only Latin-1 bytes come out as themselves; a carriage
    // return is spelled CR.
    for (const char c : sent)
        line += c == '\r' ? QStringLiteral("CR ") : QString(QLatin1Char(c)) + u' ';
    return line;
}

// Clicks the click buttons and presses and at once releases the held ones, letting each
// exchange end before the next.
void run(Panel &p, const QStringList &steps)
{
    // Each step is followed by Settle, so its reply watch and display clear have ended before the
    // next step starts. The intervals a step writes stay in force, and the "before" lists of the
    // data rows rely on that.
    for (const QString &step : steps) {
        const QByteArray name = step.toLatin1();
        if (isClick(step)) {
            p.click(name.constData());
        } else {
            // A hold button pressed and at once released sends only the press's send, because its
            // first repeat tick would come one Timer1 interval later.
            p.press(name.constData());
            p.release(name.constData());
        }
        // Settle is 6000, so even the 5000 / 5500 pair left by a source button has run out before
        // the next step.
        p.advance(Settle);
    }
}

// The sends of one hold, each with its virtual time from the press.
struct Sends
{
    // Virtual time of each send, counted from the SendLog's construction. It runs parallel to
    // `what`: the same index is the same send.
    QList<int> at;
    QStringList what;
};

// Records sends by watching p.serial.outputs grow. m_seen starts at the size at construction, so
// outputs from earlier steps such as run() are ignored. Build it just before the press so that
// `at` counts from the press.
class SendLog
{
public:
    // m_t0 is the virtual clock at construction, so a send made by a press right after
    // construction is stamped 0.
    explicit SendLog(Panel &p) : m_p(p), m_seen(p.serial.outputs.size()), m_t0(now()) {}

    // Moves virtual time on 1 ms at a time, noting when each send went out.
    void advance(int ms)
    {
        // This first note() catches sends made since construction but before any time passes, such
        // as the press's immediate send at 0.
        note();
        // Stepping 1 ms at a time stamps each send with the exact tick that made it. One
        // p.advance(ms) would give every send in the span the end time.
        for (int i = 0; i < ms; ++i) {
            m_p.advance(1);
            note();
        }
    }
    void note()
    {
        // Each output not yet seen gets the current virtual time, less m_t0, and its text. Several
        // sends within one step share a time.
        for (; m_seen < m_p.serial.outputs.size(); ++m_seen) {
            sends.at.append(now() - m_t0);
            sends.what.append(m_p.serial.outputs.at(m_seen));
        }
    }

    Sends sends;

private:
    // The panel's virtual clock count, cast to int, in the same units that p.advance takes.
    int now() const { return static_cast<int>(m_p.clock.now().count()); }

    Panel &m_p;
    qsizetype m_seen;
    int m_t0;
};

// Tests that feed real window or keyboard events need the form shown and active. A failed QVERIFY
// here records the failure and returns from this helper only, so the caller carries on.
void showActive(Panel &p)
{
    // The qualified call picks QWidget's show rather than any show the form's own class declares.
    p.form->QWidget::show();
    QVERIFY(QTest::qWaitForWindowExposed(p.form.get()));
    p.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.form.get()));
}

// Mouse events through the window system's path, as a real pointer delivers them.
QPoint windowPos(Panel &p, const char *button)
{
    // Takes the centre of the named button, mapped into the form's coordinates, because the event
    // is posted to the form's window, not to the button.
    QWidget *w = p.control(button);
    return w->mapTo(p.form.get(), w->rect().center());
}

void windowPress(Panel &p, const char *button)
{
    // Posting to the QWindow sends the press through the application's window-level mouse
    // handling, as a real pointer's would. The lost-release tests depend on this path, with its
    // mouse grab.
    QTest::mousePress(p.form->windowHandle(), Qt::LeftButton, {}, windowPos(p, button));
}

} // namespace

// Each slot builds its own Panel, so no timer, interval or buffer carries over from one test to
// the next. The _data slots feed the rows of the slot of the same name.
class TestButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ---- the tables -------------------------------------------------------------------

    void tablesMatchTheLayout()
    {
        // The data rows below list one row per button, so these counts also guard against a row
        // missing there.
        QCOMPARE(clickButtons().size(), 43);
        QCOMPARE(holdButtons().size(), 13);

        // names and codes are shared by both loops. A name or code used by both a click and a hold
        // entry fails just as a repeat within one table would.
        std::set<std::string_view> names, codes;
        for (const ClickButton &b : clickButtons()) {
            const ControlSpec *row = findControl(b.name);
            QVERIFY2(row, b.name.data());
            QVERIFY2(row->kind == Kind::CommandButton, b.name.data());
            // insert().second is false for a duplicate; the failing name or code is printed as the
            // message.
            QVERIFY2(names.insert(b.name).second, b.name.data());
            QVERIFY2(codes.insert(b.code).second, b.code.data());
        }
        std::set<quint8> repeatCodes;
        for (const HoldButton &b : holdButtons()) {
            const ControlSpec *row = findControl(b.name);
            QVERIFY2(row, b.name.data());
            QVERIFY2(row->kind == Kind::CommandButton, b.name.data());
            QVERIFY2(names.insert(b.name).second, b.name.data());
            QVERIFY2(codes.insert(b.code).second, b.code.data());
            // Repeat codes must be unique among hold buttons, because holdButtonFor maps each one
            // back to a single entry.
            QVERIFY2(repeatCodes.insert(b.repeatCode).second, b.name.data());
            // The pointer compare checks that the lookup returns the very table entry, not just
            // one with the same fields.
            QCOMPARE(holdButtonFor(b.repeatCode), &b);
        }
        // 0 is the RepeatCode a release leaves, meaning nothing is held, so it must map to no
        // button.
        QCOMPARE(holdButtonFor(0), nullptr);

        // Every button of the layout does something: a click, a hold, or one of the five
        // buttons the window wires itself.
        const std::set<std::string_view> others{"Command16", "Command33", "Command34", "Command95",
                                                "Command96"};
        // Any CommandButton row of the layout found in neither table nor in `others` fails with
        // its name. A button could not be laid out yet do nothing.
        for (const ControlSpec &row : controlTable()) {
            if (row.kind == Kind::CommandButton)
                QVERIFY2(names.contains(row.name) || others.contains(row.name), row.name.data());
        }
    }

    // ---- click buttons ----------------------------------------------------------------

    void clickSendsItsCode_data()
    {
        // replyWatch and displayClear are the Timer2 and Timer4 intervals after the click, repeat
        // is the Timer1 interval, and cursorPace is the state's CursorPace.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("replyWatch");
        QTest::addColumn<int>("displayClear");
        QTest::addColumn<int>("cursorPace");
        QTest::addColumn<int>("repeat");

        // Each click follows a D.Zoom press and release, which leaves the pair 500 / 1000,
        // Timer1 at 5 and CursorPace 3: only MENU "ON" and "A-IMAGE" change the last two.
        const auto row = [](const char *name, const char *caption, const char *sent,
                            int watch = 500, int clear = 1000, int pace = 3, int repeat = 5) {
            // The defaults are what the D.Zoom step leaves, so a row overrides only the values its
            // click writes. For example, RGB passes 5000, 5500 and keeps pace 3 and repeat 5.
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption)
                                << QByteArray(sent) << watch << clear << pace << repeat;
        };
        row("Command17", "ON", "C00\r");
        row("Command18", "OFF", "C02\r");
        row("Command27", "PC", "C05\r");
        row("Command29", "Video", "C07\r");
        // The source buttons write the 5000 / 5500 pair.
        row("Command64", "RGB", "C50\r", 5000, 5500);
        row("Command65", "Scart", "C51\r", 5000, 5500);
        row("Command66", "Component", "C54\r", 5000, 5500);
        row("Command82", "Video", "C33\r", 5000, 5500);
        row("Command69", "S-Video", "C34\r", 5000, 5500);
        row("Command19", "ON", "C0B\r");
        row("Command20", "OFF", "C0C\r");
        row("Command21", "ON", "C0D\r");
        row("Command22", "OFF", "C0E\r");
        row("Command25", "ON", "C43\r");
        row("Command26", "OFF", "C44\r");
        row("Command31", "Regular", "C0F\r");
        row("Command32", "Wide", "C10\r");
        // MENU "ON" writes Timer1 200 and CursorPace 1 as well as sending; A-IMAGE below does the
        // same.
        row("Command23", "ON", "C1C\r", 500, 1000, 1, 200);
        row("Command24", "OFF", "C1D\r");
        row("Command13", "A-IMAGE", "C89\r", 500, 1000, 1, 200);
        row("Command30", "IMAGE", "C27\r");
        row("Command14", "P-TIMER", "C8A\r");
        row("Command3", "DISPLAY CLEAR", "C1E\r");
        row("Command28", "OFF", "C2B\r");
        row("Command43", "Ready", "C2A\r");
        row("Command53", "Down", "C2E\r");
        // The picture-mode buttons write 2000 / 2500.
        row("Command4", "STAND", "C11\r", 2000, 2500);
        row("Command10", "REAL", "C12\r", 2000, 2500);
        row("Command11", "CINEMA", "C13\r", 2000, 2500);
        row("Command39", "IMAGE1", "C14\r", 2000, 2500);
        row("Command40", "IMAGE2", "C15\r", 2000, 2500);
        row("Command41", "IMAGE3", "C16\r", 2000, 2500);
        row("Command42", "IMAGE4", "C17\r", 2000, 2500);
        row("Command12", "Breen B.", "C18\r", 2000, 2500);
        row("Command36", "Dynamic", "C19\r", 2000, 2500);
        // The query buttons keep whatever pair is in force; their replies are decoded into the
        // status line, as the overtaken-query test shows.
        row("Command44", "STATUS", "CR0\r");
        row("Command45", "MODE", "CR1\r");
        row("Command46", "L-TIME", "CR3\r");
        row("Command47", "SETTING", "CR4\r");
        row("Command54", "TEMP", "CR6\r");
        row("Command62", "ON", "C28\r");
        row("Command68", "OFF", "C29\r");
        // This button's caption is its own code.
        row("Command59", "C01", "C01\r");
    }

    void clickSendsItsCode()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QByteArray, sent);
        QFETCH(int, replyWatch);
        QFETCH(int, displayClear);
        QFETCH(int, cursorPace);
        QFETCH(int, repeat);

        Panel p;
        // Starting from the D.Zoom state of Timer1 5 and CursorPace 3, rather than start-up
        // values, shows a click that writes neither leaving them alone rather than resetting them.
        run(p, {QStringLiteral("Command48")});
        QCOMPARE(p.form->Timer1.Interval(), 5);
        QCOMPARE(p.state().CursorPace, 3);
        // Throws away the D.Zoom bytes so that the next comparison sees only the click.
        p.takeWritten();

        const QByteArray button = name.toLatin1();
        // Checking the caption ties each row's Command name to the button a user sees.
        QCOMPARE(p.control<QPushButton>(button.constData())->text(), caption);
        p.click(button.constData());

        QCOMPARE(p.takeWritten(), sent);
        // LastCommand holds the framed text just sent; later replies are matched against it.
        QCOMPARE(p.state().LastCommand, QString::fromLatin1(sent));
        QCOMPARE(p.txd(), txdOf(sent));
        QCOMPARE(p.state().AwaitReply, 1);
        QCOMPARE(p.form->Timer2.Interval(), replyWatch);
        QCOMPARE(p.form->Timer4.Interval(), displayClear);
        QCOMPARE(p.state().CursorPace, cursorPace);
        QCOMPARE(p.form->Timer1.Interval(), repeat);
        // A click never starts the repeat timer, even when it writes a new interval to it, as MENU
        // "ON" does with 200.
        QVERIFY(!p.form->Timer1.Enabled());
        QCOMPARE(p.state().RepeatCode, 0);

        // The exchange runs with the intervals in force after the click.
        p.advance(replyWatch - 1);
        QCOMPARE(p.rxd(), QString());
        p.advance(1);
        QCOMPARE(p.rxd(), NoReply);
        p.advance(displayClear - replyWatch - 1);
        QCOMPARE(p.txd(), txdOf(sent));
        p.advance(1);
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.rxd(), QString());
        // Nothing is sent again once the exchange ends: no retry after the missing reply.
        QVERIFY(p.takeWritten().isEmpty());
    }

    // A button without a pair of its own runs with the pair the last writer left.
    void clickInheritsTheIntervalsInForce_data()
    {
        // The steps in "before" go through run(), each one settled, before the click being tested.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("replyWatch");
        QTest::addColumn<int>("displayClear");

        // With nothing run yet, the start-up pair 500 / 1000 is in force.
        QTest::newRow("POWER ON right after start-up")
            << QStringList{} << "Command17" << QByteArray("C00\r") << 500 << 1000;
        // The picture mode's 2000 / 2500 is still in force when STATUS is clicked.
        QTest::newRow("REAL, then STATUS")
            << QStringList{"Command10"} << "Command44" << QByteArray("CR0\r") << 2000 << 2500;
        QTest::newRow("RGB, then POWER OFF")
            << QStringList{"Command64"} << "Command18" << QByteArray("C02\r") << 5000 << 5500;
        // Releasing VOL + puts the pair back to 500 / 1000, overriding the picture mode's 2000 /
        // 2500.
        QTest::newRow("picture mode, VOL + pressed and released, then MENU ON")
            << QStringList{"Command4", "Command1"} << "Command23" << QByteArray("C1C\r") << 500
            << 1000;
        // The last writer wins: Component writes 5000 / 5500, then Dynamic writes 2000 / 2500.
        QTest::newRow("source, then picture mode, then DISPLAY CLEAR")
            << QStringList{"Command66", "Command36"} << "Command3" << QByteArray("C1E\r") << 2000
            << 2500;
        QTest::newRow("picture mode, then source, then C01")
            << QStringList{"Command42", "Command82"} << "Command59" << QByteArray("C01\r") << 5000
            << 5500;
        // Releasing SELECT also leaves 500 / 1000, replacing the source's 5000 / 5500.
        QTest::newRow("source, then SELECT pressed and released, then TEMP")
            << QStringList{"Command69", "Command6"} << "Command54" << QByteArray("CR6\r") << 500
            << 1000;
        QTest::newRow("MENU ON, arrow pressed and released, then MENU OFF")
            << QStringList{"Command23", "Command5"} << "Command24" << QByteArray("C1D\r") << 500
            << 1000;
        // An arrow's release leaves 500 / 1000 too, even after a picture mode.
        QTest::newRow("picture mode, then an arrow pressed and released, then IMAGE")
            << QStringList{"Command11", "Command7"} << "Command30" << QByteArray("C27\r") << 500
            << 1000;
    }

    void clickInheritsTheIntervalsInForce()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, name);
        QFETCH(QByteArray, sent);
        QFETCH(int, replyWatch);
        QFETCH(int, displayClear);

        Panel p;
        run(p, before);
        p.takeWritten();
        p.click(name.toLatin1().constData());
        QCOMPARE(p.takeWritten(), sent);

        p.advance(replyWatch - 1);
        QCOMPARE(p.rxd(), QString());
        // AwaitReply is still 1 one tick before the watch fires.
        QCOMPARE(p.state().AwaitReply, 1);
        p.advance(1);
        QCOMPARE(p.rxd(), NoReply);
        p.advance(displayClear - replyWatch - 1);
        // The marker stays on RXD until the display clear empties both lines.
        QCOMPARE(p.rxd(), NoReply);
        QCOMPARE(p.txd(), txdOf(sent));
        p.advance(1);
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.rxd(), QString());
    }

    // A click while an earlier one still awaits its reply is not held back: both are written, and
    // each is one output.
    void everyClickSends()
    {
        Panel p;
        p.click("Command17");
        p.click("Command17");
        QCOMPARE(p.takeWritten(), QByteArray("C00\rC00\r"));
        QCOMPARE(p.serial.outputs.size(), 2);
        QCOMPARE(p.state().AwaitReply, 1);
    }

    // The reply to a query that another click has overtaken is shown, but not read as
    // the answer to the query.
    void overtakenQueryReplyIsShownNotDecoded()
    {
        // The STATUS query is overtaken by POWER ON before its reply comes, so LastCommand is C00
        // when the reply arrives.
        Panel p;
        p.click("Command44");
        p.click("Command17");
        p.reply("00\r");
        // The reply is still shown on RXD, but the status line stays empty because it is not
        // decoded as a STATUS answer.
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.status(), QString());

        // After Settle the overtaking exchange is over, and an uncontested STATUS reply is decoded
        // into the status line.
        p.advance(Settle);
        p.click("Command44");
        p.reply("00\r");
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
    }

    // "DISPLAY CLEAR" is the projector's; the panel's own lines stay.
    void displayClearButtonLeavesThePanelLines()
    {
        Panel p;
        p.click("Command44");
        p.reply("00\r");
        // Clicked while the STATUS exchange's lines are still showing: only TXD changes to the new
        // send.
        p.click("Command3");
        QCOMPARE(p.txd(), QStringLiteral(" C 1 E CR "));
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
    }

    // ---- press-and-hold buttons -------------------------------------------------------

    void pressOfEachHoldButton_data()
    {
        // Each row's values are what one press writes at start-up: the Timer1 repeat and the
        // Timer2 / Timer4 pair.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("repeatCode");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("replyWatch");
        QTest::addColumn<int>("displayClear");

        // Right after start-up: the arrows leave the design's 200, 500 and 1000.
        const auto row = [](const char *tag, const char *name, const char *caption, int code,
                            const char *sent, int repeat, int watch, int clear) {
            QTest::newRow(tag) << QString::fromLatin1(name) << QString::fromUtf8(caption) << code
                               << QByteArray(sent) << repeat << watch << clear;
        };
        // VOL writes repeat 250 and the pair 200 / 245 while held.
        row("VOL +", "Command1", "+", 1, "C09\r", 250, 200, 245);
        row("VOL -", "Command2", "-", 2, "C0A\r", 250, 200, 245);
        // At start-up CursorPace is 0, so the arrows write only their 200 repeat and leave the
        // pair at 500 / 1000.
        row("up", "Command5", "↑", 3, "C3C\r", 200, 500, 1000);
        row("down", "Command7", "↓", 4, "C3D\r", 200, 500, 1000);
        row("left", "Command9", "←", 5, "C3B\r", 200, 500, 1000);
        row("right", "Command8", "→", 6, "C3A\r", 200, 500, 1000);
        // Brightness writes 50 and the pair 25 / 25.
        row("Brightness +", "Command15", "+", 7, "C20\r", 50, 25, 25);
        row("Brightness -", "Command35", "-", 8, "C21\r", 50, 25, 25);
        // SELECT repeats every 500 ms with the same 200 / 245 pair as VOL.
        row("SELECT", "Command6", "SELECT", 13, "C3F\r", 500, 200, 245);
        row("D.Zoom +", "Command48", "+", 17, "C30\r", 250, 200, 245);
        row("D.Zoom -", "Command49", "-", 18, "C31\r", 250, 200, 245);
        row("Keystone +", "Command50", "+", 19, "C8E\r", 250, 200, 245);
        row("Keystone -", "Command51", "-", 20, "C8F\r", 250, 200, 245);
    }

    void pressOfEachHoldButton()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(int, repeatCode);
        QFETCH(QByteArray, sent);
        QFETCH(int, repeat);
        QFETCH(int, replyWatch);
        QFETCH(int, displayClear);

        Panel p;
        const QByteArray button = name.toLatin1();
        QCOMPARE(p.control<QPushButton>(button.constData())->text(), caption);

        // The press sends at once, sets RepeatCode and starts Timer1.
        p.press(button.constData());
        QCOMPARE(p.takeWritten(), sent);
        QCOMPARE(p.txd(), txdOf(sent));
        QCOMPARE(p.state().RepeatCode, repeatCode);
        QCOMPARE(p.state().LastCommand, QString::fromLatin1(sent));
        QVERIFY(p.form->Timer1.Enabled());
        QCOMPARE(p.form->Timer1.Interval(), repeat);
        QCOMPARE(p.form->Timer2.Interval(), replyWatch);
        QCOMPARE(p.form->Timer4.Interval(), displayClear);

        // Exactly one repeat interval later the first tick sends again.
        p.advance(repeat);
        QCOMPARE(p.takeWritten(), sent); // built anew from RepeatCode on every tick

        // The release zeroes RepeatCode and stops Timer1. The Settle that follows proves no
        // further tick sends.
        p.release(button.constData());
        QCOMPARE(p.state().RepeatCode, 0);
        QVERIFY(!p.form->Timer1.Enabled());
        p.advance(Settle);
        QVERIFY(p.takeWritten().isEmpty());
    }

    void holdTimeline_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("before");
        // hold is how long the button stays down, in ms of virtual time; at lists the expected
        // send times from the press.
        QTest::addColumn<int>("hold");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QList<int>>("at");
        QTest::addColumn<QList<int>>("held");  // Timer1, Timer2, Timer4 while held
        QTest::addColumn<QList<int>>("after"); // Timer1, Timer2, Timer4, CursorPace after

        // VOL, Keystone and D.Zoom all hold with these; after release Timer1 keeps 250, the pair
        // returns to 500 / 1000, and CursorPace is 0.
        const QList<int> volHeld{250, 200, 245};
        const QList<int> volAfter{250, 500, 1000, 0};

        // 1000 ms at 250 gives sends at 0, 250, 500, 750 and 1000. The tick at exactly 1000 counts
        // because the release only comes after the advance.
        QTest::newRow("VOL + held 1 s")
            << "Command1" << QStringList{} << 1000 << QByteArray("C09\r")
            << QList<int>{0, 250, 500, 750, 1000} << volHeld << volAfter;
        // 249 is under one interval, so only the press's send goes out.
        QTest::newRow("VOL + released within one interval")
            << "Command1" << QStringList{} << 249 << QByteArray("C09\r") << QList<int>{0} << volHeld
            << volAfter;
        QTest::newRow("VOL - after a picture mode")
            << "Command2" << QStringList{"Command10"} << 500 << QByteArray("C0A\r")
            << QList<int>{0, 250, 500} << volHeld << volAfter;
        QTest::newRow("Keystone + held")
            << "Command50" << QStringList{} << 500 << QByteArray("C8E\r") << QList<int>{0, 250, 500}
            << volHeld << volAfter;
        QTest::newRow("Keystone - held")
            << "Command51" << QStringList{} << 300 << QByteArray("C8F\r") << QList<int>{0, 250}
            << volHeld << volAfter;
        // D.Zoom's release writes Timer1 5 and CursorPace 3, which is what the click rows start
        // from.
        QTest::newRow("D.Zoom + held")
            << "Command48" << QStringList{} << 500 << QByteArray("C30\r") << QList<int>{0, 250, 500}
            << volHeld << QList<int>{5, 500, 1000, 3};
        QTest::newRow("D.Zoom - after MENU ON")
            << "Command49" << QStringList{"Command23"} << 250 << QByteArray("C31\r")
            << QList<int>{0, 250} << volHeld << QList<int>{5, 500, 1000, 3};
        // 200 ms at 50 gives five sends: 0, 50, 100, 150 and 200.
        QTest::newRow("Brightness + held")
            << "Command15" << QStringList{} << 200 << QByteArray("C20\r")
            << QList<int>{0, 50, 100, 150, 200} << QList<int>{50, 25, 25}
            << QList<int>{50, 500, 1000, 0};
        // 120 ms at 50 gives sends at 0, 50 and 100; the next tick at 150 never comes.
        QTest::newRow("Brightness - after a source")
            << "Command35" << QStringList{"Command65"} << 120 << QByteArray("C21\r")
            << QList<int>{0, 50, 100} << QList<int>{50, 25, 25} << QList<int>{50, 500, 1000, 0};
        QTest::newRow("SELECT held 1 s")
            << "Command6" << QStringList{} << 1000 << QByteArray("C3F\r")
            << QList<int>{0, 500, 1000} << QList<int>{500, 200, 245}
            << QList<int>{500, 500, 1000, 0};
        QTest::newRow("up right after start-up")
            << "Command5" << QStringList{} << 600 << QByteArray("C3C\r")
            << QList<int>{0, 200, 400, 600} << QList<int>{200, 500, 1000}
            << QList<int>{200, 500, 1000, 0};
        QTest::newRow("up released within one interval")
            << "Command5" << QStringList{} << 199 << QByteArray("C3C\r") << QList<int>{0}
            << QList<int>{200, 500, 1000} << QList<int>{200, 500, 1000, 0};
        // The arrows keep the Timer1 in force, here D.Zoom's 5. With CursorPace 3 they hold with
        // the pair 5 / 5, so 20 ms gives five sends.
        QTest::newRow("down after D.Zoom")
            << "Command7" << QStringList{"Command48"} << 20 << QByteArray("C3D\r")
            << QList<int>{0, 5, 10, 15, 20} << QList<int>{5, 5, 5} << QList<int>{5, 500, 1000, 3};
        // With CursorPace 1, left by MENU ON, the arrows hold with 150 / 190. Timer1 is MENU ON's
        // 200, and CursorPace stays 1 after the release.
        QTest::newRow("left after MENU ON")
            << "Command9" << QStringList{"Command23"} << 600 << QByteArray("C3B\r")
            << QList<int>{0, 200, 400, 600} << QList<int>{200, 150, 190}
            << QList<int>{200, 500, 1000, 1};
        // VOL's release leaves Timer1 250 but does not touch CursorPace 1, so the arrow repeats at
        // 250 with 150 / 190.
        QTest::newRow("right after MENU ON and VOL")
            << "Command8" << QStringList{"Command23", "Command1"} << 500 << QByteArray("C3A\r")
            << QList<int>{0, 250, 500} << QList<int>{250, 150, 190}
            << QList<int>{250, 500, 1000, 1};
        // A-IMAGE leaves CursorPace 1, as MENU ON does.
        QTest::newRow("up after A-IMAGE")
            << "Command5" << QStringList{"Command13"} << 400 << QByteArray("C3C\r")
            << QList<int>{0, 200, 400} << QList<int>{200, 150, 190}
            << QList<int>{200, 500, 1000, 1};
        // MENU ON after D.Zoom overwrites Timer1 with 200 and CursorPace with 1.
        QTest::newRow("down after D.Zoom, then MENU ON")
            << "Command7" << QStringList{"Command49", "Command23"} << 200 << QByteArray("C3D\r")
            << QList<int>{0, 200} << QList<int>{200, 150, 190} << QList<int>{200, 500, 1000, 1};
        // D.Zoom after MENU ON overwrites them back to 5 and 3, so 10 ms gives sends at 0, 5 and
        // 10.
        QTest::newRow("left after MENU ON, then D.Zoom")
            << "Command9" << QStringList{"Command23", "Command48"} << 10 << QByteArray("C3B\r")
            << QList<int>{0, 5, 10} << QList<int>{5, 5, 5} << QList<int>{5, 500, 1000, 3};
        // Brightness leaves Timer1 50 but keeps D.Zoom's CursorPace 3, giving the pair 5 / 5.
        QTest::newRow("right after D.Zoom, then Brightness")
            << "Command8" << QStringList{"Command48", "Command15"} << 100 << QByteArray("C3A\r")
            << QList<int>{0, 50, 100} << QList<int>{50, 5, 5} << QList<int>{50, 500, 1000, 3};
        // With CursorPace 0 the arrow holds with the pair in force, here the picture mode's 2000 /
        // 2500, yet its release still writes 500 / 1000.
        QTest::newRow("up after a picture mode")
            << "Command5" << QStringList{"Command12"} << 400 << QByteArray("C3C\r")
            << QList<int>{0, 200, 400} << QList<int>{200, 2000, 2500}
            << QList<int>{200, 500, 1000, 0};
        // From start-up neither MENU OFF nor IMAGE sets CursorPace, so it stays 0.
        QTest::newRow("down after MENU OFF and IMAGE")
            << "Command7" << QStringList{"Command24", "Command30"} << 200 << QByteArray("C3D\r")
            << QList<int>{0, 200} << QList<int>{200, 500, 1000} << QList<int>{200, 500, 1000, 0};
    }

    void holdTimeline()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, before);
        QFETCH(int, hold);
        QFETCH(QByteArray, sent);
        QFETCH(QList<int>, at);
        QFETCH(QList<int>, held);
        QFETCH(QList<int>, after);

        Panel p;
        run(p, before);
        const QByteArray button = name.toLatin1();

        // Built after run(), so only this hold's sends are recorded, timed from the press.
        SendLog log(p);
        p.press(button.constData());
        log.advance(hold);
        // Read while the button is still down, before the release rewrites them.
        QCOMPARE(QList<int>({p.form->Timer1.Interval(), p.form->Timer2.Interval(),
                             p.form->Timer4.Interval()}),
                 held);
        p.release(button.constData());
        // The Settle after the release would catch any send made after it.
        log.advance(Settle);

        QCOMPARE(log.sends.at, at);
        // Every send of a hold is the same command, built anew on each tick.
        QCOMPARE(log.sends.what, QStringList(at.size(), QString::fromLatin1(sent)));
        QCOMPARE(QList<int>({p.form->Timer1.Interval(), p.form->Timer2.Interval(),
                             p.form->Timer4.Interval(), p.state().CursorPace}),
                 after);
        QCOMPARE(p.state().RepeatCode, 0);
        QVERIFY(!p.form->Timer1.Enabled());
    }

    // The +, - and SELECT presses write their intervals after the first send, the arrows
    // before it: the first reply watch of a hold runs with the pair in force at that moment.
    void firstReplyWatchOfAHold_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("marker"); // when the RXD line first shows the marker

        // At start-up the 500 / 1000 pair is in force, so VOL's first watch fires at 500, not at
        // its own 200.
        QTest::newRow("VOL + right after start-up") << QStringList{} << "Command1" << 500;
        // The picture mode's 2000 is still in force for Brightness's first send.
        QTest::newRow("Brightness + after a picture mode")
            << QStringList{"Command39"} << "Command15" << 2000;
        QTest::newRow("SELECT after a source") << QStringList{"Command64"} << "Command6" << 5000;
        // After MENU ON the arrow writes 150 / 190 before sending, so its first watch fires at
        // 150.
        QTest::newRow("up after MENU ON") << QStringList{"Command23"} << "Command5" << 150;
        // The picture mode does not reset A-IMAGE's CursorPace 1, so the arrow still writes 150
        // first.
        QTest::newRow("down after A-IMAGE, then a picture mode")
            << QStringList{"Command13", "Command40"} << "Command7" << 150;
        // With CursorPace 0 the arrow writes no pair, and the start-up 500 stands.
        QTest::newRow("left right after start-up") << QStringList{} << "Command9" << 500;
    }

    void firstReplyWatchOfAHold()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, name);
        QFETCH(int, marker);

        Panel p;
        run(p, before);
        p.press(name.toLatin1().constData());
        int shown = 0;
        // Counts ms until the marker shows. If it never shows, the loop stops with shown at Settle
        // + 1, which fails against any row.
        while (p.rxd() != NoReply && shown <= Settle) {
            p.advance(1);
            ++shown;
        }
        QCOMPARE(shown, marker);
    }

    // A release empties TXD and RXD at once; STATUS waits for the display clear, which
    // runs on from the last exchange that started it.
    void releaseLeavesStatusForTheDisplayClear()
    {
        Panel p;
        // The STATUS click starts the display clear at virtual 0.
        p.click("Command44"); // display clear due at 1000
        p.reply("00\r");
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
        p.advance(600);

        p.press("Command1");
        // The ACK reply shows on RXD while VOL is held.
        p.reply("\x06");
        QCOMPARE(p.txd(), QStringLiteral(" C 0 9 CR "));
        QCOMPARE(p.rxd(), QStringLiteral(" ACK "));
        p.advance(100);
        // The release comes at 700 and empties TXD and RXD at once; only the status line waits.
        p.release("Command1");
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
        QVERIFY(!p.form->Timer2.Enabled());
        // Timer4 is still running from the STATUS click, not restarted by the VOL press.
        QVERIFY(p.form->Timer4.Enabled());

        // 600 + 100 + 299 = 999: the status line is still shown one tick before the 1000 the
        // STATUS click set.
        p.advance(299);
        QCOMPARE(p.status(), QStringLiteral(" Power ON"));
        p.advance(1);
        QCOMPARE(p.status(), QString());
        QVERIFY(!p.form->Timer4.Enabled());
    }

    // No marker is written for the last repeat: the release stops the reply watch.
    void releaseStopsTheReplyWatch()
    {
        // Brightness's second send at 50 is made while the first watch, with 500 from start-up, is
        // still running.
        Panel p;
        p.press("Command15");
        p.advance(60); // sends at 0 and 50; the first watch runs 500 ms
        // Released at 60, long before 500, so no marker is ever written.
        p.release("Command15");
        p.advance(Settle);
        QCOMPARE(p.rxd(), QString());
        QCOMPARE(p.txd(), QString());
    }

    // After a release the buffer is empty, so a late reply is shown by itself.
    void lateReplyAfterReleaseIsShownAlone()
    {
        Panel p;
        // The reply comes while VOL is still held and fills the receive buffer.
        p.press("Command1");
        p.reply("00\r");
        QCOMPARE(p.rxd(), QStringLiteral(" 0 0 CR "));
        p.advance(10);
        // The release empties the receive buffer along with the lines.
        p.release("Command1");
        QCOMPARE(p.state().RxBuffer.text(), QString());

        // The late reply starts a fresh buffer rather than being appended to "00\r".
        p.reply("01\r");
        p.nextFrame(); // within the display frame of the first reply
        QCOMPARE(p.rxd(), QStringLiteral(" 0 1 CR "));
        QCOMPARE(p.state().RxBuffer.text(), QStringLiteral("01\r"));
    }

    void everyMouseButtonHolds_data()
    {
        // Rows for each mouse button a user might hold down.
        QTest::addColumn<Qt::MouseButton>("mouse");
        QTest::newRow("left") << Qt::LeftButton;
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }

    void everyMouseButtonHolds()
    {
        QFETCH(Qt::MouseButton, mouse);
        Panel p;
        SendLog log(p);
        // SELECT is pressed with the row's button and must repeat at 500 as a left press does.
        p.press("Command6", mouse);
        log.advance(1000);
        QCOMPARE(log.sends.at, QList<int>({0, 500, 1000}));
        p.release("Command6", mouse);
        QCOMPARE(p.state().RepeatCode, 0);
        // TXD empties at the release itself, not at a later display clear.
        QCOMPARE(p.txd(), QString());
        log.advance(Settle);
        // Still three sends after Settle: nothing ticked after the release.
        QCOMPARE(log.sends.at.size(), 3);
    }

    void keysOnAHoldButtonSendNothing_data()
    {
        // Rows for each key that could trigger a focused button.
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("Space") << Qt::Key_Space;
        QTest::newRow("Return") << Qt::Key_Return;
        QTest::newRow("Enter") << Qt::Key_Enter;
    }

    void keysOnAHoldButtonSendNothing()
    {
        QFETCH(Qt::Key, key);
        Panel p;
        showActive(p);
        auto *button = p.control<QPushButton>("Command1");
        button->setFocus();
        QCOMPARE(QApplication::focusWidget(), button);

        // A key held for 1000 ms and then a full key click on a focused hold button.
        QTest::keyPress(button, key);
        p.advance(1000);
        QTest::keyRelease(button, key);
        QTest::keyClick(button, key);
        p.advance(Settle);
        // Nothing is written at all, so neither the key press nor the key click started a hold.
        QVERIFY(p.serial.written.isEmpty());
        QCOMPARE(p.state().RepeatCode, 0);
        QVERIFY(!p.form->Timer1.Enabled());
    }

    // A quick second press comes to the button as a double-click, in place of the press.
    void quickSecondPressHolds()
    {
        Panel p;
        showActive(p);
        QWindow *window = p.form->windowHandle();
        // Both presses land on VOL -, the button whose RepeatCode is 2.
        const QPoint at = windowPos(p, "Command2");
        // Event timestamps are kept apart from virtual time. Starting 1000 past the last QTest
        // mouse timestamp keeps the first press from pairing with an earlier event as a
        // double-click.
        const int t = QTest::lastMouseTimestamp + 1000;
        const auto mouse = [&](QEvent::Type type, int ms) {
            const Qt::MouseButtons down =
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            // The events are delivered to the window with explicit timestamps, so the second press
            // at +20, within the double-click interval of the first, arrives as a double-click.
            qt_handleMouseEvent(window, at, window->mapToGlobal(at), down, Qt::LeftButton, type, {},
                                t + ms);
            QCoreApplication::processEvents();
        };

        SendLog log(p);
        // The first press sends at virtual 0; its release at timestamp +10 stops that repeat
        // before its first tick at 250.
        mouse(QEvent::MouseButtonPress, 0);
        mouse(QEvent::MouseButtonRelease, 10);
        log.advance(100);
        // The second press comes at virtual 100 and sends at once, then ticks at 350 and 600.
        mouse(QEvent::MouseButtonPress, 20);
        QCOMPARE(p.state().RepeatCode, 2);
        log.advance(500);
        // The release comes after the 500 ms advance, at virtual 600, so the tick at 600 is the
        // last send.
        mouse(QEvent::MouseButtonRelease, 520);
        // Moved far ahead so that QTest mouse events in later tests are not taken as double-clicks
        // with these.
        QTest::lastMouseTimestamp = t + 10000;
        log.advance(Settle);

        // Four sends in all: 0 from the first press, 100 from the second, and its ticks at 350 and
        // 600.
        QCOMPARE(log.sends.at, QList<int>({0, 100, 350, 600}));
        QCOMPARE(log.sends.what, QStringList(4, QStringLiteral("C0A\r")));
        QCOMPARE(p.state().RepeatCode, 0);
    }

    // A hold whose release will never come stops as a release would stop it.
    void lostReleaseStopsTheRepeat_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        // The expected values afterwards are the ones the button's own release leaves.
        QTest::addColumn<int>("repeat");     // Timer1 afterwards
        QTest::addColumn<int>("cursorPace"); // afterwards

        // VOL leaves Timer1 250 and CursorPace 0.
        QTest::newRow("deactivated") << "deactivate"
                                     << "Command1" << 250 << 0;
        // D.Zoom leaves Timer1 5 and CursorPace 3.
        QTest::newRow("hidden") << "hide"
                                << "Command48" << 5 << 3;
        // SELECT leaves Timer1 500 and CursorPace 0.
        QTest::newRow("minimised") << "minimise"
                                   << "Command6" << 500 << 0;
        // An arrow at start-up leaves Timer1 200 and CursorPace 0.
        QTest::newRow("popup") << "popup"
                               << "Command5" << 200 << 0;
        QTest::newRow("popup on D.Zoom") << "popup"
                                         << "Command49" << 5 << 3;
    }

    void lostReleaseStopsTheRepeat()
    {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(int, repeat);
        QFETCH(int, cursorPace);

        Panel p;
        showActive(p);
        const QByteArray button = name.toLatin1();
        // The press goes through the window path, so the form holds the mouse grab that the lost
        // release would have ended.
        windowPress(p, button.constData());
        p.advance(300);
        // A reply is fed in so that the receive buffer is not empty and the check that it empties
        // has something to show.
        p.reply("00\r");
        QVERIFY(p.state().RepeatCode != 0);
        QVERIFY(!p.txd().isEmpty());
        QVERIFY(!p.rxd().isEmpty());

        // A separate top-level window, used only to take activation away from the form.
        QWidget other;
        if (how == "deactivate") {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QVERIFY(!p.form->isActiveWindow());
        } else if (how == "hide") {
            p.form->hide();
        } else if (how == "minimise") {
            p.form->showMinimized();
            QVERIFY(p.form->isMinimized());
        } else if (how == "popup") {
            auto *menu = new QMenu(p.form.get());
            menu->addAction(QStringLiteral("popup"));
            menu->popup(p.form->mapToGlobal(QPoint(10, 10)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QCOMPARE(QApplication::activePopupWidget(), menu);
        }

        QCOMPARE(p.state().RepeatCode, 0);
        QVERIFY(!p.form->Timer1.Enabled());
        QVERIFY(!p.form->Timer2.Enabled());
        QVERIFY(p.form->Timer4.Enabled());
        QCOMPARE(p.form->Timer1.Interval(), repeat);
        // 500 / 1000 even for buttons that hold with 200 / 245 or 25 / 25, as after a release.
        QCOMPARE(p.form->Timer2.Interval(), 500);
        QCOMPARE(p.form->Timer4.Interval(), 1000);
        QCOMPARE(p.state().CursorPace, cursorPace);
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.rxd(), QString());
        // The receive buffer is emptied as a release would empty it.
        QCOMPARE(p.state().RxBuffer.text(), QString());

        p.takeWritten();
        p.advance(Settle);
        // No tick sends after the hold is lost.
        QVERIFY(p.takeWritten().isEmpty());

        // Closes a popup that is still open so that it does not stay active.
        if (auto *popup = QApplication::activePopupWidget())
            popup->close();
    }

    // The mouse release that a deactivation or popup took the place of comes later, or never;
    // when it comes, the hold is over and it must not undo the exchange now running.
    void releaseAfterTheHoldEndedDoesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::newRow("deactivated") << "deactivate"
                                     << "Command1";
        QTest::newRow("popup") << "popup"
                               << "Command5";
        QTest::newRow("popup on D.Zoom") << "popup"
                                         << "Command48";
    }

    // The hold ends without a release. A new exchange is then started, and the late release must
    // leave it alone.
    void releaseAfterTheHoldEndedDoesNothing()
    {
        QFETCH(QString, how);
        QFETCH(QString, name);
        const QByteArray button = name.toLatin1();

        Panel p;
        showActive(p);
        windowPress(p, button.constData());
        p.advance(300);
        QWidget other;
        if (how == "deactivate") {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        } else {
            auto *menu = new QMenu(p.form.get());
            menu->addAction(QStringLiteral("popup"));
            menu->popup(p.form->mapToGlobal(QPoint(10, 10)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            // The popup is closed at once; opening it already ended the hold.
            menu->close();
        }
        QCOMPARE(p.state().RepeatCode, 0);
        // The lost hold's own display clear runs out during this Settle.
        p.advance(Settle);

        // MENU "ON": Timer1 200, CursorPace 1, and an exchange with 500 / 1000.
        p.click("Command23");
        p.reply("\x06\r");
        p.advance(100);
        // The late release comes 100 ms into the MENU ON exchange.
        p.release(button.constData());

        QCOMPARE(p.txd(), QStringLiteral(" C 1 C CR "));
        QCOMPARE(p.rxd(), QStringLiteral(" ACK CR "));
        // The late release did not empty the receive buffer, as a live release would have.
        QCOMPARE(p.state().RxBuffer.text(), QStringLiteral("\x06\r"));
        QVERIFY(p.form->Timer2.Enabled());
        // Timer1 200 and CursorPace 1 are MENU ON's. A late D.Zoom release did not write back its
        // 5 and 3.
        QCOMPARE(p.form->Timer1.Interval(), 200);
        QCOMPARE(p.state().CursorPace, 1);
        // The display clear keeps the count it began at the send.
        p.advance(899);
        QCOMPARE(p.txd(), QStringLiteral(" C 1 C CR "));
        p.advance(1);
        QCOMPARE(p.txd(), QString());
        QVERIFY(!p.form->Timer4.Enabled());
    }

    // Enter, as on the platform the panel comes from, clicks the focused command button, once
    // for each press; a key held down does not repeat the click.
    void enterClicksAFocusedButton_data()
    {
        // An empty sent value means the key combination must write nothing.
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QByteArray>("sent");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("Return on POWER ON")
            << QByteArray("Command17") << Qt::Key_Return << none << QByteArray("C00\r");
        QTest::newRow("keypad Enter on POWER ON")
            << QByteArray("Command17") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier)
            << QByteArray("C00\r");
        QTest::newRow("Return on STATUS")
            << QByteArray("Command44") << Qt::Key_Return << none << QByteArray("CR0\r");
        // On SEND the bytes written are only a carriage return.
        QTest::newRow("Return on SEND")
            << QByteArray("Command95") << Qt::Key_Return << none << QByteArray("\r");
        // Alt or Ctrl with Return or Enter does not click.
        QTest::newRow("Alt+Return") << QByteArray("Command17") << Qt::Key_Return
                                    << Qt::KeyboardModifiers(Qt::AltModifier) << QByteArray();
        QTest::newRow("Ctrl+Enter") << QByteArray("Command17") << Qt::Key_Enter
                                    << Qt::KeyboardModifiers(Qt::ControlModifier) << QByteArray();
    }

    void enterClicksAFocusedButton()
    {
        QFETCH(QByteArray, button);
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QByteArray, sent);

        Panel p;
        showActive(p);
        auto *focused = p.control<QPushButton>(button.constData());
        focused->setFocus();
        QCOMPARE(QApplication::focusWidget(), focused);

        QTest::keyPress(focused, key, modifiers);
        // The last argument marks the event as an auto-repeat, as a key held down produces.
        QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
        QApplication::sendEvent(focused, &repeat);
        QTest::keyRelease(focused, key, modifiers);
        // Press, repeat and release together wrote the bytes only once.
        QCOMPARE(p.takeWritten(), sent);
        // Focus stays on the button after the click.
        QCOMPARE(QApplication::focusWidget(), focused);

        p.advance(Settle);
        // A second key click after Settle sends again: one click for each press.
        QTest::keyClick(focused, key, modifiers);
        QCOMPARE(p.takeWritten(), sent);
    }

    // While nothing is held, the window's comings and goings change nothing.
    void windowEventsWithoutAHoldChangeNothing()
    {
        Panel p;
        showActive(p);
        // After MENU ON's exchange ends, Timer1 is 200 and CursorPace is 1.
        run(p, {QStringLiteral("Command23")});
        // REAL's exchange is still running when the window events come.
        p.click("Command10");
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        p.form->showMinimized();
        // The form is deactivated, minimised and hidden with nothing held.
        p.form->hide();

        QCOMPARE(p.txd(), QStringLiteral(" C 1 2 CR "));
        QVERIFY(p.form->Timer2.Enabled());
        // The exchange is still running with REAL's 2000 / 2500; no event touched its timers.
        QCOMPARE(p.form->Timer2.Interval(), 2000);
        QCOMPARE(p.form->Timer4.Interval(), 2500);
        // Timer1 and CursorPace keep MENU ON's values, which a lost-release stop would have
        // rewritten.
        QCOMPARE(p.form->Timer1.Interval(), 200);
        QCOMPARE(p.state().CursorPace, 1);
    }

    // A refused send shows nothing on TXD and starts no timer; the repeat keeps its pace
    // and the release still stops it.
    void refusedSendsWhileHeld()
    {
        Panel p;
        // Closing the fake port makes every send refused.
        QVERIFY(p.serial.setPortOpen(false).isOk());
        // The refusal text the fake line reports for its closed port, shown in the status line.
        const QString refused = QStringLiteral("COM1 (fake1) is not open");

        SendLog log(p);
        p.press("Command1");
        QCOMPARE(p.state().RepeatCode, 1);
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.status(), refused);
        // AwaitReply stays 0 because nothing was sent.
        QCOMPARE(p.state().AwaitReply, 0);
        QVERIFY(!p.form->Timer2.Enabled());
        QVERIFY(!p.form->Timer4.Enabled());
        // The repeat timer runs even though the first send was refused.
        QVERIFY(p.form->Timer1.Enabled());

        // Ticks at 250, 500, 750 and 1000 are all refused, and none of them appears in outputs.
        log.advance(1100);
        QCOMPARE(p.txd(), QString());
        QCOMPARE(p.status(), refused);
        QVERIFY(log.sends.at.isEmpty());

        // The port comes back: the next tick of the running repeat sends.
        QVERIFY(p.serial.setPortOpen(true).isOk());
        // The port opens at 1100, so the ticks at 1250 and 1500 both send; the repeat kept its 250
        // pace.
        log.advance(400);
        QCOMPARE(log.sends.at, QList<int>({1250, 1500}));
        QCOMPARE(p.txd(), QStringLiteral(" C 0 9 CR "));

        QVERIFY(p.serial.setPortOpen(false).isOk());
        // Closed again at 1500: the tick at 1750 is refused and the release comes at 1800.
        log.advance(300); // one more refusal at 1750
        p.release("Command1");
        QCOMPARE(p.state().RepeatCode, 0);
        QVERIFY(!p.form->Timer1.Enabled());
        QCOMPARE(p.txd(), QString());
        // The refusal text stays after the release until the display clear.
        QCOMPARE(p.status(), refused);
        log.advance(Settle);
        QCOMPARE(log.sends.at.size(), 2);
        QCOMPARE(p.status(), QString()); // the display clear the release started
        // No message box was shown for any refusal.
        QVERIFY(p.boxes.texts.isEmpty());
    }

    // With nothing ever sent, the release's display clear runs with the pair of the press.
    void refusedHoldReleaseClearsStatus()
    {
        Panel p;
        QVERIFY(p.serial.setPortOpen(false).isOk());
        // At start-up CursorPace is 0, so the down arrow leaves the pair at 500 / 1000.
        p.press("Command7");
        p.advance(1000);
        // The release starts the display clear with the 1000 that was in force at the press.
        p.release("Command7");
        QVERIFY(!p.status().isEmpty());
        QVERIFY(p.form->Timer4.Enabled());
        // 999 ms after the release the status is still shown; it clears at 1000.
        p.advance(999);
        QVERIFY(!p.status().isEmpty());
        p.advance(1);
        QCOMPARE(p.status(), QString());
        // Nothing was written during the whole hold.
        QVERIFY(p.serial.written.isEmpty());
    }
};

// QTEST_MAIN creates the QApplication that these widget tests need. The moc include supplies the
// Q_OBJECT code for the class defined in this file.
QTEST_MAIN(TestButtons)
#include "test_buttons.moc"
