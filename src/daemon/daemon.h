// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// vx62d's working parts, all on the one event loop:
//
//   Daemon     the projectors of the configuration; on a reload keeps those whose section
//              did not change, and counts the clients of all of them against one limit.
//   Projector  one line (a serial control and the engine's Exchange on it), the queue of
//              PJLink requests waiting for it, and the TCP server of its PJLink port.
//   Client     one PJLink connection: a pjlink::Session, its idle and answer timers, and
//              the bounds that keep a hostile peer from costing more than its share.
//
// Requests reach the line one Job at a time, so clients never interleave on the wire and every
// answer goes to the client that asked. The peer addresses with requests waiting take turns, each
// address's in the order they came, and each address may hold only its share of the queue: one
// host's flood never refuses or holds up another host's request. An address with nothing waiting
// that the line last answered a while ago (`sparseAfter`, counting the answers of the queries it
// joined) goes ahead of those that keep requests waiting, once; then it takes its turns like them.
// So a room controller that asks now and then waits for an exchange or two, however many hosts keep
// the line busy, and a host that keeps requests coming never counts as one that asks now and then.
// The addresses that go ahead take a few exchanges in a row at most while others wait, so that no
// crowd of them stops the line for the rest. The web page and the watcher are no peers: they always
// wait their turn. A client has one request in the queue at a time; the lines it sent after it
// wait, unread, in the kernel, so TCP itself holds back a client that sends faster. A client
// handles a few lines per turn of the event loop, so that a stream of requests answered without the
// line (CLSS ?) leaves the other connections their turns.
//
// Places: a projector takes at most `clientsPerProjector` clients, one peer address at most
// `clientsPerAddress` of them, and all projectors together `clientsInTotal`, of which each
// keeps `reservedPerProjector` that the others' clients cannot take.
//
// Sharing: a query that finds an identical query still waiting in the queue (not yet on
// the line) joins it, and one exchange answers them all. Under load the queue holds at most
// one of each query, so clients polling at any rate cost the line no more than one
// exchange per distinct query in the time one takes; on an idle line every query still
// gets a fresh exchange. An address that would go ahead takes the query it joins along. A query
// never joins one already on the line, and there is no cache, so no answer predates a command that
// was answered before the query came.

#include "daemon/config.h"
#include "daemon/peer_socket.h"
#include "daemon/pjlink.h"
#include "engine/timer.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vx62 {
class Exchange;
class SerialControl;
} // namespace vx62

