// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// One command and its reply on a serial control, for the programs that attribute replies to
// commands (vx62, vx62d); the panel shows whatever arrives and does not use this.
//
// An Exchange runs its commands one at a time, in the order send() was called: it frames the
// code, drops stale input, writes it, and collects the reply until its carriage return or
// until the watch runs out. No reply, and no part of one, is ever credited to a later
// command.
//
// done() always runs from the event loop, never from inside send().

#include "engine/timer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace vx62 {

class SerialControl;

enum class ReplyKind : quint8 {
    Ack,      // an operation accepted
    Nak,      // an operation refused (or a code the projector does not know)
    Answer,   // a query's reply, in the form that query expects
    Garbled,  // bytes that are none of these: noise, a wrong speed, a stream
    NoReply,  // nothing, or nothing up to a carriage return, within the watch
    LineDown, // not sent: the port is closed or the line is away; `failure` says why
};

struct ExchangeResult
{
    QString sent;        // the command string, framed
    QByteArray received; // every byte credited to this exchange
    QByteArray reply;    // the reply proper, without its carriage return (empty if none)
    ReplyKind kind = ReplyKind::NoReply;
    QString failure; // LineDown: the serial layer's words
};

class Exchange : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const ExchangeResult &)>;

    Exchange(SerialControl &serial, Scheduler &scheduler, QObject *parent = nullptr);
    ~Exchange() override;

    // Queues `code` (unframed, e.g. "CR0"); `watch` bounds the wait for its reply.
    void send(const QString &code, Millis watch, Done done);
    // Commands queued or under way; callers bound their own queues with it.
    qsizetype pending() const;
};

} // namespace vx62
