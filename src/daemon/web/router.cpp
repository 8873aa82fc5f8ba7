// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/router.h"

#include "daemon/web/admission.h"
#include "daemon/web/fleet_pages.h"
#include "daemon/web/live_pages.h"
#include "daemon/web/pages.h"
#include "daemon/web/request_checks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace vx62::daemon::web {

namespace {

// The path's segments, each decoded; "/" has none. A segment that starts with a literal "="
// names a projector by the rest: the way to name "." and "..", which a browser would resolve.
QStringList pathSegments(const QUrl &url)
{
    // The path is taken still encoded, so "%2F" stays inside its segment until that segment is
    // decoded: "/projector/a%2Fb" gives "projector" and "a/b".
    const QString raw = url.path(QUrl::FullyEncoded);
    QStringList segments;
    // The first character, the leading slash, is dropped; a trailing slash leaves an empty last
    // segment, so "/log/" does not match "log".
    for (const QString &part : raw.mid(1).split(u'/')) {
        const QByteArray bytes = part.toLatin1();
        // Only a literal leading '=' is stripped: "/=.." names "..", while "%3D.." decodes to
        // "=..".
        segments << QUrl::fromPercentEncoding(bytes.startsWith('=') ? bytes.mid(1) : bytes);
    }
    // "/" splits into one empty segment, which is cleared so the start page can test isEmpty().
    if (segments.size() == 1 && segments[0].isEmpty())
        segments.clear();
    return segments;
}

} // namespace

Router::Router(const WebConfig &config, const std::vector<ProjectorView *> &projectors,
               std::map<ProjectorView *, PaceMemory> &paces, Sessions &sessions, LoginGate &gate,
               Scheduler &scheduler, AnswerLater later, PauseDeadline pause, FleetView *fleet)
    : m_config(config), m_projectors(projectors), m_paces(paces), m_sessions(sessions),
      m_gate(gate), m_scheduler(scheduler), m_later(std::move(later)), m_pause(std::move(pause)),
      m_fleet(fleet)
{
}

// Callbacks still waiting on a line see this flag or its expiry, and drop their answer instead of
// reaching this router.
Router::~Router()
{
    *m_alive = false;
}

