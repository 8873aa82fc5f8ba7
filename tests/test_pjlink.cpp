// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// PJLink Class 1: the sessions, and every request's mapping to projector codes and back,
// with each Job driven against the simulator's model in virtual time.

#include "daemon/pjlink.h"
#include "model.h"
#include "sim_config.h"

#include <QHash>
#include <QTest>

#include <array>
#include <functional>

using namespace vx62::daemon::pjlink;
using vx62::ExchangeResult;
using vx62::ReplyKind;
using vx62::test::base;
using vx62::test::with;
namespace sim = vx62::sim;

namespace {

// Virtual milliseconds in an hour. 12 * Hour sets the lamp time a config starts with, and the LAMP
// row at 3000 + Hour shows lit lamps counting up from 12 to 13 hours.
constexpr qint64 Hour = 3'600'000;

// PJLink's published example: this random number and password give this digest.
const QByteArray Random = "498e4a67";
const QByteArray Password = "JBMIAProjectorLink";
// When Session is given Password and Random, this is the digest it expects before the first
// command. digestMatching builds its near misses from it by changing the first or the last
// character, or by dropping the last one.
const QByteArray Digest = "5d8409bc1c3fa39749434aa3a5c38682";

// A projector line whose far end is the simulator's model.
class SimLine
{
public:
    // The line keeps no clock of its own. Each press and exchange takes its time from the caller
    // and replaces m_state with the state sim::respond returns. The model therefore moves only
    // through this object, in the order the test calls it.
    explicit SimLine(const sim::Config &config)
        : m_config(config), m_state(sim::initialState(config))
    {
    }

    // A code sent by someone else on the line (the panel, a remote control).
    void press(qint64 at, QByteArrayView code)
    {
        // The reply is dropped and the code is not added to `sent`. Presses only set up the
        // projector's state and never show among the codes a step checks.
        m_state = sim::respond(m_config, m_state, sim::Millis{at}, code).state;
    }

    // Plays one code-and-reply round as a real line would report it. A set `failure` wins first.
    // Then a scripted entry in `replies` is used. Only otherwise does the code reach the
    // simulator, and only that case advances m_state.
    ExchangeResult exchange(qint64 at, const QString &code)
    {
        // Recorded before the failure check, so a failed or scripted exchange still shows in
        // `sent`. refusalThenSilence relies on this: it expects C00 and CR0 though neither reaches
        // the model.
        sent << code;
        ExchangeResult result;
        result.sent = code + u'\r';
        // A forced failure comes back with `received` and `reply` empty, and the model untouched.
        // Every exchange a Job makes on this line ends the same way, whichever code it sends.
        if (failure) {
            result.kind = *failure;
            return result;
        }
        // Scripted bytes bypass the model, so its state does not change for that code. In "C00
        // refused while on" the projector stays on, and the CR0 that follows still reaches the
        // model and answers from it.
        if (const auto scripted = replies.constFind(code); scripted != replies.cend()) {
            result.received = *scripted;
        } else {
            const sim::Exchange exchange =
                sim::respond(m_config, m_state, sim::Millis{at}, code.toLatin1());
            m_state = exchange.state;
            result.received = exchange.reply;
        }
        // Without a final CR the exchange counts as NoReply. This covers the empty reply scripted
        // for "CR0 silent" and for refusalThenSilence.
        if (!result.received.endsWith('\r')) {
            result.kind = ReplyKind::NoReply;
            return result;
        }
        // With the CR removed, a lone ASCII ACK is Ack, a lone NAK is Nak, and anything else is an
        // Answer. "99\r" gives Answer "99", and "\x15\r" gives Nak.
        result.reply = result.received.chopped(1);
        result.kind = result.reply == "\x06"   ? ReplyKind::Ack
                      : result.reply == "\x15" ? ReplyKind::Nak
                                               : ReplyKind::Answer;
        return result;
    }

