// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator and the panel's reply decoder together: every row of the decoder's status
// tables is reached by driving the model, and the quoted replies read sensibly.

#include "engine/decoder.h"
#include "engine/render.h"
#include "model.h"
#include "sim_config.h"

#include <QTest>

using namespace vx62::sim;
using namespace std::chrono_literals;
using vx62::test::base;
using vx62::test::with;

namespace {

// One command line given to the simulator, at an absolute virtual time from the start, not a delay
// after the previous step.
struct Step
{
    qint64 at; // virtual ms
    QByteArray line;
};
using Steps = QList<Step>;

// With a power-on command at 0, the model is lit at On. Rows query at 0 to see the count-down and
// at On to see it on.
constexpr qint64 On = 3000; // count-down of base()

// " c1 c2 ...": how the panel shows printable text.
QString spaced(const char *text)
{
    // Opens with a space, then each character followed by one: "AB" becomes " A B ".
    QString shown = QStringLiteral(" ");
    for (const char *c = text; *c != 0; ++c) {
        shown += QLatin1Char(*c);
        shown += QLatin1Char(' ');
    }
    return shown;
}

} // namespace

// Lets the test columns below carry step lists and configurations.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(vx62::sim::Config)

class TestSimDecoded : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row drives the model with a configuration and steps, then sends query at virtual time
    // at. The row expects the exact status text the decoder makes of the reply, leading and
    // doubled spaces included.
    void statusText_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("status");

        // Shared configurations and step lists. powerCycle sends C02 one second after warm-up
        // ends, to reach the cooling states.
        const Config overheats = with([](Config &c) { c.temperatureWarning = true; });
        const Config lampsFail = with([](Config &c) { c.failedLamps = LampNo1 | LampNo2; });
        const Steps powerOn{{0, "C00"}};
        const Steps powerCycle{{0, "C00"}, {On + 1000, "C02"}};
        // pmReady and pmDown differ only in the command sent at On. The rows show pmReady reaching
        // "NO Key input" after 60 s and "Lamp OFF" after 90 s, while pmDown is cooling at 90 s.
        const Steps pmReady{{0, "C00"}, {On, "C2A"}};
        const Steps pmDown{{0, "C00"}, {On, "C2E"}};

        QTest::newRow("CR0 00") << base() << powerOn << On << QByteArray("CR0") << " Power ON";
        // No steps at time 0: the model is still in standby.
        QTest::newRow("CR0 80") << base() << Steps{} << 0ll << QByteArray("CR0") << " Stand by";
        // Queried at 0, before the count-down of On ends.
        QTest::newRow("CR0 40") << base() << powerOn << 0ll << QByteArray("CR0") << " Count down";
        QTest::newRow("CR0 20") << base() << powerCycle << On + 1000 << QByteArray("CR0")
                                << " Cooling down";
        QTest::newRow("CR0 10") << with([](Config &c) { c.powerFailure = true; }) << Steps{} << 0ll
                                << QByteArray("CR0") << " Power Fail";
        QTest::newRow("CR0 08") << overheats << powerOn << On << QByteArray("CR0")
                                << " Temperature Warning";
        QTest::newRow("CR0 02") << base() << pmReady << On + 60'000 << QByteArray("CR0")
                                << " NO Key input ";
        QTest::newRow("CR0 04") << base() << pmReady << On + 90'000 << QByteArray("CR0")
                                << " Lamp OFF by PWR Management";
        QTest::newRow("CR0 28") << overheats << powerCycle << On + 1000 << QByteArray("CR0")
                                << " Temperature Warning & cooling down";
        QTest::newRow("CR0 24") << base() << pmDown << On + 90'000 << QByteArray("CR0")
                                << "Cooling down  PWR Management";
        // Same configuration and steps as the row above, but 5 s later, which changes cooling down
        // into the recovered text.
        QTest::newRow("CR0 88") << overheats << powerCycle << On + 6000 << QByteArray("CR0")
                                << " Temperature Warning and recoverd";
        // With both lamps failed, a power-on reads as cooling down at On and as cooling down and
        // standby 5 s later.
        QTest::newRow("CR0 21") << lampsFail << powerOn << On << QByteArray("CR0")
                                << " Cooling down (All Lamp FAIL)";
        QTest::newRow("CR0 81") << lampsFail << powerOn << On + 5000 << QByteArray("CR0")
                                << " Cooling down & sutandby (All Lamp FAIL)";

        QTest::newRow("CR1 1") << base() << Steps{} << 0ll << QByteArray("CR1") << " Computer ";
        QTest::newRow("CR1 2") << base() << Steps{{0, "C00"}, {On, "C51"}} << On
                               << QByteArray("CR1") << " Computer 2";
        QTest::newRow("CR1 3") << base() << Steps{{0, "C00"}, {On, "C07"}} << On
                               << QByteArray("CR1") << " Video";
        QTest::newRow("CR1 4") << base() << Steps{{0, "C00"}, {On, "C54"}} << On
                               << QByteArray("CR1") << " Input mode 4";

        QTest::newRow("CR4 11") << base() << Steps{} << 0ll << QByteArray("CR4") << " Normally";
        QTest::newRow("CR4 10") << with([](Config &c) { c.reversal = Reversal::TopBottom; })
                                << Steps{} << 0ll << QByteArray("CR4") << " Top/Bottom reversal";
        QTest::newRow("CR4 01") << with([](Config &c) { c.reversal = Reversal::LeftRight; })
                                << Steps{} << 0ll << QByteArray("CR4") << " Left/Right reversal";
        QTest::newRow("CR4 00") << with([](Config &c) { c.reversal = Reversal::Both; }) << Steps{}
                                << 0ll << QByteArray("CR4") << " Top/Bottom , Left/Right reversal";

        QTest::newRow("CRA 00") << base() << powerOn << On << QByteArray("CRA")
                                << " Video & Audio mute OFF";
        QTest::newRow("CRA 01") << base() << Steps{{0, "C00"}, {On, "C0D"}} << On
                                << QByteArray("CRA") << " Video mute ON";
        QTest::newRow("CRA 02") << base() << Steps{{0, "C00"}, {On, "C0B"}} << On
                                << QByteArray("CRA") << " Audio mute ON";
        // Two steps at the same instant are applied in order, so both mutes are on together.
        QTest::newRow("CRA 03") << base() << Steps{{0, "C00"}, {On, "C0B"}, {On, "C0D"}} << On
                                << QByteArray("CRA") << " Video & Audio mute ON";
        QTest::newRow("CRA 80") << base() << Steps{{0, "C00"}, {On, "C34"}} << On
                                << QByteArray("CRA") << " No signal";
        // In standby the mute query answers with the standby text instead of a mute state.
        QTest::newRow("CRA FF") << base() << Steps{} << 0ll << QByteArray("CRA") << " Stand by";

        // The lamp-status text depends on the lamp mode and on which lamps failed. A failed lamp
        // leaves only the other one lit after power-on.
        const Config two = base();
        const Config no1 = with([](Config &c) { c.lampMode = LampMode::OneLampNo1; });
        const Config no2 = with([](Config &c) { c.lampMode = LampMode::OneLampNo2; });
        QTest::newRow("CR7 00") << two << Steps{} << 0ll << QByteArray("CR7")
                                << " All OFF : 2 Lamp mode";
        QTest::newRow("CR7 01") << with([](Config &c) { c.failedLamps = LampNo2; }) << powerOn << On
                                << QByteArray("CR7") << " No1 ON  : 2 Lamp mode";
        QTest::newRow("CR7 02") << with([](Config &c) { c.failedLamps = LampNo1; }) << powerOn << On
                                << QByteArray("CR7") << " No2 ON  : 2 Lamp mode";
        QTest::newRow("CR7 03") << two << powerOn << On << QByteArray("CR7")
                                << " No1,2 ON  : 2 Lamp mode";
        QTest::newRow("CR7 10") << no1 << Steps{} << 0ll << QByteArray("CR7")
                                << " All OFF : 1 Lamp mode(No1 USE)";
        QTest::newRow("CR7 11") << no1 << powerOn << On << QByteArray("CR7")
                                << " No1 ON  : 1 Lamp mode(No1 USE)";
        QTest::newRow("CR7 20") << no2 << Steps{} << 0ll << QByteArray("CR7")
                                << " All OFF : 1 Lamp mode(No2 USE)";
        QTest::newRow("CR7 22") << no2 << powerOn << On << QByteArray("CR7")
                                << " No2 ON  : 1 Lamp mode(No2 USE)";

        // The lamp hours at start come back as spaced digits, padded to five: 1520 h reads "0 1 5
        // 2 0".
        QTest::newRow("CR3") << with([](Config &c) { c.lampTimeAtStart = 1520h; }) << Steps{} << 0ll
                             << QByteArray("CR3") << " 0 1 5 2 0 CR  Hour Use";
        QTest::newRow("CR6") << base() << powerOn << On << QByteArray("CR6")
                             << "  S1=   3 5 . 5 C  ,   S2=  4 1 . 0 C";
        // Built from VX62_VERSION, so the row follows whatever version the build carries.
        QTest::newRow("CR9") << base() << Steps{} << 0ll << QByteArray("CR9")
                             << spaced("VX62-SIM " VX62_VERSION) + QStringLiteral("CR ");
        // A query of more than one word. Its status is compared unspaced.
        QTest::newRow("CR PRESSURE")
            << base() << Steps{} << 0ll << QByteArray("CR PRESSURE") << "1013 hPa";
    }
    // Replays every step, then sends one query. The raw reply is rendered as the panel shows it
    // and decoded together with the query line as sent, CR included.
    void statusText()
    {
        QFETCH(Config, config);
        QFETCH(Steps, steps);
        QFETCH(qint64, at);
        QFETCH(QByteArray, query);
        QFETCH(QString, status);

        State state = initialState(config);
        for (const Step &step : steps) {
            // respond returns a fresh state and does not change the one passed in, so the loop
            // carries the new state forward by hand.
            const Exchange exchange = respond(config, state, Millis{step.at}, step.line);
            // Every step must be acknowledged with ACK and CR, or the model refused a command and
            // the row would test the wrong state.
            QCOMPARE(exchange.reply, QByteArray("\x06\r"));
            state = exchange.state;
        }
        const QByteArray reply = respond(config, state, Millis{at}, query).reply;
        const QString rxd = vx62::RenderLine(QString::fromLatin1(reply));
        const vx62::DecodedReply decoded =
            vx62::decodeReply(QString::fromLatin1(query + '\r'), QString(), rxd);
        // When the decoder finds no status, the rendered reply is printed to show what it was
        // given.
        QVERIFY2(decoded.status.has_value(), qPrintable(rxd));
        QCOMPARE(*decoded.status, status);
    }
};

QTEST_GUILESS_MAIN(TestSimDecoded)
#include "test_sim_decoded.moc"
