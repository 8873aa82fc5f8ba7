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
// Requests reach the line one Job at a time, in the order they came, so clients never
// interleave on the wire and every answer goes to the client that asked. A client has one
// request in the queue at a time; the lines it sent after it wait, unread, in its socket
// (Qt's read buffer is bounded, so TCP itself holds back a client that sends faster).
//
// Sharing: a query that finds an identical query still waiting in the queue (not yet on
// the line) joins it, and one exchange answers them all. Under load the queue holds at most
// one of each query, so clients polling at any rate cost the line no more than one
// exchange per distinct query in the time one takes; on an idle line every query still
// gets a fresh exchange. A query never joins one already on the line, and there is no
// cache, so no answer predates a command that was answered before the query came.

#include "daemon/config.h"
#include "daemon/pjlink.h"
#include "engine/timer.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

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
};

using Log = std::function<void(const QString &)>;
using SerialFactory = std::function<std::unique_ptr<SerialControl>(const QString &device)>;

class Projector;

class Client final : public QObject
{
    Q_OBJECT

public:
    Client(Projector &projector, QTcpSocket *socket, QByteArray random);
    ~Client() override;

    QString peer() const { return m_peer; }
    // The projector's answer to the request this client has in the queue.
    void answered(const QByteArray &answer);
    // Ends the connection at once.
    void drop();

Q_SIGNALS:
    void gone(Client *client);

private:
    void pump();
    bool handle(pjlink::Session::Event &event, Nanos readAt);
    // Answers with an error are logged, a few per client, unless the caller said why.
    enum class Logged { Not, Already };
    void write(const QByteArray &bytes, Logged logged = Logged::Not);
    void restartIdle();
    void onDeadline();
    void closeAfter(const QByteArray &bytes);
    void finishClose();

    Projector &m_projector;
    QTcpSocket *m_socket; // a child
    QString m_peer;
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
    int m_refusalsLogged = 0;
    QByteArray m_finalBytes;
    Timer m_idle;
    Timer m_deadline;
    Timer m_delay;
};

class Projector final : public QObject
{
    Q_OBJECT

public:
    // The count of clients in `clientsInTotal` is shared by every projector of a daemon.
    Projector(const ProjectorConfig &config, std::unique_ptr<SerialControl> serial,
              Scheduler &scheduler, const Limits &limits, int &clientsInTotal, Log log);
    ~Projector() override;

    // Listens on the PJLink port and opens the line; the reason when it cannot listen (a
    // line that cannot be opened is tried again later).
    QString start();

    const ProjectorConfig &config() const { return m_config; }
    quint16 serverPort() const { return m_server.serverPort(); }
    int clients() const { return int(m_clients.size()); }
    // Distinct requests waiting, not counting the one on the line.
    int queued() const { return int(m_queue.size()); }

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
    // The client no longer waits for its answer.
    void withdraw(Client &client);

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
    };

    // The work `request` joins or begins; nullptr when the queue is full.
    Work *enqueue(const pjlink::Request &request, std::unique_ptr<pjlink::Job> &job);

    void accept();
    void openLine();
    void runNext();
    void step();
    void finish();

    ProjectorConfig m_config;
    Scheduler &m_scheduler;
    const Limits &m_limits;
    int &m_clientsInTotal;
    Log m_log;
    std::unique_ptr<SerialControl> m_serial;
    std::unique_ptr<Exchange> m_exchange;
    QTcpServer m_server;
    std::vector<Client *> m_clients;
    bool m_refusing = false;
    bool m_lineOpen = false;
    Timer m_reopen;
    std::deque<std::unique_ptr<Work>> m_queue;
    std::unique_ptr<Work> m_running;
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
    int clients() const { return m_clientsInTotal; }

private:
    Scheduler &m_scheduler;
    Limits m_limits;
    SerialFactory m_serials;
    Log m_log;
    int m_clientsInTotal = 0;
    std::vector<std::unique_ptr<Projector>> m_projectors;
};

} // namespace vx62::daemon