namespace vx62::daemon {

class ProjectorState;
class Watcher;

struct Limits
{
    int clientsPerProjector = 256;
    int clientsInTotal = 1024;
    // Distinct requests waiting for one line (identical queries count once).
    int queuedPerProjector = 16;
    // Answers a client has not read; past this it is dropped.
    qint64 unsentPerClient = 64 * 1024;
    Millis idle{30'000};
    // From the reading of a command: ERR4 by then if the projector has not answered. PJLink
    // clients give up after 5 s.
    Millis answerBound{4'500};
    // Before a failed authentication's ERRA and close; the connection limits bound how many
    // wait at once.
    Millis authFailureDelay{2'000};
    Millis replyWatch{1'000};
    // Between tries to open a line that could not be opened at all.
    Millis reopen{5'000};
    // Of one projector's clients, the most that one peer address may hold.
    int clientsPerAddress = 32;
    // Places each projector keeps for its own clients out of `clientsInTotal`, so that a
    // crowd at one projector never locks out another (less when too many projectors share
    // the total).
    int reservedPerProjector = 32;
    // Distinct requests of one peer address waiting for one line; the line serves the
    // addresses in turn.
    int queuedPerAddress = 4;
    // An address whose last request was answered this long ago, with nothing of it waiting
    // since, goes ahead of the addresses that keep the line busy (once). One that sends its
    // next request as soon as it has its answer waits its turn like them.
    Millis sparseAfter{50};
    // Command lines a connection has handled before the others get a turn of the loop.
    int linesPerTurn = 4;
    // After a failed accept (out of descriptors, say), the port waits this long to try again.
    Millis acceptPause{250};
    // The log: lines one connection may cause, and then for all a burst and a steady pace;
    // what is left out is counted and said in one line.
    int logLinesPerClient = 5;
    int logBurst = 100;
    Millis logPace{500};
    // Connects and disconnects are routine: logged only when asked for.
    bool logConnections = false;
};

using Log = std::function<void(const QString &)>;
using SerialFactory = std::function<std::unique_ptr<SerialControl>(const QString &device)>;

class Projector;

class Client final : public QObject
{
    Q_OBJECT

public:
    Client(Projector &projector, PeerSocket *socket, QByteArray random);
    ~Client() override;

    // The address and port, for the log.
    QString peer() const;
    QHostAddress address() const { return m_socket->peerAddress(); }
    // The projector's answer to the request this client has in the queue.
    void answered(const QByteArray &answer);
    // Ends the connection at once.
    void drop();

Q_SIGNALS:
    void gone(Client *client);

private:
    void pump();
    // Reads and handles what one turn allows; false when the connection is ending.
    bool handleSome();
    // Reads on, or has another turn, or closes at the end of the peer's input.
    void carryOn();
    bool handle(pjlink::Session::Event &event, Nanos readAt);
    // A few lines per connection; then one that says the rest is left out.
    void note(const QString &text);
    // Answers with an error are logged, a few per client, unless the caller said why.
    enum class Logged { Not, Already };
    void write(const QByteArray &bytes, Logged logged = Logged::Not);
    void restartIdle();
    void onIdle();
    void onDeadline();
    void closeAfter(const QByteArray &bytes);
    void finishClose();

    Projector &m_projector;
    PeerSocket *m_socket; // a child
    pjlink::Session m_session;
    // Lines read but not yet handled, with the time they were read: the answer bound counts
    // from then, so that commands sent together are all answered within it.
    struct Line
    {
        pjlink::Session::Event event;
        Nanos readAt;
    };
    std::deque<Line> m_backlog;
    pjlink::Request m_waitingFor;
    bool m_waiting = false;
    bool m_ending = false; // no more commands are read
    bool m_gone = false;   // dropped: nothing more is written
    bool m_turnQueued = false;
    int m_logged = 0;
    QByteArray m_finalBytes;
    Nanos m_activeAt{0}; // the last command; the idle close counts from it
    Timer m_idle;
    Timer m_deadline;
    Timer m_delay;
};

// What a projector's line and port have done since it started, for the metrics.
struct ProjectorCounters
{
    // Upper bounds of the exchange-time buckets, in seconds; the last bucket is +Inf.
    static constexpr std::array<double, 9> Bounds{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0};
    enum Result { Ok, Refused, NoReply, Garbled, Results };
    std::array<quint64, Results> exchanges{};
    std::array<quint64, Bounds.size() + 1> buckets{}; // not cumulative
    double seconds = 0;
    // Why connections and commands were refused: "connection limit", "address share",
    // "queue full", "authentication".
    std::map<QString, quint64> refused;
};

class Projector final : public QObject
{
    Q_OBJECT

public:
    // Whether the projector may take one more client, by the places all projectors share.
    using Admission = std::function<bool(const Projector &)>;
    Projector(const ProjectorConfig &config, std::unique_ptr<SerialControl> serial,
              Scheduler &scheduler, const Limits &limits, Admission admits, Log log);
    ~Projector() override;

    // Listens on the PJLink port and opens the line; the reason when it cannot listen (a
    // line that cannot be opened is tried again later).
    QString start();
    // Tries again at once a line that is not open, such as a lost one that does not come
    // back by itself.
    void retryLine();

    const ProjectorConfig &config() const { return m_config; }
    // A reload's section that is sameAs() this one: the building's keys (groups, schedules,
    // warning limits) may have changed, and are taken.
    void takeConfig(const ProjectorConfig &config) { m_config = config; }
    quint16 serverPort() const { return m_server.serverPort(); }
    int clients() const { return int(m_clients.size()); }
    // Distinct requests waiting, not counting the one on the line.
    int queued() const { return m_queued; }

    // For Client.
    Scheduler &scheduler() { return m_scheduler; }
    const Limits &limits() const { return m_limits; }
    void log(const QString &text) const;
    // Queues `job` for `client`; false when the queue is full.
    bool submit(Client &client, const pjlink::Request &request, std::unique_ptr<pjlink::Job> job);
    // The same for one who is no PJLink client (the web page): an identical waiting query is
    // shared with the clients' as theirs are with each other; `listener` gets the answer.
    bool submit(const pjlink::Request &request, std::unique_ptr<pjlink::Job> job,
                std::function<void(const QByteArray &answer)> listener);
    bool lineOpen() const { return m_lineOpen; }
    const ProjectorCounters &counters() const { return m_counters; }
    void countRefusal(const QString &reason) { ++m_counters.refused[reason]; }
    // The client no longer waits for its answer to `request`.
    void withdraw(Client &client, const pjlink::Request &request);

    // What is known of the projector, and the one who decides when its line is asked.
    ProjectorState &state() const { return *m_state; }
    Watcher &watcher() const { return *m_watcher; }

Q_SIGNALS:
    // What happened to the line, in words, once per change.
    void lineStatus(const QString &text);
    // Every exchange on the line, whoever it was for: `code` as sent ("CR0", "C00").
    void exchanged(const QString &code, const vx62::ExchangeResult &result);

private:
    struct Work
    {
        pjlink::Request request;
        std::unique_ptr<pjlink::Job> job;
        std::vector<QPointer<Client>> waiters;
        std::vector<std::function<void(const QByteArray &)>> listeners;
        QHostAddress owner; // whose turn it waits for; null for one who is no client
    };
    // One address's requests waiting, in the order they came. A flow is in one of the lists
    // of turns while it has requests waiting, and after its turn until its next turn comes.
    struct Flow
    {
        std::deque<std::unique_ptr<Work>> works;
        bool listed = false;
    };
    // A peer address that holds connections.
    struct Peer
    {
        int clients = 0;
        // The last answer from the line to any of its clients, whoever's request it joined.
        Nanos answeredAt{std::numeric_limits<Nanos::rep>::min() / 2};
    };
    struct AddressHash
    {
        std::size_t operator()(const QHostAddress &address) const noexcept
        {
            return qHash(address);
        }
    };

    // The work `request` joins or begins; nullptr when the queue, or `owner`'s share of it,
    // is full.
    Work *enqueue(const pjlink::Request &request, std::unique_ptr<pjlink::Job> &job,
                  const QHostAddress &owner);
    // Adds `work` to its owner's flow, and the flow to the turns (those going ahead when
    // `ahead`) if it is in none.
    void place(std::unique_ptr<Work> work, bool ahead);
    // Takes `work` out of its owner's flow.
    std::unique_ptr<Work> detach(Work &work);

    void accept(int descriptor);
    void onAcceptError();
    void openLine();
    void runNext();
    void step();
    void count(const ExchangeResult &result, Nanos took);
    void finish();

    ProjectorConfig m_config;
    Scheduler &m_scheduler;
    const Limits &m_limits;
    Admission m_admits;
    Log m_log;
    std::unique_ptr<SerialControl> m_serial;
    std::unique_ptr<Exchange> m_exchange;
    PeerServer m_server;
    std::unordered_set<Client *> m_clients;
    QHash<QHostAddress, Peer> m_peers;
    bool m_refusing = false;
    bool m_refusingAddress = false;
    bool m_acceptFailing = false;
    bool m_acceptedSinceError = false;
    bool m_lineOpen = false;
    Timer m_reopen;
    Timer m_acceptPause;
    std::unordered_map<QHostAddress, Flow, AddressHash> m_flows;
    // The addresses that had nothing waiting, served first; then the others, in turn.
    std::deque<QHostAddress> m_fresh;
    std::deque<QHostAddress> m_turns;
    // The queries waiting, by command, for the identical ones that come to join.
    QHash<QByteArray, Work *> m_waitingQueries;
    int m_queued = 0;
    int m_freshInARow = 0; // served from m_fresh since the last of m_turns
    std::unique_ptr<Work> m_running;
    ProjectorCounters m_counters;
    std::unique_ptr<ProjectorState> m_state;
    std::unique_ptr<Watcher> m_watcher;
};

class Daemon final : public QObject
{
    Q_OBJECT

public:
    Daemon(Scheduler &scheduler, Limits limits, SerialFactory serials, Log log);
    ~Daemon() override;

    // Brings the running projectors in line with `config`: those whose section did not
    // change carry on with their lines and clients, the others are closed, then the new ones
    // start. Returns one line per projector that could not start (the others run).
    QStringList apply(const Config &config);
    // Closes every line and connection.
    void stop();

    const std::vector<std::unique_ptr<Projector>> &projectors() const { return m_projectors; }
    int clients() const;

private:
    bool admits(const Projector &asking) const;
    // The log's pace for all: a burst, then a line per `logPace`; what is left out meanwhile
    // is said in one line once the pace allows.
    void log(const QString &text);
    void refill();

    Scheduler &m_scheduler;
    Limits m_limits;
    SerialFactory m_serials;
    Log m_log;
    int m_logTokens = 0;
    Nanos m_logRefilled{0};
    int m_logLeftOut = 0;
    Timer m_logSummary;
    std::vector<std::unique_ptr<Projector>> m_projectors;
};

} // namespace vx62::daemon
