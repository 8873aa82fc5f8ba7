// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/daemon.h"

#include "daemon/core/projector_state.h"
#include "daemon/core/watcher.h"
#include "engine/exchange.h"
#include "engine/serial/serial_control.h"

#include <QMetaObject>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>

#include <unistd.h>

namespace vx62::daemon {

namespace {

// Enough to hold a whole command line; a connection reads this much at most per turn.
constexpr qint64 ReadChunk = pjlink::MaxLine + 1;
// A client whose connection is being closed gets this long to take its last bytes.
constexpr Millis CloseGrace{2'000};
// Of the addresses that go ahead, those served in a row while others wait.
constexpr int FreshInARow = 4;

QByteArray errorAnswer(const pjlink::Request &request, const char *code)
{
    return "%1" + request.command + '=' + code + '\r';
}

QByteArray randomNumber()
{
    quint32 value = QRandomGenerator::system()->generate();
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

QString peerOf(const PeerSocket &socket)
{
    const QHostAddress address = socket.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket.peerPort());
}

// A log line holds no byte a client chose that could forge another line.
QString printable(const QByteArray &bytes)
{
    QString text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        text += (u >= 0x20 && u < 0x7f) ? QChar(c) : QChar(u'?');
    }
    return text;
}

} // namespace

// --- Client ----------------------------------------------------------------------------------

Client::Client(Projector &projector, PeerSocket *socket, QByteArray random)
    : m_projector(projector), m_socket(socket),
      m_session(projector.config().password.value_or(QByteArray()), std::move(random)),
      m_idle(projector.scheduler(), projector.limits().idle),
      m_deadline(projector.scheduler(), projector.limits().answerBound),
      m_delay(projector.scheduler(), projector.limits().authFailureDelay)
{
    m_socket->setParent(this);
    connect(m_socket, &PeerSocket::readyRead, this, &Client::pump);
    connect(m_socket, &PeerSocket::failed, this, &Client::drop);
    connect(m_socket, &PeerSocket::closed, this, &Client::drop);
    m_idle.setOnTick([this] { onIdle(); });
    m_deadline.setOnTick([this] { onDeadline(); });
    m_delay.setOnTick([this] {
        m_delay.setEnabled(false);
        finishClose();
    });
    write(m_session.greeting());
    m_activeAt = projector.scheduler().clockTime();
    m_idle.setEnabled(true);
    m_socket->setReading(true);
}

Client::~Client()
{
    m_ending = m_gone = true;
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

QString Client::peer() const
{
    return peerOf(*m_socket);
}

void Client::drop()
{
    if (m_gone)
        return;
    m_gone = true;
    m_ending = true;
    m_idle.setEnabled(false);
    m_deadline.setEnabled(false);
    m_delay.setEnabled(false);
    if (m_waiting) {
        m_waiting = false;
        m_projector.withdraw(*this, m_waitingFor);
    }
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    if (m_projector.limits().logConnections)
        m_projector.log(QStringLiteral("%1: disconnected").arg(peer()));
    Q_EMIT gone(this);
}

// One turn: a read of one chunk at most and a few lines handled, so that every connection
// gets its turn of the loop however much one of them sends.
void Client::pump()
{
    m_turnQueued = false;
    // The answers of one turn go out in one send.
    m_socket->hold(true);
    const bool more = handleSome();
    m_socket->hold(false);
    if (!m_gone && m_socket->bytesToWrite() > m_projector.limits().unsentPerClient) {
        note(QStringLiteral("reads none of its answers, dropped"));
        drop();
        return;
    }
    if (more)
        carryOn();
}

bool Client::handleSome()
{
    bool read = false;
    int handled = 0;
    while (!m_ending && !m_waiting) {
        if (m_backlog.empty()) {
            if (read || m_socket->atEnd())
                break;
            read = true;
            const QByteArray bytes = m_socket->read(ReadChunk);
            if (bytes.isEmpty())
                continue; // nothing waits, or the end
            const Nanos now = m_projector.scheduler().clockTime();
            for (pjlink::Session::Event &event : m_session.feed(bytes))
                m_backlog.push_back({std::move(event), now});
            continue;
        }
        if (handled == m_projector.limits().linesPerTurn)
            break;
        ++handled;
        Line line = std::move(m_backlog.front());
        m_backlog.pop_front();
        if (!handle(line.event, line.readAt))
            return false;
    }
    return true;
}

void Client::carryOn()
{
    if (m_ending || m_waiting) {
        m_socket->setReading(false);
        return;
    }
    if (m_backlog.empty() && m_socket->atEnd()) {
        // The peer has sent all it will, and each of its commands has its answer.
        closeAfter({});
        return;
    }
    // More may wait: the socket says so when all read is handled, another turn comes when
    // lines are left.
    const bool idle = m_backlog.empty();
    m_socket->setReading(idle);
    if (!idle && !m_turnQueued) {
        m_turnQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
    }
}

bool Client::handle(pjlink::Session::Event &event, Nanos readAt)
{
    using Kind = pjlink::Session::Event::Kind;
    switch (event.kind) {
    case Kind::Answer:
        restartIdle();
        write(event.bytes);
        return true;
    case Kind::Close:
        if (event.bytes.isEmpty()) {
            drop();
            return false;
        }
        closeAfter(event.bytes);
        return false;
    case Kind::Run:
        restartIdle();
        break;
    }
    auto planned = pjlink::plan(event.request, m_projector.config().identity);
    if (auto *answer = std::get_if<QByteArray>(&planned)) {
        write(*answer);
        return true;
    }
    const Nanos left =
        readAt + m_projector.limits().answerBound - m_projector.scheduler().clockTime();
    if (left <= Nanos(0)) {
        write(errorAnswer(event.request, "ERR4"));
        return true;
    }
    auto &job = std::get<std::unique_ptr<pjlink::Job>>(planned);
    if (!m_projector.submit(*this, event.request, std::move(job))) {
        m_projector.countRefusal(QStringLiteral("queue full"));
        note(QStringLiteral("queue full, refused %1").arg(printable(event.request.command)));
        write(errorAnswer(event.request, "ERR3"), Logged::Already);
        return true;
    }
    m_waiting = true;
    m_waitingFor = event.request;
    m_deadline.setInterval(int(std::chrono::ceil<Millis>(left).count()));
    m_deadline.setEnabled(true);
    return true;
}

// A failed authentication waits before its answer, so that guessing costs the guesser time;
// the connection limits bound how many such waits there can be.
void Client::closeAfter(const QByteArray &bytes)
{
    m_ending = true;
    m_backlog.clear();
    m_idle.setEnabled(false);
    m_finalBytes = bytes;
    if (bytes.contains("ERRA")) {
        m_projector.countRefusal(QStringLiteral("authentication"));
        note(QStringLiteral("authentication failure"));
        m_delay.setEnabled(true);
        return;
    }
    finishClose();
}

// The last bytes go out before the close; a client that does not take them within the grace
// is dropped all the same.
void Client::finishClose()
{
    write(m_finalBytes);
    if (m_gone)
        return;
    m_idle.setEnabled(false);
    m_idle.setInterval(int(CloseGrace.count()));
    m_idle.setEnabled(true);
    m_socket->closeWhenWritten(); // may drop this client at once
}

void Client::answered(const QByteArray &answer)
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_deadline.setEnabled(false);
    write(answer);
    carryOn();
}

// A command puts the idle close off by a note of the time; the timer moves only when it
// ticks, so that a client sending lines by the thousand costs the timers nothing per line.
void Client::restartIdle()
{
    m_activeAt = m_projector.scheduler().clockTime();
}

void Client::onIdle()
{
    if (!m_ending) {
        const Nanos left =
            m_activeAt + m_projector.limits().idle - m_projector.scheduler().clockTime();
        if (left > Nanos(0)) {
            m_idle.setEnabled(false);
            m_idle.setInterval(int(std::chrono::ceil<Millis>(left).count()));
            m_idle.setEnabled(true);
            return;
        }
    }
    drop(); // idle, or past the grace of its close
}

void Client::onDeadline()
{
    m_deadline.setEnabled(false);
    if (!m_waiting)
        return;
    m_waiting = false;
    m_projector.withdraw(*this, m_waitingFor);
    write(errorAnswer(m_waitingFor, "ERR4"));
    carryOn();
}

void Client::write(const QByteArray &bytes, Logged logged)
{
    if (m_gone || bytes.isEmpty())
        return;
    if (logged == Logged::Not && bytes.contains("=ERR"))
        note(QStringLiteral("refused: %1").arg(printable(bytes.trimmed())));
    m_socket->write(bytes);
    if (m_socket->bytesToWrite() > m_projector.limits().unsentPerClient) {
        note(QStringLiteral("reads none of its answers, dropped"));
        drop();
    }
}

void Client::note(const QString &text)
{
    const int bound = m_projector.limits().logLinesPerClient;
    if (m_logged > bound)
        return;
    m_projector.log(m_logged++ < bound
                        ? QStringLiteral("%1: %2").arg(peer(), text)
                        : QStringLiteral("%1: more for this connection, not logged").arg(peer()));
}

// --- Projector -------------------------------------------------------------------------------

Projector::Projector(const ProjectorConfig &config, std::unique_ptr<SerialControl> serial,
                     Scheduler &scheduler, const Limits &limits, Admission admits, Log log)
    : m_config(config), m_scheduler(scheduler), m_limits(limits), m_admits(std::move(admits)),
      m_log(std::move(log)), m_serial(std::move(serial)),
      m_exchange(std::make_unique<Exchange>(*m_serial, scheduler)),
      m_reopen(scheduler, limits.reopen, [this] { openLine(); }),
      m_acceptPause(scheduler, limits.acceptPause)
{
    // Room for a burst of connections while the loop is busy elsewhere.
    m_server.setListenBacklogSize(128);
    m_server.onConnection = [this](int descriptor) { accept(descriptor); };
    connect(&m_server, &QTcpServer::acceptError, this, &Projector::onAcceptError);
    m_acceptPause.setOnTick([this] {
        m_acceptPause.setEnabled(false);
        m_server.resumeAccepting();
    });
    connect(m_serial.get(), &SerialControl::lineStatus, this, [this](const QString &text) {
        this->log(text);
        Q_EMIT lineStatus(text);
    });
    m_state = std::make_unique<ProjectorState>(scheduler);
    connect(this, &Projector::exchanged, m_state.get(), &ProjectorState::take);
    connect(this, &Projector::lineStatus, m_state.get(), &ProjectorState::lineSays);
    m_watcher = std::make_unique<Watcher>(*this, *m_state, scheduler, config.watch);
}

Projector::~Projector()
{
    m_running.reset();
    m_waitingQueries.clear();
    m_flows.clear();
    m_server.close();
    for (Client *client : m_clients) {
        client->disconnect(this);
        delete client;
    }
    m_clients.clear();
    m_exchange.reset();
    if (m_serial->PortOpen())
        (void)m_serial->setPortOpen(false);
}

void Projector::log(const QString &text) const
{
    m_log(QStringLiteral("%1: %2").arg(m_config.name, text));
}

QString Projector::start()
{
    if (!m_server.listen(m_config.listen.address, m_config.listen.port))
        return m_server.errorString();
    log(QStringLiteral("PJLink on %1 for %2 at %3 baud%4")
            .arg(m_config.listen.toString(), m_config.device)
            .arg(m_config.speed)
            .arg(m_config.password ? QStringLiteral(", with a password") : QString()));
    openLine();
    return {};
}

void Projector::openLine()
{
    (void)m_serial->setCommPort(1);
    (void)m_serial->setSettings(QStringLiteral("%1,N,8,1").arg(m_config.speed));
    const SerialResult result = m_serial->setPortOpen(true);
    m_state->lineOpened(result.failure);
    if (result.isOk()) {
        m_reopen.setEnabled(false);
        m_lineOpen = true;
        log(QStringLiteral("line open"));
        return;
    }
    if (!m_reopen.Enabled()) {
        log(QStringLiteral("cannot open the line: %1; trying again every %2 s")
                .arg(result.failure.simplified())
                .arg(m_limits.reopen.count() / 1000.0));
        m_reopen.setEnabled(true);
    }
}

void Projector::retryLine()
{
    if (m_serial->PortOpen())
        return;
    (void)m_serial->setPortOpen(false); // a lost line's wait for its return ends
    m_reopen.setEnabled(false);
    log(QStringLiteral("trying the line again"));
    openLine();
}

// Refused connections are closed at once, before anything is made for them, and the log
// says so once per burst.
void Projector::accept(int descriptor)
{
    m_acceptFailing = false;
    m_acceptedSinceError = true;
    quint16 port = 0;
    const QHostAddress address = PeerSocket::peerOf(descriptor, &port);
    auto refuse = qScopeGuard([&] { ::close(descriptor); });
    if (int(m_clients.size()) >= m_limits.clientsPerProjector || !m_admits(*this)) {
        countRefusal(QStringLiteral("connection limit"));
        if (!std::exchange(m_refusing, true))
            log(QStringLiteral("connection limit reached (%1 here), refusing connections")
                    .arg(m_clients.size()));
        return;
    }
    if (m_peers.value(address).clients >= m_limits.clientsPerAddress) {
        countRefusal(QStringLiteral("address share"));
        if (!std::exchange(m_refusingAddress, true))
            log(QStringLiteral("%1 holds its %2 connections, refusing more of it")
                    .arg(address.toString())
                    .arg(m_limits.clientsPerAddress));
        return;
    }
    refuse.dismiss();
    m_refusing = m_refusingAddress = false;
    // The random number is for the greeting of a projector with a password only.
    auto *client = new Client(*this, new PeerSocket(descriptor, address, port),
                              m_config.password ? randomNumber() : QByteArray());
    m_clients.insert(client);
    ++m_peers[address].clients;
    if (m_limits.logConnections)
        log(QStringLiteral("%1: connected").arg(client->peer()));
    connect(client, &Client::gone, this, [this, address](Client *gone) {
        if (m_clients.erase(gone) == 0)
            return;
        if (--m_peers[address].clients <= 0)
            m_peers.remove(address);
        gone->deleteLater();
    });
}

// Out of descriptors, say: the port pauses rather than spin on the failing accept, and then
// tries again, once connections have closed.
void Projector::onAcceptError()
{
    // Qt keeps the error of a failed accept and reports it again at the end of every later
    // burst, when the queue is merely empty: after an accept, one more try at once tells the
    // two apart.
    if (std::exchange(m_acceptedSinceError, false)) {
        m_server.resumeAccepting();
        return;
    }
    m_server.pauseAccepting();
    if (!std::exchange(m_acceptFailing, true))
        log(QStringLiteral("cannot accept a connection: %1; trying again every %2 ms")
                .arg(m_server.errorString())
                .arg(m_limits.acceptPause.count()));
    m_acceptPause.setEnabled(true);
}

Projector::Work *Projector::enqueue(const pjlink::Request &request,
                                    std::unique_ptr<pjlink::Job> &job, const QHostAddress &owner)
{
    // An address goes ahead when nothing of it waits and the line last answered it a while
    // ago. The answer counts whoever's request it joined: a host whose queries ride on
    // others' never looks like one that asks now and then.
    auto flow = m_flows.find(owner);
    bool sparse = false;
    if (!owner.isNull() && (flow == m_flows.end() || flow->second.works.empty()) &&
        !(m_running && m_running->owner == owner) &&
        m_scheduler.clockTime() - m_peers.value(owner).answeredAt >= m_limits.sparseAfter) {
        sparse = true;
        if (flow != m_flows.end()) {
            // It leaves its place among the others for one ahead of them.
            if (const auto at = std::find(m_turns.begin(), m_turns.end(), owner);
                at != m_turns.end()) {
                m_turns.erase(at);
                flow->second.listed = false;
            }
            sparse = !flow->second.listed;
        }
    }
    if (request.isQuery()) {
        if (Work *work = m_waitingQueries.value(request.command)) {
            // Taken along: the query goes on the line no later than the joining address's
            // own turn would have come.
            if (sparse) {
                std::unique_ptr<Work> taken = detach(*work);
                taken->owner = owner;
                place(std::move(taken), true);
            }
            return work;
        }
    }
    const int owned = flow == m_flows.end() ? 0 : int(flow->second.works.size());
    // A peer address with nothing waiting always gets its place, so that no crowd of other
    // addresses refuses it; the queue is then bounded by the addresses that hold connections.
    // The web page is no peer: its own admission bounds it, and its polls must leave it room
    // for a button.
    const bool first = !owner.isNull() && owned == 0;
    if (!first && m_queued >= m_limits.queuedPerProjector)
        return nullptr;
    if (!owner.isNull() && owned >= m_limits.queuedPerAddress)
        return nullptr;
    auto work = std::make_unique<Work>();
    work->request = request;
    work->job = std::move(job);
    work->owner = owner;
    Work *const placed = work.get();
    place(std::move(work), sparse);
    ++m_queued;
    if (request.isQuery())
        m_waitingQueries.insert(request.command, placed);
    return placed;
}

void Projector::place(std::unique_ptr<Work> work, bool ahead)
{
    const QHostAddress owner = work->owner;
    Flow &flow = m_flows[owner];
    flow.works.push_back(std::move(work));
    if (!std::exchange(flow.listed, true))
        (ahead ? m_fresh : m_turns).push_back(owner);
}

std::unique_ptr<Projector::Work> Projector::detach(Work &work)
{
    auto &works = m_flows.at(work.owner).works;
    const auto at = std::find_if(works.begin(), works.end(),
                                 [&](const std::unique_ptr<Work> &w) { return w.get() == &work; });
    std::unique_ptr<Work> taken = std::move(*at);
    works.erase(at);
    // The flow stays listed, empty, until its turn comes.
    return taken;
}

bool Projector::submit(Client &client, const pjlink::Request &request,
                       std::unique_ptr<pjlink::Job> job)
{
    Work *work = enqueue(request, job, client.address());
    if (!work)
        return false;
    work->waiters.emplace_back(&client);
    runNext();
    return true;
}

bool Projector::submit(const pjlink::Request &request, std::unique_ptr<pjlink::Job> job,
                       std::function<void(const QByteArray &answer)> listener)
{
    Work *work = enqueue(request, job, QHostAddress());
    if (!work)
        return false;
    work->listeners.push_back(std::move(listener));
    runNext();
    return true;
}

void Projector::withdraw(Client &client, const pjlink::Request &request)
{
    const auto leave = [&client](Work &work) {
        return std::erase_if(work.waiters, [&client](const QPointer<Client> &waiter) {
                   return waiter == &client;
               }) > 0;
    };
    if (m_running && leave(*m_running))
        return;
    // A query is shared by whoever asked it; a command waits in its own address's flow.
    Work *work = nullptr;
    if (request.isQuery()) {
        work = m_waitingQueries.value(request.command);
    } else if (const auto flow = m_flows.find(client.address()); flow != m_flows.end()) {
        for (const std::unique_ptr<Work> &w : flow->second.works)
            if (std::find(w->waiters.begin(), w->waiters.end(), &client) != w->waiters.end())
                work = w.get();
    }
    if (!work || !leave(*work) || !work->waiters.empty() || !work->listeners.empty())
        return;
    // A request nobody waits for any more never reaches the line.
    if (work->request.isQuery())
        m_waitingQueries.remove(work->request.command);
    (void)detach(*work);
    --m_queued;
}

// The addresses that had nothing waiting first, then the others in turn; each address's
// requests go in the order they came. An address served keeps its place among the others
// until its next turn, even with nothing waiting: a host that asks again as soon as it is
// answered never counts as one that had nothing waiting.
void Projector::runNext()
{
    if (m_running)
        return;
    if (m_queued == 0) {
        // An idle line: every address starts afresh.
        m_fresh.clear();
        m_turns.clear();
        m_flows.clear();
        m_freshInARow = 0;
        return;
    }
    std::unique_ptr<Work> next;
    while (!next) {
        // The others get a turn after a few of those that went ahead.
        const bool fresh = !m_fresh.empty() && (m_freshInARow < FreshInARow || m_turns.empty());
        std::deque<QHostAddress> &turns = fresh ? m_fresh : m_turns;
        const QHostAddress address = turns.front();
        turns.pop_front();
        const auto flow = m_flows.find(address);
        if (flow->second.works.empty()) {
            m_flows.erase(flow);
            continue;
        }
        next = std::move(flow->second.works.front());
        flow->second.works.pop_front();
        m_turns.push_back(address);
        m_freshInARow = fresh ? m_freshInARow + 1 : 0;
    }
    --m_queued;
    if (next->request.isQuery())
        m_waitingQueries.remove(next->request.command);
    m_running = std::move(next);
    step();
}

void Projector::step()
{
    const std::optional<QString> code = m_running->job->next();
    if (!code) {
        finish();
        return;
    }
    const QString sent = *code;
    const Nanos began = m_scheduler.clockTime();
    m_exchange->send(*code, m_limits.replyWatch, [this, sent, began](const ExchangeResult &result) {
        count(result, m_scheduler.clockTime() - began);
        Q_EMIT exchanged(sent, result);
        if (!m_running)
            return;
        m_running->job->take(result);
        step();
    });
}

// An exchange that went out, by how it ended and how long it took (its wait for the line
// included); one not sent is not counted.
void Projector::count(const ExchangeResult &result, Nanos took)
{
    using Result = ProjectorCounters::Result;
    Result kind = Result::Ok;
    switch (result.kind) {
    case ReplyKind::Ack:
    case ReplyKind::Answer:
        kind = Result::Ok;
        break;
    case ReplyKind::Nak:
        kind = Result::Refused;
        break;
    case ReplyKind::NoReply:
        if (result.sent.isEmpty())
            return;
        kind = Result::NoReply;
        break;
    case ReplyKind::Garbled:
        kind = Result::Garbled;
        break;
    case ReplyKind::LineDown:
        return;
    }
    ++m_counters.exchanges[kind];
    const double seconds = std::chrono::duration<double>(took).count();
    m_counters.seconds += seconds;
    std::size_t bucket = 0;
    while (bucket < ProjectorCounters::Bounds.size() && seconds > ProjectorCounters::Bounds[bucket])
        ++bucket;
    ++m_counters.buckets[bucket];
}

void Projector::finish()
{
    const std::unique_ptr<Work> work = std::move(m_running);
    const Nanos now = m_scheduler.clockTime();
    for (const QPointer<Client> &waiter : work->waiters)
        if (waiter)
            if (const auto peer = m_peers.find(waiter->address()); peer != m_peers.end())
                peer->answeredAt = now;
    const QByteArray answer = work->job->answer();
    for (const QPointer<Client> &waiter : work->waiters)
        if (waiter)
            waiter->answered(answer);
    for (const auto &listener : work->listeners)
        listener(answer);
    runNext();
}

// --- Daemon ----------------------------------------------------------------------------------

Daemon::Daemon(Scheduler &scheduler, Limits limits, SerialFactory serials, Log log)
    : m_scheduler(scheduler), m_limits(limits), m_serials(std::move(serials)),
      m_log(std::move(log)), m_logTokens(limits.logBurst), m_logRefilled(scheduler.clockTime()),
      m_logSummary(scheduler, limits.logPace)
{
    m_logSummary.setOnTick([this] {
        refill();
        if (m_logTokens == 0)
            return;
        m_logSummary.setEnabled(false);
        --m_logTokens;
        m_log(QStringLiteral("%1 log lines left out: too many at once").arg(m_logLeftOut));
        m_logLeftOut = 0;
    });
}

Daemon::~Daemon()
{
    stop();
}

QStringList Daemon::apply(const Config &config)
{
    std::vector<std::unique_ptr<Projector>> kept;
    for (std::unique_ptr<Projector> &running : m_projectors) {
        const auto same = std::find_if(
            config.projectors.begin(), config.projectors.end(),
            [&](const ProjectorConfig &wanted) { return wanted.sameAs(running->config()); });
        if (same != config.projectors.end()) {
            running->takeConfig(*same);
            running->retryLine();
            kept.push_back(std::move(running));
            continue;
        }
        log(QStringLiteral("%1: stopped, its section changed").arg(running->config().name));
        running.reset();
    }
    m_projectors = std::move(kept);

    QStringList failures;
    for (const ProjectorConfig &wanted : config.projectors) {
        const bool running = std::any_of(
            m_projectors.begin(), m_projectors.end(),
            [&](const std::unique_ptr<Projector> &p) { return p->config().name == wanted.name; });
        if (running)
            continue;
        auto projector = std::make_unique<Projector>(
            wanted, m_serials(wanted.device), m_scheduler, m_limits,
            [this](const Projector &asking) { return admits(asking); },
            [this](const QString &text) { log(text); });
        const QString failure = projector->start();
        if (!failure.isEmpty()) {
            failures << QStringLiteral("%1: cannot listen on %2: %3")
                            .arg(wanted.name, wanted.listen.toString(), failure);
            continue;
        }
        m_projectors.push_back(std::move(projector));
    }
    return failures;
}

void Daemon::stop()
{
    m_projectors.clear();
}

int Daemon::clients() const
{
    int count = 0;
    for (const std::unique_ptr<Projector> &projector : m_projectors)
        count += projector->clients();
    return count;
}

// Each projector's reserve comes out of the total (less of it when the projectors are too
// many for their reserves); a projector beyond its reserve takes from the places no
// projector keeps.
bool Daemon::admits(const Projector &asking) const
{
    const int projectors = std::max(1, int(m_projectors.size()));
    const int reserve =
        std::clamp(m_limits.reservedPerProjector, 0, m_limits.clientsInTotal / projectors);
    const int unreserved = m_limits.clientsInTotal - reserve * projectors;
    int total = 0, beyond = 0;
    for (const std::unique_ptr<Projector> &projector : m_projectors) {
        total += projector->clients();
        beyond += std::max(0, projector->clients() - reserve);
    }
    if (total >= m_limits.clientsInTotal)
        return false;
    return asking.clients() < reserve || beyond < unreserved;
}

void Daemon::refill()
{
    const Nanos now = m_scheduler.clockTime();
    const Nanos pace = std::max<Nanos>(m_limits.logPace, Nanos(1));
    const auto earned = (now - m_logRefilled) / pace;
    if (earned <= 0)
        return;
    m_logRefilled += earned * pace;
    m_logTokens = int(std::min<std::int64_t>(m_limits.logBurst, m_logTokens + earned));
}

void Daemon::log(const QString &text)
{
    refill();
    if (m_logTokens > 0 && m_logLeftOut == 0) {
        --m_logTokens;
        m_log(text);
        return;
    }
    ++m_logLeftOut;
    if (!m_logSummary.Enabled())
        m_logSummary.setEnabled(true);
}

} // namespace vx62::daemon
