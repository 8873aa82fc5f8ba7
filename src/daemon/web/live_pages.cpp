// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web/live_pages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace vx62::daemon::web {

namespace {

// A page that reads nothing cannot make the daemon keep its state messages for ever.
constexpr qint64 MaxPageBacklog = 256 * 1024;

// An unknown value becomes JSON null, so the page can tell it apart from false.
QJsonValue optionalBool(std::optional<bool> value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// What the projector page shows beyond the words.
void addPageFields(QJsonObject &object, const ProjectorState &s, const QString &name)
{
    // A projector with no title of its own is shown under its name; an empty power state is sent
    // as "unknown".
    object.insert(QStringLiteral("title"), s.title.isEmpty() ? name : s.title);
    object.insert(QStringLiteral("powerState"),
                  s.powerState.isEmpty() ? QStringLiteral("unknown") : s.powerState);
    // The countdown is sent only while warming or cooling, even if the state still holds one.
    if (s.secondsLeft && (s.powerState == u"warming" || s.powerState == u"cooling"))
        object.insert(QStringLiteral("secondsLeft"), *s.secondsLeft);
    object.insert(QStringLiteral("pictureMute"), optionalBool(s.pictureMute));
    object.insert(QStringLiteral("soundMute"), optionalBool(s.soundMute));
    QJsonArray lamps;
    for (const int hours : s.lamps)
        lamps.append(hours);
    object.insert(QStringLiteral("lamps"), lamps);
    QJsonArray temperatures;
    for (const double degrees : s.temperatures)
        temperatures.append(degrees);
    object.insert(QStringLiteral("temperatures"), temperatures);
    // The hottest reading stands for the projector: readings {31.5, 44.0} give 44.0, and no
    // readings give null.
    object.insert(QStringLiteral("temperature"),
                  s.temperatures.empty() ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(*std::ranges::max_element(s.temperatures)));
    // The names follow the order of `s.faults`, one per trouble kind; a fault with no value is
    // sent as null.
    static const char *const kinds[TroubleKinds] = {"temperature", "fan", "lamp", "cover",
                                                    "filter"};
    QJsonObject faults;
    for (std::size_t i = 0; i < TroubleKinds; ++i)
        faults.insert(QString::fromLatin1(kinds[i]),
                      s.faults[i] ? QJsonValue(*s.faults[i]) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("faults"), faults);
    // Sent in UTC, or as an empty string when the line has no valid start time.
    object.insert(QStringLiteral("lineSince"),
                  s.lineSince.isValid() ? s.lineSince.toUTC().toString(Qt::ISODate) : QString());
}

QJsonObject stateObject(const ProjectorView &view)
{
    // The state is read once, so every field of the message comes from the same snapshot.
    const ProjectorState s = view.state();
    QJsonObject object{
        {QStringLiteral("type"), QStringLiteral("state")},
        {QStringLiteral("projector"), view.name()},
        {QStringLiteral("power"), s.power},
        {QStringLiteral("input"), s.input},
        {QStringLiteral("mutes"), s.mutes},
        {QStringLiteral("lamp"), s.lampHours},
        {QStringLiteral("line"), s.line},
    };
    addPageFields(object, s, view.name());
    // The fleet view's.
    QJsonArray warnings;
    for (const PageWarning &w : s.warnings)
        warnings.append(QJsonObject{{QStringLiteral("kind"), w.kind},
                                    {QStringLiteral("words"), w.words},
                                    {QStringLiteral("level"), w.level},
                                    {QStringLiteral("since"), w.since.toString(Qt::ISODate)}});
    object.insert(QStringLiteral("warnings"), warnings);
    object.insert(QStringLiteral("groups"), QJsonArray::fromStringList(s.groups));
    object.insert(QStringLiteral("autoGroups"), QJsonArray::fromStringList(s.autoGroups));
    // Null when no run is planned.
    object.insert(QStringLiteral("nextRun"),
                  s.nextRun ? QJsonValue(QJsonObject{
                                  {QStringLiteral("at"), s.nextRun->at.toString(Qt::ISODate)},
                                  {QStringLiteral("action"), s.nextRun->action}})
                            : QJsonValue(QJsonValue::Null));
    return object;
}

QByteArray stateJson(const ProjectorView &view)
{
    return QJsonDocument(stateObject(view)).toJson(QJsonDocument::Compact);
}

QJsonObject remoteObject(const RemoteTile &t)
{
    return {{QStringLiteral("host"), t.host},
            {QStringLiteral("projector"), t.name},
            {QStringLiteral("power"), t.power},
            {QStringLiteral("input"), t.input},
            {QStringLiteral("pictureMute"), t.pictureMute},
            {QStringLiteral("line"), t.line},
            {QStringLiteral("online"), t.online}};
}

// What the start pages hear of the other hosts: every one (`all`: tiles not named are gone),
// or only those named.
struct RemoteNews
{
    bool all = false;
    QJsonArray each;
};

// At most MostShown tiles are listed; `all` set tells the page that any tile it shows but not in
// the list is gone.
RemoteNews everyRemote(const RemoteView &remote)
{
    RemoteNews news{true, {}};
    for (const RemoteTile &t : remote.tiles()) {
        if (news.each.size() >= RemoteView::MostShown)
            break;
        news.each.append(remoteObject(t));
    }
    return news;
}

// Many projectors' states in one message, for the start page.
QByteArray statesJson(const std::vector<ProjectorView *> &views,
                      const std::optional<RemoteNews> &remotes = std::nullopt)
{
    QJsonArray each;
    for (const ProjectorView *view : views)
        each.append(stateObject(*view));
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("states")},
                       {QStringLiteral("projectors"), each}};
    // Without remote news the message carries no remote keys at all.
    if (remotes) {
        object.insert(QStringLiteral("remotes"), remotes->each);
        object.insert(QStringLiteral("remotesAll"), remotes->all);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray holdJson(const QString &action, bool stalled)
{
    // A stalled hold is reported as "stopped", a resumed one as "repeating".
    const QJsonObject object{{QStringLiteral("type"), QStringLiteral("hold")},
                             {QStringLiteral("action"), action},
                             {QStringLiteral("state"),
                              stalled ? QStringLiteral("stopped") : QStringLiteral("repeating")}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Each way a session ends has its own close code in the 4000 range, which WebSocket leaves to
// applications; a value outside the switch gives 4000.
int closeCode(SessionEnd why)
{
    switch (why) {
    case SessionEnd::SignedOut:
        return 4001;
    case SessionEnd::Expired:
        return 4002;
    case SessionEnd::Evicted:
        return 4003;
    case SessionEnd::PasswordChanged:
        return 4004;
    }
    return 4000;
}

// The answer to one click or hold: its action and status words.
QByteArray resultJson(const QString &action, const QString &status)
{
    const QJsonObject object{{QStringLiteral("type"), QStringLiteral("result")},
                             {QStringLiteral("action"), action},
                             {QStringLiteral("status"), status}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One open page: its socket, session, the projector it shows and its hold. Callbacks reach a page
// only by looking its socket up in `m_pages`, so a page erased meanwhile is simply not found.
struct LivePages::Page
{
    // The expiry timer starts at 1 ms and is given its real interval and enabled only by add(),
    // for sessions that have an end.
    Page(Scheduler &scheduler, Millis keepAlive)
        : keepAlive(scheduler, keepAlive), expiry(scheduler, Millis(1))
    {
    }
    std::unique_ptr<QWebSocket> socket;
    QByteArray session;
    ProjectorView *projector = nullptr; // nullptr: the start page, every projector
    std::unique_ptr<HoldRun> hold;
    std::shared_ptr<bool> holdInFlight = std::make_shared<bool>(false);
    Timer keepAlive;
    Timer expiry; // the session's end
    // Starts true, so the first keep-alive tick pings instead of dropping the page.
    bool heard = true;
    bool gone = false;     // nothing more of it is carried out
    bool removing = false; // on its way out of m_pages
    // Clicks sent to the projector whose result has not come back yet, bounded by
    // maxPendingPerPage.
    int pending = 0;
};

LivePages::LivePages(const WebLimits &limits, const std::vector<ProjectorView *> &projectors,
                     std::map<ProjectorView *, PaceMemory> &paces, Scheduler &scheduler,
                     QObject *parent)
    : QObject(parent), m_limits(limits), m_projectors(projectors), m_paces(paces),
      m_scheduler(scheduler), m_batch(scheduler, BatchDelay, [this] { sendBatch(); })
{
    // Every projector starts unwatched; updateWatched() switches one on once a page shows it.
    for (ProjectorView *view : m_projectors) {
        m_watched[view] = false;
        connect(view, &ProjectorView::changed, this, [this, view] { projectorChanged(view); });
    }
}

LivePages::~LivePages()
{
    // Their sockets and holds must not outlive what they report to; a socket that closes
    // as it goes tells no one, since the map it would be looked up in is being emptied.
    for (const auto &[socket, page] : m_pages)
        QObject::disconnect(socket, nullptr, this, nullptr);
    m_pages.clear();
}

void LivePages::add(std::unique_ptr<QWebSocket> socket, ProjectorView *projector,
                    const QByteArray &session, std::optional<Nanos> expires)
{
    QWebSocket *ws = socket.get();
    // The page owns the socket through its unique_ptr, not through a Qt parent.
    ws->setParent(nullptr);
    // Both single frames and whole messages are capped at maxMessageBytes.
    ws->setMaxAllowedIncomingFrameSize(static_cast<quint64>(m_limits.maxMessageBytes));
    ws->setMaxAllowedIncomingMessageSize(static_cast<quint64>(m_limits.maxMessageBytes));
    auto page = std::make_unique<Page>(m_scheduler, m_limits.pageKeepAlive);
    page->socket = std::move(socket);
    page->projector = projector;
    page->session = session;
    Page &p = *page;
    if (expires) {
        // Rounded up to whole milliseconds and kept at 1 or more: 2.3 ms left gives 3 ms, and a
        // session already past its end gives 1 ms, so it closes on the next tick.
        const auto left = std::chrono::ceil<Millis>(*expires - m_scheduler.clockTime());
        p.expiry.setInterval(static_cast<int>(std::max<Millis::rep>(1, left.count())));
        // Looked up by socket, so a tick for a page already removed does nothing.
        p.expiry.setOnTick([this, ws] {
            if (const auto it = m_pages.find(ws); it != m_pages.end())
                close(*it->second, SessionEnd::Expired);
        });
        p.expiry.setEnabled(true);
    }
    // Each tick either pings or, when nothing was heard since the last ping (no pong and no
    // message), aborts the socket.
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
            [this, ws](const QString &text) { message(ws, text); });
    connect(ws, &QWebSocket::binaryMessageReceived, this,
            [ws] { ws->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
    connect(ws, &QWebSocket::pong, this, [this, ws] {
        if (const auto it = m_pages.find(ws); it != m_pages.end())
            it->second->heard = true;
    });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] { gone(ws); });
    p.keepAlive.setEnabled(true);
    // The first message carries the full state: one projector for its own page, every projector
    // and remote tile for the start page.
    if (p.projector) {
        send(p, stateJson(*p.projector));
    } else {
        send(p, statesJson(m_projectors,
                           m_remote ? std::optional(everyRemote(*m_remote)) : std::nullopt));
    }
    updateWatched();
    // A socket that is no longer connected at this point is removed as if it had disconnected.
    if (ws->state() != QAbstractSocket::ConnectedState)
        gone(ws);
}

void LivePages::gone(QWebSocket *ws)
{
    const auto it = m_pages.find(ws);
    // A page already on its way out is not scheduled twice.
    if (it == m_pages.end() || it->second->removing)
        return;
    Page &page = *it->second;
    // Retired at once, so nothing of it is carried out while it waits to be erased.
    retire(page);
    page.removing = true;
    // Not here: this runs inside the socket's own signal.
    QMetaObject::invokeMethod(
        this,
        [this, ws] {
            // Looked up again, since the map may have changed before the queued call runs.
            const auto found = m_pages.find(ws);
            if (found == m_pages.end())
                return;
            std::unique_ptr<Page> page = std::move(found->second);
            m_pages.erase(found);
            // Parented, so that one the event loop never gets to is freed with the pages.
            QWebSocket *socket = page->socket.release();
            socket->setParent(this);
            socket->deleteLater();
            updateWatched();
        },
        Qt::QueuedConnection);
}

int LivePages::pagesOf(const QByteArray &session) const
{
    // Pages already retired are not counted, even while they are still in the map.
    return static_cast<int>(std::ranges::count_if(m_pages, [&session](const auto &entry) {
        return !entry.second->gone && entry.second->session == session;
    }));
}

void LivePages::retire(Page &page)
{
    // Retiring only stops the page: its socket stays open and its entry stays in the map until
    // gone() removes them.
    page.gone = true;
    // A dropped connection is a release.
    if (page.hold)
        page.hold->release();
    // Its timers stop, so neither a ping nor the session's end reaches a page already retired.
    page.keepAlive.setEnabled(false);
    page.expiry.setEnabled(false);
}

void LivePages::endSession(const QByteArray &session, SessionEnd why)
{
    // An empty session names no session, so pages without one are never closed together.
    if (session.isEmpty())
        return;
    std::vector<Page *> ending;
    for (auto &[ws, page] : m_pages) {
        if (page->session == session && !page->gone)
            ending.push_back(page.get());
    }
    for (Page *page : ending)
        close(*page, why);
}

void LivePages::close(Page &page, SessionEnd why)
{
    // Closing twice, or closing a page already dropped, does nothing.
    if (page.gone)
        return;
    QWebSocket *ws = page.socket.get();
    // Nothing more of it is carried out, whatever is still on its way.
    retire(page);
    ws->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode(why)), endWord(why));
    // Freed once the peer has the close (gone()); one that never answers, all the same.
    page.keepAlive.setOnTick([ws] { ws->abort(); });
    page.keepAlive.setEnabled(true);
}

void LivePages::message(QWebSocket *ws, const QString &text)
{
    const auto it = m_pages.find(ws);
    // Pages being closed or removed take no further commands.
    if (it == m_pages.end() || it->second->gone)
        return;
    Page &page = *it->second;
    // Any message counts as a sign of life for the keep-alive.
    page.heard = true;
    // Text that is not a JSON object gives an empty object, so its type matches nothing and the
    // message is ignored.
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString action = message.value(QStringLiteral("action")).toString();
    // Beats and releases with no hold running are ignored.
    if (type == u"beat") {
        if (page.hold)
            page.hold->heartbeat();
    } else if (type == u"release") {
        if (page.hold)
            page.hold->release();
    } else if (type == u"click") {
        click(page, action);
    } else if (type == u"hold") {
        hold(page, action);
    }
}

void LivePages::click(Page &page, const QString &action)
{
    const PageControl *control = findControl(action);
    // The start page has no projector to click on, and hold controls must come as holds.
    if (!page.projector || !control || control->hold) {
        send(page, resultJson(action, QStringLiteral("unknown action")));
        return;
    }
    // With maxPendingPerPage results still outstanding, the click is refused, not queued.
    if (page.pending >= m_limits.maxPendingPerPage) {
        send(page, resultJson(action, QStringLiteral("busy: earlier commands are still on the "
                                                     "line")));
        return;
    }
    ++page.pending;
    m_paces[page.projector].clicked(action);
    // The answer may come after these pages are gone (QPointer) or after this page was removed
    // (lookup by socket); either way it is dropped.
    QPointer<LivePages> self(this);
    QWebSocket *ws = page.socket.get();
    page.projector->perform(action, [self, ws, action](const QString &status) {
        if (!self)
            return;
        const auto it = self->m_pages.find(ws);
        if (it == self->m_pages.end())
            return;
        // Counted down even for a retired page; send() then skips it.
        --it->second->pending;
        self->send(*it->second, resultJson(action, status));
    });
}

void LivePages::hold(Page &page, const QString &action)
{
    const PageControl *control = findControl(action);
    // Only the hold controls of a projector page start a hold.
    if (!page.projector || !control || !control->hold) {
        send(page, resultJson(action, QStringLiteral("unknown action")));
        return;
    }
    // A new hold first releases the old one, so one page never repeats two actions.
    if (page.hold)
        page.hold->release();
    ProjectorView *view = page.projector;
    const HoldGroup kind = *control->hold;
    PaceMemory &pace = m_paces[view];
    // The kind's own repeat when it has one, else the projector's cursor repeat from its pace
    // memory.
    const Millis repeat(holdRepeat(kind).value_or(pace.cursorRepeat()));
    pace.pressed(kind);
    QPointer<ProjectorView> guardedView(view);
    page.hold = std::make_unique<HoldRun>(
        m_scheduler, repeat,
        [guardedView, action](std::function<void()> sent) {
            // If the projector is gone, the send reports itself over at once, so the in-flight
            // flag is cleared.
            if (!guardedView) {
                sent();
                return;
            }
            guardedView->perform(action, [sent](const QString &) { sent(); });
        },
        [this, view, kind] {
            // Looked up with find(), so ending a hold never adds an entry to `m_paces`.
            if (const auto it = m_paces.find(view); it != m_paces.end())
                it->second.released(kind);
        },
        page.holdInFlight,
        [this, ws = page.socket.get(), action](bool stalled) {
            // The page shows a held button whose repeat the daemon stopped.
            if (const auto it = m_pages.find(ws); it != m_pages.end())
                send(*it->second, holdJson(action, stalled));
        });
    // Shared by every hold this page starts, so pressing again before a send returns puts no
    // second send on the way.
    page.hold->start();
}

void LivePages::send(Page &page, const QByteArray &json)
{
    if (page.gone)
        return;
    // A page with more than MaxPageBacklog bytes still unwritten is dropped instead of queued
    // further.
    if (page.socket->bytesToWrite() > MaxPageBacklog) {
        page.socket->abort(); // reads nothing: gone
        return;
    }
    page.socket->sendTextMessage(QString::fromUtf8(json));
}

void LivePages::projectorChanged(ProjectorView *view)
{
    // Projector pages hear at once; start pages hear through the batch.
    bool startPages = false;
    QByteArray json;
    for (auto &[ws, page] : m_pages) {
        if (!page->projector) {
            startPages = true;
        } else if (page->projector == view) {
            // The JSON is built at most once, and only if some page shows this projector.
            if (json.isEmpty())
                json = stateJson(*view);
            send(*page, json);
        }
    }
    if (!startPages)
        return;
    // Each projector is listed once per batch, however often it changes before the batch is sent.
    if (std::ranges::find(m_changed, view) == m_changed.end())
        m_changed.push_back(view);
    if (!m_batch.Enabled())
        m_batch.setEnabled(true);
}

void LivePages::setRemote(RemoteView *remote)
{
    // The old view's signals are cut, so a replaced view no longer reaches these pages.
    if (m_remote)
        disconnect(m_remote, nullptr, this, nullptr);
    m_remote = remote;
    if (m_remote)
        connect(m_remote, &RemoteView::changed, this, &LivePages::remoteChanged);
    // An empty host marks every remote tile as changed, so start pages get the new view's whole
    // list.
    remoteChanged({}, {});
}

void LivePages::remoteChanged(const QString &host, const QString &name)
{
    // With no start page open nothing is recorded: a start page opened later gets every tile in
    // its first message.
    if (std::ranges::none_of(m_pages, [](const auto &p) { return !p.second->projector; }))
        return;
    // Past the bound, the next message carries every one instead.
    if (host.isEmpty() || int(m_remoteChanged.size()) >= RemoteView::MostShown) {
        m_remoteAll = true;
        m_remoteChanged.clear();
    } else if (!m_remoteAll) {
        m_remoteChanged.emplace(host, name);
    }
    if (!m_batch.Enabled())
        m_batch.setEnabled(true);
}

void LivePages::sendBatch()
{
    // The batch timer fires once per batch; the next change enables it again.
    m_batch.setEnabled(false);
    std::optional<RemoteNews> remotes;
    if (m_remoteAll) {
        // With no remote view, an empty full list tells the start pages that every remote tile is
        // gone.
        remotes = m_remote ? everyRemote(*m_remote) : RemoteNews{true, {}};
    } else if (!m_remoteChanged.empty() && m_remote) {
        remotes.emplace();
        for (const auto &[host, name] : m_remoteChanged) {
            RemoteTile tile;
            // A tile no longer found is sent as gone, so the page can remove it.
            if (m_remote->tile(host, name, &tile))
                remotes->each.append(remoteObject(tile));
            else
                remotes->each.append(QJsonObject{{QStringLiteral("host"), host},
                                                 {QStringLiteral("projector"), name},
                                                 {QStringLiteral("gone"), true}});
        }
    }
    m_remoteAll = false;
    m_remoteChanged.clear();
    // Nothing changed: no message is sent.
    if (m_changed.empty() && !remotes)
        return;
    // The list is emptied as it is taken, so the next batch starts fresh.
    const std::vector<ProjectorView *> changed = std::exchange(m_changed, {});
    const QByteArray json = statesJson(changed, remotes);
    for (auto &[ws, page] : m_pages) {
        if (!page->projector)
            send(*page, json);
    }
}

void LivePages::updateWatched()
{
    for (ProjectorView *view : m_projectors) {
        // A projector is watched while some page not yet retired is its own page or a start page,
        // which shows them all.
        const bool watched = std::ranges::any_of(m_pages, [view](const auto &entry) {
            const Page &page = *entry.second;
            return !page.gone && (!page.projector || page.projector == view);
        });
        // setWatched() is called only when the answer changes.
        if (m_watched[view] != watched) {
            m_watched[view] = watched;
            view->setWatched(watched);
        }
    }
}

} // namespace vx62::daemon::web
