// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/daemon.h"

#include "daemon/core/projector_state.h"
#include "daemon/core/watcher.h"
#include "engine/exchange.h"
#include "engine/serial/serial_control.h"

#include <QRandomGenerator>
#include <QTcpSocket>

#include <algorithm>

namespace vx62::daemon {

namespace {

// Enough to hold a whole command line, so that one read never yields more than a line's
// worth of events.
constexpr qint64 ReadChunk = pjlink::MaxLine + 1;
constexpr qint64 SocketReadBuffer = 4096;
// PJLink answers are short: a small kernel buffer per client bounds what a client that reads
// nothing holds in the kernel, and lets the unsent bound notice it soon.
constexpr int SocketSendBuffer = 16 * 1024;
// A client whose connection is being closed gets this long to take its last bytes.
constexpr Millis CloseGrace{2'000};
// Per client: a flood of refused commands is logged only this far.
constexpr int RefusalsLogged = 5;

void restart(Timer &timer)
{
    timer.setEnabled(false);
    timer.setEnabled(true);
}

QByteArray errorAnswer(const pjlink::Request &request, const char *code)
{
    return "%1" + request.command + '=' + code + '\r';
}

QByteArray randomNumber()
{
    quint32 value = QRandomGenerator::system()->generate();
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

QString peerOf(const QTcpSocket &socket)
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

Client::Client(Projector &projector, QTcpSocket *socket, QByteArray random)
    : m_projector(projector), m_socket(socket), m_peer(peerOf(*socket)),
      m_session(projector.config().password.value_or(QByteArray()), std::move(random)),
      m_idle(projector.scheduler(), projector.limits().idle),
      m_deadline(projector.scheduler(), projector.limits().answerBound),
      m_delay(projector.scheduler(), projector.limits().authFailureDelay)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(SocketReadBuffer);
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SocketSendBuffer);
    connect(m_socket, &QTcpSocket::readyRead, this, &Client::pump);
    connect(m_socket, &QTcpSocket::disconnected, this, &Client::drop);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Client::drop);
    m_idle.setOnTick([this] { drop(); });
    m_deadline.setOnTick([this] { onDeadline(); });
    m_delay.setOnTick([this] {
        m_delay.setEnabled(false);
        finishClose();
    });
    write(m_session.greeting());
    m_idle.setEnabled(true);
}

Client::~Client()
{
    m_ending = m_gone = true;
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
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
        m_projector.withdraw(*this);
    }
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    Q_EMIT gone(this);
}

void Client::pump()
{
    while (!m_ending && !m_waiting) {
        if (m_backlog.empty()) {
            const QByteArray bytes = m_socket->read(ReadChunk);
            if (bytes.isEmpty())
                return;
            const Nanos now = m_projector.scheduler().clockTime();
            for (pjlink::Session::Event &event : m_session.feed(bytes))
                m_backlog.push_back({std::move(event), now});
            continue;
        }
        Line line = std::move(m_backlog.front());
        m_backlog.pop_front();
        if (!handle(line.event, line.readAt))
            return;
    }
}

bool Client::handle(pjlink::Session::Event &event, Nanos readAt)
{
    using Kind = pjlink::Session::Event::Kind;
    switch (event.kind) {
    case Kind::Answer:
        restart(m_idle);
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
        restart(m_idle);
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
        m_projector.log(QStringLiteral("%1: queue full, refused %2")
                            .arg(m_peer, printable(event.request.command)));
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
        m_projector.log(QStringLiteral("%1: authentication failure").arg(m_peer));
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
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    m_idle.setEnabled(false);
    m_idle.setInterval(int(CloseGrace.count()));
    m_idle.setEnabled(true);
}

void Client::answered(const QByteArray &answer)
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_deadline.setEnabled(false);
    write(answer);
    pump();
}

void Client::onDeadline()
{
    m_deadline.setEnabled(false);
    if (!m_waiting)
        return;
    m_waiting = false;
    m_projector.withdraw(*this);
    write(errorAnswer(m_waitingFor, "ERR4"));
    pump();
}

void Client::write(const QByteArray &bytes, Logged logged)
{
    if (m_gone || bytes.isEmpty())
        return;
    if (logged == Logged::Not && bytes.contains("=ERR") && m_refusalsLogged <= RefusalsLogged) {
        m_projector.log(
            m_refusalsLogged++ < RefusalsLogged
                ? QStringLiteral("%1: refused: %2").arg(m_peer, printable(bytes.trimmed()))
                : QStringLiteral("%1: more refusals, not logged").arg(m_peer));
    }
    m_socket->write(bytes);
    if (m_socket->bytesToWrite() > m_projector.limits().unsentPerClient) {
        m_projector.log(QStringLiteral("%1: reads none of its answers, dropped").arg(m_peer));
        drop();
    }
}

// --- Projector -------------------------------------------------------------------------------

