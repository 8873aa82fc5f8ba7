// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/mqtt/remote_web.h"

namespace vx62::daemon::mqtt {

namespace {

// Bound on each state text copied into a tile, so a long string from another host cannot grow the
// page.
constexpr qsizetype LongestWords = 64;

QString words(const QJsonObject &state, const QString &key)
{
    // A key that is missing or not a string gives an empty text.
    return state.value(key).toString().left(LongestWords);
}

} // namespace

web::RemoteTile remoteTile(const RemoteProjector &projector)
{
    web::RemoteTile tile;
    tile.host = projector.host;
    tile.name = projector.name;
    tile.power = words(projector.state, QStringLiteral("power"));
    tile.input = words(projector.state, QStringLiteral("input"));
    const QJsonValue mute = projector.state.value(QStringLiteral("picture_mute"));
    // Only a JSON boolean sets the mute text; a missing key or any other type leaves pictureMute
    // as the tile's default.
    if (mute.isBool())
        tile.pictureMute = mute.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    // The host's status is checked first: online=false with line=true reads "host offline", while
    // online=true with line=false reads "lost".
    tile.line = !projector.online ? QStringLiteral("host offline")
                : projector.line  ? QStringLiteral("connected")
                                  : QStringLiteral("lost");
    tile.online = projector.online && projector.line;
    return tile;
}

RemoteWeb::RemoteWeb(ActionLog &log) : m_log(&log) {}

void RemoteWeb::setFleet(RemoteFleet *fleet)
{
    // Dropping every connection from the old fleet stops its changed and destroyed signals from
    // reaching this view after a replacement.
    if (m_fleet)
        disconnect(m_fleet, nullptr, this, nullptr);
    m_fleet = fleet;
    if (m_fleet) {
        connect(m_fleet, &RemoteFleet::changed, this, &RemoteView::changed);
        // Gone with its face: the pages drop its tiles.
        connect(m_fleet, &QObject::destroyed, this, [this] { Q_EMIT changed({}, {}); });
    }
    // Empty host and name make pages redraw every tile; this also runs when the fleet is set to
    // nullptr.
    Q_EMIT changed({}, {});
}

std::vector<web::RemoteTile> RemoteWeb::tiles() const
{
    std::vector<web::RemoteTile> all;
    if (!m_fleet)
        return all;
    for (const RemoteProjector &p : m_fleet->list())
        all.push_back(remoteTile(p));
    return all;
}

bool RemoteWeb::tile(const QString &host, const QString &name, web::RemoteTile *tile) const
{
    const RemoteProjector *found = m_fleet ? m_fleet->find(host, name) : nullptr;
    if (!found)
        return false;
    // A null `tile` only tests whether the projector is known.
    if (tile)
        *tile = remoteTile(*found);
    return true;
}

void RemoteWeb::perform(const QString &host, const QString &name, const QString &action,
                        const QString &who, Done done)
{
    const QString projector = host + u'/' + name;
    // `log` is a QPointer copy, so no record is written if the ActionLog is gone when the result
    // comes. An ok result with no words is logged as "done".
    const auto finished = [log = m_log, projector, action, who, done](bool ok,
                                                                      const QString &words) {
        if (log)
            log->record(projector, action, who,
                        ok && words.isEmpty() ? QStringLiteral("done") : words);
        done(ok, words);
    };
    if (!m_fleet) {
        // Queued, so `done` runs later and never inside perform, as with the fleet's own perform.
        QMetaObject::invokeMethod(
            this, [finished] { finished(false, QStringLiteral("not connected to the broker")); },
            Qt::QueuedConnection);
        return;
    }
    m_fleet->perform(host, name, action, finished);
}

} // namespace vx62::daemon::mqtt
