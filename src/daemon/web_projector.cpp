// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "daemon/web_projector.h"

#include "daemon/core/watcher.h"
#include "daemon/daemon.h"
#include "engine/actions.h"
#include "engine/decoder.h"
#include "engine/render.h"

namespace vx62::daemon {

namespace {

// One code of the page's buttons on the line: the exchange's result is the answer.
class CodeJob final : public pjlink::Job
{
public:
    CodeJob(QString code, std::function<void(const ExchangeResult &)> done)
        : m_code(std::move(code)), m_done(std::move(done))
    {
    }
    std::optional<QString> next() override
    {
        if (m_sent)
            return std::nullopt;
        m_sent = true;
        return m_code;
    }
    void take(const ExchangeResult &result) override
    {
        if (m_done)
            m_done(result);
        m_done = nullptr;
    }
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
    return {};
}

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
    if (!values.lampHours)
        return {};
    const QString hours = QString::number(*values.lampHours);
    QStringList each;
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
    if (values.lampHours)
        state.lamps.assign(std::max<std::size_t>(values.lampsLit.size(), 1), *values.lampHours);
    if (values.temperatures)
        state.temperatures.assign(values.temperatures->begin(), values.temperatures->end());
    using web::Trouble;
    const auto fault = [&](Trouble kind, Fault from) {
        state.faults[std::size_t(kind)] = values.fault(from);
    };
    fault(Trouble::Temperature, Fault::Temperature);
    fault(Trouble::Fan, Fault::Fan);
    fault(Trouble::Lamp, Fault::Lamp);
    fault(Trouble::Cover, Fault::Cover);
    fault(Trouble::Filter, Fault::Filter);
    if (values.line != Line::Unknown)
        state.lineSince = values.lineSinceWall;
    return state;
}

WebProjector::WebProjector(Projector &projector) : m_projector(&projector)
{
    static constexpr ProjectorState::Parts Shown =
        ProjectorState::PowerPart | ProjectorState::InputPart | ProjectorState::MutesPart |
        ProjectorState::LampsPart | ProjectorState::LinePart | ProjectorState::FaultsPart |
        ProjectorState::TemperaturesPart;
    connect(&projector.state(), &ProjectorState::changed, this,
            [this](ProjectorState::Parts parts) {
                if (parts & Shown)
                    Q_EMIT changed();
            });
}

WebProjector::~WebProjector()
{
    setWatched(false);
}

QString WebProjector::name() const
{
    return m_projector ? m_projector->config().name : QString();
}

web::ProjectorState WebProjector::state() const
{
    if (!m_projector)
        return {};
    const QByteArray &friendly = m_projector->config().identity.name;
    return pageState(m_projector->state().values(),
                     friendly.isEmpty() ? name() : QString::fromUtf8(friendly));
}

void WebProjector::perform(const QString &action, Done done)
{
    const Action *known = findAction(action);
    const auto later = [this, done](const QString &words) {
        QMetaObject::invokeMethod(
            this, [done, words] { done(words); }, Qt::QueuedConnection);
    };
    if (!m_projector || !known || action == RawAction) {
        later(QStringLiteral("unknown action"));
        return;
    }
    auto job = std::make_unique<CodeJob>(known->code,
                                         [done](const ExchangeResult &r) { done(statusWords(r)); });
    // Never a query: a button's command is its own exchange.
    const pjlink::Request request{"VX62", known->code.toLatin1()};
    if (!m_projector->submit(request, std::move(job), [](const QByteArray &) {}))
        later(QStringLiteral("busy: the line's queue is full"));
}

void WebProjector::setWatched(bool watched)
{
    if (watched == m_watched || !m_projector)
        return;
    m_watched = watched;
    m_projector->watcher().setWatched(watched);
}

// --- WebFront ---------------------------------------------------------------------------

std::variant<web::WebConfig, QString> WebFront::settings(const WebConfig &section)
{
    web::WebConfig settings;
    const auto listen = parseListenAddress(section.listen.value_or(QString()));
    if (const auto *fault = std::get_if<QString>(&listen))
        return QStringLiteral("[web]: listen: %1").arg(*fault);
    settings.address = std::get<ListenAddress>(listen).address;
    settings.port = std::get<ListenAddress>(listen).port;
    settings.password = section.password.value_or(QByteArray());
    if (const auto why = web::refusal(settings))
        return *why;
    return settings;
}

WebFront::WebFront(const web::WebConfig &settings, Daemon &daemon, Scheduler &scheduler)
{
    std::vector<web::ProjectorView *> views;
    for (const std::unique_ptr<Projector> &projector : daemon.projectors()) {
        m_views.push_back(std::make_unique<WebProjector>(*projector));
        views.push_back(m_views.back().get());
    }
    m_server = std::make_unique<web::WebServer>(settings, views, scheduler);
}

WebFront::~WebFront()
{
    // The server first: it holds the views.
    m_server.reset();
    m_views.clear();
}

QString WebFront::start()
{
    QString error;
    return m_server->start(&error) ? QString() : error;
}

quint16 WebFront::port() const
{
    return m_server->port();
}

} // namespace vx62::daemon
