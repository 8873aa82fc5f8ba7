// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// PJLink Class 1 as pure functions: no sockets, no clock, no serial line. The daemon feeds a
// Session the bytes a client sends and gets back what to do; a request that needs the
// projector becomes a Job, which asks for one projector command at a time and composes the
// PJLink answer from what came back.
//
// The requests and what the projector is asked:
//   POWR 1 / 0        C00 / C02                       ACK: OK
//   POWR ?            CR0                             0 off, 1 on, 2 cooling, 3 warming up
//   INPT 11 12 13     C05, then C50 / C51 / C54       RGB, Scart, Component
//   INPT 21 22        C07, then C33 / C34             Video, S-Video
//   INPT ?            CR1                             "1" 11, "2" 12, "4" 13, "3" 21
//   AVMT 10 11        C0E / C0D                       NO SHOW off / on
//   AVMT 20 21        C0C / C0B                       SOUND MUTE off / on
//   AVMT 30 31        C0E, C0C / C0D, C0B             both
//   AVMT ?            CRA                             "00" 30, "01" 11, "02" 21, "03" 31
//   ERST ?            CR0, CR7                        lamp, temperature, other
//   LAMP ?            CR3, CR7                        hours and lit, per lamp in use
//   INFO ?            CR9, unless configured
//   INST NAME INF1 INF2 CLSS ?                        without the projector
// A refused operation is ERR3 unless CR0 then says "10" (power failure): ERR4. No reply, a
// line away or a reply of the wrong form is ERR4; a refused query, or CRA "80" (no signal),
// is ERR3. Not on (CRA "FF"), AVMT ? is 30: nothing is projected.

#include "engine/exchange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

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

// What a client sends before its command when the projector asks for a password: the MD5 of
// the random number and the password, as 32 lower-case hexadecimal digits.
QByteArray digest(QByteArrayView random, QByteArrayView password);
// Whether two digests are equal, in a time that does not tell where they differ.
bool digestMatches(QByteArrayView a, QByteArrayView b);

// One client's connection, from greeting to close. `random` is 8 characters the daemon drew.
//
// With a password, the first command must carry the digest; later commands in the same
// connection may repeat it or leave it out, and a wrong one ends the connection. A line may
// end in CR LF (as telnet sends it); an empty line is passed over. Every other line gets one
// answer: a line that is not a command ("%1POW", "POWR ?") and a class other than 1 get
// ERR1, quoting at most the line's first six bytes. (With a password, a line that does not
// begin with "%" is read as a digest.)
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

    // Every complete line in `bytes`, in order. Input past MaxLine without a CR is not kept:
    // the connection closes. After a Close, feed() gives nothing more.
    std::vector<Event> feed(QByteArrayView bytes);
    // Whether commands may run: from the start without a password, after the first good
    // digest with one.
    bool authenticated() const;

private:
    void take(QByteArrayView line, std::vector<Event> &events);

    QByteArray m_password;
    QByteArray m_random;
    QByteArray m_digest;
    QByteArray m_line; // the line so far, never longer than MaxLine
    bool m_authenticated = false;
    bool m_closed = false;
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

// A code that only reads the projector's state ("CR0", "CR7"): one exchange of it may serve
// every Job that asks for it at about the same time. Operations ("C00") are never shared.
bool isQuery(QStringView code);

// A request answered without the projector (identity, class, malformed, unknown), or the
// Job that answers it through the projector.
std::variant<QByteArray, std::unique_ptr<Job>> plan(const Request &request,
                                                    const Identity &identity);

} // namespace vx62::daemon::pjlink
