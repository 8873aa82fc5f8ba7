// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/mqtt/mqtt_face.h"

#include "daemon/core/watcher.h"
#include "daemon/daemon.h"
#include "daemon/fleet/group_action.h"
#include "engine/actions.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace vx62::daemon::mqtt {

namespace {

// These are the payloads of the daemon's status topic and each projector's line topic. The same
// values serve as Home Assistant's on and off, and as its availability payloads.
const QString Online = QStringLiteral("online");
const QString Offline = QStringLiteral("offline");

// What the command topic takes beside vx62's own action names: an input is two codes, the
// picture mute is the panel's NO SHOW.
struct Alias
{
    const char *name;
    std::vector<const char *> actions;
};
const std::vector<Alias> &aliases()
{
    // The list is built on first use and kept for the life of the process.
    static const std::vector<Alias> all = {
        {"input-rgb", {"input-mode-set-pc", "pc-source-rgb"}},
        {"input-scart", {"input-mode-set-pc", "pc-source-scart"}},
        {"input-component", {"input-mode-set-pc", "pc-source-component"}},
        {"input-video", {"input-mode-set-video", "video-source-video"}},
        {"picture-mute-on", {"no-show-on"}},
        {"picture-mute-off", {"no-show-off"}},
    };
    return all;
}

// The actions a command stands for; none when it is not one we know.
QStringList actionsOf(const QString &command)
{
    // Aliases are checked before group actions. An alias can stand for several steps, run in
    // order: "input-video", for example, becomes input-mode-set-video and then video-source-video.
    for (const Alias &alias : aliases())
        if (command == QLatin1StringView(alias.name)) {
            QStringList list;
            for (const char *action : alias.actions)
                list << QString::fromLatin1(action);
            return list;
        }
    // A known group action passes through as a single step.
    if (GroupActions::isGroupAction(command))
        return {command};
    return {};
}

// Both tables are indexed like values.faults. The names become JSON keys under "errors" and parts
// of the entity ids; the titles are only shown.
const char *const FaultNames[FaultKinds] = {"fan",   "lamp",   "temperature",
                                            "cover", "filter", "other"};
const char *const FaultTitles[FaultKinds] = {"Fan",   "Lamp",   "Temperature",
                                             "Cover", "Filter", "Other"};

// Unknown yields an empty string, which orNull publishes as JSON null.
QString powerName(Power power)
{
    switch (power) {
    case Power::Off:
        return QStringLiteral("off");
    case Power::On:
        return QStringLiteral("on");
    case Power::Warming:
        return QStringLiteral("warming");
    case Power::Cooling:
        return QStringLiteral("cooling");
    case Power::Failure:
        return QStringLiteral("failure");
    case Power::Unknown:
        break;
    }
    return {};
}

QString inputName(Input input)
{
    switch (input) {
    case Input::Rgb:
        return QStringLiteral("rgb");
    case Input::Scart:
        return QStringLiteral("scart");
    case Input::Component:
        return QStringLiteral("component");
    case Input::Video:
        return QStringLiteral("video");
    case Input::Unknown:
        break;
    }
    return {};
}

// Unlike power and input, an unknown line is published as the string "unknown", not null.
QString lineName(Line line)
{
    switch (line) {
    case Line::Up:
        return QStringLiteral("up");
    case Line::Silent:
        return QStringLiteral("silent");
    case Line::Lost:
        return QStringLiteral("lost");
    case Line::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue orNull(std::optional<bool> value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Letters, digits, "_" and "-" only, as Home Assistant's ids take; a name that needed changing
// gets a part of its hash, so that two such names stay apart.
QString slug(const QString &text)
{
    // For example, "Hall 1" becomes "Hall_1_" followed by eight hex digits of its SHA-1, while
    // "Hall_1" stays as it is. The two therefore keep distinct ids.
    QString out;
    bool changed = false;
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        out += plain ? c : u'_';
        changed = changed || !plain;
    }
    if (changed)
        out +=
            u'_' +
            QString::fromLatin1(
                QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    return out;
}

QByteArray compact(const QJsonObject &object)
{
    // The compact form lets flush() compare a new state with the last one sent, byte for byte.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A switch, a binary sensor or a select reads "None" as unknown.
QString tristate(const QString &value)
{
    // value_json.X names a key of the state object; null maps to 'None', and anything else is
    // judged by its truth.
    return QStringLiteral("{{ 'None' if value_json.%1 is none else ('ON' if value_json.%1 else "
                          "'OFF') }}")
        .arg(value);
}

} // namespace

// Escapes the characters that carry meaning in a topic level: '/' separates levels, '+' and '#'
// are wildcards, and '%' is escaped itself so that no two names collide. For example, "a/b"
// becomes "a%2Fb" and "50%" becomes "50%25".
QString topicLevel(const QString &name)
{
    QString level;
    for (const QChar c : name) {
        if (c == u'/' || c == u'+' || c == u'#' || c == u'%')
            level += QStringLiteral("%%1").arg(int(c.unicode()), 2, 16, QChar(u'0')).toUpper();
        else
            level += c;
    }
    // Topics that begin with '$' are kept apart by brokers, so a leading '$' is written as %24.
    if (level.startsWith(u'$'))
        level = QStringLiteral("%24") + level.mid(1);
    return level;
}

QJsonObject stateJson(const StateValues &values)
{
    QJsonObject state;
    state[QStringLiteral("power")] = orNull(powerName(values.power));
    state[QStringLiteral("input")] = orNull(inputName(values.input));
    state[QStringLiteral("picture_mute")] = orNull(values.pictureMute);
    state[QStringLiteral("sound_mute")] = orNull(values.soundMute);
    QJsonArray lamps;
    // The single lamp-hours reading is repeated once per lit-lamp entry, and at least once. For
    // example, two entries and 1200 h give [1200,1200]; an unknown reading gives [].
    if (values.lampHours)
        for (std::size_t i = 0; i < std::max<std::size_t>(values.lampsLit.size(), 1); ++i)
            lamps.append(*values.lampHours);
    state[QStringLiteral("lamp_hours")] = lamps;
    QJsonArray temperatures;
    if (values.temperatures)
        for (double t : *values.temperatures)
            temperatures.append(t);
    state[QStringLiteral("temperatures")] = temperatures;
    QJsonObject errors;
    // Every fault kind is always present as a key, null when its reading is unknown.
    for (std::size_t i = 0; i < FaultKinds; ++i)
        errors[QLatin1StringView(FaultNames[i])] =
            values.faults[i] ? QJsonValue(*values.faults[i]) : QJsonValue(QJsonValue::Null);
    state[QStringLiteral("errors")] = errors;
    state[QStringLiteral("line")] = lineName(values.line);
    return state;
}

// The base topic is "<topic>/<id>". The broker is told to publish "offline" on <base>/status,
// retained, if the connection drops without a DISCONNECT.
Face::Face(const MqttConfig &config, Daemon &daemon, GroupActions &actions, Scheduler &scheduler,
           Client::Log log, QString version)
    : m_config(config), m_daemon(daemon), m_actions(actions), m_scheduler(scheduler),
      m_version(std::move(version)), m_base(config.topic + u'/' + config.id),
      m_client(Settings{config.host, config.port, config.tls, config.ca, config.username,
                        config.password, QStringLiteral("vx62d-%1").arg(config.id),
                        m_base + QStringLiteral("/status"), Offline.toUtf8()},
               scheduler, std::move(log)),
      m_rediscover(scheduler, RediscoverDelay, [this] {
          // The timer disables itself on each tick, so every rediscoverSoon() yields a single
          // republish. The time of that republish is what RediscoverGap is measured from.
          m_rediscover.setEnabled(false);
          m_lastDiscovery = m_scheduler.clockTime();
          publishDaemonDevice();
          for (auto &[name, bound] : m_bound)
              publishDiscovery(bound);
      })
{
    // Subscriptions made before start() are kept by the Client and sent on connect. Since
    // topicLevel escapes '/', each projector is exactly one level, and '+' matches it.
    m_client.subscribe(m_base + QStringLiteral("/+/command"));
    // Home Assistant publishes on <discovery>/status when it starts, which is the cue to send
    // discovery again.
    if (!m_config.discovery.isEmpty())
        m_client.subscribe(m_config.discovery + QStringLiteral("/status"));
    if (m_config.fleet) {
        m_fleet = std::make_unique<RemoteFleet>(m_client, scheduler, m_config.topic, m_config.id);
        for (const QString &pattern : m_fleet->patterns())
            m_client.subscribe(pattern);
    }
    connect(&m_client, &Client::message, this, &Face::onMessage);
    // The Client queues nothing while away, so on each connection everything is published afresh
    // before the signal passes on.
    connect(&m_client, &Client::connectedChanged, this, [this](bool connected) {
        if (connected)
            publishAll();
        Q_EMIT connectedChanged(connected);
    });
    apply();
}

Face::~Face() = default;

void Face::start()
{
    m_client.start();
}

void Face::stop()
{
    m_client.stop(m_base + QStringLiteral("/status"), Offline.toUtf8());
}

void Face::apply()
{
    std::set<QString> running;
    // Projectors are matched by name. An entry whose Projector object differs has been replaced,
    // and is bound again to the new one.
    for (const auto &projector : m_daemon.projectors()) {
        running.insert(projector->config().name);
        const auto found = m_bound.find(projector->config().name);
        if (found == m_bound.end() || found->second.projector != projector.get()) {
            // Erasing destroys the entry's context object, which cuts its signal connections to
            // the old projector.
            if (found != m_bound.end())
                m_bound.erase(found);
            bind(*projector);
        }
    }
    for (auto it = m_bound.begin(); it != m_bound.end();) {
        if (running.count(it->first)) {
            ++it;
            continue;
        }
        // A projector that is gone has its retained topics emptied before its entry is dropped.
        forget(it->second);
        it = m_bound.erase(it);
    }
}

void Face::bind(Projector &projector)
{
    const QString name = projector.config().name;
    // Each entry's own context object is the receiver of its connections, so they end when the
    // entry is erased. The rounds snapshot means only rounds finished after binding count as new.
    Bound &bound = m_bound[name];
    bound.projector = &projector;
    bound.level = topicLevel(name);
    bound.context = std::make_unique<QObject>();
    bound.rounds = projector.watcher().rounds();
    connect(&projector.state(), &ProjectorState::changed, bound.context.get(),
            [this, name] { changed(name); });
    connect(&projector, &Projector::exchanged, bound.context.get(),
            [this, name] { changed(name); });
    // While away nothing is published here; publishAll() sends it all on connect.
    if (m_client.isConnected()) {
        publishDiscovery(bound);
        flush(name, true);
    }
}

void Face::forget(Bound &bound)
{
    // An empty retained payload makes the broker drop the retained message. For the discovery
    // config topics, that also removes the entities from Home Assistant.
    std::set<QString> topics = bound.discovery;
    topics.insert(m_base + u'/' + bound.level + QStringLiteral("/state"));
    topics.insert(m_base + u'/' + bound.level + QStringLiteral("/line"));
    for (const QString &topic : topics) {
        if (m_client.isConnected())
            m_client.publish(topic, {}, true);
        else
            m_toEmpty.insert(topic);
    }
}

// Several changes of one reading make one message, sent once the loop is back.
void Face::changed(const QString &name)
{
    auto found = m_bound.find(name);
    if (found == m_bound.end() || found->second.flushQueued)
        return;
    found->second.flushQueued = true;
    // The queued call is bound to the entry's context, so it is dropped if the entry is erased
    // first.
    QMetaObject::invokeMethod(
        found->second.context.get(), [this, name] { flush(name, false); }, Qt::QueuedConnection);
}

void Face::flush(const QString &name, bool force)
{
    auto found = m_bound.find(name);
    if (found == m_bound.end())
        return;
    Bound &bound = found->second;
    // The flag is cleared before the early returns, so a later change can always queue a new
    // flush.
    bound.flushQueued = false;
    if (!bound.projector || !m_client.isConnected())
        return;
    const StateValues &values = bound.projector->state().values();
    const Watcher &watcher = bound.projector->watcher();
    // Each round of the watcher's reads ends in a message, changed or not, so that a
    // subscriber sees the projector watched.
    const bool roundDone = watcher.rounds() != bound.rounds && !watcher.reading();
    if (roundDone)
        bound.rounds = watcher.rounds();
    const QByteArray state = compact(stateJson(values));
    const QString prefix = m_base + u'/' + bound.level;
    if (force || roundDone || state != bound.state) {
        bound.state = state;
        m_client.publish(prefix + QStringLiteral("/state"), state, true);
    }
    // Anything other than Up, Unknown included, publishes as offline.
    const QByteArray line = (values.line == Line::Up ? Online : Offline).toUtf8();
    if (force || line != bound.line) {
        bound.line = line;
        m_client.publish(prefix + QStringLiteral("/line"), line, true);
    }
    // The lamp count only grows: once an extra lamp is seen, its sensor is announced and stays
    // announced.
    if (values.lampsLit.size() > bound.lamps) {
        bound.lamps = values.lampsLit.size();
        publishDiscovery(bound);
    }
}

void Face::publishAll()
{
    // The order is status, then deletions, then discovery, then states, so Home Assistant knows
    // each entity before its state arrives.
    m_client.publish(m_base + QStringLiteral("/status"), Online.toUtf8(), true);
    for (const QString &topic : m_toEmpty)
        m_client.publish(topic, {}, true);
    m_toEmpty.clear();
    m_lastDiscovery = m_scheduler.clockTime();
    publishDaemonDevice();
    for (auto &[name, bound] : m_bound) {
        publishDiscovery(bound);
        flush(name, true);
    }
}

void Face::publishDaemonDevice()
{
    // With no discovery prefix configured, nothing is announced.
    if (m_config.discovery.isEmpty() || !m_client.isConnected())
        return;
    const QString node = QStringLiteral("vx62d_%1").arg(slug(m_config.id));
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("vx62d %1").arg(m_config.id)},
        {QStringLiteral("manufacturer"), QStringLiteral("vx62-control")},
        {QStringLiteral("model"), QStringLiteral("vx62d")},
        {QStringLiteral("sw_version"), m_version},
    };
    QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Daemon")},
        {QStringLiteral("unique_id"), node + QStringLiteral("_status")},
        {QStringLiteral("device_class"), QStringLiteral("connectivity")},
        {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
        {QStringLiteral("state_topic"), m_base + QStringLiteral("/status")},
        {QStringLiteral("payload_on"), Online},
        {QStringLiteral("payload_off"), Offline},
        {QStringLiteral("device"), device},
        {QStringLiteral("origin"), QJsonObject{{QStringLiteral("name"), QStringLiteral("vx62d")},
                                               {QStringLiteral("sw_version"), m_version}}},
    };
    // The topic has the form "<discovery>/binary_sensor/vx62d_<slug of id>/status/config".
    m_client.publish(
        QStringLiteral("%1/binary_sensor/%2/status/config").arg(m_config.discovery, node),
        compact(config), true);
}

void Face::publishDiscovery(Bound &bound)
{
    if (m_config.discovery.isEmpty() || !m_client.isConnected() || !bound.projector)
        return;
    const pjlink::Identity &identity = bound.projector->config().identity;
    const QString name = bound.projector->config().name;
    // The projector's node id is the daemon's node plus the slug of its name; via_device links the
    // projector's device to the daemon's.
    const QString daemonNode = QStringLiteral("vx62d_%1").arg(slug(m_config.id));
    const QString node = QStringLiteral("%1_%2").arg(daemonNode, slug(name));
    const QString prefix = m_base + u'/' + bound.level;
    const QString stateTopic = prefix + QStringLiteral("/state");
    const QString commandTopic = prefix + QStringLiteral("/command");
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QString::fromUtf8(identity.name)},
        {QStringLiteral("manufacturer"), QString::fromUtf8(identity.maker)},
        {QStringLiteral("model"), QString::fromUtf8(identity.model)},
        {QStringLiteral("via_device"), daemonNode},
    };
    const QJsonObject origin{{QStringLiteral("name"), QStringLiteral("vx62d")},
                             {QStringLiteral("sw_version"), m_version}};
    const QJsonArray both{
        QJsonObject{{QStringLiteral("topic"), m_base + QStringLiteral("/status")}},
        QJsonObject{{QStringLiteral("topic"), prefix + QStringLiteral("/line")}}};
    // Each config topic sent is recorded in bound.discovery so that forget() can empty it later.
    const auto publish = [&](const QString &component, const QString &object, const QString &title,
                             QJsonObject config, bool lineMatters = true) {
        config[QStringLiteral("name")] = title;
        config[QStringLiteral("unique_id")] = node + u'_' + object;
        config[QStringLiteral("device")] = device;
        config[QStringLiteral("origin")] = origin;
        // With availability mode "all", an entity is available only while both the daemon status
        // and this projector's line read online.
        if (lineMatters) {
            config[QStringLiteral("availability")] = both;
            config[QStringLiteral("availability_mode")] = QStringLiteral("all");
        } else {
            config[QStringLiteral("availability_topic")] = m_base + QStringLiteral("/status");
        }
        const QString topic =
            QStringLiteral("%1/%2/%3/%4/config").arg(m_config.discovery, component, node, object);
        bound.discovery.insert(topic);
        m_client.publish(topic, compact(config), true);
    };
    const auto onOff = [&](const QString &value, const QString &on, const QString &off) {
        return QJsonObject{
            {QStringLiteral("state_topic"), stateTopic},
            {QStringLiteral("value_template"), tristate(value)},
            {QStringLiteral("state_on"), QStringLiteral("ON")},
            {QStringLiteral("state_off"), QStringLiteral("OFF")},
            {QStringLiteral("command_topic"), commandTopic},
            {QStringLiteral("payload_on"), on},
            {QStringLiteral("payload_off"), off},
        };
    };