std::optional<Reply> Router::route(const QHttpServerRequest &request, QTcpSocket *socket)
{
    using Method = QHttpServerRequest::Method;
    const auto headers = request.headers();
    // Counted before anything else is looked at; a request with too many fields gets 431.
    if (headers.size() > m_config.limits.maxHeaders)
        return Reply::text(431, QStringLiteral("Too many header fields"));
    // Without a password only loopback Host names pass; any other Host gets 421.
    if (!hostAllowed(request, m_config.password.isEmpty()))
        return Reply::text(421, QStringLiteral("This page answers to its own address only"));

    // Routed on the raw path's segments, each decoded on its own: an encoded "/" is part of
    // a name, never a separator.
    const QStringList segments = pathSegments(request.url());
    // Compares the whole segment list, so a route with extra or missing segments never matches.
    const auto is = [&segments](std::initializer_list<QStringView> route) {
        return std::ranges::equal(segments, route);
    };
    const Method method = request.method();
    // HEAD is served like GET.
    const bool get = method == Method::Get || method == Method::Head;
    const bool post = method == Method::Post;

    if (is({u"static", u"style.css"}) || is({u"static", u"page.js"}) ||
        is({u"static", u"fleet.css"}) || is({u"static", u"fleet.js"})) {
        if (!get)
            return Reply::text(405, QStringLiteral("GET only"));
        // The file name is one of the four fixed names matched above, looked up in the built-in
        // resources.
        QFile file(QStringLiteral(":/vx62web/static/") + segments[1]);
        if (!file.open(QIODevice::ReadOnly))
            return Reply::text(404, QStringLiteral("Not found"));
        return Reply::make(200,
                           segments[1].endsWith(u".css") ? "text/css; charset=utf-8"
                                                         : "text/javascript; charset=utf-8",
                           file.readAll());
    }
    // Answered before the sign-in check, so a signed-out browser's own request for an icon gets
    // 204 and no redirect.
    if (is({u"favicon.ico"}))
        return Reply::make(204, "text/plain", {}); // the page has no icon of its own
    if (is({u"login"})) {
        // Without a password there is nothing to sign in to.
        if (m_config.password.isEmpty())
            return Reply::redirect("/");
        if (get) {
            const QUrlQuery query(request.url());
            const QString next = query.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
            // Only words of our own are shown, never the query's text.
            const auto ended = endFromWord(query.queryItemValue(QStringLiteral("ended")));
            // The "next" value goes back into the form only if it is a local path; otherwise the
            // form carries none.
            return Reply::page(200, loginPage(ended ? endMessage(*ended) : QString(),
                                              localPath(next) ? next : QString()));
        }
        if (post)
            return login(request, socket);
        return Reply::text(405, QStringLiteral("GET or POST"));
    }
    // Sign-out answers POST only; a GET gets 405.
    if (is({u"logout"})) {
        if (!post)
            return Reply::text(405, QStringLiteral("POST only"));
        return logout(request);
    }

    // Without a password every request passes this check; with one, every route below needs a live
    // session.
    if (!authenticated(request)) {
        if (get) {
            // The path with its query, still encoded, is what the browser asked for; it is encoded
            // once more to travel inside the login page's query.
            const QString next = request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                                        QUrl::FullyEncoded);
            QByteArrayList query;
            // A page coming back after its session ended is told why.
            if (const auto ended =
                    m_sessions.whyEnded(request.value("cookie"), m_scheduler.clockTime()))
                query << "ended=" + endWord(*ended).toLatin1();
            // "/" is left out of the redirect, since a sign-in with no "next" goes to "/" anyway.
            if (localPath(next) && next != u"/")
                query << "next=" + QUrl::toPercentEncoding(next);
            return Reply::redirect(query.isEmpty() ? QByteArray("/login")
                                                   : "/login?" + query.join('&'));
        }
        // A request other than GET or HEAD gets 401 and no redirect.
        return Reply::text(401, QStringLiteral("Sign in first"));
    }

    if (segments.isEmpty()) {
        if (!get)
            return Reply::text(405, QStringLiteral("GET only"));
        // The other hosts' section is built only when a remote view is set and it is following
        // them now.
        const bool remote = m_remote && m_remote->following();
        std::vector<RemoteTile> remotes;
        if (remote)
            remotes = m_remote->tiles();
        return Reply::page(200, startPage(entries(), csrfFor(request), !m_config.password.isEmpty(),
                                          remote ? &remotes : nullptr));
    }
    // A remote projector's action: /remote/HOST/NAME/action/ACTION.
    if (segments.size() == 5 && segments[0] == u"remote" && segments[3] == u"action") {
        if (!post)
            return Reply::text(405, QStringLiteral("POST only"));
        return postRemoteAction(request, socket, segments[1], segments[2], segments[4]);
    }
    // Every "group" path with two or more segments is left to groupRoute, which answers 404 for
    // shapes it does not know.
    if (segments.size() >= 2 && segments[0] == u"group")
        return groupRoute(request, socket, segments);
    if (is({u"log"})) {
        if (!get)
            return Reply::text(405, QStringLiteral("GET only"));
        return logRoute(request);
    }

    if (segments.size() >= 2 && segments[0] == u"projector") {
        // An unknown projector gets 404 before the rest of the path is looked at; a known one with
        // another shape falls through to the final 404.
        ProjectorView *view = projectorNamed(segments[1]);
        if (!view)
            return Reply::text(404, QStringLiteral("No such projector"));
        if (segments.size() == 2) {
            if (!get)
                return Reply::text(405, QStringLiteral("GET only"));
            return Reply::page(200, projectorPage({view->name(), view->state()}, csrfFor(request),
                                                  !m_config.password.isEmpty()));
        }
        if (segments.size() == 4 && segments[2] == u"action") {
            if (!post)
                return Reply::text(405, QStringLiteral("POST only"));
            return postAction(request, socket, view, segments[3]);
        }
    }
    return Reply::text(404, QStringLiteral("Not found"));
}

