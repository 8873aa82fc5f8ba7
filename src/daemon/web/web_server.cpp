// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/web_server.h"

#include "daemon/web/pages.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace vx62::daemon::web {

namespace {

using Status = QHttpServerResponder::StatusCode;

constexpr QByteArrayView CookieName = "vx62session";
// A page that reads nothing cannot make the daemon keep its state messages for ever.
constexpr qint64 MaxPageBacklog = 256 * 1024;
constexpr qsizetype MaxBlockedAddresses = 4096;

QByteArray randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

// Equal or not, in a time that does not depend on where two secrets first differ.
bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < ha.size(); ++i)
        diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 421:
        return "Misdirected Request";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Error";
    }
}

// A name a browser may send as Host: letters, digits, dots, dashes, an IPv6 literal in
// brackets, a port.
bool plausibleHost(QByteArrayView host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    return std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

QByteArray hostName(QByteArrayView host)
{
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        return end < 0 ? QByteArray() : host.sliced(1, end - 1).toByteArray();
    }
    const qsizetype colon = host.indexOf(':');
    return (colon < 0 ? host : host.first(colon)).toByteArray().toLower();
}

// A path of this site to go on to after signing in: never another site ("//host", "/\\host")
// and nothing that could end a header line.
bool localPath(const QString &path)
{
    if (!path.startsWith(u'/') || path.startsWith(u"//") || path.size() > 512)
        return false;
    return std::ranges::none_of(
        path, [](QChar c) { return c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString formValue(const QByteArray &body, const QString &key)
{
    QByteArray form = body;
    form.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(form));
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QByteArray stateJson(const ProjectorView &view)
{
    const ProjectorState s = view.state();
    const QJsonObject object{
        {QStringLiteral("type"), QStringLiteral("state")},
        {QStringLiteral("projector"), view.name()},
        {QStringLiteral("power"), s.power},
        {QStringLiteral("input"), s.input},
        {QStringLiteral("mutes"), s.mutes},
        {QStringLiteral("lamp"), s.lampHours},
        {QStringLiteral("line"), s.line},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray resultJson(const QString &action, const QString &status)
{
    const QJsonObject object{{QStringLiteral("type"), QStringLiteral("result")},
                             {QStringLiteral("action"), action},
                             {QStringLiteral("status"), status}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// What to answer one request with.
struct WebServer::Reply
{
    int status = 200;
    QByteArray type = "text/html; charset=utf-8";
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool close = false;

    static Reply make(int status, QByteArray type, QByteArray body)
    {
        Reply r;
        r.status = status;
        r.type = std::move(type);
        r.body = std::move(body);
        return r;
    }
    static Reply page(int status, QByteArray html)
    {
        return make(status, "text/html; charset=utf-8", std::move(html));
    }
    static Reply text(int status, const QString &message)
    {
        return make(status, "text/plain; charset=utf-8", message.toUtf8() + '\n');
    }
    static Reply json(int status, const QByteArray &json)
    {
        return make(status, "application/json", json);
    }
    static Reply redirect(const QByteArray &to)
    {
        Reply r = text(303, QStringLiteral("See ") + QString::fromLatin1(to));
        r.headers.emplace_back("Location", to);
        return r;
    }
};

// The listening socket. It sees every connection before Qt HTTP Server does, so it can count
// them and watch what each one sends.
class WebServer::Listener final : public QTcpServer
{
public:
    Listener(WebServer &owner) : QTcpServer(&owner), m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_owner.admit(socket))
            addPendingConnection(socket);
    }

private:
    WebServer &m_owner;
};

struct WebServer::Connection
{
    Connection(Scheduler &scheduler, Millis timeout, std::function<void()> expired)
        : deadline(scheduler, timeout, std::move(expired))
    {
    }
    qsizetype bytes = 0; // of the request under way
    Timer deadline;
};

struct WebServer::Page
{
    Page(Scheduler &scheduler, Millis keepAlive) : keepAlive(scheduler, keepAlive) {}
    std::unique_ptr<QWebSocket> socket;
    ProjectorView *projector = nullptr; // nullptr: the start page, every projector
    std::unique_ptr<HoldRun> hold;
    std::shared_ptr<bool> holdInFlight = std::make_shared<bool>(false);
    Timer keepAlive;
    bool heard = true;
    bool gone = false;
    int pending = 0;
};

WebServer::WebServer(WebConfig config, std::vector<ProjectorView *> projectors,
                     Scheduler &scheduler, QObject *parent)
    : QAbstractHttpServer(parent), m_config(std::move(config)), m_projectors(std::move(projectors)),
      m_scheduler(scheduler), m_openCsrf(randomToken()),
      m_deferTimer(scheduler, Millis(1), [this] { deliverDeferred(); })
{
    for (ProjectorView *view : m_projectors) {
        m_paces[view];
        m_watched[view] = false;
        connect(view, &ProjectorView::changed, this, [this, view] { projectorChanged(view); });
    }
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::takePages);
    // Qt HTTP Server warns once for every WebSocket handshake refused here: a flood of them
    // from another site must not flood the journal.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

WebServer::~WebServer()
{
    // Pages first: their sockets and holds must not outlive the server they report to.
    m_pages.clear();
    m_connections.clear();
}

bool WebServer::start(QString *error)
{
    if (const auto why = refusal(m_config)) {
        if (error)
            *error = *why;
        return false;
    }
    auto *listener = new Listener(*this);
    if (!listener->listen(m_config.address, m_config.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(m_config.address.toString())
                         .arg(m_config.port)
                         .arg(listener->errorString());
        delete listener;
        return false;
    }
    m_listener = listener;
    m_port = listener->serverPort();
    bind(listener);
    return true;
}

// --- connections ------------------------------------------------------------------------

bool WebServer::admit(QTcpSocket *socket)
{
    const auto open = m_connections.size() + m_pages.size();
    if (open >= static_cast<std::size_t>(m_config.limits.maxConnections)) {
        socket->write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                      "Content-Length: 0\r\n\r\n");
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never lets the close finish is dropped all the same.
        QTimer::singleShot(2000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        return false;
    }
    // The buffer holds one request at most; a bigger one is refused below.
    socket->setReadBufferSize(m_config.limits.maxRequestBytes + 1);
    auto connection = std::make_unique<Connection>(m_scheduler, m_config.limits.requestTimeout,
                                                   [this, guarded = QPointer<QTcpSocket>(socket)] {
                                                       if (guarded)
                                                           guarded->abort();
                                                   });
    connection->deadline.setEnabled(true);
    m_connections.emplace(socket, std::move(connection));
    // Connected before Qt HTTP Server's own slot, so it sees each arrival first.
    connect(socket, &QTcpSocket::readyRead, m_listener, [this, socket] { received(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.erase(socket); });
    return true;
}

void WebServer::received(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->second->bytes += socket->bytesAvailable();
    if (it->second->bytes > m_config.limits.maxRequestBytes)
        refuseRequest(socket, 413, "the request is too large");
}

void WebServer::refuseRequest(QTcpSocket *socket, int status, const QByteArray &reason)
{
    // Qt HTTP Server must not read on: the request it would finish is refused already.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    disconnect(socket, &QTcpSocket::readyRead, m_listener, nullptr);
    const QByteArray body = reason + '\n';
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// --- requests ---------------------------------------------------------------------------

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it != m_connections.end()) {
        // A whole request came: the next one gets a full timeout of its own.
        it->second->bytes = 0;
        it->second->deadline.setEnabled(false);
        it->second->deadline.setEnabled(true);
    }

    const bool upgrade = request.value("connection").toLower().contains("upgrade") &&
                         request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgrade) {
        if (!acceptUpgrade(request))
            return false; // missingHandler() answers with m_refusal
        // From here the socket is a page's; Qt WebSockets bounds it.
        m_connections.erase(socket);
        return true;
    }

    bool deferred = false;
    const Reply reply = route(request, socket, &deferred);
    if (!deferred)
        answer(request, socket, reply);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Reply reply = Reply::text(m_refusal, QString::fromLatin1(reasonPhrase(m_refusal)));
    reply.close = true;
    answer(request, socket, reply);
    m_refusal = 404;
}

void WebServer::answer(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply)
{
    QHttpServerResponse response(reply.type, reply.body, static_cast<Status>(reply.status));
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; "
                       "img-src 'self'; connect-src 'self'; form-action 'self'; "
                       "base-uri 'none'; frame-ancestors 'none'");
    response.setHeader("X-Content-Type-Options", "nosniff");
    // Not "no-referrer": with it a browser sends "Origin: null" on a form's POST, and the
    // sign-in could not tell its own page from another site's.
    response.setHeader("Referrer-Policy", "same-origin");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Cache-Control", "no-store");
    for (const auto &[name, value] : reply.headers)
        response.addHeader(name, value);
    if (reply.close)
        response.setHeader("Connection", "close");
    response.write(makeResponder(request, socket));
    if (reply.close)
        socket->disconnectFromHost();
}

void WebServer::answerLater(QTcpSocket *socket, Millis delay, const Reply &reply)
{
    // Written by hand: the request the responder would need is gone by then.
    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bytes += "Content-Type: " + reply.type + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    bytes += "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
             "X-Content-Type-Options: nosniff\r\nReferrer-Policy: same-origin\r\n"
             "X-Frame-Options: DENY\r\nCache-Control: no-store\r\nConnection: close\r\n";
    for (const auto &[name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "\r\n" + reply.body;

    const Nanos due = m_scheduler.clockTime() + delay;
    const auto at = std::ranges::upper_bound(m_deferred, due, {}, &Deferred::due);
    m_deferred.insert(at, Deferred{due, socket, std::move(bytes)});
    if (const auto it = m_connections.find(socket); it != m_connections.end())
        it->second->deadline.setEnabled(false); // the wait is ours, not the client's
    deliverDeferred();
}

void WebServer::deliverDeferred()
{
    const Nanos now = m_scheduler.clockTime();
    while (!m_deferred.empty() && m_deferred.front().due <= now) {
        Deferred d = std::move(m_deferred.front());
        m_deferred.erase(m_deferred.begin());
        if (d.socket && d.socket->state() == QAbstractSocket::ConnectedState) {
            d.socket->write(d.bytes);
            d.socket->disconnectFromHost();
        }
    }
    m_deferTimer.setEnabled(false);
    if (!m_deferred.empty()) {
        const auto wait = std::chrono::ceil<Millis>(m_deferred.front().due - now);
        m_deferTimer.setInterval(static_cast<int>(std::max<Millis::rep>(1, wait.count())));
        m_deferTimer.setEnabled(true);
    }
}

WebServer::Reply WebServer::route(const QHttpServerRequest &request, QTcpSocket *socket,
                                  bool *deferred)
{
    using Method = QHttpServerRequest::Method;
    const auto headers = request.headers();
    if (headers.size() > m_config.limits.maxHeaders)
        return Reply::text(431, QStringLiteral("Too many header fields"));
    if (!hostAllowed(request))
        return Reply::text(421, QStringLiteral("This page answers to its own address only"));

    const QString path = request.url().path(QUrl::FullyDecoded);
    const Method method = request.method();
    const bool get = method == Method::Get || method == Method::Head;
    const bool post = method == Method::Post;

    if (path == u"/static/style.css" || path == u"/static/page.js") {
        if (!get)
            return Reply::text(405, QStringLiteral("GET only"));
        QFile file(QStringLiteral(":/vx62web") + path);
        if (!file.open(QIODevice::ReadOnly))
            return Reply::text(404, QStringLiteral("Not found"));
        return Reply::make(200,
                           path.endsWith(u".css") ? "text/css; charset=utf-8"
                                                  : "text/javascript; charset=utf-8",
                           file.readAll());
    }
    if (path == u"/favicon.ico")
        return Reply::make(204, "text/plain", {}); // the page has no icon of its own
    if (path == u"/login") {
        if (m_config.password.isEmpty())
            return Reply::redirect("/");
        if (get) {
            const QString next =
                QUrlQuery(request.url()).queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
            return Reply::page(200, loginPage({}, localPath(next) ? next : QString()));
        }
        if (post)
            return login(request, socket, deferred);
        return Reply::text(405, QStringLiteral("GET or POST"));
    }
    if (path == u"/logout") {
        if (!post)
            return Reply::text(405, QStringLiteral("POST only"));
        return logout(request);
    }

    if (!authenticated(request)) {
        if (get) {
            const QString next = request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                                        QUrl::FullyEncoded);
            return Reply::redirect(localPath(next) && next != u"/"
                                       ? "/login?next=" + QUrl::toPercentEncoding(next)
                                       : QByteArray("/login"));
        }
        return Reply::text(401, QStringLiteral("Sign in first"));
    }

    if (path == u"/") {
        if (!get)
            return Reply::text(405, QStringLiteral("GET only"));
        std::vector<ProjectorEntry> entries;
        for (ProjectorView *view : m_projectors)
            entries.push_back({view->name(), view->state()});
        return Reply::page(200, startPage(entries, csrfFor(request), !m_config.password.isEmpty()));
    }

    static const QString prefix = QStringLiteral("/projector/");
    if (path.startsWith(prefix)) {
        const QStringList parts = path.mid(prefix.size()).split(u'/');
        ProjectorView *view = projectorNamed(parts.value(0));
        if (!view)
            return Reply::text(404, QStringLiteral("No such projector"));
        if (parts.size() == 1) {
            if (!get)
                return Reply::text(405, QStringLiteral("GET only"));
            return Reply::page(200, projectorPage({view->name(), view->state()}, csrfFor(request),
                                                  !m_config.password.isEmpty()));
        }
        if (parts.size() == 3 && parts[1] == u"action") {
            if (!post)
                return Reply::text(405, QStringLiteral("POST only"));
            return postAction(request, socket, view, parts[2], deferred);
        }
    }
    return Reply::text(404, QStringLiteral("Not found"));
}

WebServer::Reply WebServer::login(const QHttpServerRequest &request, QTcpSocket *socket,
                                  bool *deferred)
{
    if (!sameOrigin(request))
        return Reply::text(403, QStringLiteral("Sign in from this page's own address"));
    const Nanos now = m_scheduler.clockTime();
    const QString address = request.remoteAddress().toString();
    if (const auto it = m_loginBlocked.constFind(address); it != m_loginBlocked.cend() && now < *it)
        return Reply::text(429, QStringLiteral("Wait a moment before trying again"));
    // Too many addresses at once: every one of them waits.
    if (m_loginBlocked.size() >= MaxBlockedAddresses) {
        m_loginBlocked.removeIf([now](const auto &entry) { return entry.value() <= now; });
        if (m_loginBlocked.size() >= MaxBlockedAddresses)
            return Reply::text(429, QStringLiteral("Wait a moment before trying again"));
    }

    const QString typed = formValue(request.body(), QStringLiteral("password"));
    if (!sameSecret(typed.toUtf8(), m_config.password)) {
        m_loginBlocked.insert(address, now + m_config.limits.loginDelay);
        qInfo("web: failed sign-in from %s", qPrintable(address));
        *deferred = true;
        const QString next = formValue(request.body(), QStringLiteral("next"));
        answerLater(socket, m_config.limits.loginDelay,
                    Reply::page(401, loginPage(QStringLiteral("Wrong password."),
                                               localPath(next) ? next : QString())));
        return {};
    }
    m_loginBlocked.remove(address);
    dropExpiredSessions();
    if (m_sessions.size() >= m_config.limits.maxSessions) {
        // The session nearest its end gives way.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->expires < oldest->expires)
                oldest = it;
        }
        m_sessions.erase(oldest);
    }
    const QByteArray token = randomToken();
    m_sessions.insert(token, Session{randomToken(), now + m_config.limits.sessionLifetime});
    const QString next = formValue(request.body(), QStringLiteral("next"));
    Reply reply =
        Reply::redirect(localPath(next) ? QUrl::toPercentEncoding(next, "/?&=") : QByteArray("/"));
    const auto maxAge =
        std::chrono::duration_cast<std::chrono::seconds>(m_config.limits.sessionLifetime);
    reply.headers.emplace_back("Set-Cookie",
                               CookieName.toByteArray() + '=' + token +
                                   "; Path=/; Max-Age=" + QByteArray::number(maxAge.count()) +
                                   "; HttpOnly; SameSite=Strict");
    return reply;
}

WebServer::Reply WebServer::logout(const QHttpServerRequest &request)
{
    if (m_config.password.isEmpty())
        return Reply::redirect("/");
    const Session *session = sessionOf(request);
    if (!session || !sameOrigin(request) ||
        !sameSecret(formValue(request.body(), QStringLiteral("csrf")).toLatin1(), session->csrf))
        return Reply::text(403, QStringLiteral("Refused"));
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (&*it == session) {
            m_sessions.erase(it);
            break;
        }
    }
    Reply reply = Reply::redirect("/login");
    reply.headers.emplace_back("Set-Cookie", CookieName.toByteArray() +
                                                 "=; Path=/; Max-Age=0; HttpOnly; "
                                                 "SameSite=Strict");
    return reply;
}

WebServer::Reply WebServer::postAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                       ProjectorView *view, const QString &action, bool *deferred)
{
    const QByteArray token = request.value("x-csrf-token");
    if (!sameOrigin(request) || token.isEmpty() || !sameSecret(token, csrfFor(request)))
        return Reply::text(403, QStringLiteral("Refused: no valid CSRF token"));
    const PageControl *control = findControl(action);
    if (!control)
        return Reply::text(404, QStringLiteral("No such action"));
    if (control->hold)
        return Reply::text(400, QStringLiteral("A held button repeats over the page's "
                                               "WebSocket only"));
    m_paces[view].clicked(action);
    *deferred = true;
    if (const auto it = m_connections.find(socket); it != m_connections.end())
        it->second->deadline.setEnabled(false); // the line decides how long this takes
    QPointer<WebServer> self(this);
    QPointer<QTcpSocket> guarded(socket);
    view->perform(action, [self, guarded, action](const QString &status) {
        if (!self || !guarded)
            return;
        self->answerLater(guarded, Millis(0), Reply::json(200, resultJson(action, status)));
    });
    return {};
}

// --- sessions and origins ---------------------------------------------------------------

const WebServer::Session *WebServer::sessionOf(const QHttpServerRequest &request) const
{
    const QByteArray cookies = request.value("cookie");
    for (QByteArray pair : cookies.split(';')) {
        pair = pair.trimmed();
        if (!pair.startsWith(CookieName) || pair.size() <= CookieName.size() ||
            pair[CookieName.size()] != '=')
            continue;
        const auto it = m_sessions.constFind(pair.sliced(CookieName.size() + 1));
        if (it != m_sessions.cend() && m_scheduler.clockTime() < it->expires)
            return &*it;
    }
    return nullptr;
}

bool WebServer::authenticated(const QHttpServerRequest &request) const
{
    return m_config.password.isEmpty() || sessionOf(request) != nullptr;
}

QByteArray WebServer::csrfFor(const QHttpServerRequest &request) const
{
    if (m_config.password.isEmpty())
        return m_openCsrf;
    const Session *session = sessionOf(request);
    return session ? session->csrf : QByteArray();
}

bool WebServer::sameOrigin(const QHttpServerRequest &request) const
{
    const QByteArray fetchSite = request.value("sec-fetch-site");
    if (!fetchSite.isEmpty() && fetchSite != "same-origin" && fetchSite != "none")
        return false;
    const QByteArray origin = request.value("origin");
    if (origin.isEmpty())
        return true; // not a browser's cross-site request: browsers send Origin on POST
    const QByteArray host = request.value("host");
    return origin == "http://" + host || origin == "https://" + host;
}

bool WebServer::hostAllowed(const QHttpServerRequest &request) const
{
    const QByteArray host = request.value("host");
    if (!plausibleHost(host))
        return false;
    if (!m_config.password.isEmpty())
        return true;
    const QByteArray name = hostName(host);
    if (name == "localhost" || name.endsWith(".localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(name)) && address.isLoopback();
}

void WebServer::dropExpiredSessions()
{
    const Nanos now = m_scheduler.clockTime();
    m_sessions.removeIf([now](const auto &entry) { return entry.value().expires <= now; });
}

bool WebServer::acceptUpgrade(const QHttpServerRequest &request)
{
    m_refusal = 403;
    if (request.url().path() != u"/ws")
        return (m_refusal = 404), false;
    if (!hostAllowed(request))
        return false;
    const QByteArray origin = request.value("origin");
    const QByteArray host = request.value("host");
    // The handshake must come from one of this server's pages, not from another site.
    if (origin != "http://" + host && origin != "https://" + host)
        return false;
    if (!authenticated(request))
        return (m_refusal = 401), false;
    const QString name =
        QUrlQuery(request.url()).queryItemValue(QStringLiteral("projector"), QUrl::FullyDecoded);
    if (!name.isEmpty() && !projectorNamed(name))
        return (m_refusal = 404), false;
    if (m_pages.size() + m_connections.size() >
        static_cast<std::size_t>(m_config.limits.maxConnections))
        return (m_refusal = 503), false;
    m_refusal = 404;
    return true;
}

ProjectorView *WebServer::projectorNamed(const QString &name) const
{
    for (ProjectorView *view : m_projectors) {
        if (view->name() == name)
            return view;
    }
    return nullptr;
}

// --- pages ------------------------------------------------------------------------------

void WebServer::takePages()
{
    while (std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection()) {
        QWebSocket *ws = socket.get();
        ws->setParent(nullptr);
        ws->setMaxAllowedIncomingFrameSize(static_cast<quint64>(m_config.limits.maxMessageBytes));
        ws->setMaxAllowedIncomingMessageSize(static_cast<quint64>(m_config.limits.maxMessageBytes));
        auto page = std::make_unique<Page>(m_scheduler, m_config.limits.pageKeepAlive);
        page->socket = std::move(socket);
        const QString name = QUrlQuery(ws->requestUrl())
                                 .queryItemValue(QStringLiteral("projector"), QUrl::FullyDecoded);
        page->projector = name.isEmpty() ? nullptr : projectorNamed(name);
        Page &p = *page;
        p.keepAlive.setOnTick([this, ws] {
            const auto it = m_pages.find(ws);
            if (it == m_pages.end())
                return;
            Page &pg = *it->second;
            if (!pg.heard) {
                pg.socket->abort(); // silent for two rounds: gone
                return;
            }
            pg.heard = false;
            pg.socket->ping();
        });
        m_pages.emplace(ws, std::move(page));
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, ws](const QString &text) { pageMessage(ws, text); });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [ws] { ws->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
        connect(ws, &QWebSocket::pong, this, [this, ws] {
            if (const auto it = m_pages.find(ws); it != m_pages.end())
                it->second->heard = true;
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { pageGone(ws); });
        p.keepAlive.setEnabled(true);
        if (p.projector) {
            sendState(p, *p.projector);
        } else {
            for (ProjectorView *view : m_projectors)
                sendState(p, *view);
        }
        updateWatched();
        if (ws->state() != QAbstractSocket::ConnectedState)
            pageGone(ws);
    }
}

void WebServer::pageGone(QWebSocket *ws)
{
    const auto it = m_pages.find(ws);
    if (it == m_pages.end() || it->second->gone)
        return;
    Page &page = *it->second;
    page.gone = true;
    // A dropped connection is a release.
    if (page.hold)
        page.hold->release();
    page.keepAlive.setEnabled(false);
    // Not here: this runs inside the socket's own signal.
    QMetaObject::invokeMethod(
        this,
        [this, ws] {
            const auto found = m_pages.find(ws);
            if (found == m_pages.end())
                return;
            std::unique_ptr<Page> page = std::move(found->second);
            m_pages.erase(found);
            // Parented, so that one the event loop never gets to is freed with the server.
            QWebSocket *socket = page->socket.release();
            socket->setParent(this);
            socket->deleteLater();
            updateWatched();
        },
        Qt::QueuedConnection);
}

void WebServer::pageMessage(QWebSocket *ws, const QString &text)
{
    const auto it = m_pages.find(ws);
    if (it == m_pages.end() || it->second->gone)
        return;
    Page &page = *it->second;
    page.heard = true;
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString action = message.value(QStringLiteral("action")).toString();
    if (type == u"beat") {
        if (page.hold)
            page.hold->heartbeat();
    } else if (type == u"release") {
        if (page.hold)
            page.hold->release();
    } else if (type == u"click") {
        pageClick(page, action);
    } else if (type == u"hold") {
        pageHold(page, action);
    }
}

void WebServer::pageClick(Page &page, const QString &action)
{
    const PageControl *control = findControl(action);
    if (!page.projector || !control || control->hold) {
        send(page, resultJson(action, QStringLiteral("unknown action")));
        return;
    }
    if (page.pending >= m_config.limits.maxPendingPerPage) {
        send(page, resultJson(action, QStringLiteral("busy: earlier commands are still on the "
                                                     "line")));
        return;
    }
    ++page.pending;
    m_paces[page.projector].clicked(action);
    QPointer<WebServer> self(this);
    QWebSocket *ws = page.socket.get();
    page.projector->perform(action, [self, ws, action](const QString &status) {
        if (!self)
            return;
        const auto it = self->m_pages.find(ws);
        if (it == self->m_pages.end())
            return;
        --it->second->pending;
        self->send(*it->second, resultJson(action, status));
    });
}

void WebServer::pageHold(Page &page, const QString &action)
{
    const PageControl *control = findControl(action);
    if (!page.projector || !control || !control->hold) {
        send(page, resultJson(action, QStringLiteral("unknown action")));
        return;
    }
    if (page.hold)
        page.hold->release();
    ProjectorView *view = page.projector;
    const HoldGroup kind = *control->hold;
    PaceMemory &pace = m_paces[view];
    const Millis repeat(holdRepeat(kind).value_or(pace.cursorRepeat()));
    pace.pressed(kind);
    QPointer<ProjectorView> guardedView(view);
    page.hold = std::make_unique<HoldRun>(
        m_scheduler, repeat,
        [guardedView, action](std::function<void()> sent) {
            if (!guardedView) {
                sent();
                return;
            }
            guardedView->perform(action, [sent](const QString &) { sent(); });
        },
        [this, view, kind] {
            if (const auto it = m_paces.find(view); it != m_paces.end())
                it->second.released(kind);
        },
        page.holdInFlight);
    page.hold->start();
}

void WebServer::send(Page &page, const QByteArray &json)
{
    if (page.gone)
        return;
    if (page.socket->bytesToWrite() > MaxPageBacklog) {
        page.socket->abort(); // reads nothing: gone
        return;
    }
    page.socket->sendTextMessage(QString::fromUtf8(json));
}

void WebServer::sendState(Page &page, ProjectorView &view)
{
    send(page, stateJson(view));
}

void WebServer::projectorChanged(ProjectorView *view)
{
    const QByteArray json = stateJson(*view);
    for (auto &[ws, page] : m_pages) {
        if (!page->projector || page->projector == view)
            send(*page, json);
    }
}

void WebServer::updateWatched()
{
    for (ProjectorView *view : m_projectors) {
        const bool watched = std::ranges::any_of(m_pages, [view](const auto &entry) {
            const Page &page = *entry.second;
            return !page.gone && (!page.projector || page.projector == view);
        });
        if (m_watched[view] != watched) {
            m_watched[view] = watched;
            view->setWatched(watched);
        }
    }
}

} // namespace vx62::daemon::web
