// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/mqtt/remote_fleet.h"

#include "daemon/mqtt/mqtt_face.h"

#include <QJsonDocument>

namespace vx62::daemon::mqtt {

namespace {

// Accepts a host id of 1 to 64 characters, each an ASCII letter, digit, '.', '_' or '-'; anything
// else, such as a space or a non-ASCII letter, fails.
bool isId(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

QString nameOfLevel(const QString &level)
{
    // Turns a topic level back into a projector's name, or gives an empty string when the level is
    // empty, longer than 256, holds a control character or '[' or ']', or has a '%' not followed
    // by one of the listed upper-case codes; "%2f" and a trailing "%" are both rejected.
    if (level.isEmpty() || level.size() > 256)
        return {};
    QString name;
    for (qsizetype i = 0; i < level.size(); ++i) {
        const QChar c = level[i];
        if (c.unicode() < 0x20 || c == u'[' || c == u']')
            return {};
        if (c != u'%') {
            name += c;
            continue;
        }
        const QString code = level.mid(i + 1, 2);
        static const std::map<QString, QChar> escaped = {
            {QStringLiteral("2F"), u'/'}, {QStringLiteral("2B"), u'+'},
            {QStringLiteral("23"), u'#'}, {QStringLiteral("25"), u'%'},
            {QStringLiteral("24"), u'$'},
        };
        const auto found = escaped.find(code);
        if (found == escaped.end())
            return {};
        name += found->second;
        // Skips the two code characters just read, so "a%2Fb" yields "a/b".
        i += 2;
    }
    // Keeps only a level that is exactly what topicLevel writes for the decoded name, so each name
    // is accepted under a single spelling.
    return topicLevel(name) == level ? name : QString();
}

RemoteFleet::RemoteFleet(Client &client, Scheduler &scheduler, QString topic, QString ownId)
    : m_client(client), m_scheduler(scheduler), m_topic(std::move(topic)),
      m_ownId(std::move(ownId)), m_expiry(scheduler, Millis(1'000), [this] { expire(); })
{
}

RemoteFleet::~RemoteFleet()
{
    // Callers hear of their commands, whatever happens to us.
    auto waiting = std::move(m_waiting);
    for (auto &[token, w] : waiting)
        w.done(false, QStringLiteral("stopped"));
}

QStringList RemoteFleet::patterns() const
{
    return {m_topic + QStringLiteral("/+/status"), m_topic + QStringLiteral("/+/+/state"),
            m_topic + QStringLiteral("/+/+/line"), m_topic + QStringLiteral("/+/+/result")};
}

// Returns false only for topics outside the four patterns; true means the message was this
// fleet's, even when it is ignored.
bool RemoteFleet::take(const QString &topic, const QByteArray &payload)
{
    const QString head = m_topic + u'/';
    if (!topic.startsWith(head))
        return false;
    const QStringList levels = topic.mid(head.size()).split(u'/');
    const bool status = levels.size() == 2 && levels[1] == QStringLiteral("status");
    const bool perProjector = levels.size() == 3 && (levels[2] == QStringLiteral("state") ||
                                                     levels[2] == QStringLiteral("line") ||
                                                     levels[2] == QStringLiteral("result"));
    if (!status && !perProjector)
        return false;
    const QString host = levels[0];
    // This daemon's own topics and malformed host ids are swallowed, not tracked.
    if (host == m_ownId || !isId(host))
        return true;
    // Once MostHosts are known, a new host is ignored while the known ones keep updating.
    if (!m_hosts.count(host) && int(m_hosts.size()) >= MostHosts)
        return true;
    if (status) {
        // Any payload but "online", including the last will's "offline" or an emptied topic, marks
        // the host and all of its projectors offline.
        const bool online = payload == "online";
        m_hosts[host] = online;
        for (auto &[key, projector] : m_projectors)
            if (key.first == host && projector.online != online) {
                projector.online = online;
                Q_EMIT changed(host, projector.name);
            }
        return true;
    }
    const QString name = nameOfLevel(levels[1]);
    if (name.isEmpty())
        return true;
    const auto key = std::make_pair(host, name);
    const QString &kind = levels[2];
    if (kind == QStringLiteral("result")) {
        if (payload.size() > LongestState)
            return true;
        const QJsonObject result = QJsonDocument::fromJson(payload).object();
        const QString token = result.value(QStringLiteral("token")).toString();
        if (!token.isEmpty() && m_waiting.count(token))
            finish(token, result.value(QStringLiteral("ok")).toBool(),
                   result.value(QStringLiteral("result")).toString().left(200));
        return true;
    }
    if (kind == QStringLiteral("state")) {
        // An empty payload is the retained state being cleared, so the projector is dropped.
        if (payload.isEmpty()) {
            if (m_projectors.erase(key))
                Q_EMIT changed(host, name);
            return true;
        }
        if (payload.size() > LongestState)
            return true;
        const QJsonDocument document = QJsonDocument::fromJson(payload);
        if (!document.isObject())
            return true;
        auto found = m_projectors.find(key);
        if (found == m_projectors.end()) {
            // A host heard of first through a projector's state counts as offline until its status
            // arrives.
            if (!m_hosts.count(host))
                m_hosts[host] = false;
            if (int(m_projectors.size()) >= MostProjectors)
                return true;
            // The new entry starts with an empty state and its line down, and takes the host's
            // current online flag.
            found = m_projectors.emplace(key, RemoteProjector{host, name, {}, false, m_hosts[host]})
                        .first;
        }
        found->second.state = document.object();
        Q_EMIT changed(host, name);
        return true;
    }
    // The line.
    auto found = m_projectors.find(key);
    // Line updates for projectors not yet seen on the state topic are dropped, and one that
    // repeats the current value emits nothing.
    if (found != m_projectors.end() && found->second.line != (payload == "online")) {
        found->second.line = payload == "online";
        Q_EMIT changed(host, name);
    }
    return true;
}

std::vector<RemoteProjector> RemoteFleet::list() const
{
    std::vector<RemoteProjector> all;
    // Returns copies ordered by host, then name, as the map keeps them.
    all.reserve(m_projectors.size());
    for (const auto &[key, projector] : m_projectors)
        all.push_back(projector);
    return all;
}

const RemoteProjector *RemoteFleet::find(const QString &host, const QString &name) const
{
    const auto found = m_projectors.find({host, name});
    return found == m_projectors.end() ? nullptr : &found->second;
}

QJsonObject RemoteFleet::state(const QString &host, const QString &name) const
{
    const auto found = m_projectors.find({host, name});
    return found == m_projectors.end() ? QJsonObject() : found->second.state;
}

void RemoteFleet::perform(const QString &host, const QString &name, const QString &action,
                          Done done)
{
    // Each refusal is delivered through the event loop, so done never runs before perform has
    // returned.
    const auto later = [this, done](const QString &words) {
        QMetaObject::invokeMethod(
            this, [done, words] { done(false, words); }, Qt::QueuedConnection);
    };
    if (!m_projectors.count({host, name}))
        return later(QStringLiteral("unknown projector"));
    if (int(m_waiting.size()) >= MostWaiting)
        return later(QStringLiteral("busy: too many commands waiting"));
    if (!m_client.isConnected())
        return later(QStringLiteral("not connected to the broker"));
    // Tokens are the own id and a counter, such as "hallA-3", so answers can be matched to this
    // host's commands.
    const QString token = QStringLiteral("%1-%2").arg(m_ownId).arg(++m_tokens);
    const QJsonObject command{{QStringLiteral("action"), action}, {QStringLiteral("token"), token}};
    m_client.publish(QStringLiteral("%1/%2/%3/command").arg(m_topic, host, topicLevel(name)),
                     QJsonDocument(command).toJson(QJsonDocument::Compact), false);
    // The deadline is the scheduler's clock plus ResultBound; the one-second timer then checks it.
    m_waiting[token] = {std::move(done), m_scheduler.clockTime() + ResultBound};
    if (!m_expiry.Enabled())
        m_expiry.setEnabled(true);
}

void RemoteFleet::finish(const QString &token, bool ok, const QString &words)
{
    const auto found = m_waiting.find(token);
    if (found == m_waiting.end())
        return;
    // Removing the entry before calling done lets the callback call perform or finish again
    // without meeting this token.
    const Done done = std::move(found->second.done);
    m_waiting.erase(found);
    // The expiry timer runs only while some command waits.
    if (m_waiting.empty())
        m_expiry.setEnabled(false);
    done(ok, words);
}

void RemoteFleet::expire()
{
    const Nanos now = m_scheduler.clockTime();
    // Tokens are collected first because finish erases from m_waiting, which would break the loop
    // over it.
    QStringList late;
    for (const auto &[token, waiting] : m_waiting)
        if (waiting.deadline <= now)
            late << token;
    for (const QString &token : late)
        finish(token, false, QStringLiteral("no answer from the host"));
}

} // namespace vx62::daemon::mqtt
