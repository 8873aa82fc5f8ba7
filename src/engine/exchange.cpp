// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine/exchange.h"

#include "engine/render.h"
#include "engine/serial/serial_control.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <optional>

namespace vx62 {

namespace {

constexpr char Ack = 0x06;
constexpr char Nak = 0x15;
constexpr char Cr = 0x0D;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

bool isPrintable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

bool allOf(QByteArrayView line, qsizetype size, bool (*accept)(char))
{
    return line.size() == size && std::ranges::all_of(line, accept);
}

// Digits with at most one point, at least one digit, an optional sign in front.
bool isNumber(QByteArrayView text)
{
    if (text.startsWith('-') || text.startsWith('+'))
        text = text.sliced(1);
    bool point = false, digit = false;
    for (const char c : text) {
        if (isDigit(c))
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// Numbers separated, led and followed by blanks; exactly `count` of them.
bool areNumbers(QByteArrayView line, int count)
{
    int found = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < line.size() && line[end] != ' ')
            ++end;
        if (!isNumber(line.sliced(i, end - i)))
            return false;
        ++found;
        i = end;
    }
    return found == count;
}

bool isOperation(QStringView code)
{
    const auto hex = [](QChar c) { return c.unicode() < 0x80 && isHexDigit(char(c.unicode())); };
    return code.size() == 3 && code[0] == u'C' && hex(code[1]) && hex(code[2]);
}

// Whether `line` has the form of the answer to query `code`; nullopt when `code` is no query.
std::optional<bool> answersQuery(QStringView code, QByteArrayView line)
{
    const auto twoHex = [line] { return allOf(line, 2, isHexDigit); };
    if (code == u"CR0" || code == u"CR4" || code == u"CRA" || code == u"CR7")
        return twoHex();
    if (code == u"CR1")
        return line.size() == 1 && line[0] >= '1' && line[0] <= '4';
    if (code == u"CR3")
        return allOf(line, 5, isDigit);
    if (code == u"CR6")
        return areNumbers(line, 2);
    if (code == u"CR9")
        return !line.isEmpty() && std::ranges::all_of(line, isPrintable);
    if (code == u"CR PRESSURE")
        return areNumbers(line, 1);
    return std::nullopt;
}

} // namespace

ReplyKind classifyReply(QStringView code, QByteArrayView line)
{
    // A refusal may follow stray bytes, whatever the command.
    if (line.endsWith(Nak))
        return ReplyKind::Nak;
    if (const std::optional<bool> answer = answersQuery(code, line))
        return *answer ? ReplyKind::Answer : ReplyKind::Garbled;
    if (line.endsWith(Ack))
        return ReplyKind::Ack;
    if (isOperation(code))
        return ReplyKind::Garbled;
    // A code of the user's own: its reply has no form known here, but it is text.
    return !line.isEmpty() && std::ranges::all_of(line, isPrintable) ? ReplyKind::Answer
                                                                     : ReplyKind::Garbled;
}

Exchange::Exchange(SerialControl &serial, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_serial(serial), m_scheduler(scheduler),
      m_watch(scheduler, Millis(500), [this] { onWatch(); }),
      m_quiet(scheduler, QuietInterval, [this] { onQuiet(); }),
      m_bound(scheduler, QuietBound, [this] { onQuiet(); }),
      m_syncWatch(scheduler, SyncWatch, [this] { onSyncWatch(); }),
      m_lineWait(scheduler, LineWait, [this] { onLineWait(); })
{
    connect(&m_serial, &SerialControl::OnComm, this, &Exchange::onComm);
}

Exchange::~Exchange() = default;

void Exchange::send(const QString &code, Millis watch, Done done)
{
    m_queue.push_back({code, watch, std::move(done), m_scheduler.clockTime()});
    if (m_queue.size() == 1)
        armLineWait();
    startNext();
}

qsizetype Exchange::pending() const
{
    return static_cast<qsizetype>(m_queue.size());
}

void Exchange::startNext()
{
    if (m_queue.empty())
        return;
    if (m_phase == Phase::Syncing && m_syncStale)
        return beginSync();
    if (m_phase != Phase::Idle)
        return;
    if (!m_inStep)
        return beginSync();
    const Job &job = m_queue.front();
    // Whatever came before this command is not its reply.
    m_serial.purgeInput();
    m_sent = frameCommand(u"", job.code);
    m_received.clear();
    if (const SerialResult written = m_serial.setOutput(m_sent); !written.isOk()) {
        m_phase = Phase::Reporting;
        QMetaObject::invokeMethod(
            this,
            [this, result = ExchangeResult{m_sent, {}, {}, ReplyKind::LineDown, written.failure}] {
                m_phase = Phase::Idle;
                deliver(result);
            },
            Qt::QueuedConnection);
        return;
    }
    m_phase = Phase::Awaiting;
    m_watch.setInterval(static_cast<int>(job.watch.count()));
    m_watch.setEnabled(true);
}

void Exchange::beginSync()
{
    // Only asked for when a command waits: an idle line out of step costs nothing.
    m_syncCode = QString::fromLatin1(m_syncTurns[m_syncTurn++ % m_syncTurns.size()]);
    m_syncLine.clear();
    m_serial.purgeInput();
    if (const SerialResult written = m_serial.setOutput(frameCommand(u"", m_syncCode));
        !written.isOk()) {
        // The line is away: the command waiting would not go out either.
        m_phase = Phase::Reporting;
        QMetaObject::invokeMethod(
            this,
            [this, result = ExchangeResult{{}, {}, {}, ReplyKind::LineDown, written.failure}] {
                m_phase = Phase::Idle;
                deliver(result);
            },
            Qt::QueuedConnection);
        return;
    }
    m_phase = Phase::Syncing;
    m_syncStale = false;
    m_syncWatch.setEnabled(false);
    m_syncWatch.setEnabled(true);
}

void Exchange::onComm()
{
    switch (m_serial.CommEvent()) {
    case comEvReceive: {
        const QByteArray more = toLineBytes(m_serial.Input());
        if (more.isEmpty())
            return;
        switch (m_phase) {
        case Phase::Idle:
        case Phase::Reporting:
            return outOfStep({}); // unasked: a late reply, or noise
        case Phase::Syncing:
            return takeSyncBytes(more);
        case Phase::Settling:
            return settle();
        case Phase::Awaiting:
            break;
        }
        const qsizetype cr = more.indexOf(Cr);
        const QByteArrayView mine =
            cr < 0 ? QByteArrayView(more) : QByteArrayView(more).first(cr + 1);
        const qsizetype room = MaxReceived - m_received.size();
        const bool cut = mine.size() > room;
        m_received += mine.first(std::min(mine.size(), room));
        if (cr < 0)
            return; // not over until its carriage return
        const Job &job = m_queue.front();
        const QByteArrayView line =
            cut ? QByteArrayView(m_received) : QByteArrayView(m_received).chopped(1);
        const ReplyKind kind = cut ? ReplyKind::Garbled : classifyReply(job.code, line);
        QByteArray reply;
        if (kind == ReplyKind::Ack || kind == ReplyKind::Nak)
            reply = line.last(1).toByteArray();
        else if (kind == ReplyKind::Answer)
            reply = line.toByteArray();
        // Bytes past the carriage return, or a reply that is none, may have more behind them.
        const bool doubtful = kind == ReplyKind::Garbled || cr + 1 < more.size();
        return finish({m_sent, m_received, reply, kind, {}}, doubtful);
    }
    case comEventHangUp:
        if (m_phase == Phase::Settling) {
            // What the sync query's reply proved no longer holds: ask again.
            m_quiet.setEnabled(false);
            m_bound.setEnabled(false);
            m_phase = Phase::Idle;
            return startNext();
        }
        if (m_phase != Phase::Awaiting)
            return outOfStep({});
        return finish(
            {m_sent,
             m_received,
             {},
             ReplyKind::LineDown,
             QStringLiteral("%1: the line hung up").arg(m_serial.deviceName(m_serial.CommPort()))},
            true);
    default:
        return;
    }
}

void Exchange::takeSyncBytes(QByteArrayView more)
{
    while (!more.isEmpty()) {
        const qsizetype cr = more.indexOf(Cr);
        const QByteArrayView part = cr < 0 ? more : more.first(cr);
        if (m_syncLine.size() + part.size() > MaxReceived)
            m_syncLine.clear(); // noise; a reply is never this long
        m_syncLine += part.first(std::min(part.size(), MaxReceived));
        if (cr < 0)
            return;
        more = more.sliced(cr + 1);
        const bool synced = answersQuery(m_syncCode, m_syncLine).value_or(false);
        m_syncLine.clear();
        if (synced) {
            // In order: every reply owed before the sync query has come, or never will.
            m_syncWatch.setEnabled(false);
            return settle();
        }
    }
}

void Exchange::onWatch()
{
    // A late reply, or the rest of a partial one, may still be on its way.
    finish({m_sent, m_received, {}, ReplyKind::NoReply, {}}, true);
}

void Exchange::onSyncWatch()
{
    m_syncWatch.setEnabled(false);
    if (m_phase != Phase::Syncing)
        return;
    // Its reply is still awaited, but the next command that wants to go out asks anew. The
    // next sync query is of the other kind, so this one's reply, should it still come, is not
    // taken for it.
    m_syncStale = true;
    startNext();
}

void Exchange::settle()
{
    m_phase = Phase::Settling;
    m_quiet.setEnabled(false);
    m_quiet.setEnabled(true);
    m_bound.setEnabled(true); // a bound already running keeps its count
}

void Exchange::onQuiet()
{
    m_quiet.setEnabled(false);
    m_bound.setEnabled(false);
    m_phase = Phase::Idle;
    m_inStep = true;
    m_lineWait.setEnabled(false);
    startNext();
}

void Exchange::outOfStep(QStringView doubtfulCode)
{
    if (!m_inStep)
        return;
    m_inStep = false;
    m_outOfStepSince = m_scheduler.clockTime();
    // Never a sync query whose reply the doubtful command's own late reply could pass for.
    const auto clashes = [doubtfulCode](std::string_view sync) {
        const QLatin1String code(sync.data(), qsizetype(sync.size()));
        return doubtfulCode == code ||
               (doubtfulCode == u"CR PRESSURE" && code == QLatin1String("CR1"));
    };
    std::size_t turns = 0;
    for (const std::string_view code : SyncCodes)
        if (!clashes(code) && turns < m_syncTurns.size())
            m_syncTurns[turns++] = code;
    m_syncTurn = 0;
    armLineWait();
}

void Exchange::armLineWait()
{
    m_lineWait.setEnabled(false);
    if (m_inStep || m_queue.empty())
        return;
    const Nanos since = std::max(m_queue.front().queued, m_outOfStepSince);
    const Nanos left = std::max(since + LineWait - m_scheduler.clockTime(), Nanos::zero());
    m_lineWait.setInterval(static_cast<int>(std::chrono::ceil<Millis>(left).count()));
    m_lineWait.setEnabled(true);
}

void Exchange::onLineWait()
{
    m_lineWait.setEnabled(false);
    // The front is under way only while Awaiting or Reporting, and then the line is in step.
    if (m_inStep || m_queue.empty() || m_phase == Phase::Reporting)
        return;
    const Nanos since = std::max(m_queue.front().queued, m_outOfStepSince);
    if (since + LineWait > m_scheduler.clockTime())
        return armLineWait();
    deliver({{},
             {},
             {},
             ReplyKind::NoReply,
             QStringLiteral("not sent: the line has not answered since a reply went astray")});
}

void Exchange::finish(ExchangeResult result, bool doubtful)
{
    m_watch.setEnabled(false);
    m_phase = Phase::Idle;
    if (doubtful)
        outOfStep(m_queue.front().code);
    deliver(result);
}

void Exchange::deliver(const ExchangeResult &result)
{
    const Done done = std::move(m_queue.front().done);
    m_queue.pop_front();
    armLineWait();
    const QPointer<Exchange> alive(this);
    if (done)
        done(result);
    if (alive)
        startNext();
}

} // namespace vx62
