// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web_projector.h"

#include "daemon/core/watcher.h"
#include "daemon/daemon.h"
#include "daemon/fleet/fleet.h"
#include "engine/actions.h"
#include "engine/decoder.h"
#include "engine/render.h"

namespace vx62::daemon {

namespace {

// One code of the page's buttons on the line: the exchange's result is the answer.
class CodeJob final : public pjlink::Job
{
public:
    // Keeps the one code to send and the callback that receives the exchange's result.
    CodeJob(QString code, std::function<void(const ExchangeResult &)> done)
        : m_code(std::move(code)), m_done(std::move(done))
    {
    }
    // Yields the code on the first call and nothing afterwards, so the job is a single exchange.
    std::optional<QString> next() override
    {
        if (m_sent)
            return std::nullopt;
        m_sent = true;
        return m_code;
    }
    // The callback runs on the first result only: it is cleared after the call, so a later take()
    // does nothing.
    void take(const ExchangeResult &result) override
    {
        if (m_done)
            m_done(result);
        m_done = nullptr;
    }
    // No bytes of its own: the page learns the outcome only through `m_done`.
    QByteArray answer() const override { return {}; }

private:
    QString m_code;
    std::function<void(const ExchangeResult &)> m_done;
    bool m_sent = false;
};

// What the page's STATUS line shows for one exchange: the decoder's words for a status
// query, nothing for an accepted operation, the trouble in words otherwise.
QString statusWords(const ExchangeResult &result)
{
    switch (result.kind) {
    case ReplyKind::Ack:
        return {};
    case ReplyKind::Answer: {
        // The decoder gets the sent code, an empty second argument and the received bytes read as
        // Latin-1. Only its status text is kept, trimmed; it is empty when the decoder gives none.
        const DecodedReply decoded =
            decodeReply(result.sent, QString(), RenderLine(QString::fromLatin1(result.received)));
        return decoded.status.value_or(QString()).trimmed();
    }
    case ReplyKind::Nak:
        return QStringLiteral("refused by the projector");
    case ReplyKind::Garbled:
        return QStringLiteral("a reply that makes no sense");
    case ReplyKind::NoReply:
        return QStringLiteral("no reply");
    case ReplyKind::LineDown:
        return QStringLiteral("line down: %1").arg(result.failure);
    }
    // Reached only for a kind outside the listed cases.
    return {};
}

// Unknown, and any value not listed, gives an empty string, so the page shows no power word.
QString powerWords(Power power)
{
    switch (power) {
    case Power::Off:
        return QStringLiteral("Standby");
    case Power::On:
        return QStringLiteral("On");
    case Power::Cooling:
        return QStringLiteral("Cooling down");
    case Power::Warming:
        return QStringLiteral("Warming up");
    case Power::Failure:
        return QStringLiteral("Power failure");
    case Power::Unknown:
        break;
    }
    return {};
}

// Unlike powerWords(), every path gives a non-empty key; Unknown falls through to "unknown".
QString powerKey(Power power)
{
    switch (power) {
    case Power::Off:
        return QStringLiteral("off");
    case Power::On:
        return QStringLiteral("on");
    case Power::Cooling:
        return QStringLiteral("cooling");
    case Power::Warming:
        return QStringLiteral("warming");
    case Power::Failure:
        return QStringLiteral("failure");
    case Power::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Unknown, and any value not listed, gives an empty string.
QString inputWords(Input input)
{
    switch (input) {
    case Input::Rgb:
        return QStringLiteral("Computer");
    case Input::Scart:
        return QStringLiteral("Computer 2");
    case Input::Component:
        return QStringLiteral("Input mode 4");
    case Input::Video:
        return QStringLiteral("Video");
    case Input::Unknown:
        break;
    }
    return {};
}

QString muteWords(std::optional<bool> picture, std::optional<bool> sound)
{
    // Words only when both mutes are known. For example, picture true and sound false gives "Video
    // mute ON"; either one unset gives an empty string.
    if (!picture || !sound)
        return {};
    if (*picture && *sound)
        return QStringLiteral("Video & Audio mute ON");
    if (*picture)
        return QStringLiteral("Video mute ON");
    if (*sound)
        return QStringLiteral("Audio mute ON");
    return QStringLiteral("Video & Audio mute OFF");
}

// The hours of each lamp in use, "1234, 1234".
QString lampWords(const StateValues &values)
{
    // With no hours known the field stays empty.
    if (!values.lampHours)
        return {};
    const QString hours = QString::number(*values.lampHours);
    QStringList each;
    // One shared hour count is repeated once per entry of `lampsLit`, and at least once. With two
    // entries and 1234 hours this gives "1234, 1234"; with none it gives "1234".
    for (std::size_t i = 0; i < std::max<std::size_t>(values.lampsLit.size(), 1); ++i)
        each << hours;
    return each.join(QStringLiteral(", "));
}

QString lineWords(Line line)
{
    switch (line) {
    case Line::Up:
        return QStringLiteral("connected");
    case Line::Silent:
        return QStringLiteral("no reply");
    case Line::Lost:
        return QStringLiteral("lost");
    case Line::Unknown:
        break;
    }
    return QStringLiteral("not open");
}

} // namespace

// Fills both the word fields shown as text and the raw fields the page renders for itself.
web::ProjectorState pageState(const StateValues &values, const QString &title)
{
    web::ProjectorState state;
    state.power = powerWords(values.power);
    state.input = inputWords(values.input);
    state.mutes = muteWords(values.pictureMute, values.soundMute);
    state.lampHours = lampWords(values);
    state.line = lineWords(values.line);

    state.title = title;
    state.powerState = powerKey(values.power);
    // The VX62 says that it counts down or cools, never for how much longer.
    state.secondsLeft = std::nullopt;
    state.pictureMute = values.pictureMute;
    state.soundMute = values.soundMute;
    // Uses the same count as lampWords(), so the `lamps` list and the lamp text agree.
    if (values.lampHours)
        state.lamps.assign(std::max<std::size_t>(values.lampsLit.size(), 1), *values.lampHours);
    if (values.temperatures)
        state.temperatures.assign(values.temperatures->begin(), values.temperatures->end());
    using web::Trouble;
    // Copies each fault into the slot indexed by the matching Trouble's value.
    const auto fault = [&](Trouble kind, Fault from) {
        state.faults[std::size_t(kind)] = values.fault(from);
    };
    fault(Trouble::Temperature, Fault::Temperature);
    fault(Trouble::Fan, Fault::Fan);
    fault(Trouble::Lamp, Fault::Lamp);
    fault(Trouble::Cover, Fault::Cover);
    fault(Trouble::Filter, Fault::Filter);
    // The time since the line changed is set only when the line state is known; otherwise it keeps
    // its default.
    if (values.line != Line::Unknown)
        state.lineSince = values.lineSinceWall;
    return state;
}

// A projector can be in several groups at once. For example, power On, line Silent and a warning
// give "on", "line lost" and "warning". Power Unknown or Failure adds no power group.
QStringList automaticGroupsOf(const StateValues &values, bool warned, int lampHoursWarning)
{
    QStringList groups;
    if (values.power == Power::On)
        groups << QStringLiteral("on");
    if (values.power == Power::Off)
        groups << QStringLiteral("off");
    if (values.power == Power::Warming || values.power == Power::Cooling)
        groups << QStringLiteral("warming or cooling");
    // Not heard from, whether the line is gone or the projector silent on it.
    if (values.line == Line::Lost || values.line == Line::Silent)
        groups << QStringLiteral("line lost");
    if (warned)
        groups << QStringLiteral("warning");
    // The threshold counts as due: with a warning at 2000, exactly 2000 hours is in "lamp due".
    if (values.lampHours && *values.lampHours >= lampHoursWarning)
        groups << QStringLiteral("lamp due");
    return groups;
}

namespace {

// The log and the group actions of a daemon's fleet, as the pages ask for them.
class WebFleet final : public web::FleetView
{
public:
    explicit WebFleet(Fleet &fleet) : m_fleet(fleet) {}

    std::vector<web::LogLine> log(const QString &projector, int most) const override
    {
        std::vector<web::LogLine> lines;
        // Copies the fleet log's entries in the order newestFirst() gives them.
        for (const LoggedEvent &e : m_fleet.log().newestFirst(projector, most))
            lines.push_back({e.when, e.projector, e.what, e.who, e.result});
        return lines;
    }

    void run(const QStringList &projectors, const QString &action, const QString &who,
             Finished done) override
    {
        // Any name that is not a group action is answered at once, before run() returns, with no
        // results.
        if (!GroupActions::isGroupAction(action)) {
            done({});
            return;
        }
        m_fleet.actions().run(
            projectors, action, who, [done](const std::vector<ProjectorOutcome> &outcomes) {
                std::vector<web::GroupResult> results;
                // One result per outcome, in the order the fleet reports them.
                for (const ProjectorOutcome &o : outcomes)
                    results.push_back({o.projector, outcomeWord(o.kind), o.words});
                done(results);
            });
    }

private:
    // Failed, and any kind not listed, reads "failed".
    static QString outcomeWord(ProjectorOutcome::Kind kind)
    {
        switch (kind) {
        case ProjectorOutcome::Kind::Done:
            return QStringLiteral("done");
        case ProjectorOutcome::Kind::Refused:
            return QStringLiteral("refused");
        case ProjectorOutcome::Kind::LineLost:
            return QStringLiteral("line-lost");
        case ProjectorOutcome::Kind::Failed:
            break;
        }
        return QStringLiteral("failed");
    }

    Fleet &m_fleet;
};

} // namespace

WebProjector::WebProjector(Projector &projector, Fleet *fleet)
    : m_projector(&projector), m_fleet(fleet)
{
    // Only changes that touch a part the page shows emit changed(); changes to other parts are
    // ignored.
    static constexpr ProjectorState::Parts Shown =
        ProjectorState::PowerPart | ProjectorState::InputPart | ProjectorState::MutesPart |
        ProjectorState::LampsPart | ProjectorState::LinePart | ProjectorState::FaultsPart |
        ProjectorState::TemperaturesPart;
    connect(&projector.state(), &ProjectorState::changed, this,
            [this](ProjectorState::Parts parts) {
                if (parts & Shown)
                    Q_EMIT changed();
            });
    // A warning starting or ending, and a scheduled run done, are logged: the fleet view's
    // row shows them.
    if (m_fleet) {
        // Any event logged under this projector's name re-emits changed(), since warnings and
        // finished runs show in the fleet row.
        connect(&m_fleet->log(), &ActionLog::recorded, this, [this](const LoggedEvent &event) {
            // `m_projector` is a QPointer, so it is null once the projector is destroyed.
            if (m_projector && event.projector == m_projector->config().name)
                Q_EMIT changed();
        });
    }
}

WebProjector::~WebProjector()
{
    // Gives back the faster pace if this view asked for it; it does nothing when the view was not
    // watched.
    setWatched(false);
}

QString WebProjector::name() const
{
    // Empty once the projector is gone.
    return m_projector ? m_projector->config().name : QString();
}

web::ProjectorState WebProjector::state() const
{
    if (!m_projector)
        return {};
    const StateValues &values = m_projector->state().values();
    const ProjectorConfig &config = m_projector->config();
    const QByteArray &friendly = config.identity.name;
    // The title is the identity name decoded as UTF-8 when that name is non-empty, and the
    // configured name otherwise.
    web::ProjectorState state =
        pageState(values, friendly.isEmpty() ? name() : QString::fromUtf8(friendly));
    // The fleet view's.
    state.groups = config.groups;
    if (m_fleet) {
        for (const Warning &w : m_fleet->warnings(config.name))
            state.warnings.push_back({w.kind, w.words, w.level, w.since});
        if (const auto run = m_fleet->nextRun(config.name))
            state.nextRun = web::PageRun{run->at, run->action};
    }
    // The warned flag comes from the warnings gathered above, so without a fleet the projector is
    // never in "warning".
    state.autoGroups = automaticGroupsOf(values, !state.warnings.empty(), config.lampHoursWarning);
    return state;
}

void WebProjector::perform(const QString &action, Done done)
{
    const Action *known = findAction(action);
    // Delivers `done` through a queued call, so the caller gets the answer after perform() returns
    // and never re-entrantly.
    const auto later = [this, done](const QString &words) {
        QMetaObject::invokeMethod(
            this, [done, words] { done(words); }, Qt::QueuedConnection);
    };
    // The raw action is refused even when findAction() knows it; so are unknown names and a
    // projector that is gone.
    if (!m_projector || !known || action == RawAction) {
        later(QStringLiteral("unknown action"));
        return;
    }
    auto job = std::make_unique<CodeJob>(known->code,
                                         [done](const ExchangeResult &r) { done(statusWords(r)); });
    // Never a query: a button's command is its own exchange.
    const pjlink::Request request{"VX62", known->code.toLatin1()};
    // A false return means the projector's queue would not take the job, and the page is told the
    // queue is full.
    if (!m_projector->submit(request, std::move(job), [](const QByteArray &) {}))
        later(QStringLiteral("busy: the line's queue is full"));
}

void WebProjector::setWatched(bool watched)
{
    // Only real changes reach the watcher, so repeated calls with the same value do not stack.
    // With no projector, `m_watched` is left as it was.
    if (watched == m_watched || !m_projector)
        return;
    m_watched = watched;
    m_projector->watcher().setWatched(watched);
}

// --- WebFront ---------------------------------------------------------------------------

std::variant<web::WebConfig, QString> WebFront::settings(const WebConfig &section)
{
    web::WebConfig settings;
    // A missing listen entry is parsed as an empty string; a parse failure comes back prefixed
    // with "[web]: listen: ".
    const auto listen = parseListenAddress(section.listen.value_or(QString()));
    if (const auto *fault = std::get_if<QString>(&listen))
        return QStringLiteral("[web]: listen: %1").arg(*fault);
    settings.address = std::get<ListenAddress>(listen).address;
    settings.port = std::get<ListenAddress>(listen).port;
    // A missing password becomes an empty byte array.
    settings.password = section.password.value_or(QByteArray());
    // web::refusal() has the last word, and its reason is returned as it is.
    if (const auto why = web::refusal(settings))
        return *why;
    return settings;
}

WebFront::WebFront(const web::WebConfig &settings, Daemon &daemon, Scheduler &scheduler,
                   Fleet *fleet, web::RemoteView *remote)
{
    std::vector<web::ProjectorView *> views;
    // The front owns the views. The server gets plain pointers to them, in the daemon's projector
    // order.
    for (const std::unique_ptr<Projector> &projector : daemon.projectors()) {
        m_views.push_back(std::make_unique<WebProjector>(*projector, fleet));
        views.push_back(m_views.back().get());
    }
    // With no fleet there is no fleet view, and the server is handed nullptr.
    if (fleet)
        m_fleet = std::make_unique<WebFleet>(*fleet);
    m_server = std::make_unique<web::WebServer>(settings, views, scheduler, m_fleet.get());
    // The remote view may be nullptr, which shows no other hosts.
    m_server->setRemote(remote);
}

WebFront::~WebFront()
{
    // The server first: it holds the views.
    m_server.reset();
    // The fleet view and the projector views are released only after the server, which holds plain
    // pointers to both.
    m_fleet.reset();
    m_views.clear();
}

QString WebFront::start()
{
    QString error;
    // An empty string means the server is listening; otherwise the string holds the reason it is
    // not.
    return m_server->start(&error) ? QString() : error;
}

quint16 WebFront::port() const
{
    return m_server->port();
}

} // namespace vx62::daemon
