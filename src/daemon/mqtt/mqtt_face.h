// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once
// The daemon on an MQTT broker: its projectors' state out, their commands in, and Home
// Assistant's discovery, so that each projector shows up there as one device.
//
// Topics, under BASE = TOPIC/ID:
//   BASE/status               "online", retained; the last will says "offline"
//   BASE/P/state              the projector's state as one JSON object, retained
//   BASE/P/line               "online" while its line is up, else "offline", retained
//   BASE/P/command            an action name (or {"action": ..., "token": ...}) to perform
//   BASE/P/result             each command's outcome, as JSON, not retained
// where P is the projector's name with "/", "+", "#" and "%" written as %2F, %2B, %23, %25.
//
// One JSON state topic rather than a topic per value: one retained message per projector,
// every value of one reading in one update (a subscriber never sees a new power with an old
// input), and Home Assistant's discovery reads each entity's value out of it with a template.
//
// Every command payload is hostile: bounded, and only known action names are performed, each
// through the projector's queue like any other face's; a few may wait per projector, the rest
// are answered "busy" and not performed.

#include "daemon/config.h"
#include "daemon/core/projector_state.h"
#include "daemon/mqtt/mqtt_client.h"
#include "daemon/mqtt/remote_fleet.h"
#include "engine/timer.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <set>

namespace vx62::daemon {
class Daemon;
class GroupActions;
class Projector;
} // namespace vx62::daemon

namespace vx62::daemon::mqtt {

// A projector's name as one topic level.
QString topicLevel(const QString &name);
// The state as published on BASE/P/state.
QJsonObject stateJson(const StateValues &values);

class Face final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype LongestCommand = 256;
    static constexpr int WaitingPerProjector = 8;
    // Home Assistant says "online" when it starts; a burst of those is answered once.
    static constexpr Millis RediscoverDelay{1'000};
    static constexpr Millis RediscoverGap{10'000};

    Face(const MqttConfig &config, Daemon &daemon, GroupActions &actions, Scheduler &scheduler,
         Client::Log log, QString version);
    ~Face() override;

    void start();
    // Says "offline" and leaves.
    void stop();
    // The daemon's projectors changed (a reload): those gone have their retained topics
    // emptied, the others are published anew.
    void apply();

    bool connected() const { return m_client.isConnected(); }
    const Client &client() const { return m_client; }
    QString base() const { return m_base; }
    const MqttConfig &config() const { return m_config; }
    // The other hosts' projectors, with `fleet = yes`; otherwise none.
    RemoteFleet *fleet() const { return m_fleet.get(); }

Q_SIGNALS:
    void connectedChanged(bool connected);

private:
    struct Bound
    {
        QPointer<Projector> projector;
        QString level;
        std::unique_ptr<QObject> context; // its connections
        bool flushQueued = false;
        int rounds = 0;
        QByteArray state;
        QByteArray line;
        int waiting = 0;
        std::set<QString> discovery; // the config topics published
        std::size_t lamps = 1;
    };

    void bind(Projector &projector);
    void forget(Bound &bound);
    void changed(const QString &name);
    void flush(const QString &name, bool force);
    void publishAll();
    void publishDiscovery(Bound &bound);
    void publishDaemonDevice();
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void command(Bound &bound, const QString &name, const QByteArray &payload);
    void result(const QString &level, const QString &action, const QString &token,
                const QString &words, bool ok);
    void rediscoverSoon();

    MqttConfig m_config;
    Daemon &m_daemon;
    GroupActions &m_actions;
    Scheduler &m_scheduler;
    QString m_version;
    QString m_base;
    Client m_client;
    std::map<QString, Bound> m_bound; // by projector name
    std::set<QString> m_toEmpty;      // retained topics of projectors gone, while away
    std::unique_ptr<RemoteFleet> m_fleet;
    Timer m_rediscover;
    Nanos m_lastDiscovery{-RediscoverGap};
};

} // namespace vx62::daemon::mqtt