    QJsonObject power =
        onOff(QStringLiteral("power"), QStringLiteral("power-on"), QStringLiteral("power-off"));
    // Warming up is on its way to on, cooling down on its way to off.
    power[QStringLiteral("value_template")] = QStringLiteral(
        "{{ 'ON' if value_json.power in ['on', 'warming'] else ('OFF' if value_json.power in "
        "['off', 'cooling'] else 'None') }}");
    power[QStringLiteral("icon")] = QStringLiteral("mdi:projector");
    publish(QStringLiteral("switch"), QStringLiteral("power"), QStringLiteral("Power"), power);
    publish(QStringLiteral("switch"), QStringLiteral("picture_mute"),
            QStringLiteral("Picture mute"),
            onOff(QStringLiteral("picture_mute"), QStringLiteral("picture-mute-on"),
                  QStringLiteral("picture-mute-off")));
    publish(QStringLiteral("switch"), QStringLiteral("sound_mute"), QStringLiteral("Sound mute"),
            onOff(QStringLiteral("sound_mute"), QStringLiteral("sound-mute-on"),
                  QStringLiteral("sound-mute-off")));
    // The command template turns an option into an alias, so picking "scart" sends "input-scart".
    publish(QStringLiteral("select"), QStringLiteral("input"), QStringLiteral("Input"),
            QJsonObject{
                {QStringLiteral("state_topic"), stateTopic},
                {QStringLiteral("value_template"),
                 QStringLiteral("{{ value_json.input if value_json.input else 'None' }}")},
                {QStringLiteral("command_topic"), commandTopic},
                {QStringLiteral("command_template"), QStringLiteral("input-{{ value }}")},
                {QStringLiteral("options"),
                 QJsonArray{QStringLiteral("rgb"), QStringLiteral("scart"),
                            QStringLiteral("component"), QStringLiteral("video")}},
            });
    // One sensor per lamp seen. The template yields 'None' when the state holds fewer readings
    // than that.
    for (std::size_t i = 0; i < bound.lamps; ++i)
        publish(QStringLiteral("sensor"), QStringLiteral("lamp%1_hours").arg(i + 1),
                QStringLiteral("Lamp %1 hours").arg(i + 1),
                QJsonObject{
                    {QStringLiteral("state_topic"), stateTopic},
                    {QStringLiteral("value_template"),
                     QStringLiteral("{{ value_json.lamp_hours[%1] if value_json.lamp_hours | "
                                    "length > %1 else 'None' }}")
                         .arg(i)},
                    {QStringLiteral("unit_of_measurement"), QStringLiteral("h")},
                    {QStringLiteral("device_class"), QStringLiteral("duration")},
                    {QStringLiteral("state_class"), QStringLiteral("total_increasing")},
                });
    // Two temperature sensors are always announced, and read 'None' when fewer readings arrive.
    for (int i = 0; i < 2; ++i)
        publish(QStringLiteral("sensor"), QStringLiteral("temperature%1").arg(i + 1),
                QStringLiteral("Temperature %1").arg(i + 1),
                QJsonObject{
                    {QStringLiteral("state_topic"), stateTopic},
                    {QStringLiteral("value_template"),
                     QStringLiteral("{{ value_json.temperatures[%1] if value_json.temperatures "
                                    "| length > %1 else 'None' }}")
                         .arg(i)},
                    {QStringLiteral("unit_of_measurement"), QStringLiteral("°C")},
                    {QStringLiteral("device_class"), QStringLiteral("temperature")},
                    {QStringLiteral("state_class"), QStringLiteral("measurement")},
                });
    // An error sensor is on while its count is above 0 and unknown while the count is null.
    for (std::size_t i = 0; i < FaultKinds; ++i) {
        const QString kind = QLatin1StringView(FaultNames[i]);
        publish(QStringLiteral("binary_sensor"), kind + QStringLiteral("_error"),
                QStringLiteral("%1 error").arg(QLatin1StringView(FaultTitles[i])),
                QJsonObject{
                    {QStringLiteral("state_topic"), stateTopic},
                    {QStringLiteral("value_template"),
                     QStringLiteral("{{ 'None' if value_json.errors.%1 is none else ('ON' if "
                                    "value_json.errors.%1 > 0 else 'OFF') }}")
                         .arg(kind)},
                    {QStringLiteral("device_class"), QStringLiteral("problem")},
                });
    }
    // Available while the daemon is: a line that is down is what it has to show.
    publish(QStringLiteral("binary_sensor"), QStringLiteral("line"), QStringLiteral("Line"),
            QJsonObject{
                {QStringLiteral("state_topic"), prefix + QStringLiteral("/line")},
                {QStringLiteral("payload_on"), Online},
                {QStringLiteral("payload_off"), Offline},
                {QStringLiteral("device_class"), QStringLiteral("connectivity")},
                {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
            },
            false);
}

void Face::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    // Only an "online" payload triggers rediscovery; any other payload on this topic is ignored.
    if (!m_config.discovery.isEmpty() && topic == m_config.discovery + QStringLiteral("/status")) {
        if (payload == Online.toUtf8())
            rediscoverSoon();
        return;
    }
    const QString head = m_base + u'/';
    const QString tail = QStringLiteral("/command");
    // Topics outside <base>/…/command belong to the remote fleet, if there is one, and are dropped
    // otherwise.
    if (!topic.startsWith(head) || !topic.endsWith(tail)) {
        if (m_fleet)
            m_fleet->take(topic, payload);
        return;
    }
    // A command left retained on the broker would run again at every connection.
    if (retained)
        return;
    // The level is taken in its escaped form. For example, with base "v/h", the topic
    // "v/h/a%2Fb/command" gives "a%2Fb", which is compared with bound.level. A level with no match
    // is ignored.
    const QString level = topic.mid(head.size(), topic.size() - head.size() - tail.size());
    for (auto &[name, bound] : m_bound)
        if (bound.level == level) {
            command(bound, name, payload);
            return;
        }
}