std::optional<Reply> Router::login(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Checked before the gate is asked, so a cross-site POST is never counted against the client.
    if (!sameOrigin(request))
        return Reply::text(403, QStringLiteral("Sign in from this page's own address"));
    const QString client = clientKey(request.remoteAddress());
    const QString typed = formValue(request.body(), QStringLiteral("password"));
    const QString next = formValue(request.body(), QStringLiteral("next"));
    // Everything is captured by value because the request is gone when a queued turn runs; the
    // QPointer turns null if the socket is deleted meanwhile, and such turns do nothing.
    const auto turn = m_gate.request(client, [this, alive = std::weak_ptr<bool>(m_alive), client,
                                              typed, next, secure = behindTls(request),
                                              guarded = QPointer<QTcpSocket>(socket)] {
        const auto flag = alive.lock();
        if (!flag || !*flag || !guarded)
            return;
        // check has already scheduled its own answer after a wrong password and returns nothing,
        // so only a success goes out from here, at once.
        if (const std::optional<Reply> reply = check(client, typed, next, secure, guarded))
            m_later(guarded, Millis(0), *reply);
    });
    // Refused answers 429 now; Queued stops the client's time limit and answers from the callback;
    // Now checks the password right here.
    switch (turn) {
    case LoginGate::Turn::Refused:
        return Reply::text(429, QStringLiteral("Wait a moment before trying again"));
    case LoginGate::Turn::Queued:
        m_pause(socket); // the wait is ours
        return std::nullopt;
    case LoginGate::Turn::Now:
        break;
    }
    return check(client, typed, next, behindTls(request), socket);
}

std::optional<Reply> Router::check(const QString &client, const QString &typed, const QString &next,
                                   bool secure, QTcpSocket *socket)
{
    if (!sameSecret(typed.toUtf8(), m_config.password)) {
        // The failure is counted first; the wrong-password page then goes out through m_later
        // after m_gate.delay(), and the caller gets nothing to send itself.
        m_gate.failed(client);
        qInfo("web: failed sign-in from %s", qPrintable(client));
        m_later(socket, m_gate.delay(),
                Reply::page(401, loginPage(QStringLiteral("Wrong password."),
                                           localPath(next) ? next : QString())));
        return std::nullopt;
    }
    m_gate.succeeded(client);
    // The new session is opened at the scheduler's clock time, and its token is handed to the
    // browser only in the cookie below.
    const QByteArray token = m_sessions.open(m_scheduler.clockTime());
    // "%" stays: `next` is a path as the browser asked for it, its names encoded already.
    Reply reply =
        Reply::redirect(localPath(next) ? QUrl::toPercentEncoding(next, "/?&=%") : QByteArray("/"));
    // Max-Age counts whole seconds of the session's lifetime: a lifetime of 12 hours gives 43200.
    const auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(m_sessions.lifetime());
    // The cookie is Secure only when behindTls believed a local proxy.
    reply.headers.emplace_back("Set-Cookie",
                               Sessions::CookieName.toByteArray() + '=' + token +
                                   "; Path=/; Max-Age=" + QByteArray::number(maxAge.count()) +
                                   "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : ""));
    return reply;
}

Reply Router::logout(const QHttpServerRequest &request)
{
    if (m_config.password.isEmpty())
        return Reply::redirect("/");
    QByteArray token;
    const Sessions::Session *session =
        m_sessions.find(request.value("cookie"), m_scheduler.clockTime(), &token);
    // A missing session, a cross-site request and a wrong CSRF field all get the same 403, which
    // does not say which check failed.
    if (!session || !sameOrigin(request) ||
        !sameSecret(formValue(request.body(), QStringLiteral("csrf")).toLatin1(), session->csrf))
        return Reply::text(403, QStringLiteral("Refused"));
    // Ended with a reason, so a later request with this cookie can be told by whyEnded why its
    // session is gone.
    m_sessions.end(token, SessionEnd::SignedOut);
    Reply reply = Reply::redirect("/login");
    // An empty value with Max-Age=0 tells the browser to drop its cookie.
    reply.headers.emplace_back("Set-Cookie", Sessions::CookieName.toByteArray() +
                                                 "=; Path=/; Max-Age=0; HttpOnly; "
                                                 "SameSite=Strict");
    return reply;
}

std::optional<Reply> Router::postAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                        ProjectorView *view, const QString &action)
{
    const QByteArray token = request.value("x-csrf-token");
    // The token comes from a header that the page's script sets; an empty one is refused even when
    // csrfFor returns empty for a request with no session.
    if (!sameOrigin(request) || token.isEmpty() || !sameSecret(token, csrfFor(request)))
        return Reply::text(403, QStringLiteral("Refused: no valid CSRF token"));
    const PageControl *control = findControl(action);
    if (!control)
        return Reply::text(404, QStringLiteral("No such action"));
    // Hold controls are refused here with 400 and take no part in the pacing below.
    if (control->hold)
        return Reply::text(400, QStringLiteral("A held button repeats over the page's "
                                               "WebSocket only"));
    // operator[] creates this projector's pace record on its first click.
    m_paces[view].clicked(action);
    m_pause(socket); // the line decides how long this takes
    QPointer<QTcpSocket> guarded(socket);
    // The callback holds a copy of m_later and never this, so after the router is gone it only
    // reads the expired flag.
    view->perform(action, [alive = std::weak_ptr<bool>(m_alive), later = m_later, guarded,
                           action](const QString &status) {
        const auto flag = alive.lock();
        if (!flag || !*flag || !guarded)
            return;
        later(guarded, Millis(0), Reply::json(200, resultJson(action, status)));
    });
    return std::nullopt;
}

