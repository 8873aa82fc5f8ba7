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
    : QObject(parent), m_serial(serial), m_watch(scheduler, Millis(500), [this] { onWatch(); }),
      m_quiet(scheduler, QuietInterval, [this] { onQuiet(); }),
      m_bound(scheduler, QuietBound, [this] { onQuiet(); })
{
    connect(&m_serial, &SerialControl::OnComm, this, &Exchange::onComm);
}

Exchange::~Exchange() = default;

void Exchange::send(const QString &code, Millis watch, Done done)
{
    m_queue.push_back({code, watch, std::move(done)});
    startNext();
}

qsizetype Exchange::pending() const
{
    return static_cast<qsizetype>(m_queue.size());
}

void Exchange::startNext()
{
    if (m_phase != Phase::Idle || m_queue.empty())
        return;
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

void Exchange::onComm()
{
    switch (m_serial.CommEvent()) {
    case comEvReceive: {
        const QByteArray more = toLineBytes(m_serial.Input());
        if (more.isEmpty())
            return;
        if (m_phase == Phase::Idle || m_phase == Phase::Settling)
            return settle(); // unasked: a late reply, or noise
        if (m_phase != Phase::Awaiting)
            return;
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
        if (m_phase != Phase::Awaiting)
            return;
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

void Exchange::onWatch()
{
    // A late reply, or the rest of a partial one, may still be on its way.
    finish({m_sent, m_received, {}, ReplyKind::NoReply, {}}, true);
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
    startNext();
}

void Exchange::finish(ExchangeResult result, bool doubtful)
{
    m_watch.setEnabled(false);
    if (doubtful)
        settle();
    else
        m_phase = Phase::Idle;
    deliver(result);
}

void Exchange::deliver(const ExchangeResult &result)
{
    const Done done = std::move(m_queue.front().done);
    m_queue.pop_front();
    const QPointer<Exchange> alive(this);
    if (done)
        done(result);
    if (alive)
        startNext();
}

} // namespace vx62
