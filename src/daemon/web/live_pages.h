// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The pages' WebSockets: live state out, clicks and holds in. A page's messages are bounded
// in size and in commands not yet answered, a page that reads nothing or stops answering pings
// is closed, and the projectors are polled only while a page shows them.

#include "daemon/web/hold.h"
#include "daemon/web/projector_view.h"
#include "daemon/web/remote_view.h"
#include "daemon/web/sessions.h"
#include "daemon/web/vocabulary.h"
#include "daemon/web/web_config.h"
#include "engine/timer.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QWebSocket;

namespace vx62::daemon::web {

class LivePages final : public QObject
{
    Q_OBJECT

public:
    // The start page's changes are gathered this long into one message: with hundreds of
    // projectors a page redraws a few times a second, not once per reading.
    static constexpr Millis BatchDelay{150};

    // `paces` is shared with the page's POSTs: a click by either moves the arrows' pace.
    LivePages(const WebLimits &limits, const std::vector<ProjectorView *> &projectors,
              std::map<ProjectorView *, PaceMemory> &paces, Scheduler &scheduler,
              QObject *parent = nullptr);
    ~LivePages() override;

    // A page from now on; `projector` nullptr: the start page, every projector. `session`
    // names the session the page came with (empty: none is needed), which ends by `expires`.
    void add(std::unique_ptr<QWebSocket> socket, ProjectorView *projector,
             const QByteArray &session = {}, std::optional<Nanos> expires = std::nullopt);
    // Closes every page of the session, telling each why.
    void endSession(const QByteArray &session, SessionEnd why);
    std::size_t size() const { return m_pages.size(); }
    // The other hosts' projectors, for the start pages; nullptr: none. It must outlive us.
    void setRemote(RemoteView *remote);
    // Pages of one session still open.
    int pagesOf(const QByteArray &session) const;

private:
    struct Page;

    void message(QWebSocket *socket, const QString &text);
    void gone(QWebSocket *socket);
    void retire(Page &page);
    void close(Page &page, SessionEnd why);
    void click(Page &page, const QString &action);
    void hold(Page &page, const QString &action);
    void send(Page &page, const QByteArray &json);
    void projectorChanged(ProjectorView *view);
    void remoteChanged(const QString &host, const QString &name);
    void sendBatch();
    void updateWatched();

    const WebLimits &m_limits;
    const std::vector<ProjectorView *> &m_projectors;
    std::map<ProjectorView *, PaceMemory> &m_paces;
    Scheduler &m_scheduler;
    std::map<QWebSocket *, std::unique_ptr<Page>> m_pages;
    std::map<ProjectorView *, bool> m_watched;
    std::vector<ProjectorView *> m_changed; // for the start pages, since the last batch
    RemoteView *m_remote = nullptr;
    std::set<std::pair<QString, QString>> m_remoteChanged; // bounded by RemoteView::MostShown
    bool m_remoteAll = false;                              // every remote one, since the last
    Timer m_batch;
};

// The close code a page is sent when its session ends; the reason is endWord()'s.
int closeCode(SessionEnd why);

// A result message to a page, or the answer to a POST: the action and its status in words.
QByteArray resultJson(const QString &action, const QString &status);

} // namespace vx62::daemon::web