std::vector<ProjectorEntry> Router::entries() const
{
    // In the same order as m_projectors.
    std::vector<ProjectorEntry> entries;
    entries.reserve(m_projectors.size());
    for (ProjectorView *view : m_projectors)
        entries.push_back({view->name(), view->state()});
    return entries;
}

std::optional<Reply> Router::groupRoute(const QHttpServerRequest &request, QTcpSocket *socket,
                                        const QStringList &segments)
{
    const std::vector<ProjectorEntry> all = entries();
    QString group = segments[1];
    // A reserved group's name is lowercased before use; any other group must be one of userGroups
    // over the projectors' current states, or the request gets 404.
    if (isReservedGroup(group))
        group = group.toLower(); // as the states name them
    else if (!userGroups(all).contains(group))
        return Reply::text(404, QStringLiteral("No such group"));
    const bool get = request.method() == QHttpServerRequest::Method::Get ||
                     request.method() == QHttpServerRequest::Method::Head;
    if (segments.size() == 2) {
        if (!get)
            return Reply::text(405, QStringLiteral("GET only"));
        return Reply::page(200,
                           groupPage(group, all, csrfFor(request), !m_config.password.isEmpty()));
    }
    if (segments.size() == 4 && segments[2] == u"action") {
        if (request.method() != QHttpServerRequest::Method::Post)
            return Reply::text(405, QStringLiteral("POST only"));
        return postGroupAction(request, socket, group, segments[3]);
    }
    return Reply::text(404, QStringLiteral("Not found"));
}

std::optional<Reply> Router::postGroupAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                             const QString &group, const QString &action)
{
    const QByteArray token = request.value("x-csrf-token");
    if (!sameOrigin(request) || token.isEmpty() || !sameSecret(token, csrfFor(request)))
        return Reply::text(403, QStringLiteral("Refused: no valid CSRF token"));
    // An unknown action gets 404 even where no fleet is set.
    if (!findGroupControl(action))
        return Reply::text(404, QStringLiteral("No such group action"));
    if (!m_fleet)
        return Reply::text(503, QStringLiteral("Group actions are not served here"));
    // Members are chosen from the states as they are now; when there are none, the empty result
    // goes out at once and the client's time limit is not stopped.
    QStringList members;
    for (const ProjectorEntry &p : entries())
        if (inGroup(p.state, group))
            members << p.name;
    if (members.isEmpty())
        return Reply::json(200, groupResultJson(group, action, {}));
    m_pause(socket); // the slowest line decides how long this takes
    QPointer<QTcpSocket> guarded(socket);
    // The log line names the group and who(request), for example "group hall by web session ...
    // from ...".
    m_fleet->run(members, action, QStringLiteral("group %1 by %2").arg(group, who(request)),
                 [alive = std::weak_ptr<bool>(m_alive), later = m_later, guarded, group,
                  action](const std::vector<GroupResult> &results) {
                     const auto flag = alive.lock();
                     if (!flag || !*flag || !guarded)
                         return;
                     later(guarded, Millis(0),
                           Reply::json(200, groupResultJson(group, action, results)));
                 });
    return std::nullopt;
}

