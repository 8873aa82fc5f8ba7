// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The simulated projector's protocol model, driven with virtual time. Every row plays a
// script of (time, line, expected reply) steps against a fresh model and checks each reply.

#include "model.h"
#include "sim_config.h"
#include "wire.h"

#include <QTest>

using namespace vx62::sim;
using namespace std::chrono_literals;
using vx62::test::base;
using vx62::test::with;

namespace {

// One scripted exchange: the command line is sent without its CR terminator, while the expected
// reply includes its CR, just as the model returns it.
struct Step
{
    qint64 at; // virtual ms
    QByteArray line;
    QByteArray reply;
};
using Script = QList<Step>;

// Acknowledge and refuse replies: one control byte followed by CR, compared byte for byte with the
// model's reply.
const QByteArray ACK = QByteArrayLiteral("\x06\r");
const QByteArray NAK = QByteArrayLiteral("\x15\r");

// One hour in virtual milliseconds, used by the lamp-hour rows and the long idle rows.
constexpr qint64 Hour = 3'600'000;

// Powered on at 0, on from 3000.
Script poweredOn(Script rest)
{
    // The C00 at time 0 comes first, so the steps in `rest` run after it in the order given.
    Script s{{0, "C00", ACK}};
    s.append(rest);
    return s;
}

} // namespace

// Registering these types with the meta-type system is what lets QTest::addColumn and QFETCH carry
// a Config and a Script through the data tables.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(vx62::sim::Config)

class TestSimModel : public QObject
{
    Q_OBJECT

private:
    // Shared driver for every table that uses columns(): it starts from initialState(config) and
    // sends each step's line at its virtual time. The failure message runs the line, the reply
    // received and the reply expected through readable(), so control bytes show as tags.
    void play()
    {
        QFETCH(Config, config);
        QFETCH(Script, script);
        State state = initialState(config);
        for (qsizetype i = 0; i < script.size(); ++i) {
            const Step &step = script[i];
            const Exchange exchange = respond(config, state, Millis{step.at}, step.line);
            QVERIFY2(exchange.reply == step.reply,
                     qPrintable(QStringLiteral("step %1 at %2 ms, %3: got %4, expected %5")
                                    .arg(i)
                                    .arg(step.at)
                                    .arg(QString::fromLatin1(readable(step.line)),
                                         QString::fromLatin1(readable(exchange.reply)),
                                         QString::fromLatin1(readable(step.reply)))));
            // The model keeps no state of its own: respond() returns the next state in the
            // Exchange. Without carrying that state forward, every step would see a projector that
            // had just started.
            state = exchange.state;
        }
    }

    // Columns read by play(); the operations and unknownText tables declare their own columns
    // instead.
    static void columns()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<Script>("script");
    }

