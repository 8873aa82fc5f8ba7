// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// One command and its reply on a serial control, for the programs that attribute replies to
// commands (vx62, vx62d); the panel shows whatever arrives and does not use this.
//
// An Exchange runs its commands one at a time, in the order send() was called: it frames the
// code, drops stale input, writes it, and collects the reply until its carriage return or
// until the watch runs out.
//
// A reply is the bytes up to its carriage return, read by the form its command expects:
// an operation ("C" and two hex digits) takes ACK or NAK, possibly after stray bytes; a query
// takes an answer of its own form, or NAK; any other code takes ACK, NAK or printable text.
// Whatever else ends in a carriage return is Garbled.
//
// What is guaranteed: a projector answers in order, so a reply that comes late belongs to a
// command sent before. No such reply, however late, is credited to a later command, whoever
// sent it. After an exchange that may leave bytes on their way (no reply, a partial or garbled
// one, bytes past the reply's carriage return, a hang-up) and whenever bytes come unasked, the
// line is out of step: before the next command it gets a sync query, one of the queries whose
// reply no other query's reply resembles (SyncCodes; never the doubtful command's own), and
// everything is dropped until that query's reply has come whole and the line has then been
// quiet for QuietInterval (or QuietBound passed: a streaming line never goes quiet). Only
// then, in step again, does the next command go out, after the input queue is purged.
// A sync query unanswered for SyncWatch is followed, once a command waits, by another: two of
// SyncCodes take turns, so a late reply to the one before is never taken for the new one's.
// A line whose sync reply comes with noise in front of it stays out of step.
//
// What that rests on: the projector answers in order and at most once per command; a sync
// query's reply comes before the sync query after next goes out (at least two SyncWatch
// later); and a code of one's own (neither a known query nor an operation) is not answered
// in the form of a sync query's reply.
//
// What it costs: nothing on a healthy line (a clean exchange needs no sync, and an idle line
// is never asked); on a doubtful one, one short query before the next command. A command does
// not wait for a line out of step for longer than LineWait: then it ends NoReply, unsent
// (`sent` empty, `failure` says why), so a line that never answers holds no one up for ever;
// a sync query the port refuses ends the waiting command LineDown, unsent, at once.
//
// done() always runs from the event loop, never from inside send(). Each command costs its
// queue entry until its done() has run, and nothing after.

#include "engine/timer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <deque>
#include <functional>
#include <string_view>

namespace vx62 {

class SerialControl;

enum class ReplyKind : quint8 {
    Ack,      // an operation accepted
    Nak,      // an operation refused (or a code the projector does not know)
    Answer,   // a query's reply, in the form that query expects
    Garbled,  // bytes that are none of these: noise, a wrong speed, a stream
    NoReply,  // nothing, or nothing up to a carriage return, within the watch; or not sent
              // at all, the line being out of step for LineWait (`failure` says so)
    LineDown, // not sent: the port is closed or the line is away; `failure` says why. Also
              // a command whose line hung up before its reply came (it may have been sent).
};

struct ExchangeResult
{
    QString sent;        // the command string, framed; empty when it was never sent
    QByteArray received; // every byte credited to this exchange
    QByteArray reply;    // the reply proper, without its carriage return (empty if none)
    ReplyKind kind = ReplyKind::NoReply;
    QString failure; // LineDown: the serial layer's words
};

// How a reply reads for the command `code` (unframed): `line` is the bytes before the reply's
// carriage return. Ack, Nak, Answer or Garbled.
ReplyKind classifyReply(QStringView code, QByteArrayView line);

class Exchange : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const ExchangeResult &)>;

    // How long the line must stay silent after the sync query's reply before the next command
    // goes out: as long again as the shortest reply watch, and far beyond the gaps within one
    // reply (a byte takes about 1 ms at 9600 baud).
    static constexpr Millis QuietInterval{500};
    // The longest such wait: a line that never goes quiet still gets the next command.
    static constexpr Millis QuietBound{2000};
    // How long a sync query waits for its reply before the next one goes out.
    static constexpr Millis SyncWatch{3000};
    // The longest a command waits for a line out of step before it ends unsent.
    static constexpr Millis LineWait{4000};
    // The sync queries, in order of preference: temperatures, lamp hours, input. No other
    // reply has the form of any of them.
    static constexpr std::array<std::string_view, 3> SyncCodes{"CR6", "CR3", "CR1"};
    // Bytes kept of one exchange; a stream costs no more.
    static constexpr qsizetype MaxReceived = 32767;

    Exchange(SerialControl &serial, Scheduler &scheduler, QObject *parent = nullptr);
    ~Exchange() override;

    // Queues `code` (unframed, e.g. "CR0"); `watch` bounds the wait for its reply.
    void send(const QString &code, Millis watch, Done done);
    // Commands queued or under way; callers bound their own queues with it.
    qsizetype pending() const;

private:
    struct Job
    {
        QString code;
        Millis watch;
        Done done;
        Nanos queued;
    };
    enum class Phase : quint8 {
        Idle,      // nothing under way (the line may be out of step: see m_inStep)
        Awaiting,  // a command sent, collecting its reply
        Syncing,   // a sync query sent, dropping everything until its reply
        Settling,  // the sync query's reply came; waiting for the line to go quiet
        Reporting, // a result that could not be delivered at once is on its way
    };

    void startNext();
    void beginSync();
    void onComm();
    void onWatch();
    void onSyncWatch();
    void takeSyncBytes(QByteArrayView more);
    void settle();
    void onQuiet();
    void outOfStep(QStringView doubtfulCode);
    void armLineWait();
    void onLineWait();
    void finish(ExchangeResult result, bool doubtful);
    void deliver(const ExchangeResult &result);

    SerialControl &m_serial;
    Scheduler &m_scheduler;
    Timer m_watch;
    Timer m_quiet; // restarted by every arrival while settling
    Timer m_bound;
    Timer m_syncWatch;
    Timer m_lineWait;        // the front command's wait for the line to come back in step
    std::deque<Job> m_queue; // the front is under way only while Awaiting or Reporting
    Phase m_phase = Phase::Idle;
    bool m_inStep = true; // every reply to what was sent has come
    Nanos m_outOfStepSince{0};
    std::array<std::string_view, 2> m_syncTurns{SyncCodes[0], SyncCodes[1]};
    unsigned m_syncTurn = 0;
    bool m_syncStale = false; // its watch ran out while no command waited
    QString m_syncCode;       // the sync query awaited
    QByteArray m_syncLine;    // its reply so far, or what came in front of it
    QString m_sent;
    QByteArray m_received;
};

} // namespace vx62
