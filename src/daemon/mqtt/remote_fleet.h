// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The projectors of the other vx62d hosts on the same broker, as their own topics tell
// (`[mqtt] fleet = yes`): each one's state, keyed by the host's id and the projector's name,
// and their commands sent as MQTT commands, with the results matched by a token.
//
// What comes from the bus is hostile like anything else: ids and names are checked, a state
// is bounded in size, and so are the hosts, the projectors and the commands waiting. A command
// whose result does not come within ResultBound is answered "no answer" to its caller.

#include "daemon/mqtt/mqtt_client.h"
#include "engine/timer.h"

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <map>
#include <vector>

namespace vx62::daemon::mqtt {

struct RemoteProjector
{
    QString host;        // the daemon's id
    QString name;        // the projector's name
    QJsonObject state;   // as its state topic says; empty before the first
    bool line = false;   // its line topic says "online"
    bool online = false; // its host says "online"
};

class RemoteFleet final : public QObject
{
    Q_OBJECT

public:
    static constexpr int MostHosts = 256;
    static constexpr int MostProjectors = 4096;
    static constexpr int MostWaiting = 64;
    static constexpr qsizetype LongestState = 4096;
    static constexpr Millis ResultBound{10'000};
    using Done = std::function<void(bool ok, const QString &words)>;

    // `ownId`'s projectors are not remote; `topic` is the base topic all hosts share.
    RemoteFleet(Client &client, Scheduler &scheduler, QString topic, QString ownId);
    ~RemoteFleet() override;

    // The patterns it needs; the owner subscribes them and hands over what comes.
    QStringList patterns() const;
    // Whether the message was one of the fleet's.
    bool take(const QString &topic, const QByteArray &payload);

    // Sorted by host, then name.
    std::vector<RemoteProjector> list() const;
    // nullptr when not known; valid until the next message taken.
    const RemoteProjector *find(const QString &host, const QString &name) const;
    // Empty when not known.
    QJsonObject state(const QString &host, const QString &name) const;
    // Sends `action` to the projector; `done` always runs, later, once.
    void perform(const QString &host, const QString &name, const QString &action, Done done);

Q_SIGNALS:
    void changed(const QString &host, const QString &name);

private:
    struct Waiting
    {
        Done done;
        Nanos deadline;
    };
    void finish(const QString &token, bool ok, const QString &words);
    void expire();

    Client &m_client;
    Scheduler &m_scheduler;
    QString m_topic;
    QString m_ownId;
    std::map<std::pair<QString, QString>, RemoteProjector> m_projectors;
    std::map<QString, bool> m_hosts; // online
    std::map<QString, Waiting> m_waiting;
    quint64 m_tokens = 0;
    Timer m_expiry;
};

// A topic level back to the projector's name; empty when it is not one we write.
QString nameOfLevel(const QString &level);

} // namespace vx62::daemon::mqtt
