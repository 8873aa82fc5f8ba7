// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// PJLink Class 1 as pure functions: no sockets, no clock, no serial line. The daemon feeds a
// Session the bytes a client sends and gets back what to do; a request that needs the
// projector becomes a Job, which asks for one projector command at a time and composes the
// PJLink answer from what came back.

#include "engine/exchange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vx62::daemon::pjlink {

// A command line, "%1POWR 1" and its digest prefix included, without its CR.
inline constexpr qsizetype MaxLine = 136;

// What a projector says about itself; from the configuration, CR9 for `info` when unset.
struct Identity
{
    QByteArray name;
    QByteArray maker = "NAVO";
    QByteArray model = "VX62";
    std::optional<QByteArray> info; // unset: ask the projector (CR9)
};

// One parsed command: "%1INPT 11" is {"INPT", "11"}; "%1POWR ?" is {"POWR", "?"}.
struct Request
{
    QByteArray command;
    QByteArray parameter;
    bool isQuery() const { return parameter == "?"; }
};

// One client's connection, from greeting to close. `random` is 8 characters the daemon drew.
class Session
{
public:
    Session(QByteArray password, QByteArray random);

    // "PJLINK 0\r" or "PJLINK 1 <random>\r".
    QByteArray greeting() const;

    struct Event
    {
        enum class Kind {
            Run,    // `request` is to be answered (by answerAtOnce() or a Job)
            Answer, // send `bytes` as they are (a protocol error, e.g. "%1XXXX=ERR1\r")
            Close,  // send `bytes` (may be empty), then close: failed digest, overlong line
        };
        Kind kind;
        Request request;
        QByteArray bytes;
    };

    // Every complete line in `bytes`, in order. Input past MaxLine without a CR is not kept.
    std::vector<Event> feed(QByteArrayView bytes);
    bool authenticated() const;
};

// Asks the projector one command at a time; a Job ends when next() returns nothing.
class Job
{
public:
    virtual ~Job() = default;
    // The next code to send ("CR0", "C00"), or nothing once answer() is ready.
    virtual std::optional<QString> next() = 0;
    virtual void take(const ExchangeResult &result) = 0;
    // The whole answer line, CR included: "%1POWR=1\r".
    virtual QByteArray answer() const = 0;
};

// A request answered without the projector (identity, class, malformed, unknown), or the
// Job that answers it through the projector.
std::variant<QByteArray, std::unique_ptr<Job>> plan(const Request &request,
                                                    const Identity &identity);

} // namespace vx62::daemon::pjlink