Reply Router::logRoute(const QHttpServerRequest &request)
{
    const QString projector =
        QUrlQuery(request.url()).queryItemValue(QStringLiteral("projector"), QUrl::FullyDecoded);
    QStringList known;
    for (ProjectorView *view : m_projectors)
        known << view->name();
    // At most 1000 lines; without a fleet the page shows an empty log.
    const std::vector<LogLine> lines =
        m_fleet ? m_fleet->log(projector, 1000) : std::vector<LogLine>();
    return Reply::page(
        200, logPage(lines, projector, known, !m_config.password.isEmpty(), csrfFor(request)));
}

std::optional<Reply> Router::postRemoteAction(const QHttpServerRequest &request, QTcpSocket *socket,
                                              const QString &host, const QString &name,
                                              const QString &action)
{
    const QByteArray token = request.value("x-csrf-token");
    if (!sameOrigin(request) || token.isEmpty() || !sameSecret(token, csrfFor(request)))
        return Reply::text(403, QStringLiteral("Refused: no valid CSRF token"));
    RemoteTile tile;
    // An unknown host or projector is reported before the action is checked.
    if (!m_remote || !m_remote->tile(host, name, &tile))
        return Reply::text(404, QStringLiteral("No such projector on another host"));
    if (!isRemoteAction(action))
        return Reply::text(404, QStringLiteral("No such remote action"));
    m_pause(socket); // the other host answers over the broker, within the fleet's bound
    QPointer<QTcpSocket> guarded(socket);
    m_remote->perform(host, name, action, who(request),
                      [alive = std::weak_ptr<bool>(m_alive), later = m_later, guarded, host, name,
                       action](bool ok, const QString &words) {
                          const auto flag = alive.lock();
                          if (!flag || !*flag || !guarded)
                              return;
                          later(guarded, Millis(0),
                                Reply::json(200, remoteResultJson(host, name, action, ok, words)));
                      });
    return std::nullopt;
}

QString Router::who(const QHttpServerRequest &request) const
{
    const QString address = request.remoteAddress().toString();
    QByteArray token;
    // Without a password, or without a live session, only the peer's address is logged.
    if (m_config.password.isEmpty() ||
        !m_sessions.find(request.value("cookie"), m_scheduler.clockTime(), &token))
        return QStringLiteral("web %1").arg(address);
    // Never the token itself: the log is read by more people than hold the password.
    const QByteArray digest =
        QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("web session %1 from %2").arg(QString::fromLatin1(digest), address);
}

int Router::upgradeRefusal(const QHttpServerRequest &request, bool roomForPage,
                           ProjectorView **projector) const
{
    // Only the exact path "/ws" can open a WebSocket; every other path gets 404.
    if (request.url().path() != u"/ws")
        return 404;
    // A Host that is refused here gets 403, where route() answers 421.
    if (!hostAllowed(request, m_config.password.isEmpty()))
        return 403;
    // The handshake must come from one of this server's pages, not from another site.
    if (!originIsHost(request))
        return 403;
    if (!authenticated(request))
        return 401;
    const QString name =
        QUrlQuery(request.url()).queryItemValue(QStringLiteral("projector"), QUrl::FullyDecoded);
    *projector = name.isEmpty() ? nullptr : projectorNamed(name);
    if (!name.isEmpty() && !*projector)
        return 404;
    // Room for another page is checked last, so a full server still answers 401 or 404 first where
    // those apply.
    if (!roomForPage)
        return 503;
    return 0;
}

bool Router::authenticated(const QHttpServerRequest &request) const
{
    return m_config.password.isEmpty() ||
           m_sessions.find(request.value("cookie"), m_scheduler.clockTime()) != nullptr;
}

QByteArray Router::csrfFor(const QHttpServerRequest &request) const
{
    // Without a password every page gets the one shared token from openCsrf(); with a password
    // each page gets its session's token, or an empty one when there is no session.
    if (m_config.password.isEmpty())
        return m_sessions.openCsrf();
    const Sessions::Session *session =
        m_sessions.find(request.value("cookie"), m_scheduler.clockTime());
    return session ? session->csrf : QByteArray();
}

ProjectorView *Router::projectorNamed(const QString &name) const
{
    // A linear search that returns the first projector whose name matches exactly, letter case
    // included.
    for (ProjectorView *view : m_projectors) {
        if (view->name() == name)
            return view;
    }
    return nullptr;
}

} // namespace vx62::daemon::web