void Face::rediscoverSoon()
{
    // While a republish is pending, more "online" messages change nothing.
    if (m_rediscover.Enabled())
        return;
    const Nanos now = m_scheduler.clockTime();
    const Nanos allowed = m_lastDiscovery + RediscoverGap;
    // The wait is at least RediscoverDelay, and is longer while RediscoverGap has not passed since
    // the last discovery.
    const Millis wait = std::max<Millis>(
        RediscoverDelay,
        std::chrono::duration_cast<Millis>(allowed > now ? allowed - now : Nanos(0)));
    m_rediscover.setInterval(int(wait.count()));
    m_rediscover.setEnabled(true);
}

void Face::command(Bound &bound, const QString &name, const QByteArray &payload)
{
    // The length is checked before any parsing, and the result echoes no action.
    if (payload.size() > LongestCommand) {
        result(bound.level, {}, {},
               QStringLiteral("a command longer than %1 bytes").arg(LongestCommand), false);
        return;
    }
    QString action;
    QString token;
    const QByteArray text = payload.trimmed();
    // The JSON form is {"action":…, "token":…}. The token, cut to 64 characters, is echoed in the
    // result so the sender can match it. JSON that does not parse yields an empty action, which is
    // then reported as unknown.
    if (text.startsWith('{')) {
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        action = object.value(QStringLiteral("action")).toString();
        token = object.value(QStringLiteral("token")).toString().left(64);
    } else {
        action = QString::fromUtf8(text);
    }
    const QStringList actions = actionsOf(action);
    if (actions.isEmpty()) {
        result(bound.level, action.left(64), token, QStringLiteral("unknown action"), false);
        return;
    }
    // At most WaitingPerProjector commands may be in flight for one projector; beyond that,
    // commands are refused at once.
    if (bound.waiting >= WaitingPerProjector) {
        result(bound.level, action, token, QStringLiteral("busy: too many commands waiting"),
               false);
        return;
    }
    ++bound.waiting;
    // The steps one after the other, each through the queue and logged; the first that
    // fails ends it.
    struct Steps
    {
        QStringList left;
    };
    auto steps = std::make_shared<Steps>(Steps{actions});
    QPointer<Face> self(this);
    const QString level = bound.level;
    // Each step's callback holds the function that makes the next one; the function holds
    // itself only weakly.
    auto next = std::make_shared<std::function<void()>>();
    // The function refers to itself only weakly. Each pending run's callback holds it strongly,
    // which keeps the chain alive until its last step reports.
    std::weak_ptr<std::function<void()>> weak = next;
    *next = [self, steps, weak, name, level, action, token]() {
        const auto next = weak.lock();
        if (!self || !next)
            return;
        // The list is never empty here: it starts non-empty, and the chain only continues while
        // steps remain.
        const QString step = steps->left.takeFirst();
        self->m_actions.run({name}, step, QStringLiteral("MQTT"),
                            [self, steps, next, name, level, action,
                             token](const std::vector<ProjectorOutcome> &outcomes) {
                                if (!self)
                                    return;
                                // run() is given only this projector's name, and only the first
                                // outcome is read.
                                const ProjectorOutcome &outcome = outcomes.front();
                                const bool ok = outcome.kind == ProjectorOutcome::Kind::Done;
                                if (ok && !steps->left.isEmpty()) {
                                    (*next)();
                                    return;
                                }
                                // The count is lowered only if the entry is still bound under the
                                // same level, and never below zero. The result is published either
                                // way.
                                const auto found = self->m_bound.find(name);
                                if (found != self->m_bound.end() && found->second.level == level &&
                                    found->second.waiting > 0)
                                    --found->second.waiting;
                                self->result(level, action, token, outcome.words, ok);
                            });
    };
    (*next)();
}

void Face::result(const QString &level, const QString &action, const QString &token,
                  const QString &words, bool ok)
{
    QJsonObject object{{QStringLiteral("action"), action},
                       {QStringLiteral("result"), words},
                       {QStringLiteral("ok"), ok}};
    if (!token.isEmpty())
        object[QStringLiteral("token")] = token;
    // Results are sent to <base>/<level>/result without retain, so a later subscriber never
    // receives an old result.
    m_client.publish(m_base + u'/' + level + QStringLiteral("/result"), compact(object), false);
}

} // namespace vx62::daemon::mqtt