    // Every code exchanged, in order. Tests clear it before each request so that only that
    // request's codes are compared.
    QStringList sent;
    std::optional<ReplyKind> failure;   // every exchange ends so
    QHash<QString, QByteArray> replies; // codes answered with these bytes instead
private:
    sim::Config m_config;
    // Replaced on every press and every simulated exchange, never on a forced failure or a
    // scripted reply.
    sim::State m_state;
};

// Splits a request line the way the tests write it. The command is the first four bytes, or fewer
// if the text is shorter. The parameter starts at byte 5, and byte 4 is skipped unchecked. "POWR
// ?" gives POWR and "?", "POWR" and "POWR " give an empty parameter, and "POWR 1 " keeps "1 " with
// its blank.
Request requestOf(QByteArrayView text)
{
    return {text.first(std::min<qsizetype>(4, text.size())).toByteArray(),
            text.size() > 5 ? text.sliced(5).toByteArray() : QByteArray()};
}

// Plans the request and runs its Job to the end on `line`, every exchange at `at`.
QByteArray ask(SimLine &line, qint64 at, QByteArrayView text, const Identity &identity = {})
{
    // plan() either answers at once with a ready line, which is returned without touching the
    // line, or hands back a Job that needs the projector.
    auto planned = plan(requestOf(text), identity);
    if (const auto *answer = std::get_if<QByteArray>(&planned))
        return *answer;
    // Drives the Job: next() names the next projector code, or nothing once the answer is ready,
    // and take() gives it that code's result. No expected code list in this file has more than two
    // codes. Eight rounds is therefore ample, and a Job that keeps asking ends in a marker text
    // that matches no expected answer, so the test fails instead of hanging.
    Job &job = *std::get<std::unique_ptr<Job>>(planned);
    for (int i = 0; i < 8; ++i) {
        const std::optional<QString> code = job.next();
        if (!code)
            return job.answer();
        // Every code of one request goes out at the same virtual time, so no time passes between a
        // Job's own exchanges.
        job.take(line.exchange(at, *code));
    }
    return "(the job never ended)";
}

// A code sent to the projector by someone other than PJLink, at `at` ms of virtual time. Each is
// pressed in order before any step runs.
struct Press
{
    qint64 at;
    QByteArray code;
};

// One PJLink request at `at` ms, the whole answer line it must produce, and the exact projector
// codes it must send.
struct Step
{
    qint64 at;
    QByteArray request;
    QByteArray answer;
    QStringList codes; // sent to the projector, in order
};

using Presses = QList<Press>;
using Steps = QList<Step>;

const Presses OnAt3000{{0, "C00"}}; // count-down to 3000, on from then

// Builds a class-1 success line: ok("POWR") is "%1POWR=OK\r". The header is fixed, so both helpers
// build class-1 lines only.
QByteArray ok(QByteArrayView body)
{
    return "%1" + body.toByteArray() + "=OK\r";
}

// Builds a class-1 answer with any value: is("POWR", "ERR3") is "%1POWR=ERR3\r". An empty value
// gives "%1NAME=\r", as the empty-name identity row expects.
QByteArray is(QByteArrayView body, QByteArrayView value)
{
    return "%1" + body.toByteArray() + '=' + value.toByteArray() + '\r';
}

// Flattens an event to the text the session rows list. A Run joins command and parameter with '|',
// so "%1POWR ?" becomes "run POWR|?" and a missing parameter "run POWR|". Answer and Close carry
// their bytes, so a close that sends nothing reads "close ".
QString eventText(const Session::Event &event)
{
    switch (event.kind) {
    case Session::Event::Kind::Run:
        return QStringLiteral("run ") +
               QString::fromLatin1(event.request.command + '|' + event.request.parameter);
    case Session::Event::Kind::Answer:
        return QStringLiteral("answer ") + QString::fromLatin1(event.bytes);
    case Session::Event::Kind::Close:
        return QStringLiteral("close ") + QString::fromLatin1(event.bytes);
    }
    // Reached only for a kind outside the three the switch names.
    return {};
}

// A state the projector can be in, reached from stand-by by the codes pressed, and what every
// query answers in it. The lamps have 12 hours at the start, and every source a signal.
struct PowerState
{
    // Used in row names as "<name>: POWR ?".
    const char *name;
    sim::Config config;
    Presses presses;
    // The virtual time at which both the CR0 check and the query are sent, after every press.
    qint64 at;
    QByteArray cr0; // the projector's own word for its power then
    // POWR ?, INPT ?, AVMT ?, LAMP ?, ERST ?: what follows "="
    std::array<QByteArray, 5> answers;
};

// Seventeen states, each reached from its own config and presses. queryInEveryState turns each
// into eleven rows: five queries that depend on the state and six that do not.
QList<PowerState> powerStates()
{
    // Starts every state from 12 hours of lamp time and a signal on all five sources, then applies
    // the state's own change last. A change may undo the shared start, as noSignal does by
    // clearing sourcesWithSignal to 0.
    const auto used = [](const std::function<void(sim::Config &)> &change = {}) {
        return with([&](sim::Config &c) {
            c.lampTimeAtStart = sim::Millis{12 * Hour};
            for (const auto source : {sim::Source::Rgb, sim::Source::Scart, sim::Source::Component,
                                      sim::Source::Video, sim::Source::SVideo})
                c.sourcesWithSignal |= sim::sourceBit(source);
            if (change)
                change(c);
        });
    };
    const sim::Config fresh = used();
    const sim::Config hot = used([](sim::Config &c) { c.temperatureWarning = true; });
    const sim::Config noLamp =
        used([](sim::Config &c) { c.failedLamps = sim::LampNo1 | sim::LampNo2; });
    const sim::Config oneLamp = used([](sim::Config &c) { c.failedLamps = sim::LampNo2; });
    const sim::Config noSignal = used([](sim::Config &c) { c.sourcesWithSignal = 0; });
    const sim::Config failed = used([](sim::Config &c) { c.powerFailure = true; });
    const sim::Config lampNo2 =
        used([](sim::Config &c) { c.lampMode = sim::LampMode::OneLampNo2; });

    // The same codes the mapping rows show PJLink sending. C05 C51 is INPT 12 and C0D is AVMT 11,
    // so this state reads INPT 12 and AVMT 11. scartMutedOff adds C02, the POWR 0 code, at 4000.
    const Presses scartMuted{{0, "C00"}, {3000, "C05"}, {3000, "C51"}, {3000, "C0D"}};
    const Presses scartMutedOff{
        {0, "C00"}, {3000, "C05"}, {3000, "C51"}, {3000, "C0D"}, {4000, "C02"}};
    // C2A is the code of the power-management Ready row. C0B is the code AVMT 21 sends, so this
    // state reads AVMT 21 while on.
    const Presses pmReadyMuted{{0, "C00"}, {3000, "C2A"}, {3000, "C0B"}};
    const Presses offAt4000{{0, "C00"}, {4000, "C02"}};

    // LAMP answers with both lamps at the start's 12 hours: lit in `both`, dark in `none`.
    const QByteArray both = "12 1 12 1";
    const QByteArray none = "12 0 12 0";
    // Trace of "warming up": C00 at 0 and a query at 1000, inside the count-down that ends at
    // 3000. POWR reads 3 and the lamps already read lit, while CR0 gives 40. In "stand-by after
    // Scart" INPT stays 12, but AVMT is back to 30, because the mutes end with the cool-down.
    return {
        {"stand-by", fresh, {}, 0, "80", {"0", "11", "30", none, "000000"}},
        {"warming up", fresh, OnAt3000, 1000, "40", {"3", "11", "30", both, "000000"}},
        {"on, Scart, picture muted",
         fresh,
         scartMuted,
         3000,
         "00",
         {"1", "12", "11", both, "000000"}},
        {"on, no key input, sound muted",
         fresh,
         pmReadyMuted,
         63000,
         "02",
         {"1", "11", "21", both, "000000"}},
        {"lamps out by power management",
         fresh,
         pmReadyMuted,
         93000,
         "04",
         {"0", "11", "30", none, "000000"}},
        {"cooling down after Scart, muted",
         fresh,
         scartMutedOff,
         5000,
         "20",
         {"2", "12", "30", none, "000000"}},
        {"stand-by after Scart, muted",
         fresh,
         scartMutedOff,
         9000,
         "80",
         {"0", "12", "30", none, "000000"}},
        {"cooling down by power management",
         fresh,
         {{0, "C00"}, {3000, "C2E"}},
         93000,
         "24",
         {"2", "11", "30", none, "000000"}},
        {"on, overheating", hot, OnAt3000, 3000, "08", {"1", "11", "30", both, "001000"}},
        {"cooling down, overheated", hot, offAt4000, 5000, "28", {"2", "11", "30", none, "002000"}},
        {"stand-by, overheated", hot, offAt4000, 9000, "88", {"0", "11", "30", none, "001000"}},
        {"cooling down, every lamp failed",
         noLamp,
         OnAt3000,
         3000,
         "21",
         {"2", "11", "30", none, "020000"}},
        {"stand-by, every lamp failed",
         noLamp,
         OnAt3000,
         8000,
         "81",
         {"0", "11", "30", none, "020000"}},
        {"on, lamp No2 failed",
         oneLamp,
         OnAt3000,
         3000,
         "00",
         {"1", "11", "30", "12 1 12 0", "010000"}},
        {"on, one-lamp mode No2, S-Video",
         lampNo2,
         {{0, "C00"}, {3000, "C07"}, {3000, "C34"}},
         3000,
         "00",
         {"1", "21", "30", "12 1", "000000"}},
        // The projector keeps its mutes without a signal but does not tell them.
        {"on, no signal, picture muted",
         noSignal,
         {{0, "C00"}, {3000, "C0D"}},
         3000,
         "00",
         {"1", "11", "ERR3", both, "000000"}},
        {"power failure", failed, {}, 0, "10", {"ERR4", "11", "30", none, "000002"}},
    };
}

} // namespace

// QTest data columns carry their values in QVariant, which needs these types declared to the
// meta-type system. Without it addColumn and QFETCH on them do not compile.
Q_DECLARE_METATYPE(sim::Config)
Q_DECLARE_METATYPE(Presses)
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(std::optional<ReplyKind>)

