// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// vx62's own logic with no process and no real line: action names and codes from the
// engine's tables, the command line, and runs on in-memory serial controls in virtual time.

#include "cli/plan.h"
#include "cli/runner.h"
#include "engine/actions.h"
#include "engine/buttons.h"
#include "engine/serial/fake_serial_control.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <map>

using namespace vx62;
using namespace vx62::cli;

namespace {

// A run over fake lines, one per port, with virtual time; output and errors collected.
struct FakeRun
{
    ManualClock clock;
    // Filled by the factory lambda as the Run asks for each port; the map keeps plain pointers
    // while the unique_ptr itself is returned to the Run, and a second open of the same port name
    // replaces the earlier entry.
    std::map<QString, FakeSerialControl *> lines;
    QString out, err;
    // Stays -1 until the Run emits finished, so a test that compares it with an Exit status value
    // fails if the run never ended.
    int finishedWith = -1;
    // Set before run is built, and declared before it, so the Run is constructed from this member
    // and is destroyed before it.
    Plan plan;
    // Declared last so it is destroyed first, ahead of the clock, the lines map and the strings
    // its callbacks write to.
    std::unique_ptr<Run> run;

    // Takes parsed.plan without checking parsed.kind, so only command lines that parse as a run
    // may be given; output and error text are appended to out and err rather than printed.
    explicit FakeRun(const QStringList &arguments)
    {
        const Parsed parsed = parseCommandLine(arguments);
        plan = parsed.plan;
        // The fake lines exist as soon as this constructor returns: exitStatus reaches
        // lines.at("b") before start() is called.
        run = std::make_unique<Run>(
            plan,
            [this](const QString &port) {
                auto line = std::make_unique<FakeSerialControl>();
                lines[port] = line.get();
                return line;
            },
            clock, [this](const QString &t) { out += t; }, [this](const QString &t) { err += t; });
        // Records the exit status; a later emission would overwrite the earlier one.
        QObject::connect(run.get(), &Run::finished, [this](int status) { finishedWith = status; });
    }
    void start()
    {
        // The loop is spun until every port has started, so the first commands are already written
        // when start() returns.
        run->start();
        while (!run->allStarted())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents(); // the last port's open ends through the loop
    }
    // at() throws for a port the Run never asked for, for instance a name that was not given with
    // --port.
    FakeSerialControl &line(const char *port) { return *lines.at(QString::fromLatin1(port)); }
    // Bytes from the projector, and the receive event that follows them.
    void reply(const char *port, const QByteArray &bytes)
    {
        // Events are processed after the bytes so the Run has handled them before the test looks
        // at out, err or finishedWith.
        line(port).receive(bytes);
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs an action name with its wire code and its own reply watch in ms; the rows
    // show three watch lengths: 500, 2000 for picture modes and the newer queries, 5000 for source
    // selection.
    void actionNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("replyWatch");
        const auto row = [](const char *name, const char *code, int watch) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(code) << watch;
        };
        row("power-on", "C00", 500);
        row("power-off", "C02", 500);
        row("input-mode-set-video", "C07", 500);
        row("pc-source-rgb", "C50", 5000);
        row("video-source-video", "C33", 5000);
        row("video-source-s-video", "C34", 5000);
        row("sound-mute-on", "C0B", 500);
        row("av-size-regular", "C0F", 500);
        row("menu-on", "C1C", 500);
        row("a-image", "C89", 500);
        row("display-clear", "C1E", 500);
        row("power-management-ready", "C2A", 500);
        row("picture-mode-cinema", "C13", 2000);
        row("picture-mode-breen-b", "C18", 2000);
        row("query-status", "CR0", 500);
        row("query-l-time", "CR3", 500);
        row("query-temp", "CR6", 500);
        row("on-start-off", "C29", 500);
        row("c01", "C01", 500);
        row("vol+", "C09", 500);
        row("vol-", "C0A", 500);
        row("brightness-", "C21", 500);
        row("d-zoom+", "C30", 500);
        row("keystone-", "C8F", 500);
        row("cursor-up", "C3C", 500);
        row("cursor-right", "C3A", 500);
        row("select", "C3F", 500);
        row("query-mute", "CRA", 2000);
        row("query-lamps", "CR7", 2000);
        row("query-identity", "CR9", 2000);
        // A code need not be three characters: this one has a space and a word in it.
        row("query-pressure", "CR PRESSURE", 2000);
    }
    void actionNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(int, replyWatch);
        // findAction returns null for an unknown name, so the QVERIFY stops the test before the
        // dereference.
        const Action *action = findAction(name);
        QVERIFY(action);
        QCOMPARE(action->code, code);
        QCOMPARE(action->replyWatch, replyWatch);
    }

    // Every button is an action under a name of its own, with the button's code.
    void everyButtonOnceByDistinctName()
    {
        QSet<QString> names, codes;
        // Lowercase words or digits joined by single hyphens, with at most one trailing + or -:
        // "vol+", "d-zoom+" and "brightness-" match, "vol=" and "power_off" do not.
        const QRegularExpression shape(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*[+-]?$"));
        for (const Action &a : actions()) {
            QVERIFY2(shape.match(a.name).hasMatch(), qPrintable(a.name));
            QVERIFY2(!names.contains(a.name), qPrintable(a.name));
            names << a.name;
            codes << a.code;
        }
        // Button codes are not QStrings, so each is turned into one from its data and size before
        // the lookup.
        for (const ClickButton &b : clickButtons())
            QVERIFY(codes.contains(QString::fromLatin1(b.code.data(), b.code.size())));
        for (const HoldButton &b : holdButtons())
            QVERIFY(codes.contains(QString::fromLatin1(b.code.data(), b.code.size())));
        // Names are distinct, so this fixes the number of actions at the number of click and hold
        // buttons plus four.
        QCOMPARE(names.size(), qsizetype(clickButtons().size() + holdButtons().size() + 4));
        // listText gives one line per action: name, tab, code, newline.
        QVERIFY(listText().contains(QStringLiteral("picture-mode-cinema\tC13\n")));
    }

    // Each row is a wrong name and the action expected first among the suggestions.
    void closest_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("nearest");
        QTest::newRow("typo") << "powr-on"
                              << "power-on";
        QTest::newRow("swapped") << "vol="
                                 << "vol+";
        QTest::newRow("case") << "QUERY-STATUS"
                              << "query-status";
        QTest::newRow("underscore") << "power_off"
                                    << "power-off";
    }
    void closest()
    {
        QFETCH(QString, typed);
        QFETCH(QString, nearest);
        // The upper-case row must fail here too, so exact lookup is case-sensitive.
        QVERIFY(!findAction(typed));
        // Lowered first, so the case row checks the suggestion for the lowered text; three names
        // come back, nearest first.
        const QStringList near = closestActions(typed.toLower());
        QCOMPARE(near.size(), 3);
        QCOMPARE(near.first(), nearest);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // A non-empty error is only required to be a substring of the usage message.
        QTest::addColumn<QString>("error"); // empty: a run
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QList<int>>("watches");
        QTest::addColumn<QString>("settings");
        const QStringList none;
        // Each action becomes one step with its code and its own watch; with no --speed the
        // settings are 19200,N,8,1.
        QTest::newRow("two actions")
            << QStringList{"--port", "/dev/a", "query-status", "power-on"} << QString()
            << QStringList{"CR0", "C00"} << QList<int>{500, 500} << "19200,N,8,1";
        // --timeout replaces every step's watch, even the 5000 of pc-source-rgb; --speed works in
        // the "=" form, and the text after raw is sent as it stands even when it starts with "-".
        QTest::newRow("raw, speed, timeout")
            << QStringList{"--speed=9600", "--timeout", "750", "raw", "-x CR", "pc-source-rgb"}
            << QString() << QStringList{"-x CR", "C50"} << QList<int>{750, 750} << "9600,N,8,1";
        // An empty raw text is still a step, with a 2000 ms watch; this row and the next one give
        // no --port, yet commandLine() still finds a port in the plan.
        QTest::newRow("raw waits as SEND") << QStringList{"raw", ""} << QString() << QStringList{""}
                                           << QList<int>{2000} << "19200,N,8,1";
        // After "--" no option is recognised, so "--json" is looked up as an action name.
        QTest::newRow("after --") << QStringList{"--", "--json"} << "unknown action \"--json\""
                                  << none << QList<int>{} << QString();
        QTest::newRow("unknown action")
            << QStringList{"power-on", "powr-off"} << "closest: power-off" << none << QList<int>{}
            << QString();
        QTest::newRow("bad speed") << QStringList{"--speed", "4800", "power-on"} << "--speed"
                                   << none << QList<int>{} << QString();
        // Zero, a word and a value far beyond the 32-bit int range (2147483647) are each rejected,
        // and the message names --timeout.
        QTest::newRow("zero timeout") << QStringList{"--timeout", "0", "power-on"} << "--timeout"
                                      << none << QList<int>{} << QString();
        QTest::newRow("word timeout") << QStringList{"--timeout", "soon", "power-on"} << "--timeout"
                                      << none << QList<int>{} << QString();
        QTest::newRow("huge timeout") << QStringList{"--timeout", "99999999999", "power-on"}
                                      << "--timeout" << none << QList<int>{} << QString();
        // An option that needs a value cannot be the last argument.
        QTest::newRow("port without value")
            << QStringList{"power-on", "--port"} << "--port" << none << QList<int>{} << QString();
        // Both URL errors quote the whole value given; a known scheme needs a port, and an unknown
        // one is refused even with a port.
        QTest::newRow("URL without port")
            << QStringList{"--port", "rfc2217://room-12", "power-on"}
            << "--port \"rfc2217://room-12\"" << none << QList<int>{} << QString();
        QTest::newRow("unknown scheme")
            << QStringList{"--port", "ftp://room-12:21", "power-on"}
            << "--port \"ftp://room-12:21\"" << none << QList<int>{} << QString();
        QTest::newRow("unknown option") << QStringList{"--colour", "power-on"} << "--colour" << none
                                        << QList<int>{} << QString();
        // "raw" with no argument after it is an error, unlike raw followed by an empty string.
        QTest::newRow("raw without text")
            << QStringList{"raw"} << "raw" << none << QList<int>{} << QString();
        QTest::newRow("no action")
            << QStringList{"--port", "/dev/a"} << "no action" << none << QList<int>{} << QString();
        // --list cannot be combined with an action.
        QTest::newRow("list with action")
            << QStringList{"--list", "power-on"} << "--list" << none << QList<int>{} << QString();
        // --json is a flag: a value after "=" is refused.
        QTest::newRow("flag with value")
            << QStringList{"--json=1", "power-on"} << "--json" << none << QList<int>{} << QString();
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(QStringList, sent);
        QFETCH(QList<int>, watches);
        QFETCH(QString, settings);
        const Parsed parsed = parseCommandLine(arguments);
        // Usage rows end here; their plan is not looked at.
        if (!error.isEmpty()) {
            QCOMPARE(parsed.kind, Parsed::Kind::Usage);
            QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
            return;
        }
        QCOMPARE(parsed.kind, Parsed::Kind::Run);
        QStringList texts;
        QList<int> watched;
        for (const Step &s : parsed.plan.steps) {
            texts << s.text;
            watched << s.replyWatch;
        }
        QCOMPARE(texts, sent);
        QCOMPARE(watched, watches);
        QCOMPARE(parsed.plan.settings(), settings);
        // Rows without --port must still get a port from the parser.
        QVERIFY(!parsed.plan.ports.isEmpty());
    }

    // Replies that come in the reverse order of the ports still print in the ports' order.
    void reportsInPortOrder()
    {
        // Two ports with one query each; b will answer first.
        FakeRun r({"--port", "a", "--port", "b", "query-status"});
        r.start();
        // Each command ends in a carriage return on the wire, and both are out before any reply.
        QCOMPARE(r.line("a").written, QByteArray("CR0\r"));
        QCOMPARE(r.line("b").written, QByteArray("CR0\r"));
        // The line is set to the plan's settings when it is opened.
        QCOMPARE(r.line("a").lineSettings, QStringLiteral("19200,N,8,1"));
        // b's complete reply prints nothing yet, because a comes first in port order and has not
        // answered.
        r.reply("b", "00\r");
        QCOMPARE(r.out, QString());
        r.reply("a", "8");
        QCOMPARE(r.out, QString()); // the reply is not over until its carriage return
        r.reply("a", "0\r");
        // The received bytes are shown one by one with spaces, the carriage return as CR, then the
        // decoded status.
        QCOMPARE(r.out, QStringLiteral("a\tquery-status\t 8 0 CR \t Stand by\n"
                                       "b\tquery-status\t 0 0 CR \t Power ON\n"));
        QCOMPARE(r.finishedWith, int(ExitOk));
        // The line is closed once, after its last step.
        QCOMPARE(r.line("a").closes, 1);
    }

    // The watch is the command's own: 2000 ms for a picture mode; then, once the line is back
    // in step (a late reply is not the next step's), the next step goes out.
    void missingReplyAfterWatch()
    {
        // picture-mode-cinema has a 2000 ms watch, so the first step alone decides the timing
        // below.
        FakeRun r({"--port", "a", "picture-mode-cinema", "query-pressure"});
        r.start();
        // At 1999 ms the watch has not run out: nothing printed and still only the first command
        // sent.
        r.clock.advance(Millis(1999));
        QCOMPARE(r.out, QString());
        QCOMPARE(r.line("a").outputs.size(), 1);
        // At exactly 2000 ms the step is reported as no reply and CR6 goes out instead of the next
        // step.
        r.clock.advance(Millis(1));
        QCOMPARE(r.out, QStringLiteral("a\tpicture-mode-cinema\t X X X X\tno reply\n"));
        QCOMPARE(r.line("a").outputs.size(), 2);
        QCOMPARE(r.line("a").outputs.last(), QStringLiteral("CR6\r")); // the sync query
        // The sync reply alone does not release the next step: the line must then stay quiet for
        // Exchange::QuietInterval.
        r.reply("a", " 35.5  41.0\r");
        r.clock.advance(Exchange::QuietInterval);
        QCOMPARE(r.line("a").outputs.last(), QStringLiteral("CR PRESSURE\r"));
        r.reply("a", "512\r");
        QVERIFY(r.out.endsWith(QStringLiteral("a\tquery-pressure\t 5 1 2 CR \t650 hPa\n")));
        // The second step succeeds, yet the run's status is the first step's no reply.
        QCOMPARE(r.finishedWith, int(ExitNoReply));
    }

    // Three ports with b in the middle; a's reply and b's absence vary by row. The rows rank the
    // outcomes: refused and no reply each beat a missing port, and garbled beats a missing port
    // too.
    void exitStatus_data()
    {
        QTest::addColumn<QByteArray>("replyA");
        QTest::addColumn<bool>("bMissing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("lineA");
        // A lone \x06 before the carriage return prints as ACK; a lone \x15 prints as "?" and
        // counts as refused.
        QTest::newRow("answered") << QByteArray("\x06\r") << false << int(ExitOk)
                                  << "a\tpower-on\t ACK CR \t\n";
        QTest::newRow("refused") << QByteArray("\x15\r") << false << int(ExitRefused)
                                 << "a\tpower-on\t ? CR \trefused\n";
        QTest::newRow("port missing")
            << QByteArray("\x06\r") << true << int(ExitPortFailed) << "a\tpower-on\t ACK CR \t\n";
        QTest::newRow("refused beats missing port")
            << QByteArray("\x15\r") << true << int(ExitRefused) << "a\tpower-on\t ? CR \trefused\n";
        // An empty reply means a stays silent until its 500 ms watch runs out.
        QTest::newRow("silence beats missing port")
            << QByteArray() << true << int(ExitNoReply) << "a\tpower-on\t X X X X\tno reply\n";
        QTest::newRow("garbled beats refused and missing port")
            << QByteArray("\xf3\x91\r") << true << int(ExitGarbled)
            << "a\tpower-on\t ? ? CR \tgarbled reply\n";
    }
    void exitStatus()
    {
        QFETCH(QByteArray, replyA);
        QFETCH(bool, bMissing);
        QFETCH(int, status);
        QFETCH(QString, lineA);
        FakeRun r({"--port", "a", "--port", "b", "--port", "c", "power-on"});
        // Set before start() because the fake lines already exist; an unavailable port gets no
        // bytes written to it.
        r.lines.at(QStringLiteral("b"))->setPortAvailable(1, !bMissing);
        r.start();
        QCOMPARE(r.line("b").written.isEmpty(), bMissing);
        if (!replyA.isEmpty())
            r.reply("a", replyA);
        if (!bMissing)
            r.reply("b", "\x06\r");
        r.reply("c", "\x06\r");
        // 500 ms is power-on's watch, which only decides the silent row; in the others every reply
        // is already in.
        r.clock.advance(Millis(500));
        // a's line comes first and c's last whatever happened to b.
        QVERIFY(r.out.startsWith(lineA));
        QVERIFY(r.out.endsWith(QStringLiteral("c\tpower-on\t ACK CR \t\n")));
        // The error output carries "fake1", a text from the fake line, only when b could not be
        // opened.
        QCOMPARE(r.err.contains(QStringLiteral("fake1")), bMissing);
        QCOMPARE(r.finishedWith, status);
    }

    // A reply that comes after its watch is not the next command's, nor is any of it.
    void lateReplyIsNotTheNextCommands()
    {
        FakeRun r({"--port", "a", "query-status", "query-mute"});
        r.start();
        // query-status's 500 ms watch runs out and is reported; CR6 already went out at this
        // moment.
        r.clock.advance(Millis(500));
        QCOMPARE(r.out, QStringLiteral("a\tquery-status\t X X X X\tno reply\n"));
        r.clock.advance(Millis(60));
        // The late "80" arrives during the sync query and appears nowhere in the output below.
        r.reply("a", "80\r"); // the status, 560 ms after it was asked for
        QCOMPARE(r.line("a").outputs.last(), QStringLiteral("CR6\r")); // the sync query
        r.reply("a", " 35.5  41.0\r");
        r.clock.advance(Exchange::QuietInterval);
        // query-mute is sent only after the sync reply and the quiet interval.
        QCOMPARE(r.line("a").outputs.last(), QStringLiteral("CRA\r"));
        r.reply("a", "00\r");
        QCOMPARE(r.out, QStringLiteral("a\tquery-status\t X X X X\tno reply\n"
                                       "a\tquery-mute\t 0 0 CR \t Video & Audio mute OFF\n"));
        QCOMPARE(r.finishedWith, int(ExitNoReply));
    }

    // A reply is read by the form its command expects; anything else is no success.
    void replyForm_data()
    {
        // Operations take an ACK or a refusal even after stray bytes in front; queries need their
        // text whole and alone, of the right length.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("printed"); // after the port
        QTest::addColumn<int>("status");
        QTest::newRow("refusal after a stray byte")
            << "power-on" << QByteArray("\xfe\x15\r") << "power-on\t ? ? CR \trefused\n"
            << int(ExitRefused);
        QTest::newRow("acceptance after a stray byte")
            << "power-on" << QByteArray("~\x06\r") << "power-on\t ? ACK CR \t\n"
            << int(ExitOk);
        QTest::newRow("noise to a query") << "query-status" << QByteArray("\xf3\x91\r")
                                          << "query-status\t ? ? CR \tgarbled reply\n"
                                          << int(ExitGarbled);
        QTest::newRow("text to an operation")
            << "power-on" << QByteArray("80\r") << "power-on\t 8 0 CR \tgarbled reply\n"
            << int(ExitGarbled);
        // "00\r" is a good mute reply elsewhere, so three characters are one too many.
        QTest::newRow("too long for its query")
            << "query-mute" << QByteArray("800\r") << "query-mute\t 8 0 0 CR \tgarbled reply\n"
            << int(ExitGarbled);
        // Without its carriage return the reply never ends; the bytes received are still shown,
        // with no CR after them.
        QTest::newRow("partial, then the watch")
            << "query-l-time" << QByteArray("000") << "query-l-time\t 0 0 0 \tno reply\n"
            << int(ExitNoReply);
        QTest::newRow("query refused")
            << "query-identity" << QByteArray("\x15\r") << "query-identity\t ? CR \trefused\n"
            << int(ExitRefused);
    }
    void replyForm()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, reply);
        QFETCH(QString, printed);
        QFETCH(int, status);
        FakeRun r({"--port", "a", action});
        r.start();
        r.reply("a", reply);
        // 2000 ms covers the longest watch among these actions.
        r.clock.advance(Millis(2000));
        QCOMPARE(r.out, QStringLiteral("a\t") + printed);
        QCOMPARE(r.finishedWith, status);
    }

    // A line that hangs up ends that port's run: the steps left are not tried.
    void hangUpEndsThePort()
    {
        FakeRun r({"--port", "a", "query-status", "power-on"});
        r.start();
        // A hang-up event on the line, not a timeout, ends the port here.
        r.line("a").raiseOther(comEventHangUp);
        QCoreApplication::processEvents();
        QCOMPARE(r.finishedWith, int(ExitPortFailed));
        // Only the first command went out; power-on was never sent.
        QCOMPARE(r.line("a").outputs.size(), 1);
        QVERIFY(r.err.contains(QStringLiteral("hung up")));
        // Time well past any watch sends nothing more: neither a sync query nor the next step.
        r.clock.advance(Millis(1000));
        QCOMPARE(r.line("a").outputs.size(), 1);
    }

    void json()
    {
        FakeRun r({"--json", "--port", "a", "query-status"});
        r.start();
        r.reply("a", "00\r");
        // The output is a single JSON object; the fields below describe one exchange.
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o.value("port").toString(), QStringLiteral("a"));
        QCOMPARE(o.value("action").toString(), QStringLiteral("query-status"));
        // The bytes as hex: 43 52 30 0d is "CR0" and a carriage return, and 30 30 0d in reply is
        // "00" and a carriage return.
        QCOMPARE(o.value("sent").toString(), QStringLiteral("4352300d"));
        QCOMPARE(o.value("reply").toString(), QStringLiteral("30300d"));
        QCOMPARE(o.value("rxd").toString(), QStringLiteral(" 0 0 CR "));
        QCOMPARE(o.value("status").toString(), QStringLiteral(" Power ON"));
        QCOMPARE(o.value("result").toString(), QStringLiteral("reply"));
        // Exactly one newline, at the end: one exchange is one line of output.
        QVERIFY(r.out.endsWith(u'\n') && r.out.count(u'\n') == 1);
    }

    // A garbled reply is not decoded: its bytes are there, its meaning is not.
    void jsonGarbled()
    {
        FakeRun r({"--json", "--port", "a", "query-status"});
        r.start();
        r.reply("a", "x80\r");
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        // The stray "x" shows as 78 at the front of the reply bytes.
        QCOMPARE(o.value("reply").toString(), QStringLiteral("7838300d"));
        QCOMPARE(o.value("rxd").toString(), QStringLiteral(" x 8 0 CR "));
        // A garbled reply has an empty status and result "garbled", while reply and rxd still
        // carry its bytes.
        QCOMPARE(o.value("status").toString(), QString());
        QCOMPARE(o.value("result").toString(), QStringLiteral("garbled"));
        QCOMPARE(r.finishedWith, int(ExitGarbled));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
