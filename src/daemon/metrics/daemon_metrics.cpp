// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/metrics/daemon_metrics.h"

#include "daemon/core/projector_state.h"
#include "daemon/daemon.h"
#include "daemon/metrics/exposition.h"
#include "daemon/metrics/process.h"

namespace vx62::daemon::metrics {

namespace {

// Each projector gets one sample per entry, 1 only for its current power and 0 for the rest.
struct PowerName
{
    Power power;
    const char *name;
};
constexpr PowerName Powers[] = {
    {Power::Off, "off"},         {Power::On, "on"},           {Power::Warming, "warming"},
    {Power::Cooling, "cooling"}, {Power::Failure, "failure"}, {Power::Unknown, "unknown"},
};

// The names here become the "kind" label of vx62_error.
struct FaultName
{
    Fault fault;
    const char *name;
};
constexpr FaultName Faults[] = {
    {Fault::Fan, "fan"},     {Fault::Lamp, "lamp"},     {Fault::Temperature, "temperature"},
    {Fault::Cover, "cover"}, {Fault::Filter, "filter"}, {Fault::Other, "other"},
};

} // namespace

// Every family is declared once and then followed by one sample per projector, labelled by its
// configured name, so samples always sit under their own family.
QByteArray render(const Daemon &daemon, const Extras &extras)
{
    Exposition out;
    const auto &projectors = daemon.projectors();
    out.family("vx62_line_up", "gauge",
               "Whether the projector's serial line is open and the projector answers (1).");
    for (const auto &p : projectors)
        out.sample("vx62_line_up", {{"projector", p->config().name}},
                   p->state().values().line == Line::Up ? 1 : 0);
    out.family("vx62_power_state", "gauge", "The projector's power state: 1 for the current one.");
    for (const auto &p : projectors)
        for (const PowerName &power : Powers)
            out.sample("vx62_power_state",
                       {{"projector", p->config().name}, {"state", QLatin1String(power.name)}},
                       p->state().values().power == power.power ? 1 : 0);
    out.family("vx62_lamp_use_seconds", "gauge",
               "The lamp's time in use as the projector counts it (whole hours), in seconds.");
    for (const auto &p : projectors) {
        const StateValues &v = p->state().values();
        // A projector whose lamp hours are unknown gives no sample rather than 0.
        if (!v.lampHours)
            continue;
        // At least one lamp even when lampsLit is empty, and every lamp gets the same hours: two
        // entries at 1500 h give lamps 1 and 2 each at 5,400,000 s.
        const std::size_t lamps = std::max<std::size_t>(1, v.lampsLit.size());
        for (std::size_t lamp = 1; lamp <= lamps; ++lamp)
            out.sample("vx62_lamp_use_seconds",
                       {{"projector", p->config().name}, {"lamp", QString::number(lamp)}},
                       *v.lampHours * 3600.0);
    }
    out.family("vx62_lamp_warning_seconds", "gauge",
               "Lamp time in use at which the lamp is due (lamp-hours-warning), in seconds.");
    for (const auto &p : projectors)
        out.sample("vx62_lamp_warning_seconds", {{"projector", p->config().name}},
                   p->config().lampHoursWarning * 3600.0);
    out.family("vx62_temperature_celsius", "gauge", "The projector's temperature sensors.");
    for (const auto &p : projectors) {
        const StateValues &v = p->state().values();
        if (!v.temperatures)
            continue;
        // Sensors are labelled from 1, so index 0 becomes sensor "1".
        for (std::size_t sensor = 0; sensor < v.temperatures->size(); ++sensor)
            out.sample("vx62_temperature_celsius",
                       {{"projector", p->config().name}, {"sensor", QString::number(sensor + 1)}},
                       (*v.temperatures)[sensor]);
    }
    out.family("vx62_error", "gauge",
               "The projector's error state per kind: 0 none, 1 warning, 2 error.");
    for (const auto &p : projectors)
        for (const FaultName &fault : Faults)
            if (const std::optional<int> level = p->state().values().fault(fault.fault))
                out.sample("vx62_error",
                           {{"projector", p->config().name}, {"kind", QLatin1String(fault.name)}},
                           *level);
    out.family("vx62_exchanges_total", "counter",
               "Commands that went out on the line, by how their reply came.");
    // The index into Results is the index into counters().exchanges, so the two must stay in the
    // same order.
    static constexpr const char *Results[] = {"ok", "refused", "no reply", "garbled"};
    for (const auto &p : projectors)
        for (std::size_t r = 0; r < std::size(Results); ++r)
            out.sample("vx62_exchanges_total",
                       {{"projector", p->config().name}, {"result", QLatin1String(Results[r])}},
                       double(p->counters().exchanges[r]));
    out.family("vx62_exchange_seconds", "histogram",
               "Time from a command's turn on the line to its result, in seconds.");
    for (const auto &p : projectors)
        out.histogram("vx62_exchange_seconds", {{"projector", p->config().name}},
                      ProjectorCounters::Bounds, p->counters().buckets, p->counters().seconds);
    out.family("vx62_pjlink_connections", "gauge", "PJLink connections open now.");
    for (const auto &p : projectors)
        out.sample("vx62_pjlink_connections", {{"projector", p->config().name}}, p->clients());
    out.family("vx62_pjlink_refused_total", "counter",
               "PJLink connections and commands refused, by reason.");
    for (const auto &p : projectors)
        for (const auto &[reason, count] : p->counters().refused)
            out.sample("vx62_pjlink_refused_total",
                       {{"projector", p->config().name}, {"reason", reason}}, double(count));
    // An empty optional leaves the whole family out; main fills it only while the web page runs.
    if (extras.webSessions) {
        out.family("vx62_web_sessions", "gauge", "Signed-in sessions of the web page.");
        out.sample("vx62_web_sessions", {}, *extras.webSessions);
    }
    // As with sessions, the family appears only while an MQTT face exists.
    if (extras.mqttConnected) {
        out.family("vx62_mqtt_connected", "gauge",
                   "1 while connected to the MQTT broker, 0 while away.");
        out.sample("vx62_mqtt_connected", {}, *extras.mqttConnected ? 1 : 0);
    }
    // Process metrics come after every projector family.
    processMetrics(out);
    return out.text();
}

} // namespace vx62::daemon::metrics