Projector::Projector(const ProjectorConfig &config, std::unique_ptr<SerialControl> serial,
                     Scheduler &scheduler, const Limits &limits, int &clientsInTotal, Log log)
    : m_config(config), m_scheduler(scheduler), m_limits(limits), m_clientsInTotal(clientsInTotal),
      m_log(std::move(log)), m_serial(std::move(serial)),
      m_exchange(std::make_unique<Exchange>(*m_serial, scheduler)),
      m_reopen(scheduler, limits.reopen, [this] { openLine(); })
{
    // Room for a burst of connections while the loop is busy elsewhere.
    m_server.setListenBacklogSize(128);
    connect(&m_server, &QTcpServer::newConnection, this, &Projector::accept);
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
    m_queue.clear();
    m_server.close();
    for (Client *client : m_clients) {
        client->disconnect(this);
        delete client;
    }
    m_clientsInTotal -= int(m_clients.size());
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

void Projector::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (int(m_clients.size()) >= m_limits.clientsPerProjector ||
            m_clientsInTotal >= m_limits.clientsInTotal) {
            if (!m_refusing)
                log(QStringLiteral("connection limit reached (%1 here, %2 in all), refusing "
                                   "connections")
                        .arg(m_clients.size())
                        .arg(m_clientsInTotal));
            m_refusing = true;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_refusing = false;
        auto *client = new Client(*this, socket, randomNumber());
        m_clients.push_back(client);
        ++m_clientsInTotal;
        log(QStringLiteral("%1: connected").arg(client->peer()));
        connect(client, &Client::gone, this, [this](Client *gone) {
            const auto at = std::find(m_clients.begin(), m_clients.end(), gone);
            if (at == m_clients.end())
                return;
            m_clients.erase(at);
            --m_clientsInTotal;
            gone->deleteLater();
        });
    }
}

Projector::Work *Projector::enqueue(const pjlink::Request &request,
                                    std::unique_ptr<pjlink::Job> &job)
{
    if (request.isQuery()) {
        for (const std::unique_ptr<Work> &work : m_queue) {
            if (work->request.command == request.command &&
                work->request.parameter == request.parameter)
                return work.get();
        }
    }
    if (int(m_queue.size()) >= m_limits.queuedPerProjector)
        return nullptr;
    auto work = std::make_unique<Work>();
    work->request = request;
    work->job = std::move(job);
    m_queue.push_back(std::move(work));
    return m_queue.back().get();
}

bool Projector::submit(Client &client, const pjlink::Request &request,
                       std::unique_ptr<pjlink::Job> job)
{
    Work *work = enqueue(request, job);
    if (!work)
        return false;
    work->waiters.emplace_back(&client);
    runNext();
    return true;
}

bool Projector::submit(const pjlink::Request &request, std::unique_ptr<pjlink::Job> job,
                       std::function<void(const QByteArray &answer)> listener)
{
    Work *work = enqueue(request, job);
    if (!work)
        return false;
    work->listeners.push_back(std::move(listener));
    runNext();
    return true;
}

void Projector::withdraw(Client &client)
{
    const auto leave = [&client](Work &work) {
        std::erase_if(work.waiters,
                      [&client](const QPointer<Client> &waiter) { return waiter == &client; });
    };
    if (m_running)
        leave(*m_running);
    for (const std::unique_ptr<Work> &work : m_queue)
        leave(*work);
    // A request nobody waits for any more never reaches the line.
    std::erase_if(m_queue, [](const std::unique_ptr<Work> &work) {
        return work->waiters.empty() && work->listeners.empty();
    });
}

void Projector::runNext()
{
    if (m_running || m_queue.empty())
        return;
    m_running = std::move(m_queue.front());
    m_queue.pop_front();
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
    m_exchange->send(*code, m_limits.replyWatch, [this, sent](const ExchangeResult &result) {
        Q_EMIT exchanged(sent, result);
        if (!m_running)
            return;
        m_running->job->take(result);
        step();
    });
}

void Projector::finish()
{
    const std::unique_ptr<Work> work = std::move(m_running);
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
    : m_scheduler(scheduler), m_limits(limits), m_serials(std::move(serials)), m_log(std::move(log))
{
}

Daemon::~Daemon()
{
    stop();
}

QStringList Daemon::apply(const Config &config)
{
    std::vector<std::unique_ptr<Projector>> kept;
    for (std::unique_ptr<Projector> &running : m_projectors) {
        const bool unchanged = std::any_of(
            config.projectors.begin(), config.projectors.end(),
            [&](const ProjectorConfig &wanted) { return wanted.sameAs(running->config()); });
        if (unchanged) {
            kept.push_back(std::move(running));
            continue;
        }
        m_log(QStringLiteral("%1: stopped, its section changed").arg(running->config().name));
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
        auto projector = std::make_unique<Projector>(wanted, m_serials(wanted.device), m_scheduler,
                                                     m_limits, m_clientsInTotal, m_log);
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

} // namespace vx62::daemon
