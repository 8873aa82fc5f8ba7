#pragma once
// One command and its reply on a serial control, for the programs that attribute replies to
// commands (vx62, vx62d); the panel shows whatever arrives and does not use this.
//
// An Exchange runs its commands one at a time, in the order send() was called: it frames the
// code, drops stale input, writes it, and collects the reply until its carriage return or
// until the watch runs out. No reply, and no part of one, is ever credited to a later
// command.
//
// A reply is the bytes up to its carriage return, read by the form its command expects:
// an operation ("C" and two hex digits) takes ACK or NAK, possibly after stray bytes; a query
// takes an answer of its own form, or NAK; any other code takes ACK, NAK or printable text.
// Whatever else ends in a carriage return is Garbled.
//
// After an exchange that may leave bytes on their way (no reply, a partial or garbled one,
// bytes past the reply's carriage return) and whenever bytes come unasked, the next command
// waits until the line has been quiet for QuietInterval, but never longer than QuietBound
// (a streaming line never goes quiet); what came meanwhile is dropped, and the input queue
// of the line (the driver's, or the serial server's) is purged before every send.
//
// done() always runs from the event loop, never from inside send().

#include "engine/timer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringView>

#include <deque>
#include <functional>

namespace vx62 {

class SerialControl;

enum class ReplyKind : quint8 {
    Ack,      // an operation accepted
    Nak,      // an operation refused (or a code the projector does not know)
    Answer,   // a query's reply, in the form that query expects
    Garbled,  // bytes that are none of these: noise, a wrong speed, a stream
    NoReply,  // nothing, or nothing up to a carriage return, within the watch
    LineDown, // not sent: the port is closed or the line is away; `failure` says why. Also
              // a command whose line hung up before its reply came (it may have been sent).
};

struct ExchangeResult
{
    QString sent;        // the command string, framed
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

    // How long the line must stay silent after a doubtful exchange before the next command
    // goes out: as long again as the shortest reply watch, and far beyond the gaps within one
    // reply (a byte takes about 1 ms at 9600 baud).
    static constexpr Millis QuietInterval{500};
    // The longest such wait: a line that never goes quiet still gets the next command.
    static constexpr Millis QuietBound{2000};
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
    };
    enum class Phase : quint8 {
        Idle,      // nothing under way; the line is clean
        Awaiting,  // sent, collecting the reply
        Settling,  // waiting for the line to go quiet
        Reporting, // a result that could not be delivered at once is on its way
    };

    void startNext();
    void onComm();
    void onWatch();
    void settle();
    void onQuiet();
    void finish(ExchangeResult result, bool doubtful);
    void deliver(const ExchangeResult &result);

    SerialControl &m_serial;
    Timer m_watch;
    Timer m_quiet; // restarted by every arrival while settling
    Timer m_bound;
    std::deque<Job> m_queue; // the front is under way unless Idle or Settling
    Phase m_phase = Phase::Idle;
    QString m_sent;
    QByteArray m_received;
};

} // namespace vx62