private Q_SLOTS:
    void powerSequence_data()
    {
        columns();
        QTest::newRow("stand-by at start") << base() << Script{{0, "CR0", "80\r"}};
        // With the default 3000 ms count-down from C00 at 0, CR0 still reports 40 at 2999 ms and
        // switches to 00 exactly at 3000 ms.
        QTest::newRow("count-down to its last ms, then on")
            << base()
            << poweredOn({{1, "CR0", "40\r"}, {2999, "CR0", "40\r"}, {3000, "CR0", "00\r"}});
        // C02 at 4000 starts the cool-down (20). Stand-by (80) arrives at 9000, so the default
        // cool-down is 5000 ms, and a new C00 at that moment starts another count-down.
        QTest::newRow("power-off cools down, then stand-by") << base()
                                                             << poweredOn({{4000, "C02", ACK},
                                                                           {4000, "CR0", "20\r"},
                                                                           {8999, "CR0", "20\r"},
                                                                           {9000, "CR0", "80\r"},
                                                                           {9000, "C00", ACK},
                                                                           {9000, "CR0", "40\r"}});
        // A power-on during cool-down is refused and does not disturb the cool-down, which still
        // reports 20.
        QTest::newRow("power-on refused while cooling down")
            << base() << poweredOn({{4000, "C02", ACK}, {5000, "C00", NAK}, {5000, "CR0", "20\r"}});
        // A power-off is accepted during the count-down and leads straight into cool-down.
        QTest::newRow("power-off during count-down")
            << base() << poweredOn({{1000, "C02", ACK}, {1000, "CR0", "20\r"}});
        QTest::newRow("power-on while on changes nothing")
            << base() << poweredOn({{4000, "C00", ACK}, {4000, "CR0", "00\r"}});
        QTest::newRow("power-off in stand-by changes nothing")
            << base() << Script{{0, "C02", ACK}, {0, "CR0", "80\r"}};
        // Count-down of 10 ms makes the projector on at 10, and a C02 at 10 with a 20 ms cool-down
        // reaches stand-by at exactly 30.
        QTest::newRow("settable durations") << with([](Config &c) {
            c.countDown = 10ms;
            c.coolDown = 20ms;
        })
                                            << poweredOn({{10, "CR0", "00\r"},
                                                          {10, "C02", ACK},
                                                          {29, "CR0", "20\r"},
                                                          {30, "CR0", "80\r"}});
        // A power failure reports 10 at every time, and both power commands are refused.
        QTest::newRow("power failure: 10, nothing accepted")
            << with([](Config &c) { c.powerFailure = true; })
            << Script{
                   {0, "CR0", "10\r"}, {0, "C00", NAK}, {5000, "CR0", "10\r"}, {5000, "C02", NAK}};
        // The temperature flag adds 08 to the on, cooling and stand-by codes (00, 20 and 80 become
        // 08, 28 and 88), but not to the count-down code 40.
        QTest::newRow("temperature warning: 08, 28, 88")
            << with([](Config &c) { c.temperatureWarning = true; })
            << poweredOn({{1000, "CR0", "40\r"},
                          {3000, "CR0", "08\r"},
                          {4000, "C02", ACK},
                          {4000, "CR0", "28\r"},
                          {9000, "CR0", "88\r"},
                          {9000, "C00", ACK},
                          {9000, "CR0", "40\r"}});
        // With both lamps failed, the end of the count-down at 3000 drops into cool-down with the
        // failure bit set (21). Stand-by follows 5000 ms later (81), and a new power-on reports a
        // plain 40.
        QTest::newRow("all lamps fail: 21, then 81")
            << with([](Config &c) { c.failedLamps = LampNo1 | LampNo2; })
            << poweredOn({{2999, "CR0", "40\r"},
                          {3000, "CR0", "21\r"},
                          {7999, "CR0", "21\r"},
                          {8000, "CR0", "81\r"},
                          {8000, "C00", ACK},
                          {8000, "CR0", "40\r"}});
        // In one-lamp mode, the failure of the selected lamp behaves like the failure of every
        // lamp.
        QTest::newRow("the lamp in use fails in one-lamp mode") << with([](Config &c) {
            c.lampMode = LampMode::OneLampNo2;
            c.failedLamps = LampNo2;
        }) << poweredOn({{3000, "CR0", "21\r"}});
        QTest::newRow("one failed lamp of two: still on")
            << with([](Config &c) { c.failedLamps = LampNo1; })
            << poweredOn({{3000, "CR0", "00\r"}});
        // C2A at 3000 ms: 60000 ms of no key input gives 02 at 63000, and a further 30000 ms gives
        // 04 at 93000. In state 04, C0B is refused but C00 is accepted and counts down the usual
        // 3000 ms again, reaching 00 at 97000.
        QTest::newRow("power management Ready: 02, then 04, C00 relights")
            << base()
            << poweredOn({{3000, "C2A", ACK},
                          {62999, "CR0", "00\r"},
                          {63000, "CR0", "02\r"},
                          {92999, "CR0", "02\r"},
                          {93000, "CR0", "04\r"},
                          {93000, "C0B", NAK},
                          {94000, "C00", ACK},
                          {94000, "CR0", "40\r"},
                          {97000, "CR0", "00\r"}});
        // C0B at 63000 brings the projector back to 00 and restarts the idle time, so the next 02
        // comes at 123000 = 63000 + 60000. The CR0 queries in between do not restart it.
        QTest::newRow("power management: an operation is key input, a query is not")
            << base()
            << poweredOn({{3000, "C2A", ACK},
                          {63000, "CR0", "02\r"},
                          {63000, "C0B", ACK},
                          {63000, "CR0", "00\r"},
                          {122999, "CR0", "00\r"},
                          {123000, "CR0", "02\r"}});
        // In the C2E mode the 02 warning never shows. At 93000 (90000 ms idle) the lamps go out
        // into a cool-down reported as 24, which ends in stand-by 5000 ms later.
        QTest::newRow("power management Down: 24, then stand-by")
            << base()
            << poweredOn({{3000, "C2E", ACK},
                          {93000, "CR0", "24\r"},
                          {97999, "CR0", "24\r"},
                          {98000, "CR0", "80\r"}});
        // C2B after C2A switches power management off, so after 100 hours the projector still
        // reports 00.
        QTest::newRow("power management Off: never acts")
            << base()
            << poweredOn({{3000, "C2A", ACK}, {4000, "C2B", ACK}, {100 * Hour, "CR0", "00\r"}});
        // From the 04 state, C02 is accepted and follows the normal cool-down to stand-by at
        // 98000.
        QTest::newRow("power-off from lamp-off by power management")
            << base()
            << poweredOn({{3000, "C2A", ACK},
                          {93000, "C02", ACK},
                          {93000, "CR0", "20\r"},
                          {98000, "CR0", "80\r"}});
        // The temperature bit shows at every stage of the C2E mode: plain 08 at 63000, then 28
        // during the cool-down and 88 in stand-by.
        QTest::newRow("overheated and power management Down: 28, then 88")
            << with([](Config &c) { c.temperatureWarning = true; })
            << poweredOn({{3000, "C2E", ACK},
                          {63000, "CR0", "08\r"},
                          {93000, "CR0", "28\r"},
                          {98000, "CR0", "88\r"}});
    }
    // Runs each powerSequence_data row through play().
    void powerSequence() { play(); }

    void queries_data()
    {
        columns();
        // CR1: the input
        QTest::newRow("CR1 RGB at start") << base() << Script{{0, "CR1", "1\r"}};
        // Each source command changes what CR1 reports. C33 (Video) and C34 (S-Video) both answer
        // 3, so CR1 cannot tell those two apart.
        QTest::newRow("CR1 Scart")
            << base() << poweredOn({{3000, "C51", ACK}, {3000, "CR1", "2\r"}});
        QTest::newRow("CR1 Component")
            << base() << poweredOn({{3000, "C54", ACK}, {3000, "CR1", "4\r"}});
        QTest::newRow("CR1 Video")
            << base() << poweredOn({{3000, "C33", ACK}, {3000, "CR1", "3\r"}});
        QTest::newRow("CR1 S-Video")
            << base() << poweredOn({{3000, "C34", ACK}, {3000, "CR1", "3\r"}});
        // After C54 and then C34, C05 brings CR1 back to 4 and C07 brings it back to 3. Each of
        // them recalls its own source, not the source chosen last.
        QTest::newRow("CR1 input mode recalls each row's source")
            << base()
            << poweredOn({{3000, "C54", ACK},
                          {3000, "C34", ACK},
                          {3000, "C05", ACK},
                          {3000, "CR1", "4\r"},
                          {3000, "C07", ACK},
                          {3000, "CR1", "3\r"},
                          {3000, "C50", ACK},
                          {3000, "CR1", "1\r"}});
        // Source selection is refused in stand-by, and the input stays at its initial 1.
        QTest::newRow("CR1 source refused in stand-by")
            << base() << Script{{0, "C51", NAK}, {0, "CR1", "1\r"}};

        // CR3: lamp hours, counted while a lamp is lit (count-down included)
        QTest::newRow("CR3 at start") << base() << Script{{0, "CR3", "00000\r"}};
        // The configured starting hours are reported zero-padded to five digits.
        QTest::newRow("CR3 from the configured start")
            << with([](Config &c) { c.lampTimeAtStart = std::chrono::hours(1234); })
            << Script{{0, "CR3", "01234\r"}};
        // Counting starts at the C00, count-down included, and CR3 shows whole hours only: 3 hours
        // minus 1 ms still reads 2.
        QTest::newRow("CR3 advances while on")
            << base()
            << poweredOn({{3 * Hour - 1, "CR3", "00002\r"}, {3 * Hour, "CR3", "00003\r"}});
        // After C02 at one hour, 49 more hours of stand-by add nothing.
        QTest::newRow("CR3 stops in stand-by")
            << base() << poweredOn({{Hour, "C02", ACK}, {50 * Hour, "CR3", "00001\r"}});
        // The lamp burns 1.5 h in the first session and restarts at 3 h. A further 1.5 h, reached
        // at 4.5 h, makes 3 whole hours; 1 ms earlier it is still 2.
        QTest::newRow("CR3 adds up the sessions")
            << base()
            << poweredOn({{Hour + Hour / 2, "C02", ACK},
                          {3 * Hour, "C00", ACK},
                          {4 * Hour + Hour / 2 - 1, "CR3", "00002\r"},
                          {4 * Hour + Hour / 2, "CR3", "00003\r"}});
        // With both lamps failed, the count-down's 3000 ms is all that could add up, which is far
        // from a whole hour.
        QTest::newRow("CR3 failed lamps do not count")
            << with([](Config &c) { c.failedLamps = LampNo1 | LampNo2; })
            << poweredOn({{2 * Hour, "CR3", "00000\r"}});
        // Starting at 59 min, the 93 s lit before power management puts the lamps out at 93000
        // cross one hour. Ten hours later CR3 still reads 1, so the counting has stopped.
        QTest::newRow("CR3 stops when power management puts the lamps out")
            << with([](Config &c) { c.lampTimeAtStart = 59min; })
            << poweredOn({{3000, "C2A", ACK}, {10 * Hour, "CR3", "00001\r"}});
        // 100000 hours does not fit in five digits, so CR3 reports 99999.
        QTest::newRow("CR3 five digits at most")
            << with([](Config &c) { c.lampTimeAtStart = std::chrono::hours(100000); })
            << Script{{0, "CR3", "99999\r"}};

        // CR4: reversal
        QTest::newRow("CR4 normal") << base() << Script{{0, "CR4", "11\r"}};
        // Each reversed axis turns its digit from 1 to 0: normal is 11, top/bottom clears the
        // second digit and left/right the first.
        QTest::newRow("CR4 top/bottom") << with([](Config &c) { c.reversal = Reversal::TopBottom; })
                                        << Script{{0, "CR4", "10\r"}};
        QTest::newRow("CR4 left/right") << with([](Config &c) { c.reversal = Reversal::LeftRight; })
                                        << Script{{0, "CR4", "01\r"}};
        QTest::newRow("CR4 both") << with([](Config &c) { c.reversal = Reversal::Both; })
                                  << Script{{0, "CR4", "00\r"}};

        // CR6: characters 1-5 and 8-11 are the two temperatures
        QTest::newRow("CR6 stand-by") << base() << Script{{0, "CR6", " 25.0  25.5\r"}};
        // Each power stage reports its own fixed pair of temperatures.
        QTest::newRow("CR6 count-down") << base() << poweredOn({{0, "CR6", " 30.5  33.0\r"}});
        QTest::newRow("CR6 on") << base() << poweredOn({{3000, "CR6", " 35.5  41.0\r"}});
        QTest::newRow("CR6 cooling down")
            << base() << poweredOn({{4000, "C02", ACK}, {4000, "CR6", " 31.0  34.5\r"}});
        // An overheated projector reports higher pairs. Its stand-by after the cool-down (38.0,
        // 40.5) also differs from the stand-by at start (25.0, 25.5).
        QTest::newRow("CR6 overheated") << with([](Config &c) { c.temperatureWarning = true; })
                                        << poweredOn({{3000, "CR6", " 68.5  74.0\r"},
                                                      {4000, "C02", ACK},
                                                      {4000, "CR6", " 55.0  60.5\r"},
                                                      {9000, "CR6", " 38.0  40.5\r"}});
        QTest::newRow("CR6 lamps out by power management")
            << base() << poweredOn({{3000, "C2A", ACK}, {93000, "CR6", " 27.0  28.5\r"}});

        // CRA: mutes and signal
        QTest::newRow("CRA stand-by") << base() << Script{{0, "CRA", "FF\r"}};
        // FF is reported whenever the lamps are not lit: stand-by, count-down, cool-down and lamps
        // out by power management.
        QTest::newRow("CRA count-down") << base() << poweredOn({{0, "CRA", "FF\r"}});
        QTest::newRow("CRA cooling down")
            << base() << poweredOn({{4000, "C02", ACK}, {4000, "CRA", "FF\r"}});
        QTest::newRow("CRA lamps out by power management")
            << base() << poweredOn({{3000, "C2A", ACK}, {93000, "CRA", "FF\r"}});
        // C0D and C0E set and clear bit 01, and C0B and C0C set and clear bit 02. The sequence
        // therefore reads 00, 01, 03, 02, 00.
        QTest::newRow("CRA mutes") << base()
                                   << poweredOn({{3000, "CRA", "00\r"},
                                                 {3000, "C0D", ACK},
                                                 {3000, "CRA", "01\r"},
                                                 {3000, "C0B", ACK},
                                                 {3000, "CRA", "03\r"},
                                                 {3000, "C0E", ACK},
                                                 {3000, "CRA", "02\r"},
                                                 {3000, "C0C", ACK},
                                                 {3000, "CRA", "00\r"}});
        // Scart, Component and S-Video report the no-signal bit 80, while Video reports 00.
        QTest::newRow("CRA no signal on Scart, Component, S-Video")
            << base()
            << poweredOn({{3000, "C51", ACK},
                          {3000, "CRA", "80\r"},
                          {3000, "C54", ACK},
                          {3000, "CRA", "80\r"},
                          {3000, "C34", ACK},
                          {3000, "CRA", "80\r"},
                          {3000, "C33", ACK},
                          {3000, "CRA", "00\r"}});
        // Mutes set at 3000 are gone after power-off at 3000, the cool-down to 8000 and a new
        // count-down ending at 11000.
        QTest::newRow("CRA mutes end with power-off") << base()
                                                      << poweredOn({{3000, "C0B", ACK},
                                                                    {3000, "C0D", ACK},
                                                                    {3000, "C02", ACK},
                                                                    {8000, "C00", ACK},
                                                                    {11000, "CRA", "00\r"}});

        // CR9, CR PRESSURE
        QTest::newRow("CR9") << base() << Script{{0, "CR9", "VX62-SIM " VX62_VERSION "\r"}};
        // The default pressure reading is 853, printed as a plain decimal number.
        QTest::newRow("CR PRESSURE") << base() << Script{{0, "CR PRESSURE", "853\r"}};
        // A negative reading keeps its minus sign in the reply.
        QTest::newRow("CR PRESSURE negative") << with([](Config &c) { c.pressureReading = -12; })
                                              << Script{{0, "CR PRESSURE", "-12\r"}};

        // CR7: lamp mode and lit lamps
        QTest::newRow("CR7 two lamps off") << base() << Script{{0, "CR7", "00\r"}};
        // The second digit marks the lit lamps, 1 for lamp 1 and 2 for lamp 2. Both are lit during
        // the count-down as well as when on.
        QTest::newRow("CR7 two lamps on")
            << base() << poweredOn({{0, "CR7", "03\r"}, {3000, "CR7", "03\r"}});
        QTest::newRow("CR7 lamp 1 failed") << with([](Config &c) { c.failedLamps = LampNo1; })
                                           << poweredOn({{3000, "CR7", "02\r"}});
        QTest::newRow("CR7 lamp 2 failed") << with([](Config &c) { c.failedLamps = LampNo2; })
                                           << poweredOn({{3000, "CR7", "01\r"}});
        // With both lamps failed, neither is reported lit even during the count-down at 1000.
        QTest::newRow("CR7 both failed")
            << with([](Config &c) { c.failedLamps = LampNo1 | LampNo2; })
            << poweredOn({{1000, "CR7", "00\r"}});
        // In one-lamp mode the first digit names the selected lamp, and the second goes to 0 once
        // the lamp goes out during cool-down.
        QTest::newRow("CR7 lamp 1 alone")
            << with([](Config &c) { c.lampMode = LampMode::OneLampNo1; })
            << poweredOn({{0, "CR7", "11\r"}, {4000, "C02", ACK}, {4000, "CR7", "10\r"}});
        // The failure of the lamp that is not in use does not affect the lit lamp.
        QTest::newRow("CR7 lamp 1 alone, lamp 2 failed") << with([](Config &c) {
            c.lampMode = LampMode::OneLampNo1;
            c.failedLamps = LampNo2;
        }) << poweredOn({{3000, "CR7", "11\r"}});
        QTest::newRow("CR7 lamp 2 alone")
            << with([](Config &c) { c.lampMode = LampMode::OneLampNo2; })
            << poweredOn({{0, "CR7", "22\r"}, {4000, "C02", ACK}, {4000, "CR7", "20\r"}});
        QTest::newRow("CR7 lamps out by power management")
            << base() << poweredOn({{3000, "C2A", ACK}, {93000, "CR7", "00\r"}});
    }
    // Runs each queries_data row through play().
    void queries() { play(); }

    // Each code the panel's buttons send: refused in stand-by except power on and off,
    // accepted while on.
    void operations_data()
    {
        // Uses its own columns, because these rows hold a single code rather than a config and a
        // script.
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("inStandBy");
        const QByteArrayList codes{"C00", "C02", "C05", "C07", "C50", "C51", "C54", "C33", "C34",
                                   "C0B", "C0C", "C0D", "C0E", "C43", "C44", "C0F", "C10", "C1C",
                                   "C1D", "C89", "C27", "C8A", "C1E", "C2B", "C2A", "C2E", "C11",
                                   "C12", "C13", "C14", "C15", "C16", "C17", "C18", "C19", "C28",
                                   "C29", "C01", "C09", "C0A", "C3C", "C3D", "C3B", "C3A", "C20",
                                   "C21", "C3F", "C30", "C31", "C8E", "C8F"};
        // Pins the list at 51 codes, so an added or removed code without a matching change to this
        // count fails here.
        QCOMPARE(codes.size(), 51);
        // Each row is named after its code, and only C00 and C02 are expected to be accepted in
        // stand-by.
        for (const QByteArray &code : codes)
            QTest::newRow(code.constData()) << code << (code == "C00" || code == "C02" ? ACK : NAK);
    }
    void operations()
    {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, inStandBy);
        const Config config = base();
        const State standBy = initialState(config);
        const Exchange off = respond(config, standBy, 0ms, code);
        QCOMPARE(off.reply, inStandBy);
        // A refused code must leave the state exactly as it was in stand-by.
        if (off.reply == NAK)
            QCOMPARE(off.state, standBy);

        // Power-on at 0 with the default 3000 ms count-down, so at 5000 ms the projector is on
        // when the code is sent.
        const State on = respond(config, standBy, 0ms, "C00").state;
        const Exchange whileOn = respond(config, on, 5000ms, code);
        QCOMPARE(whileOn.reply, ACK);
    }

    // In the count-down and in the cool-down, panel operations and power management commands are
    // refused like in stand-by.
    void operationsWhileCountingDownOrCooling_data()
    {
        columns();
        QTest::newRow("count-down")
            << base() << poweredOn({{1000, "C0B", NAK}, {1000, "C50", NAK}});
        QTest::newRow("cooling down")
            << base() << poweredOn({{4000, "C02", ACK}, {4000, "C0D", NAK}, {4000, "C2A", NAK}});
    }
    void operationsWhileCountingDownOrCooling() { play(); }

    // Only exact codes are recognised: case, length, blanks and surrounding bytes all matter.
    void unknownText_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("C") << QByteArray("C");
        QTest::newRow("C0") << QByteArray("C0");
        QTest::newRow("C000") << QByteArray("C000");
        QTest::newRow("lower case code") << QByteArray("c00");
        QTest::newRow("lower case hex digit") << QByteArray("C0b");
        QTest::newRow("trailing blank") << QByteArray("C00 ");
        QTest::newRow("leading blank") << QByteArray(" CR0");
        QTest::newRow("code no button sends") << QByteArray("C99");
        QTest::newRow("unlisted query") << QByteArray("CR2");
        QTest::newRow("lower case query") << QByteArray("cr0");
        QTest::newRow("CR alone") << QByteArray("CR");
        QTest::newRow("pressure with two blanks") << QByteArray("CR  PRESSURE");
        QTest::newRow("line feed before") << QByteArray("\nCR0");
        // The literal is split into two parts because "\00" would be read as a single octal
        // escape. The explicit size of 4 keeps the NUL inside the array.
        QTest::newRow("NUL inside") << QByteArray("C0\0"
                                                  "0",
                                                  4);
        QTest::newRow("ACK") << QByteArray("\x06");
        QTest::newRow("high bytes") << QByteArray("\xC3\x80\xFF");
    }
    void unknownText()
    {
        QFETCH(QByteArray, line);
        const Config config = base();
        const State standBy = initialState(config);
        // settle() advances the state to 3000 ms without a command, which completes the
        // count-down.
        const State on = settle(config, respond(config, standBy, 0ms, "C00").state, 3000ms);
        QCOMPARE(on.power, Power::On);
        // An unknown line is refused without any change of state, both in stand-by and while on.
        for (const State &state : {standBy, on}) {
            const Exchange exchange = respond(config, state, 3000ms, line);
            QCOMPARE(exchange.reply, NAK);
            QCOMPARE(exchange.state, state);
        }
    }

    // Worked case: C00 at 1000 ms makes the projector on at 4000 ms, and C02 comes 7 min after
    // that. The lamp time is therefore the 3000 ms count-down plus 7 min. One settle() to 200 h
    // finishes the cool-down, and a later settle() changes nothing more.
    void settleAppliesEachChangeAtItsOwnTime()
    {
        // Long after a cool-down that ended on its own, the lamp time is exactly the time on.
        const Config config = base();
        State state = respond(config, initialState(config), 1000ms, "C00").state;
        state = respond(config, state, 1000ms + 3000ms + 7min, "C02").state;
        state = settle(config, state, 200h);
        QCOMPARE(state.power, Power::StandBy);
        QCOMPARE(lampTime(config, state, 300h), Millis{3000ms + 7min});
        QCOMPARE(state, settle(config, state, 400h));
    }

    // feed() returns each line completed by a CR, without the CR, and keeps an unfinished line for
    // the next call.
    void lineSplitter_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("one line") << QByteArrayList{"CR0\r"} << QByteArrayList{"CR0"};
        QTest::newRow("split across reads")
            << QByteArrayList{"C", "R", " PRESS", "URE\r"} << QByteArrayList{"CR PRESSURE"};
        QTest::newRow("two in one read")
            << QByteArrayList{"C00\rCR0\r"} << QByteArrayList{"C00", "CR0"};
        QTest::newRow("no CR yet") << QByteArrayList{"CR0"} << QByteArrayList{};
        // A lone CR yields an empty line rather than nothing.
        QTest::newRow("empty line") << QByteArrayList{"\r"} << QByteArrayList{""};
        // Only CR ends a line; a line feed stays at the front of the next line.
        QTest::newRow("line feed stays in the line")
            << QByteArrayList{"CR0\r\nCR1\r"} << QByteArrayList{"CR0", "\nCR1"};
        // The 10000 bytes before the CR leave one line of the first MaxLine bytes, all 'A'. The
        // rest, up to the CR, is discarded, and the line after it arrives whole.
        QTest::newRow("overlong line is cut, the next one is whole")
            << QByteArrayList{QByteArray(5000, 'A'), QByteArray(5000, 'B'), "\rCR0\r"}
            << QByteArrayList{QByteArray(LineSplitter::MaxLine, 'A'), "CR0"};
    }
    void lineSplitter()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, lines);
        // One splitter is fed every chunk, so an unfinished line carries over from one chunk to
        // the next.
        LineSplitter splitter;
        QByteArrayList got;
        for (const QByteArray &chunk : chunks)
            got += splitter.feed(chunk);
        QCOMPARE(got, lines);
    }

    void overlongLineIsRefused()
    {
        LineSplitter splitter;
        // A 1000-byte line still comes out as one line, and the model refuses it.
        const QByteArrayList lines = splitter.feed(QByteArray(1000, 'C') + '\r');
        QCOMPARE(lines.size(), 1);
        const Config config = base();
        QCOMPARE(respond(config, initialState(config), 0ms, lines.first()).reply, NAK);
    }

    void garbageIsRepeatableNoise()
    {
        // Two default-constructed generators must produce the same sequence. Each piece must be 4
        // to 11 bytes and free of CR, ACK and NAK, and it must never start with a digit or 'F', so
        // it cannot begin like a status reply such as 80 or FF.
        Noise a;
        Noise b;
        QByteArray previous;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray bytes = a.garbage();
            QCOMPARE(bytes, b.garbage());
            QVERIFY2(bytes.size() >= 4 && bytes.size() <= 11, bytes.toHex().constData());
            QVERIFY2(!bytes.contains('\r') && !bytes.contains('\x06') && !bytes.contains('\x15'),
                     bytes.toHex().constData());
            const char first = bytes.front();
            QVERIFY2(!(first >= '0' && first <= '9') && first != 'F', bytes.toHex().constData());
            // Two consecutive pieces must differ.
            QVERIFY(bytes != previous);
            previous = bytes;
        }
        // Different seeds must lead to a different first piece.
        QVERIFY(Noise(1).garbage() != Noise(2).garbage());
    }

    void readableLog_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        // CR, LF, ACK and NAK appear as named tags. Other non-printing bytes become <xHH> in
        // upper-case hex, while printing bytes such as '~' stay as they are.
        QTest::newRow("query") << QByteArray("CR PRESSURE\r") << QByteArray("CR PRESSURE<CR>");
        QTest::newRow("ack") << QByteArray("\x06\r") << QByteArray("<ACK><CR>");
        QTest::newRow("nak, lf") << QByteArray("\x15\n") << QByteArray("<NAK><LF>");
        QTest::newRow("others in hex")
            << QByteArray("\x00\x7f\xff~", 4) << QByteArray("<x00><x7F><xFF>~");
    }
    void readableLog()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QCOMPARE(vx62::sim::readable(bytes), text);
    }
};

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestSimModel)
#include "test_sim_model.moc"