class TestPjlink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- the mapping, against the simulator ------------------------------------------------

    void mapping_data()
    {
        QTest::addColumn<sim::Config>("config");
        QTest::addColumn<Presses>("presses");
        QTest::addColumn<Steps>("steps");

        // PJLink's queries map to these projector reads: POWR to CR0, ERST to CR0 then CR7, LAMP
        // to CR3 then CR7. The row above shows POWR 1 sending C00 and answering OK even when
        // already on at 3001. It also shows the count-down reading 3 from 1 ms to 2999 ms, and 1
        // from 3000.
        const QStringList CR0{"CR0"};
        const QStringList ERST{"CR0", "CR7"};
        const QStringList LAMP{"CR3", "CR7"};

        // POWR
        QTest::newRow("POWR 1: warming up during the count-down, on after it")
            << base() << Presses{}
            << Steps{{0, "POWR ?", is("POWR", "0"), CR0},    {0, "POWR 1", ok("POWR"), {"C00"}},
                     {1, "POWR ?", is("POWR", "3"), CR0},    {2999, "POWR ?", is("POWR", "3"), CR0},
                     {3000, "POWR ?", is("POWR", "1"), CR0}, {3001, "POWR 1", ok("POWR"), {"C00"}}};
        // C02 at 4000 starts a cool-down that reads 2 up to 8999 and 0 from 9000. A second POWR 0
        // in stand-by still sends C02 and answers OK.
        QTest::newRow("POWR 0: cooling down, then off")
            << base() << OnAt3000
            << Steps{{4000, "POWR 0", ok("POWR"), {"C02"}},
                     {4001, "POWR ?", is("POWR", "2"), CR0},
                     {8999, "POWR ?", is("POWR", "2"), CR0},
                     {9000, "POWR ?", is("POWR", "0"), CR0},
                     {9001, "POWR 0", ok("POWR"), {"C02"}}};
        // The projector turns C00 away while cooling. The Job then asks CR0, which shows a known
        // state, so the refusal becomes ERR3 rather than ERR4.
        QTest::newRow("POWR 1 while cooling down is refused: ERR3")
            << base() << Presses{{0, "C00"}, {4000, "C02"}}
            << Steps{{5000, "POWR 1", is("POWR", "ERR3"), {"C00", "CR0"}}};
        // On a power failure a set goes C00 then CR0 and ends in ERR4. The query needs only CR0
        // for the same ERR4.
        QTest::newRow("power failure: ERR4")
            << with([](sim::Config &c) { c.powerFailure = true; }) << Presses{}
            << Steps{{0, "POWR 1", is("POWR", "ERR4"), {"C00", "CR0"}},
                     {0, "POWR ?", is("POWR", "ERR4"), CR0}};
        // A temperature warning changes CR0's word, shown in the trailing comments, but not what
        // POWR reads.
        QTest::newRow("temperature warning: on, cooling down, off")
            << with([](sim::Config &c) { c.temperatureWarning = true; }) << OnAt3000
            << Steps{{3000, "POWR ?", is("POWR", "1"), CR0}, // 08
                     {4000, "POWR 0", ok("POWR"), {"C02"}},
                     {4001, "POWR ?", is("POWR", "2"), CR0},  // 28
                     {9000, "POWR ?", is("POWR", "0"), CR0}}; // 88
        // With every lamp failed the projector is already cooling at 3000, the moment the
        // count-down ends, and in stand-by by 8000.
        QTest::newRow("every lamp failed: cooling down, then off")
            << with([](sim::Config &c) { c.failedLamps = sim::LampNo1 | sim::LampNo2; }) << OnAt3000
            << Steps{{3000, "POWR ?", is("POWR", "2"), CR0},  // 21
                     {8000, "POWR ?", is("POWR", "0"), CR0}}; // 81
        // Power-management Ready: the no-key-input state (CR0 02) still reads on. Once the lamps
        // are out (04) it reads off.
        QTest::newRow("power management Ready: no key input is on, lamp off is off")
            << base() << Presses{{0, "C00"}, {3000, "C2A"}}
            << Steps{{63000, "POWR ?", is("POWR", "1"), CR0},  // 02
                     {93000, "POWR ?", is("POWR", "0"), CR0}}; // 04
        // Power-management Down passes through a cool-down (24) before stand-by (80), and POWR
        // follows it from 2 to 0.
        QTest::newRow("power management Down: cooling down, then off")
            << base() << Presses{{0, "C00"}, {3000, "C2E"}}
            << Steps{{93000, "POWR ?", is("POWR", "2"), CR0},  // 24
                     {98000, "POWR ?", is("POWR", "0"), CR0}}; // 80

        // INPT
        QTest::newRow("INPT while on: every input, mode first, then source")
            << base() << OnAt3000
            << Steps{{3000, "INPT 12", ok("INPT"), {"C05", "C51"}},
                     {3000, "INPT ?", is("INPT", "12"), {"CR1"}},
                     {3000, "INPT 13", ok("INPT"), {"C05", "C54"}},
                     {3000, "INPT ?", is("INPT", "13"), {"CR1"}},
                     {3000, "INPT 21", ok("INPT"), {"C07", "C33"}},
                     {3000, "INPT ?", is("INPT", "21"), {"CR1"}},
                     {3000, "INPT 22", ok("INPT"), {"C07", "C34"}},
                     {3000, "INPT ?", is("INPT", "21"), {"CR1"}}, // S-Video reads as Video
                     {3000, "INPT 11", ok("INPT"), {"C05", "C50"}},
                     {3000, "INPT ?", is("INPT", "11"), {"CR1"}}};
        // While on, the row above shows every set sending a mode code and then a source code: INPT
        // 12 as C05 C51, INPT 21 as C07 C33. INPT 22 reads back as 21 there. In the count-down,
        // after C07 the Job asks CR0 instead of sending the source code, and the input stays 11.
        QTest::newRow("INPT during the count-down: ERR3, input unchanged")
            << base() << Presses{}
            << Steps{{0, "POWR 1", ok("POWR"), {"C00"}},
                     {1000, "INPT 21", is("INPT", "ERR3"), {"C07", "CR0"}},
                     {1000, "INPT ?", is("INPT", "11"), {"CR1"}}};
        QTest::newRow("INPT in stand-by: ERR3")
            << base() << Presses{} << Steps{{0, "INPT 13", is("INPT", "ERR3"), {"C05", "CR0"}}};
        QTest::newRow("INPT while cooling down: ERR3")
            << base() << Presses{{0, "C00"}, {4000, "C02"}}
            << Steps{{5000, "INPT 11", is("INPT", "ERR3"), {"C05", "CR0"}}};
        // The same two codes as on a refusal. Here CR0 reports the power failure, so the answer is
        // ERR4, not ERR3.
        QTest::newRow("INPT on power failure: ERR4")
            << with([](sim::Config &c) { c.powerFailure = true; }) << Presses{}
            << Steps{{0, "INPT 11", is("INPT", "ERR4"), {"C05", "CR0"}}};

        // AVMT
        QTest::newRow("AVMT while on: each mute alone and both")
            << base() << OnAt3000 << Steps{{3000, "AVMT ?", is("AVMT", "30"), {"CRA"}},
                                           {3000, "AVMT 11", ok("AVMT"), {"C0D"}},
                                           {3000, "AVMT ?", is("AVMT", "11"), {"CRA"}},
                                           {3000, "AVMT 21", ok("AVMT"), {"C0B"}},
                                           {3000, "AVMT ?", is("AVMT", "31"), {"CRA"}},
                                           {3000, "AVMT 10", ok("AVMT"), {"C0E"}},
                                           {3000, "AVMT ?", is("AVMT", "21"), {"CRA"}},
                                           {3000, "AVMT 30", ok("AVMT"), {"C0E", "C0C"}},
                                           {3000, "AVMT ?", is("AVMT", "30"), {"CRA"}},
                                           {3000, "AVMT 31", ok("AVMT"), {"C0D", "C0B"}},
                                           {3000, "AVMT ?", is("AVMT", "31"), {"CRA"}},
                                           {3000, "AVMT 20", ok("AVMT"), {"C0C"}},
                                           {3000, "AVMT ?", is("AVMT", "11"), {"CRA"}}};
        // While on, the row above shows each single set moving only its own mute. After 11, AVMT
        // 21 reads 31, AVMT 10 reads 21, and AVMT 20 reads 11. A double set sends two codes. In
        // stand-by the first code fails, so CR0 follows and C0B is never sent.
        QTest::newRow("AVMT in stand-by: set ERR3, no mute")
            << base() << Presses{}
            << Steps{{0, "AVMT 31", is("AVMT", "ERR3"), {"C0D", "CR0"}},
                     {0, "AVMT ?", is("AVMT", "30"), {"CRA"}}};
        QTest::newRow("AVMT during the count-down: set ERR3, no mute")
            << base() << Presses{{0, "C00"}}
            << Steps{{1000, "AVMT 11", is("AVMT", "ERR3"), {"C0D", "CR0"}},
                     {1000, "AVMT ?", is("AVMT", "30"), {"CRA"}}};
        // At 4000, just after POWR 0, the mutes already read off. After C00 at 9000 and a
        // count-down that ends by 12000 they stay off, so they are not restored.
        QTest::newRow("AVMT: mutes end with the cool-down")
            << base() << OnAt3000
            << Steps{{3000, "AVMT 31", ok("AVMT"), {"C0D", "C0B"}},
                     {4000, "POWR 0", ok("POWR"), {"C02"}},
                     {4000, "AVMT ?", is("AVMT", "30"), {"CRA"}},
                     {9000, "POWR 1", ok("POWR"), {"C00"}},
                     {12000, "AVMT ?", is("AVMT", "30"), {"CRA"}}};
        // The set succeeds without a signal, but the query cannot be answered: ERR3.
        // queryInEveryState shows the same for a mute set by a press.
        QTest::newRow("AVMT ? without a signal: ERR3")
            << with([](sim::Config &c) { c.sourcesWithSignal = 0; }) << OnAt3000
            << Steps{{3000, "AVMT 11", ok("AVMT"), {"C0D"}},
                     {3000, "AVMT ?", is("AVMT", "ERR3"), {"CRA"}}};

        // ERST
        QTest::newRow("ERST in stand-by and on: no error")
            << base() << Presses{}
            << Steps{{0, "ERST ?", is("ERST", "000000"), ERST},
                     {0, "POWR 1", ok("POWR"), {"C00"}},
                     {3000, "ERST ?", is("ERST", "000000"), ERST}};
        // ERST sends CR0 then CR7 in every row. The row above shows 000000 both in stand-by and
        // on.
        QTest::newRow("ERST on power failure: other error")
            << with([](sim::Config &c) { c.powerFailure = true; }) << Presses{}
            << Steps{{0, "ERST ?", is("ERST", "000002"), ERST}};
        // The temperature field shows a warning (1) while on and after stand-by, and an error (2)
        // during the cool-down in between.
        QTest::newRow("ERST temperature: warning, error while cooling, warning after")
            << with([](sim::Config &c) { c.temperatureWarning = true; }) << OnAt3000
            << Steps{{3000, "ERST ?", is("ERST", "001000"), ERST},
                     {4000, "POWR 0", ok("POWR"), {"C02"}},
                     {4000, "ERST ?", is("ERST", "002000"), ERST},
                     {9000, "ERST ?", is("ERST", "001000"), ERST}};
        // A single failed lamp shows nothing in stand-by and becomes a lamp warning once the
        // projector is on.
        QTest::newRow("ERST one of two lamps failed: a warning while on")
            << with([](sim::Config &c) { c.failedLamps = sim::LampNo2; }) << Presses{}
            << Steps{{0, "ERST ?", is("ERST", "000000"), ERST},
                     {0, "POWR 1", ok("POWR"), {"C00"}},
                     {3000, "ERST ?", is("ERST", "010000"), ERST}};
        // With every lamp failed, the lamp error stays both while cooling at 3000 and in stand-by
        // at 8000.
        QTest::newRow("ERST every lamp failed: lamp error")
            << with([](sim::Config &c) { c.failedLamps = sim::LampNo1 | sim::LampNo2; }) << OnAt3000
            << Steps{{3000, "ERST ?", is("ERST", "020000"), ERST},
                     {8000, "ERST ?", is("ERST", "020000"), ERST}};

        // LAMP
        const auto used = [](sim::LampMode mode, std::uint8_t failed = 0) {
            // Unlike powerStates' own helper, this one gives no source a signal. LAMP does not
            // depend on it.
            return with([=](sim::Config &c) {
                c.lampTimeAtStart = sim::Millis{12 * Hour};
                c.lampMode = mode;
                c.failedLamps = failed;
            });
        };
        // Each lamp reads "hours lit-flag". Hours advance only while lit: one hour after power-on,
        // 12 becomes 13.
        QTest::newRow("LAMP two lamps: off, then both on")
            << used(sim::LampMode::TwoLamps) << Presses{}
            << Steps{{0, "LAMP ?", is("LAMP", "12 0 12 0"), LAMP},
                     {0, "POWR 1", ok("POWR"), {"C00"}},
                     {3000, "LAMP ?", is("LAMP", "12 1 12 1"), LAMP},
                     {3000 + Hour, "LAMP ?", is("LAMP", "13 1 13 1"), LAMP}};
        // A failed lamp reads dark while the other is lit, and keeps its hours.
        QTest::newRow("LAMP two lamps, No2 failed")
            << used(sim::LampMode::TwoLamps, sim::LampNo2) << OnAt3000
            << Steps{{3000, "LAMP ?", is("LAMP", "12 1 12 0"), LAMP}};
        // In one-lamp mode the answer holds a single pair, for whichever lamp the mode names.
        QTest::newRow("LAMP one-lamp mode, No1")
            << used(sim::LampMode::OneLampNo1) << OnAt3000
            << Steps{{3000, "LAMP ?", is("LAMP", "12 1"), LAMP}};
        QTest::newRow("LAMP one-lamp mode, No2, stand-by")
            << used(sim::LampMode::OneLampNo2) << Presses{}
            << Steps{{0, "LAMP ?", is("LAMP", "12 0"), LAMP}};
        // base() starts with no lamp time, so both lamps read 0 hours.
        QTest::newRow("LAMP new lamps: 0 hours")
            << base() << Presses{} << Steps{{0, "LAMP ?", is("LAMP", "0 0 0 0"), LAMP}};

        // Identity and the input list
        QTest::newRow("INFO unset: the projector's CR9")
            << base() << Presses{}
            << Steps{{0, "INFO ?", is("INFO", "VX62-SIM " VX62_VERSION), {"CR9"}}};
        // These come from Identity and fixed text alone, so no code is sent. NAME is the name
        // mapping() sets. INFO goes to CR9 above because mapping() leaves Identity.info unset.
        QTest::newRow("INST, NAME, INF1, INF2, CLSS: no projector code")
            << base() << Presses{}
            << Steps{{0, "INST ?", is("INST", "11 12 13 21 22"), {}},
                     {0, "NAME ?", is("NAME", "Room 12"), {}},
                     {0, "INF1 ?", is("INF1", "NAVO"), {}},
                     {0, "INF2 ?", is("INF2", "VX62"), {}},
                     {0, "CLSS ?", is("CLSS", "1"), {}}};
    }

    // One fresh line per row: presses first, then steps in order on that same line, so each step
    // sees the state the earlier steps left. The failure text names the request and time with what
    // came back.
    void mapping()
    {
        QFETCH(sim::Config, config);
        QFETCH(Presses, presses);
        QFETCH(Steps, steps);

        SimLine line(config);
        for (const Press &press : presses)
            line.press(press.at, press.code);
        Identity identity;
        identity.name = "Room 12";
        for (const Step &step : steps) {
            line.sent.clear();
            const QByteArray answer = ask(line, step.at, step.request, identity);
            const QByteArray where = step.request + " at " + QByteArray::number(step.at);
            QVERIFY2(answer == step.answer, where + ": " + answer);
            QVERIFY2(line.sent == step.codes, where + ": " + line.sent.join(u' ').toLatin1());
        }
    }

    // --- every power state ----------------------------------------------------------------

    void queryInEveryState_data()
    {
        QTest::addColumn<sim::Config>("config");
        QTest::addColumn<Presses>("presses");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QByteArray>("cr0");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("codes");

        struct Query
        {
            const char *body;
            QStringList codes;
        };
        // Kept in the order of PowerState::answers, which the loop below pairs by index.
        const std::array<Query, 5> asked{{{"POWR", {"CR0"}},
                                          {"INPT", {"CR1"}},
                                          {"AVMT", {"CRA"}},
                                          {"LAMP", {"CR3", "CR7"}},
                                          {"ERST", {"CR0", "CR7"}}}};
        // Answers that do not depend on the power state. INFO is the only one that still asks the
        // projector, with CR9.
        const QList<std::pair<QByteArray, QByteArray>> same{{"INFO", "VX62-SIM " VX62_VERSION},
                                                            {"INST", "11 12 13 21 22"},
                                                            {"NAME", "Room 12"},
                                                            {"INF1", "NAVO"},
                                                            {"INF2", "VX62"},
                                                            {"CLSS", "1"}};
        // 17 states times 11 rows gives 187 rows. Each is named like "warming up: LAMP ?".
        for (const PowerState &state : powerStates()) {
            const auto row = [&](const QByteArray &body, const QByteArray &value,
                                 const QStringList &codes) {
                QTest::addRow("%s: %s ?", state.name, body.constData())
                    << state.config << state.presses << state.at << state.cr0 << body + " ?"
                    << is(body, value) << codes;
            };
            for (std::size_t i = 0; i < asked.size(); ++i)
                row(asked[i].body, state.answers[i], asked[i].codes);
            for (const auto &[body, value] : same)
                row(body, value, body == "INFO" ? QStringList{"CR9"} : QStringList{});
        }
    }

    // Every query answers in every state the projector can be in, from what it knows then.
    void queryInEveryState()
    {
        QFETCH(sim::Config, config);
        QFETCH(Presses, presses);
        QFETCH(qint64, at);
        QFETCH(QByteArray, cr0);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, codes);

        SimLine line(config);
        for (const Press &press : presses)
            line.press(press.at, press.code);
        // Before the query, the projector's own CR0 word proves the presses reached the state the
        // row names. The CR0 check goes through the model and into `sent`, hence the clear below.
        QCOMPARE(line.exchange(at, QStringLiteral("CR0")).reply, cr0);
        line.sent.clear();
        Identity identity;
        identity.name = "Room 12";
        QCOMPARE(ask(line, at, request, identity), answer);
        QCOMPARE(line.sent, codes);
    }

    void setInEveryState_data()
    {
        QTest::addColumn<sim::Config>("config");
        QTest::addColumn<Presses>("presses");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("then"); // the query's answer just after

        const sim::Config noSignal = with([](sim::Config &c) { c.sourcesWithSignal = 0; });
        const sim::Config failed = with([](sim::Config &c) { c.powerFailure = true; });
        const QByteArray OK = "OK";
        struct Set
        {
            const char *state;
            sim::Config config;
            Presses presses;
            qint64 at;
            const char *request;
            QByteArray answer;
            const char *query;
            QByteArray then;
        };
        const Presses pmReady{{0, "C00"}, {3000, "C2A"}};
        const Presses off{{0, "C00"}, {4000, "C02"}};
        // Every set is asked at the state's time and read back at once, with no time passing.
        // "warming up" and "on" accept POWR 0 and read cooling (2). "lamps out by power
        // management" accepts POWR 1 and reads 3. On a power failure INPT and AVMT answer ERR4
        // while the query still reads the unchanged 11 and 30.
        const QList<Set> sets{
            {"stand-by", base(), {}, 0, "POWR 1", OK, "POWR", "3"},
            {"stand-by", base(), {}, 0, "POWR 0", OK, "POWR", "0"},
            {"stand-by", base(), {}, 0, "INPT 12", "ERR3", "INPT", "11"},
            {"stand-by", base(), {}, 0, "INPT 22", "ERR3", "INPT", "11"},
            {"stand-by", base(), {}, 0, "AVMT 31", "ERR3", "AVMT", "30"},
            {"stand-by", base(), {}, 0, "AVMT 30", "ERR3", "AVMT", "30"},
            {"warming up", base(), OnAt3000, 1000, "POWR 1", OK, "POWR", "3"},
            {"warming up", base(), OnAt3000, 1000, "POWR 0", OK, "POWR", "2"},
            {"warming up", base(), OnAt3000, 1000, "INPT 12", "ERR3", "INPT", "11"},
            {"warming up", base(), OnAt3000, 1000, "INPT 22", "ERR3", "INPT", "11"},
            {"warming up", base(), OnAt3000, 1000, "AVMT 31", "ERR3", "AVMT", "30"},
            {"warming up", base(), OnAt3000, 1000, "AVMT 30", "ERR3", "AVMT", "30"},
            {"on", base(), OnAt3000, 3000, "POWR 1", OK, "POWR", "1"},
            {"on", base(), OnAt3000, 3000, "POWR 0", OK, "POWR", "2"},
            {"on", base(), OnAt3000, 3000, "INPT 12", OK, "INPT", "12"},
            {"on", base(), OnAt3000, 3000, "INPT 22", OK, "INPT", "21"},
            {"on", base(), OnAt3000, 3000, "AVMT 31", OK, "AVMT", "31"},
            {"on", base(), OnAt3000, 3000, "AVMT 30", OK, "AVMT", "30"},
            {"on, no signal", noSignal, OnAt3000, 3000, "INPT 12", OK, "INPT", "12"},
            {"on, no signal", noSignal, OnAt3000, 3000, "AVMT 31", OK, "AVMT", "ERR3"},
            {"lamps out by power management", base(), pmReady, 93000, "POWR 1", OK, "POWR", "3"},
            {"lamps out by power management", base(), pmReady, 93000, "POWR 0", OK, "POWR", "2"},
            {"lamps out by power management", base(), pmReady, 93000, "INPT 12", "ERR3", "INPT",
             "11"},
            {"lamps out by power management", base(), pmReady, 93000, "AVMT 31", "ERR3", "AVMT",
             "30"},
            {"cooling down", base(), off, 5000, "POWR 1", "ERR3", "POWR", "2"},
            {"cooling down", base(), off, 5000, "POWR 0", OK, "POWR", "2"},
            {"cooling down", base(), off, 5000, "INPT 12", "ERR3", "INPT", "11"},
            {"cooling down", base(), off, 5000, "INPT 22", "ERR3", "INPT", "11"},
            {"cooling down", base(), off, 5000, "AVMT 31", "ERR3", "AVMT", "30"},
            {"cooling down", base(), off, 5000, "AVMT 30", "ERR3", "AVMT", "30"},
            {"power failure", failed, {}, 0, "POWR 1", "ERR4", "POWR", "ERR4"},
            {"power failure", failed, {}, 0, "POWR 0", "ERR4", "POWR", "ERR4"},
            {"power failure", failed, {}, 0, "INPT 12", "ERR4", "INPT", "11"},
            {"power failure", failed, {}, 0, "INPT 22", "ERR4", "INPT", "11"},
            {"power failure", failed, {}, 0, "AVMT 31", "ERR4", "AVMT", "30"},
            {"power failure", failed, {}, 0, "AVMT 30", "ERR4", "AVMT", "30"},
        };
        // The answer header comes from the request's first four bytes, so "INPT 12" expects
        // is("INPT", ...). The read-back query is the named command with " ?".
        for (const Set &set : sets) {
            const QByteArray request = set.request;
            QTest::addRow("%s: %s", set.state, set.request)
                << set.config << set.presses << set.at << request
                << is(request.first(4), set.answer) << QByteArray(set.query) + " ?"
                << is(set.query, set.then);
        }
    }

    // A set the projector refuses is ERR3 in every state, ERR4 on a power failure, and
    // changes nothing.
    void setInEveryState()
    {
        QFETCH(sim::Config, config);
        QFETCH(Presses, presses);
        QFETCH(qint64, at);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, then);

        SimLine line(config);
        for (const Press &press : presses)
            line.press(press.at, press.code);
        // No Identity is passed. These rows set and query only POWR, INPT and AVMT.
        QCOMPARE(ask(line, at, request), answer);
        QCOMPARE(ask(line, at, query), then);
    }

    // --- answered without the projector ----------------------------------------------------

    void atOnce_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");

        // plan() alone refuses all these, without the projector. An unknown command, including the
        // lower-case "powr" and the class-2 FREZ, is ERR1. A known command with a bad or missing
        // parameter is ERR2. "POWR 1 " fails because requestOf keeps the trailing blank in "1 ".
        QTest::newRow("unknown command") << QByteArray("XYZW ?") << is("XYZW", "ERR1");
        QTest::newRow("lower case") << QByteArray("powr ?") << is("powr", "ERR1");
        QTest::newRow("class 2 command") << QByteArray("FREZ ?") << is("FREZ", "ERR1");
        QTest::newRow("POWR 2") << QByteArray("POWR 2") << is("POWR", "ERR2");
        QTest::newRow("POWR without parameter") << QByteArray("POWR") << is("POWR", "ERR2");
        QTest::newRow("POWR 1 and a blank") << QByteArray("POWR 1 ") << is("POWR", "ERR2");
        QTest::newRow("INPT of no input") << QByteArray("INPT 31") << is("INPT", "ERR2");
        QTest::newRow("INPT 14") << QByteArray("INPT 14") << is("INPT", "ERR2");
        QTest::newRow("INPT 1") << QByteArray("INPT 1") << is("INPT", "ERR2");
        QTest::newRow("INPT 110") << QByteArray("INPT 110") << is("INPT", "ERR2");
        QTest::newRow("AVMT 12") << QByteArray("AVMT 12") << is("AVMT", "ERR2");
        QTest::newRow("AVMT 3") << QByteArray("AVMT 3") << is("AVMT", "ERR2");
        QTest::newRow("ERST set") << QByteArray("ERST 1") << is("ERST", "ERR2");
        QTest::newRow("LAMP set") << QByteArray("LAMP 0") << is("LAMP", "ERR2");
        QTest::newRow("INST without ?") << QByteArray("INST") << is("INST", "ERR2");
        QTest::newRow("NAME set") << QByteArray("NAME Hall") << is("NAME", "ERR2");
        QTest::newRow("INF1 set") << QByteArray("INF1 x") << is("INF1", "ERR2");
        QTest::newRow("INFO set") << QByteArray("INFO x") << is("INFO", "ERR2");
        QTest::newRow("CLSS 2") << QByteArray("CLSS 2") << is("CLSS", "ERR2");
    }

    void atOnce()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        const auto planned = plan(requestOf(request), Identity{});
        // Holding a ready line rather than a Job proves no projector code would be sent.
        QVERIFY(std::holds_alternative<QByteArray>(planned));
        QCOMPARE(std::get<QByteArray>(planned), answer);
    }

    void identity_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray letters64(64, 'n');
        const QByteArray euro = "\xe2\x82\xac"; // three bytes
        QTest::newRow("name") << QByteArray("NAME ?") << QByteArray("Room 12")
                              << is("NAME", "Room 12");
        QTest::newRow("empty name") << QByteArray("NAME ?") << QByteArray() << is("NAME", "");
        QTest::newRow("name, 64 bytes at most")
            << QByteArray("NAME ?") << letters64 + "tail" << is("NAME", letters64);
        // 62 bytes and the three-byte euro make 65. A cut at byte 64 would split the euro, so the
        // whole character goes and 62 remain.
        QTest::newRow("name cut between UTF-8 characters")
            << QByteArray("NAME ?") << QByteArray(62, 'n') + euro
            << is("NAME", QByteArray(62, 'n'));
        // CR and LF in the name become '?', so the name cannot end the answer line or start
        // another.
        QTest::newRow("no control byte ends the line early")
            << QByteArray("NAME ?") << QByteArray("Room\r12\n") << is("NAME", "Room?12?");
        QTest::newRow("maker") << QByteArray("INF1 ?") << QByteArray() << is("INF1", "NAVO");
        QTest::newRow("model") << QByteArray("INF2 ?") << QByteArray() << is("INF2", "VX62");
        // A configured info string is answered at once. Without it, INFO asks the projector's CR9,
        // as in mapping.
        QTest::newRow("info from the configuration")
            << QByteArray("INFO ?") << QByteArray() << is("INFO", "Hall B, left");
        QTest::newRow("class") << QByteArray("CLSS ?") << QByteArray() << is("CLSS", "1");
    }

    void identity()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, answer);
        Identity identity;
        // Every row sets the same info, so only the name differs between rows.
        identity.name = name;
        identity.info = QByteArray("Hall B, left");
        const auto planned = plan(requestOf(request), identity);
        QVERIFY(std::holds_alternative<QByteArray>(planned));
        QCOMPARE(std::get<QByteArray>(planned), answer);
    }

    // --- a line that fails or says something unexpected ------------------------------------

    void failures_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<std::optional<ReplyKind>>("failure");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("reply"); // bytes the projector sends to `code`
        QTest::addColumn<QByteArray>("answer");

        // No forced failure: the line works, and the scripted reply to `code` decides. noCode
        // leaves every code to the model.
        const std::optional<ReplyKind> none;
        const QByteArray noCode;
        // Any failed exchange, whatever the request, gives ERR4.
        QTest::newRow("POWR ?, no reply")
            << QByteArray("POWR ?") << std::optional(ReplyKind::NoReply) << noCode << QByteArray()
            << is("POWR", "ERR4");
        QTest::newRow("POWR 1, line down")
            << QByteArray("POWR 1") << std::optional(ReplyKind::LineDown) << noCode << QByteArray()
            << is("POWR", "ERR4");
        QTest::newRow("LAMP ?, garbled")
            << QByteArray("LAMP ?") << std::optional(ReplyKind::Garbled) << noCode << QByteArray()
            << is("LAMP", "ERR4");
        QTest::newRow("AVMT 31, no reply")
            << QByteArray("AVMT 31") << std::optional(ReplyKind::NoReply) << noCode << QByteArray()
            << is("AVMT", "ERR4");
        QTest::newRow("ERST ?, line down")
            << QByteArray("ERST ?") << std::optional(ReplyKind::LineDown) << noCode << QByteArray()
            << is("ERST", "ERR4");
        QTest::newRow("INFO ?, no reply")
            << QByteArray("INFO ?") << std::optional(ReplyKind::NoReply) << noCode << QByteArray()
            << is("INFO", "ERR4");
        // Three answers to CR0. A word the mapping does not know gives ERR4. A refusal (NAK) gives
        // ERR3. No reply at all gives ERR4.
        QTest::newRow("CR0 unknown") << QByteArray("POWR ?") << none << QByteArray("CR0")
                                     << QByteArray("99\r") << is("POWR", "ERR4");
        QTest::newRow("CR0 refused") << QByteArray("POWR ?") << none << QByteArray("CR0")
                                     << QByteArray("\x15\r") << is("POWR", "ERR3");
        QTest::newRow("CR0 silent") << QByteArray("POWR ?") << none << QByteArray("CR0")
                                    << QByteArray() << is("POWR", "ERR4");
        QTest::newRow("CR1 unknown") << QByteArray("INPT ?") << none << QByteArray("CR1")
                                     << QByteArray("7\r") << is("INPT", "ERR4");
        QTest::newRow("CRA unknown") << QByteArray("AVMT ?") << none << QByteArray("CRA")
                                     << QByteArray("0F\r") << is("AVMT", "ERR4");
        // The lamp time must be all digits, and a six-digit one is refused too. Either way the
        // answer is ERR4.
        QTest::newRow("CR3 not a number") << QByteArray("LAMP ?") << none << QByteArray("CR3")
                                          << QByteArray("12a45\r") << is("LAMP", "ERR4");
        QTest::newRow("CR3 too long") << QByteArray("LAMP ?") << none << QByteArray("CR3")
                                      << QByteArray("123456\r") << is("LAMP", "ERR4");
        QTest::newRow("CR7 unknown, LAMP") << QByteArray("LAMP ?") << none << QByteArray("CR7")
                                           << QByteArray("33\r") << is("LAMP", "ERR4");
        QTest::newRow("CR7 unknown, ERST") << QByteArray("ERST ?") << none << QByteArray("CR7")
                                           << QByteArray("33\r") << is("ERST", "ERR4");
        // C00 must be acknowledged. Text in its place is a failure, not a refusal.
        QTest::newRow("C00 answered with text") << QByteArray("POWR 1") << none << QByteArray("C00")
                                                << QByteArray("00\r") << is("POWR", "ERR4");
        // The NAK is scripted, but the CR0 after it reaches the model, which is on. A known state
        // turns the refusal into ERR3.
        QTest::newRow("C00 refused while on: ERR3")
            << QByteArray("POWR 1") << none << QByteArray("C00") << QByteArray("\x15\r")
            << is("POWR", "ERR3");
        // A control byte in CR9's text becomes '?'. The literal is split in two so that "\x01" is
        // not read together with the 'C' after it as one hex escape.
        QTest::newRow("CR9 with control bytes") << QByteArray("INFO ?") << none << QByteArray("CR9")
                                                << QByteArray("AB\x01"
                                                              "C\r")
                                                << is("INFO", "AB?C");
        // INFO's text is cut to 32 bytes.
        QTest::newRow("CR9 cut to 32 bytes")
            << QByteArray("INFO ?") << none << QByteArray("CR9") << QByteArray(40, 'i') + '\r'
            << is("INFO", QByteArray(32, 'i'));
    }

    void failures()
    {
        QFETCH(QByteArray, request);
        QFETCH(std::optional<ReplyKind>, failure);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, answer);
        SimLine line(base());
        // C00 at 0 and the request at 3000: the model is on when the request comes.
        line.press(0, "C00");
        line.failure = failure;
        if (!code.isEmpty())
            line.replies.insert(QString::fromLatin1(code), reply);
        QCOMPARE(ask(line, 3000, request), answer);
    }

    void refusalThenSilence()
    {
        // A refusal tells ERR3 apart from a failure by CR0; a CR0 that never comes is one.
        SimLine line(base());
        // Both codes are scripted, so nothing reaches the model. The NAK is followed by an empty
        // CR0 reply, which SimLine turns into NoReply.
        line.replies.insert(QStringLiteral("C00"), QByteArray("\x15\r"));
        line.replies.insert(QStringLiteral("CR0"), QByteArray());
        QCOMPARE(ask(line, 0, "POWR 1"), is("POWR", "ERR4"));
        QCOMPARE(line.sent, QStringList({"C00", "CR0"}));
    }

    void jobAfterItsAnswer()
    {
        // A result that comes after the answer is ready changes nothing.
        auto planned = plan(requestOf("POWR ?"), Identity{});
        Job &job = *std::get<std::unique_ptr<Job>>(planned);
        QCOMPARE(job.next(), std::optional<QString>(QStringLiteral("CR0")));
        // "00" is CR0's word for on, as in the powerStates table, so the ready answer is POWR 1.
        ExchangeResult on;
        on.kind = ReplyKind::Answer;
        on.reply = "00";
        job.take(on);
        QCOMPARE(job.next(), std::nullopt);
        ExchangeResult late;
        late.kind = ReplyKind::NoReply;
        job.take(late);
        QCOMPARE(job.next(), std::nullopt);
        QCOMPARE(job.answer(), is("POWR", "1"));
    }

    void queriesAreShared_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("query");
        // CR0 and CR7, which read the projector, count as queries. C00 and C0D, which change it,
        // do not.
        QTest::newRow("CR0") << QStringLiteral("CR0") << true;
        QTest::newRow("CR7") << QStringLiteral("CR7") << true;
        QTest::newRow("C00") << QStringLiteral("C00") << false;
        QTest::newRow("C0D") << QStringLiteral("C0D") << false;
    }

    void queriesAreShared()
    {
        QFETCH(QString, code);
        QFETCH(bool, query);
        QCOMPARE(isQuery(code), query);
    }

    // --- digests -----------------------------------------------------------------------------

    void digestOfThePublishedExample() { QCOMPARE(digest(Random, Password), Digest); }

    void digestMatching_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("matches");
        QByteArray lastDiffers = Digest;
        lastDiffers.back() = '3';
        QTest::newRow("equal") << Digest << Digest << true;
        QTest::newRow("the last digit differs") << Digest << lastDiffers << false;
        QTest::newRow("the first digit differs") << Digest << "6" + Digest.sliced(1) << false;
        QTest::newRow("shorter") << Digest << Digest.chopped(1) << false;
        QTest::newRow("empty") << Digest << QByteArray() << false;
    }

    void digestMatching()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, matches);
        // Checked in both orders, so neither argument is treated as the reference.
        QCOMPARE(digestMatches(a, b), matches);
        QCOMPARE(digestMatches(b, a), matches);
    }

    // --- sessions ----------------------------------------------------------------------------

    void greeting()
    {
        // An empty password gives "PJLINK 0" and a session already authenticated. A password gives
        // "PJLINK 1" with the random number, and only a fed line that starts with the right digest
        // authenticates it.
        const Session open({}, Random);
        QCOMPARE(open.greeting(), QByteArray("PJLINK 0\r"));
        QVERIFY(open.authenticated());

        Session locked(Password, Random);
        QCOMPARE(locked.greeting(), QByteArray("PJLINK 1 498e4a67\r"));
        QVERIFY(!locked.authenticated());
        locked.feed(Digest + "%1POWR ?\r");
        QVERIFY(locked.authenticated());
    }

    void session_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArrayList>("feeds");
        QTest::addColumn<QStringList>("events");

        // An empty password: no digest is asked for.
        const QByteArray open;
        // The same length as a digest, so only its content is wrong.
        const QByteArray wrong(32, '0');
        // "%1NAME " is 7 bytes plus 129 'x', which gives 136. With its CR this is still a line,
        // while a 137th byte without a CR closes the session.
        const QByteArray line136 = "%1NAME " + QByteArray(129, 'x');
        // A close from overlong input sends nothing, while a failed authentication sends ERRA
        // before closing.
        const QString closed = QStringLiteral("close ");
        const QString erra = QStringLiteral("close PJLINK ERRA\r");

        // Authentication
        QTest::newRow("no password: commands run")
            << open << QByteArrayList{"%1POWR ?\r", "%1POWR 1\r"}
            << QStringList{"run POWR|?", "run POWR|1"};
        QTest::newRow("the right digest")
            << Password << QByteArrayList{Digest + "%1POWR 1\r"} << QStringList{"run POWR|1"};
        // Once authenticated, later lines need no digest, but a repeated one is accepted.
        QTest::newRow("the digest on the first command only")
            << Password << QByteArrayList{Digest + "%1POWR ?\r", "%1NAME ?\r"}
            << QStringList{"run POWR|?", "run NAME|?"};
        QTest::newRow("the digest on every command")
            << Password << QByteArrayList{Digest + "%1POWR ?\r", Digest + "%1NAME ?\r"}
            << QStringList{"run POWR|?", "run NAME|?"};
        QTest::newRow("the digest in upper case")
            << Password << QByteArrayList{Digest.toUpper() + "%1POWR ?\r"}
            << QStringList{"run POWR|?"};
        // After ERRA the session takes nothing more: the right digest fed next gives no event.
        QTest::newRow("a wrong digest: ERRA, closed")
            << Password << QByteArrayList{wrong + "%1POWR ?\r", Digest + "%1POWR ?\r"}
            << QStringList{erra};
        QTest::newRow("no digest: ERRA, closed")
            << Password << QByteArrayList{"%1POWR ?\r", Digest + "%1POWR ?\r"} << QStringList{erra};
        QTest::newRow("a short line for a digest: ERRA")
            << Password << QByteArrayList{"5d84\r"} << QStringList{erra};
        // A wrong digest closes even after authentication. The line fed after it gives nothing.
        QTest::newRow("a wrong digest after a right one: ERRA")
            << Password << QByteArrayList{Digest + "%1POWR ?\r", wrong + "%1POWR 1\r", "%1NAME ?\r"}
            << QStringList{"run POWR|?", erra};
        // The digest must be over this session's random number. A digest of the same password over
        // another number is refused.
        QTest::newRow("the digest of another random number: ERRA")
            << Password << QByteArrayList{digest("00000000", Password) + "%1POWR ?\r"}
            << QStringList{erra};

        // Shapes of lines
        QTest::newRow("several lines in one feed")
            << open << QByteArrayList{"%1POWR ?\r%1INPT 11\r%1AVMT ?\r"}
            << QStringList{"run POWR|?", "run INPT|11", "run AVMT|?"};
        // Partial lines are kept across feeds until their CR, even inside the command word.
        QTest::newRow("a line split across feeds")
            << open << QByteArrayList{"%1PO", "WR", " 1", "\r%1LAMP", " ?\r"}
            << QStringList{"run POWR|1", "run LAMP|?"};
        QTest::newRow("the digest split across feeds")
            << Password << QByteArrayList{Digest.first(10), Digest.sliced(10) + "%1POWR", " ?\r"}
            << QStringList{"run POWR|?"};
        // The LF after a CR does not make an extra line. Empty lines are passed over, as a row
        // below shows.
        QTest::newRow("CR LF") << open << QByteArrayList{"%1POWR ?\r\n%1INPT ?\r\n"}
                               << QStringList{"run POWR|?", "run INPT|?"};
        // The session passes the bare command on. plan() then answers ERR2, as atOnce's "POWR
        // without parameter" row shows.
        QTest::newRow("no parameter: runs, for plan() to refuse")
            << open << QByteArrayList{"%1POWR\r"} << QStringList{"run POWR|"};

        // Protocol errors
        QTest::newRow("class 2: ERR1")
            << open << QByteArrayList{"%2POWR ?\r"} << QStringList{"answer %2POWR=ERR1\r"};
        // With no blank, a command the session knows is ERR2 and an unknown one ERR1, both
        // answered without a run.
        QTest::newRow("no blank after a known command: ERR2")
            << open << QByteArrayList{"%1POWR?\r"} << QStringList{"answer %1POWR=ERR2\r"};
        QTest::newRow("no blank after an unknown command: ERR1")
            << open << QByteArrayList{"%1XYZW?\r"} << QStringList{"answer %1XYZW=ERR1\r"};
        QTest::newRow("empty lines: passed over")
            << open << QByteArrayList{"\r\r", "\r\n\r\n", "\r"} << QStringList{};
        // Each bad line gets its own ERR1, and the valid line after them still runs.
        QTest::newRow("not commands: ERR1 each, in order")
            << open << QByteArrayList{"POWR ?\r%1PO\r%1POWR ?\r"}
            << QStringList{"answer %1POWR=ERR1\r", "answer %1PO=ERR1\r", "run POWR|?"};
        QTest::newRow("a command of control bytes: ERR1 at once, never run")
            << open << QByteArrayList{"%1\x01PO\x7f ?\r"} << QStringList{"answer %1?PO?=ERR1\r"};
        QTest::newRow("no % after the digest: ERR1")
            << Password << QByteArrayList{Digest + "POWR ?\r"}
            << QStringList{"answer %1POWR=ERR1\r"};
        // A too-short line after the digest is answered but does not undo the authentication: the
        // next line runs without a digest.
        QTest::newRow("too short after the digest: ERR1")
            << Password << QByteArrayList{Digest + "%1POW\r", "%1POWR ?\r"}
            << QStringList{"answer %1POW=ERR1\r", "run POWR|?"};

        // The bound
        QTest::newRow("136 bytes and CR: a line") << open << QByteArrayList{line136 + "\r"}
                                                  << QStringList{"run NAME|" + QString(129, u'x')};
        // 136 bytes with no CR yet give no event: the session waits for more.
        QTest::newRow("136 bytes without CR: waits")
            << open << QByteArrayList{line136} << QStringList{};
        // The 137th byte closes at once, so the CR and command fed afterwards give nothing.
        QTest::newRow("137 bytes without CR: closed")
            << open << QByteArrayList{line136 + "x", "\r%1POWR ?\r"} << QStringList{closed};
        // The bound counts the whole pending line, not one feed: 100, 36 and then 1 more byte.
        QTest::newRow("137 bytes across feeds: closed")
            << open << QByteArrayList{line136.first(100), line136.sliced(100), "x\r"}
            << QStringList{closed};
        // Lines complete before the overlong one still run, then the session closes.
        QTest::newRow("lines before the overlong one are answered")
            << open << QByteArrayList{"%1POWR ?\r" + line136 + "xx"}
            << QStringList{"run POWR|?", closed};
        // A megabyte without a CR gives one close without bytes, not ERRA, even with a password
        // set.
        QTest::newRow("a megabyte of noise: closed once")
            << Password << QByteArrayList{QByteArray(1 << 20, 'z')} << QStringList{closed};
    }

    void session()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArrayList, feeds);
        QFETCH(QStringList, events);
        Session session(password, Random);
        QStringList seen;
        // One session per row, fed in order. Events of all feeds are joined into one list.
        for (const QByteArray &bytes : feeds)
            for (const Session::Event &event : session.feed(bytes))
                seen << eventText(event);
        QCOMPARE(seen, events);
    }

    void notACommand_data()
    {
        QTest::addColumn<QByteArray>("line"); // without its CR
        QTest::addColumn<QByteArray>("answer");

        // A line that starts with '%' keeps its first two bytes as the header and up to four more.
        // Any other line gets "%1" and its first four bytes. Control bytes show as '?', the
        // header's own included. So "1POWR ?" answers "%11POW", and "%" alone answers "%=".
        QTest::newRow("%1POW") << QByteArray("%1POW") << QByteArray("%1POW=ERR1\r");
        QTest::newRow("%1") << QByteArray("%1") << QByteArray("%1=ERR1\r");
        QTest::newRow("%") << QByteArray("%") << QByteArray("%=ERR1\r");
        QTest::newRow("class 2, short") << QByteArray("%2PO") << QByteArray("%2PO=ERR1\r");
        QTest::newRow("short, control bytes")
            << QByteArray("%1\x01\x7f") << QByteArray("%1?\?=ERR1\r");
        QTest::newRow("escape") << QByteArray("%\x1b") << QByteArray("%?=ERR1\r");
        QTest::newRow("no header") << QByteArray("POWR ?") << QByteArray("%1POWR=ERR1\r");
        // Without '%' the first four bytes of the line follow the default header, here "1POW".
        QTest::newRow("no %") << QByteArray("1POWR ?") << QByteArray("%11POW=ERR1\r");
        QTest::newRow("one byte") << QByteArray("x") << QByteArray("%1x=ERR1\r");
        QTest::newRow("a word") << QByteArray("hello") << QByteArray("%1hell=ERR1\r");
        QTest::newRow("control bytes") << QByteArray("\x01\x02") << QByteArray("%1?\?=ERR1\r");
        QTest::newRow("a NUL") << QByteArray("\0ab", 3) << QByteArray("%1?ab=ERR1\r");
        // The blank is one of the four bytes kept.
        QTest::newRow("HTTP") << QByteArray("GET / HTTP/1.1") << QByteArray("%1GET =ERR1\r");
        QTest::newRow("two LFs") << QByteArray("\n\n%1POWR ?") << QByteArray("%1?%1P=ERR1\r");
        QTest::newRow("136 bytes without %") << QByteArray(136, 'y') << QByteArray("%1yyyy=ERR1\r");
        QTest::newRow("class 2, control bytes")
            << QByteArray("%\x02\x01\x02\x03\x04 ?") << QByteArray("%????\?=ERR1\r");
        QTest::newRow("a command of control bytes")
            << QByteArray("%1\x01\x02\x03\x04 ?") << QByteArray("%1???\?=ERR1\r");
        QTest::newRow("no blank, control bytes")
            << QByteArray("%1\x01\x02\x03\x04?") << QByteArray("%1???\?=ERR1\r");
    }

    // A line that is not a command gets one short ERR1 line, whatever it holds.
    void notACommand()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        Session session({}, Random);
        QByteArrayList answers;
        // The session may answer such a line itself or pass it on as a Run for plan() to refuse.
        // Either path must produce exactly one line, and a close fails the test.
        for (const Session::Event &event : session.feed(line + '\r')) {
            switch (event.kind) {
            case Session::Event::Kind::Answer:
                answers << event.bytes;
                break;
            case Session::Event::Kind::Run: {
                const auto planned = plan(event.request, Identity{});
                QVERIFY(std::holds_alternative<QByteArray>(planned));
                answers << std::get<QByteArray>(planned);
                break;
            }
            case Session::Event::Kind::Close:
                QFAIL("closed");
            }
        }
        QCOMPARE(answers, QByteArrayList{answer});
        // Two header bytes, four command bytes, "=ERR1" and the CR make at most 12.
        QVERIFY(answer.size() <= 12);
        QCOMPARE(answer.indexOf('\r'), answer.size() - 1);
        // No byte before the final CR is below 0x20, so the answer cannot break the line or carry
        // a control byte back.
        QVERIFY(std::none_of(answer.begin(), answer.end() - 1,
                             [](char c) { return static_cast<quint8>(c) < 0x20; }));
    }

    void byteByByte()
    {
        // Every byte on its own gives the same events as the whole at once.
        const QByteArray bytes = Digest + "%1POWR 1\r\n%1INPT 21\r%2LAMP ?\r%1CLSS ?\r";
        // Fed whole, the text gives four events: three runs and the class-2 line's ERR1 answer.
        Session whole(Password, Random);
        QStringList expected;
        for (const Session::Event &event : whole.feed(bytes))
            expected << eventText(event);
        QCOMPARE(expected.size(), 4);

        Session bits(Password, Random);
        QStringList seen;
        // One byte at a time splits the digest 32 ways and the CR LF pair apart, and must still
        // give the same events.
        for (const char byte : bytes)
            for (const Session::Event &event : bits.feed(QByteArrayView(&byte, 1)))
                seen << eventText(event);
        QCOMPARE(seen, expected);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPjlink)
#include "test_pjlink.moc"
